// Biome colours of one chunk for the column walk: the chunk's biome keys (palette names or
// numeric ids) resolved to the biome table once, each block type's tint kind, and every
// tinted type's colour in every biome the chunk uses, so that the walk looks a tinted
// block's colour up by the biome of its own cell instead of computing it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "colors/biome_table.h"
#include "world/chunk.h"

class ChunkTints {
public:
  // Resolves the chunk's biomes and its types' tints; typeColors are the chunk's plain
  // colours (one per type). `tint` false: no type is tinted, only biomes are resolved (for
  // a map of biomes). A key the table does not know, and a chunk without biomes, take the
  // reference tints: such blocks keep their plain colour.
  void prepare(const Chunk& chunk, const BiomeTable& table, const std::vector<Color>& typeColors, bool tint);

  // Per type, its TintKind (0: not tinted); as many entries as typeColors.
  const uint8_t* typeTints() const { return typeTint.data(); }
  // The colour of a tinted type in the biome of cell (x, y, z) of the chunk.
  Color tinted(uint32_t type, int x, int y, int z) const {
    return colors[slotAt(x, y, z) * tintedCount + tintedIndex[type]];
  }
  // The biome of cell (x, y, z): its table index, kUnknownBiome where the chunk saved none or
  // the table does not know it. `unknown` is set when the chunk saved a biome the table does
  // not know.
  BiomeIndex biomeAt(int x, int y, int z, bool* unknown = nullptr) const {
    const uint32_t slot = slotAt(x, y, z);
    if (unknown) *unknown = slotUnknown[slot] != 0;
    return slotBiome[slot];
  }
  Rgb mapColor(int x, int y, int z) const { return table->biome(biomeAt(x, y, z)).mapColor; }

private:
  uint32_t slotAt(int x, int y, int z) const {
    const uint32_t key = chunk->biomeAt(x, y, z);
    return key < keySlot.size() ? keySlot[key] : 0;
  }

  const Chunk* chunk = nullptr;
  const BiomeTable* table = nullptr;
  std::vector<uint16_t> keySlot;      // per biome key (name index, or id below 256): its slot; 0 none
  std::vector<BiomeIndex> slotBiome;  // per slot, the table's biome (slot 0: none)
  std::vector<uint8_t> slotUnknown;   // per slot, 1 when the chunk's key is not in the table
  std::vector<uint8_t> typeTint;      // per type, its TintKind
  std::vector<uint32_t> tintedIndex;  // per type, its column in `colors` (tinted types only)
  uint32_t tintedCount = 0;
  std::vector<Color> colors;          // slot * tintedCount + tinted index
};

// How many columns of a render showed each biome: for the legend of a map of biomes and
// the count of columns whose biome the table does not know. Chunk renders add to it from
// many workers at once.
class BiomeCensus {
public:
  explicit BiomeCensus(std::size_t biomes) : columns(biomes) {}
  // Adds a chunk's counts (per table index, then the unknown ones).
  void add(const std::vector<int32_t>& perBiome, int32_t unknownColumns);
  std::vector<int64_t> counts() const;
  int64_t unknown() const { return unknownColumns.load(); }

private:
  std::vector<std::atomic<int64_t>> columns;
  std::atomic<int64_t> unknownColumns{0};
};

// Biome colours in a render: which table, and what it is used for.
struct BiomeSettings {
  const BiomeTable* table = nullptr;  // null: no biome colours
  bool tint = true;                   // tint grass, foliage and water (false: a map of biomes)
  int blend = 2;                      // radius, in columns, tints are averaged over (0: sharp)
  BiomeCensus* census = nullptr;      // counts the drawn columns' biomes when set
};
