/*
 * Feeds nlohmann's SAX parser into the caller's events while tracking the path to the current
 * value. Member keys and array positions push a step, and the end of that value pops it. A false
 * from a callback stops the parse with the path unfinished, so each walk gets a new PathWalker.
 */
#include "core/json_events.h"

#include <nlohmann/json.hpp>

namespace {

class PathWalker : public nlohmann::json_sax<nlohmann::json> {
public:
  PathWalker(const JsonEvents& events, std::size_t maxDepth) : events(events), maxDepth(maxDepth) {}

  bool null() override { return scalar(nullptr); }
  bool boolean(bool value) override { return scalar(value); }
  bool number_integer(number_integer_t value) override { return scalar(int64_t(value)); }
  // nlohmann reports integers without a minus sign here, so 5 arrives as uint64_t and -5 as
  // int64_t; readers must accept both.
  bool number_unsigned(number_unsigned_t value) override { return scalar(uint64_t(value)); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(double(value)); }
  bool string(string_t& value) override { return scalar(std::move(value)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool key(string_t& name) override {
    path.push_back({std::move(name), -1});
    return true;
  }
  bool end_object() override { return shut(); }
  bool end_array() override { return shut(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
  struct Container {
    bool array = false;
    int64_t count = 0;
  };

  // An array's element gets its index as its step; an object's member got its key.
  void begin() {
    // In {"a":[7,8]}, 7 is reported at a, 0 and 8 at a, 1.
    if (!open_.empty() && open_.back().array) path.push_back({std::string(), open_.back().count++});
  }
  void end() {
    if (!open_.empty()) path.pop_back();
  }
  bool scalar(JsonScalar value) {
    begin();
    if (events.value && !events.value(path, std::move(value))) return false;
    end();
    return true;
  }
  bool open(bool array) {
    // With maxDepth 1, [1] passes and [[1]] fails.
    if (open_.size() >= maxDepth) return false;
    begin();
    open_.push_back({array, 0});
    return true;
  }
  bool shut() {
    // Popped first so that end() looks at the parent; the close event still sees this container's
    // own step.
    open_.pop_back();
    if (events.close && !events.close(path)) return false;
    end();
    return true;
  }

  const JsonEvents& events;
  const std::size_t maxDepth;
  JsonPath path;
  std::vector<Container> open_;
};

}  // namespace

bool walkJson(std::string_view text, const JsonEvents& events, std::size_t maxDepth) {
  PathWalker walker(events, maxDepth);
  try {
    return nlohmann::json::sax_parse(text.begin(), text.end(), &walker);
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}
