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
  thread_local std::vector<uint8_t> localAir;  // per entry of one section's palette
  air.clear();
  if (chunk.format() == 1) {
    // Numeric worlds: block id 0 (with its Add nibble) is air whatever its data nibble.
    for (uint16_t key : chunk.legacyPalette) air.push_back((key & 0x0FFF) == 0);
  } else {
    for (const std::string& name : chunk.palette) air.push_back(isAirName(name));
  }
  auto isAir = [&](uint32_t index) { return index >= air.size() || air[index]; };
  // Top down, one layer of 256 cells at a time, so that a section's packed words are read
  // in order and the scan ends as soon as every column has its top (a height is at least 1,
  // so 0 marks a column still open).
  std::fill(chunk.heightmap.begin(), chunk.heightmap.end(), 0);
  int32_t* heights = chunk.heightmap.data();
  int open = 256;
  for (size_t s = chunk.sections.size(); s-- > 0 && open > 0;) {
    const Chunk::Section& section = chunk.sections[s];
    const int32_t base = static_cast<int32_t>(s) * 16;
    auto settle = [&](int column, int y) {
      if (heights[column] == 0) {
        heights[column] = base + y + 1;
        --open;
      }
    };
    if (!section.cells.empty()) {
      if (section.cells.size() != kSectionCells) continue;  // not a whole section: read as air
      for (int y = 15; y >= 0 && open > 0; --y) {
        const uint32_t* layer = section.cells.data() + y * 256;
        for (int c = 0; c < 256; ++c)
          if (!isAir(layer[c] & Chunk::kIndexMask)) settle(c, y);
      }
      continue;
    }
    if (section.numericIds()) {
      // Air is id 0 with Add 0, whatever its data nibble.
      const std::vector<int8_t>& ids = section.blockIds;
      const std::vector<int8_t>& add = section.blockAdd;
      if (ids.size() != kSectionCells) continue;
      for (int y = 15; y >= 0 && open > 0; --y) {
        const std::size_t first = static_cast<std::size_t>(y) * 256;
        for (int c = 0; c < 256; ++c) {
          const std::size_t i = first + static_cast<std::size_t>(c);
          bool cellAir = ids[i] == 0;
          if (cellAir && !add.empty()) cellAir = ((static_cast<uint8_t>(add[i / 2]) >> ((i & 1) * 4)) & 0xF) == 0;
          if (!cellAir) settle(c, y);
        }
      }
      continue;
    }
    // A packed section whose palette holds only air needs no look at its cells; neither
    // does an empty one.
    const std::vector<uint16_t>& types = section.types;
    if (std::all_of(types.begin(), types.end(), [&](uint16_t t) { return isAir(t); })) continue;
    // A cell reads as chunk type 0 where its entry lies past the words or the palette
    // (Section::cellAt); the decoders never keep such sections.
    const bool outsideIsAir = isAir(0);
    if (section.bits == 0) {  // every cell is types[0]
      if (!isAir(types[0]))
        for (int c = 0; c < 256; ++c) settle(c, 15);
      continue;
    }
    localAir.resize(types.size());
    for (size_t k = 0; k < types.size(); ++k) localAir[k] = isAir(types[k]);
    const unsigned bits = section.bits;
    const size_t perWord = 64 / bits;
    const uint64_t mask = bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    const std::vector<int64_t>& words = section.states;
    if (section.spanning) {
      // Before 1.16 an entry may continue in the low bits of the next word.
      for (int y = 15; y >= 0 && open > 0; --y) {
        std::size_t bit = static_cast<std::size_t>(y) * 256 * bits;
        for (int c = 0; c < 256; ++c, bit += bits) {
          bool cellAir = outsideIsAir;
          const std::size_t word = bit / 64, shift = bit % 64;
          if (word < words.size()) {
            uint64_t index = static_cast<uint64_t>(words[word]) >> shift;
            if (shift + bits > 64 && word + 1 < words.size()) index |= static_cast<uint64_t>(words[word + 1]) << (64 - shift);
            index &= mask;
            if (index < localAir.size()) cellAir = localAir[index];
          }
          if (!cellAir) settle(c, y);
        }
      }
      continue;
    }
    for (int y = 15; y >= 0 && open > 0; --y) {
      const size_t first = static_cast<size_t>(y) * 256;
      size_t word = first / perWord, place = first % perWord;
      for (int c = 0; c < 256; ++c) {
        bool cellAir = outsideIsAir;
        if (word < words.size()) {
          const uint64_t index = (static_cast<uint64_t>(words[word]) >> (place * bits)) & mask;
          if (index < localAir.size()) cellAir = localAir[index];
        }
        if (!cellAir) settle(c, y);
        if (++place == perWord) place = 0, ++word;
      }
    }
  }
}
