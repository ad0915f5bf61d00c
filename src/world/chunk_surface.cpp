#include "world/chunk_surface.h"

#include <algorithm>

#include "world/packed_bits.h"

bool isAirName(std::string_view name) {
  if (name.starts_with("minecraft:")) name.remove_prefix(10);
  return name == "air" || name == "cave_air" || name == "void_air";
}

bool surfaceMissing(const Chunk& chunk) {
  return std::all_of(chunk.heightmap.begin(), chunk.heightmap.end(), [](int32_t h) { return h == 0; });
}

void rebuildSurface(Chunk& chunk) {
  std::vector<bool> air;
  if (chunk.format() == 1) {
    // Numeric worlds: block id 0 (with its Add nibble) is air whatever its data nibble.
    for (uint16_t key : chunk.legacyPalette) air.push_back((key & 0x0FFF) == 0);
  } else {
    for (const std::string& name : chunk.palette) air.push_back(isAirName(name));
  }
  std::fill(chunk.heightmap.begin(), chunk.heightmap.end(), 0);
  for (int z = 0; z < 16; ++z) {
    for (int x = 0; x < 16; ++x) {
      int32_t top = 0;
      for (size_t s = chunk.sections.size(); s-- > 0 && top == 0;) {
        const std::vector<uint32_t>& cells = chunk.sections[s].cells;
        if (cells.size() != kSectionCells) continue;
        for (int y = 15; y >= 0; --y) {
          const uint32_t index = cells[static_cast<size_t>(y * 256 + z * 16 + x)] & Chunk::kIndexMask;
          if (index < air.size() && !air[index]) {
            top = static_cast<int32_t>(s) * 16 + y + 1;
            break;
          }
        }
      }
      chunk.heightmap[static_cast<size_t>(z * 16 + x)] = top;
    }
  }
}
