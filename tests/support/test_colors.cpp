#include "test_colors.h"

#include <string>

Color testColor(std::string_view name) {
  // FNV-1a: stable across platforms and standard libraries, unlike std::hash.
  uint32_t hash = 2166136261u;
  for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
  return Color(uint8_t(hash), uint8_t(hash >> 8), uint8_t(hash >> 16), 255);
}

Color testColor(uint16_t key) { return testColor(std::to_string(key)); }

BlockColorTable testColorTable(const std::vector<std::string>& names, const std::vector<uint16_t>& keys) {
  BlockColorTable table;
  table.add({}, {}, kTestUnknownColor);  // index 0: what a lookup of a missing block yields
  for (const auto& name : names) table.add({name}, {}, testColor(name));
  for (uint16_t key : keys) table.add({}, {key}, testColor(key));
  return table;
}

void addTestColors(BlockColorTable& table, const Chunk& chunk) {
  for (const auto& name : chunk.palette)
    if (table.indexOfName(name) == 0) table.add({name}, {}, testColor(name));
  // indexOfKey falls back to the low byte, so it cannot tell whether a key is held
  // exactly; adding a key again just maps it to a new entry of the same colour.
  for (uint16_t key : chunk.legacyPalette) table.add({}, {key}, testColor(key));
}
