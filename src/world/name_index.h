// Name -> index in a list of names that grows as names are first seen (a chunk's block
// palette, its biome names): open addressing over the list's own strings, so that nothing
// is allocated per name. For decoders only. Names are hashed a word at a time (block names
// are short, and most share their first ten bytes); clearing is put off until the next
// find, so that a chunk that looks up nothing (one left out) costs nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

class NameIndex {
public:
  // `initialSlots` (a power of two) a little over twice the names a list usually holds:
  // clearing costs that many slots per chunk.
  explicit NameIndex(std::size_t initialSlots = 1024) : initial(initialSlots) {}
  // Empty, for the next chunk's list.
  void clear() { stale = true; }
  // The index of `name` in `names`; a new name is appended by add(name) first. -1 when the
  // name is new and `names` already holds `limit` names.
  template <class Add>
  int32_t find(std::string_view name, const std::vector<std::string>& names, std::size_t limit, Add&& add) {
    if (stale) wipe();
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash(name) & mask;; i = (i + 1) & mask) {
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
  bool stale = true;            // the slots hold a previous list's names

  void wipe() {
    if (slots.size() > 4 * initial || slots.empty()) slots.assign(initial, 0);  // after a huge list, back to normal
    else std::fill(slots.begin(), slots.end(), 0);
    stale = false;
  }
  // Multiply-xor over 8-byte words, then a final mix so that the low bits (the slot)
  // depend on every byte.
  static std::size_t hash(std::string_view name) {
    constexpr uint64_t k = 0x9E3779B97F4A7C15ull;
    uint64_t h = name.size() * k;
    const char* p = name.data();
    std::size_t n = name.size();
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      h = (h ^ word) * k;
      h ^= h >> 32;
    }
    if (n > 0) {
      uint64_t word = 0;
      std::memcpy(&word, p, n);
      h = (h ^ word) * k;
    }
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
  }
  void grow(const std::vector<std::string>& names) {
    slots.assign(slots.size() * 2, 0);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t n = 0; n < names.size(); ++n) {
      std::size_t i = hash(names[n]) & mask;
      while (slots[i] != 0) i = (i + 1) & mask;
      slots[i] = static_cast<uint32_t>(n + 1);
    }
  }
};
