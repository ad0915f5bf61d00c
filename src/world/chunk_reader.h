// The decoder of the chunk families that keep their tags in "Level" and pack block states
// across word boundaries or store numeric ids (data versions below 2529, chunk_format.h):
// a streaming visitor that fills the Chunk section by section as the document is read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "world/chunk.h"
#include "world/chunk_format.h"
#include "world/name_index.h"
#include "world/nbt.h"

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
  void clear();  // forgets the entered keys, for the next chunk
  std::vector<uint16_t> entered;  // keys given an index, to clear

private:
  std::vector<int32_t> own;  // used when the thread's table is taken by another reader
  int32_t* table;
  bool borrowed = false;
};

// Working tables of ChunkReader. Each thread keeps one set and lends it to chunk after
// chunk (reset() in between), so that decoding stops allocating once they have grown.
struct ChunkReaderData {
  Chunk::Section pending;                   // the section being read, swapped into its slot at its end
  std::vector<std::string> sectionPalette;  // current section's names in order: the first
  std::size_t sectionPaletteSize = 0;       // sectionPaletteSize entries (the rest are kept buffers)
  NameIndex nameIndex;                      // name -> index in Chunk::palette
  LegacyKeyIndex legacyIndex;

  void reset();
};

// The ChunkDecoder of the "numeric ids" and "spanning palettes" families: a ChunkReader
// pass, then the surface rebuilt from the blocks when the chunk has no usable heightmap
// or its dimension has no sky light. These chunks always span Y 0..256.
bool readLevelChunk(NBT::Stream& stream, Chunk& chunk, const ChunkFamily& family,
                    const DimensionType* dimension = nullptr, const ChunkReading& reading = {});

// Reads sections (Y, light, numeric block arrays or palettes), position, heightmap and
// biomes (chunk_biomes.h) of a "numeric ids" or "spanning palettes" chunk into the target.
// Sections stay as stored (Chunk::Section): nothing is unpacked, and a cell is resolved when
// a walk reaches it. Tags of an unexpected type are ignored. Block data that would index
// outside a palette fails the chunk: failure() then names it.
class ChunkReader : public NBT::Visitor {
public:
  ChunkReader(Chunk& target, const ChunkFamily& family, const ChunkReading& reading = {});
  ~ChunkReader();
  bool visit(const NBT::Tag& tag) override;
  bool visit(const NBT::Value& value) override;
  const std::string& failure() const { return failed; }
  // Makes every section of the range that the document left out (or gave no block data)
  // air, once any section was listed, and maps the numeric keys read to their chunk types.
  // False, with failure() set, when the palette has no room left for air.
  bool finish();

  Chunk& target;
  std::shared_ptr<ChunkReaderData> data;
  int32_t sectionsRemaining = 0;
  int32_t paletteRemaining = 0;
  bool inHeightmaps = false;
  // Section entries listed so far, over every "Sections" list of the document: a chunk of
  // these families holds 16 sections (18 with the light-only ones below and above), so a
  // list much longer than that is not a chunk and fails it before any entry is walked.
  int64_t sectionsListed = 0;
  static constexpr int64_t kMaxSections = 4 * 18;

private:
  ChunkVersion version;  // the data version, read on the way
  bool legacy;
  bool light;
  ChunkFamily::Biomes biomeLayout;
  int32_t sectionY = 0;
  bool sectionHasBlocks = false, sectionHasLight = false, sectionHasStates = false;
  uint32_t airSections = 0;  // bit y: an in-range section listed without block data (air)
  std::string failed;
  void fail(std::string why);
  bool outsideSections(const NBT::Tag& tag);
  bool inSection(const NBT::Tag& tag);
  void completeSection();
  bool preparePaletteSection();
  void enterKeys(const Chunk::Section& section);
  int32_t enterKey(uint16_t key);
  std::string sectionName() const;  // "section Y n", for failures
};
