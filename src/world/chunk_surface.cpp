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
  // Reused per thread: a surface is rebuilt for many chunks of a render.
  thread_local std::vector<uint8_t> air;       // per block type
  thread_local std::vector<uint8_t> onlyAir;   // per section: nothing but air, skipped
  air.clear();
  if (chunk.format() == 1) {
    // Numeric worlds: block id 0 (with its Add nibble) is air whatever its data nibble.
    for (uint16_t key : chunk.legacyPalette) air.push_back((key & 0x0FFF) == 0);
  } else {
    for (const std::string& name : chunk.palette) air.push_back(isAirName(name));
  }
  auto isAir = [&](uint32_t cell) {
    const uint32_t index = cell & Chunk::kIndexMask;
    return index >= air.size() || air[index];
  };
  // A packed section whose palette holds only air needs no look at its cells; neither
  // does an empty one.
  onlyAir.assign(chunk.sections.size(), 0);
  for (size_t s = 0; s < chunk.sections.size(); ++s) {
    const Chunk::Section& section = chunk.sections[s];
    if (!section.cells.empty()) {
      onlyAir[s] = section.cells.size() != kSectionCells;
    } else {
      onlyAir[s] = std::all_of(section.types.begin(), section.types.end(), [&](uint16_t t) { return isAir(t); });
    }
  }
  std::fill(chunk.heightmap.begin(), chunk.heightmap.end(), 0);
  for (int z = 0; z < 16; ++z) {
    for (int x = 0; x < 16; ++x) {
      int32_t top = 0;
      for (size_t s = chunk.sections.size(); s-- > 0 && top == 0;) {
        if (onlyAir[s]) continue;
        const Chunk::Section& section = chunk.sections[s];
        for (int y = 15; y >= 0; --y) {
          if (!isAir(section.cellAt(static_cast<size_t>(y * 256 + z * 16 + x)))) {
            top = static_cast<int32_t>(s) * 16 + y + 1;
            break;
          }
        }
      }
      chunk.heightmap[static_cast<size_t>(z * 16 + x)] = top;
    }
  }
}
