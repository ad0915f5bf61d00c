#include "base/any.h"

namespace {

// Absent keys give the fallback; a present key must hold exactly T (Any::as throws otherwise).
template <class T> T lookup(const OptionMap& options, const std::string& key, const T& fallback) {
  auto found = options.find(key);
  if (found == options.end()) return fallback;
  return found->second.as<T>();
}

}  // namespace

int optionInt(const OptionMap& options, const std::string& key, int fallback) {
  return lookup<int>(options, key, fallback);
}

bool optionBool(const OptionMap& options, const std::string& key, bool fallback) {
  return lookup<bool>(options, key, fallback);
}

std::string optionString(const OptionMap& options, const std::string& key, const std::string& fallback) {
  return lookup<std::string>(options, key, fallback);
}
