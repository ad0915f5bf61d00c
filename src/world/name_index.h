// Name -> index in a list of names that grows as names are first seen (a chunk's block
// palette, its biome names): open addressing over the list's own strings, so that a
// chunk's names are hashed once and nothing is allocated per name. For decoders only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class NameIndex {
public:
  // `initialSlots` (a power of two) a little over twice the names a list usually holds:
  // clearing costs that many slots per chunk.
  explicit NameIndex(std::size_t initialSlots = 1024) : initial(initialSlots) {}
  // Empty, for the next chunk's list.
  void clear() {
    if (slots.size() > 4 * initial) slots.assign(initial, 0);  // after a huge list, back to normal
    else if (slots.empty()) slots.assign(initial, 0);
    else std::fill(slots.begin(), slots.end(), 0);
  }
  // The index of `name` in `names`; a new name is appended by add(name) first. -1 when the
  // name is new and `names` already holds `limit` names.
  template <class Add>
  int32_t find(std::string_view name, const std::vector<std::string>& names, std::size_t limit, Add&& add) {
    if (slots.empty()) clear();
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = std::hash<std::string_view>()(name) & mask;; i = (i + 1) & mask) {
      if (slots[i] == 0) {
        if (names.size() >= limit) return -1;
        add(name);
        slots[i] = static_cast<uint32_t>(names.size());
        if (names.size() * 2 > slots.size()) grow(names);
        return static_cast<int32_t>(names.size() - 1);
      }
      if (names[slots[i] - 1] == name) return static_cast<int32_t>(slots[i] - 1);
    }
  }

private:
  std::size_t initial;
  std::vector<uint32_t> slots;  // index + 1 into the names, 0 for a free slot
  void grow(const std::vector<std::string>& names) {
    slots.assign(slots.size() * 2, 0);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t n = 0; n < names.size(); ++n) {
      std::size_t i = std::hash<std::string_view>()(names[n]) & mask;
      while (slots[i] != 0) i = (i + 1) & mask;
      slots[i] = static_cast<uint32_t>(n + 1);
    }
  }
};
