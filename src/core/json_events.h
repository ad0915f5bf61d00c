// JSON read as a stream of values, each with the path that leads to it, and never built
// into a document: for the web map's records (manifest, shard records, map.js), whose
// readers keep only what they need, so memory follows what they keep, not the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// One step of a path: an object member's key, or an array element's index (key empty).
struct JsonStep {
  std::string key;
  int64_t index = -1;
  bool is(std::string_view name) const { return index < 0 && key == name; }
};
using JsonPath = std::vector<JsonStep>;
using JsonScalar = std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string>;

struct JsonEvents {
  // A number, string, true, false or null at `path`.
  std::function<bool(const JsonPath& path, JsonScalar&& value)> value;
  // The object or array at `path` ends (the empty path: the outermost one).
  std::function<bool(const JsonPath& path)> close;
};

// Walks `text` (one JSON value) through `events`. False when it is not JSON, nests deeper
// than `maxDepth`, or an event returned false (which stops the walk at once).
bool walkJson(std::string_view text, const JsonEvents& events, std::size_t maxDepth = 16);
