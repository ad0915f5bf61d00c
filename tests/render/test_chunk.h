// Small chunks built in code for render tests: block types with chosen colours, stacked
// into columns from the bottom, with block light and heightmap values set by hand.
#pragma once

#include <string>
#include <vector>

#include "colors/block_color_table.h"
#include "world/chunk.h"

struct TestChunk {
  // Type 0 is what every cell outside the stored sections reads as; give it a colour.
  explicit TestChunk(Color type0 = Color(0, 0, 0, 0), int sections = 16) {
    chunk.dataVersion = 1631;  // block names
    chunk.sections.resize(std::size_t(sections));
    type("test:air", type0);
  }

  // A new block type with its colour; returns the type index.
  uint16_t type(const std::string& name, Color color) {
    chunk.palette.push_back(name);
    typeColors.push_back(color);
    return uint16_t(chunk.palette.size() - 1);
  }

  void set(int x, int y, int z, uint16_t type, int blockLight = 0) {
    auto& cells = chunk.sections.at(std::size_t(y / 16)).cells;
    if (cells.empty()) cells.assign(4096, 0);
    cells[std::size_t((y % 16) * 256 + z * 16 + x)] = type | uint32_t(blockLight) << 16;
  }

  // Fills heights from..to (inclusive) of column (x, z) with one type.
  void fill(int x, int z, int from, int to, uint16_t type) {
    for (int y = from; y <= to; ++y) set(x, y, z, type);
  }

  void height(int x, int z, int32_t value) { chunk.heightmap[std::size_t(z * 16 + x)] = value; }

  Chunk chunk;
  std::vector<Color> typeColors;
};
