// A copyable, type-erased value (shared, shallow copies) and the option map of a render job.
#pragma once

#include <memory>
#include <string>
#include <typeinfo>
#include <typeindex>
#include <unordered_map>

// The error of reading an Any as another type than the stored one: a std::bad_cast whose
// text is "bad cast" on every platform, so messages shown to users do not vary.
class BadCast : public std::bad_cast {
public:
  const char* what() const noexcept override { return "bad cast"; }
};

class Any {
public:
  Any() = default;
  template <class T, class D = std::decay_t<T>, class = std::enable_if_t<!std::is_same_v<D, Any>>>
  Any(T&& value) : value(std::make_shared<D>(std::forward<T>(value))), size(sizeof(D)), type(typeid(D)) {}

  // The value as exactly T; throws BadCast otherwise (also when empty).
  template <class T> const T& as() const {
    if (type != std::type_index(typeid(T)) || !value) throw BadCast();
    return *static_cast<const T*>(value.get());
  }
  template <class T> bool holds() const { return type == std::type_index(typeid(T)); }
  bool empty() const { return !value; }
  std::size_t byteSize() const { return size; }

private:
  std::shared_ptr<void> value;
  std::size_t size = 0;
  std::type_index type = typeid(void);
};

using OptionMap = std::unordered_map<std::string, Any>;

// Typed lookups: the default when absent, the value when of type T, std::bad_cast otherwise.
int optionInt(const OptionMap& options, const std::string& key, int fallback);
bool optionBool(const OptionMap& options, const std::string& key, bool fallback);
std::string optionString(const OptionMap& options, const std::string& key, const std::string& fallback);
