// The NBT visitors that turn a chunk document into a Chunk: ChunkVersion finds the data
// version, then the reader of that version's format family reads blocks, light and
// heights. Used by decodeChunk (chunk.h); exposed for tests and benchmarks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "world/chunk.h"
#include "world/nbt.h"

// Chunk layouts, each read by its own decoder. A chunk's family follows from its data
// version alone, never from trying one decoder after another.
enum class ChunkFamily {
  Legacy,     // below 1444: numeric ids (Blocks/Add/Data), HeightMap
  Palette113, // 1444 to 2528: block name palettes, BlockStates packed across word boundaries
  Packed116,  // 2529 to 2843: as Palette113, entries no longer span words (chunk_modern.h)
  Flat118,    // 2844 to 5005: no "Level" wrapper, "sections" with "block_states", yPos
  Named263,   // 5006 on: as Flat118, palette entries may be plain names
};
ChunkFamily chunkFamily(int32_t dataVersion);

// Sets the target's data version from "DataVersion" (or the old "V" byte) at the root or
// in "Level"; everything else is skipped.
class ChunkVersion : public NBT::Visitor {
public:
  explicit ChunkVersion(Chunk& target) : target(target) {}
  bool visit(const NBT::Tag& tag) override;
  bool visit(const NBT::Value&) override { return true; }

  Chunk& target;
};

// Legacy key -> index in Chunk::legacyPalette, -1 when absent: constant-time lookup
// without hashing. Filling 65536 entries for every chunk would cost more than decoding
// it, so each thread keeps one table and a chunk clears only the keys it entered.
class LegacyKeyIndex {
public:
  LegacyKeyIndex();
  ~LegacyKeyIndex();  // clears the entered keys
  LegacyKeyIndex(const LegacyKeyIndex&) = delete;
  LegacyKeyIndex& operator=(const LegacyKeyIndex&) = delete;
  int32_t& operator[](uint16_t key) { return table[key]; }
  std::vector<uint16_t> entered;  // keys given an index, to clear

private:
  std::vector<int32_t> own;  // used when the thread's table is taken by another reader
  int32_t* table;
  bool borrowed = false;
};

// Per-chunk working tables of ChunkReader (one per chunk task).
struct ChunkReaderData {
  std::vector<uint16_t> blockStates;        // current section's palette indices (4096 once used)
  bool blockStatesTooWide = false;          // an unpacked index did not fit 16 bits
  std::vector<std::string> sectionPalette;  // current section's names in order
  std::unordered_map<std::string, uint16_t> nameIndex;  // name -> index in Chunk::palette
  std::vector<uint16_t> legacyBlocks;       // current section's keys (4096 once used)
  LegacyKeyIndex legacyIndex;
};

// Reads sections (Y, light, block arrays or palettes), position and heightmap of the
// Legacy and Palette113 families into the target. Tags of an unexpected type are ignored.
// Block data that would index outside a palette fails the chunk: failure() then names it.
class ChunkReader : public NBT::Visitor {
public:
  explicit ChunkReader(Chunk& target);
  bool visit(const NBT::Tag& tag) override;
  bool visit(const NBT::Value& value) override;
  const std::string& failure() const { return failed; }

  Chunk& target;
  std::vector<uint32_t> cells;  // cell buffer of the section being read
  uint8_t sectionY = 0;
  std::shared_ptr<ChunkReaderData> data;
  int32_t sectionsRemaining = 0;
  int32_t paletteRemaining = 0;
  bool inHeightmaps = false;

private:
  bool legacy;
  std::string failed;
  void fail(std::string why);
  bool outsideSections(const NBT::Tag& tag);
  bool inSection(const NBT::Tag& tag);
  void completePaletteSection();
  void completeLegacySection();
  void storeSection();
};

// Entry i of a little-endian bit stream of b-bit entries packed across 64-bit words; 0
// for b of 0 or above 64 and for entries past the array.
uint64_t unpackBits(const std::vector<int64_t>& words, size_t i, unsigned b);
