// Biomes as the chunk families save them (ChunkFamily::Biomes), read into Chunk::biomes by
// the decoders: before 1.18 one "Biomes" array beside the sections (an id per column, from
// 1.15 per 4 x 4 x 4 cell), from 1.18 a name palette and packed cells in each section.
// Biome data never fails a chunk: damaged biome data reads as Chunk::kNoBiome and the
// blocks are drawn as usual.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "world/chunk.h"
#include "world/chunk_format.h"
#include "world/dimension_type.h"
#include "world/name_index.h"
#include "world/nbt.h"

inline constexpr std::size_t kBiomeCellsPerSection = 64;  // 4 x 4 x 4
// The most cells a chunk holds: 256 sections (a section's Y is a byte) of 64.
inline constexpr std::size_t kMaxBiomeCells = 256 * kBiomeCellsPerSection;
// The palette entries a section keeps: its 64 cells cannot use more, and the game saves
// only the biomes in use. A cell that indexes a later entry reads kNoBiome.
inline constexpr std::size_t kMaxSectionBiomes = kBiomeCellsPerSection;

// A "Biomes" tag beside the sections, into chunk.biomes as `layout` keeps it: Columns, a
// byte array of 256 (unsigned, 255 for none) or an int array of 256; Cells, an int array
// of whole sections' cells, at most kMaxBiomeCells. A negative id reads as kNoBiome. Any
// other type or length, and the SectionPalettes layout, leave the chunk without biomes.
void readLevelBiomes(const NBT::Tag& tag, ChunkFamily::Biomes layout, Chunk& chunk);

// Once the chunk's build range is set: cells saved for `range` (nullopt: unknown) that do
// not cover its height are dropped (unknown: any whole number of sections is kept); cells
// whose range starts above or below the chunk's bottom are shifted to it.
void fitLevelBiomes(Chunk& chunk, std::optional<DimensionType::Range> range);

// One 1.18 section's "biomes" compound as read, kept with its buffers between chunks. Its
// names and data stay in the document (views) until placeSectionBiomes reads them, so the
// document must outlive it: a chunk left out never pays for its biomes.
struct SectionBiomes {
  bool present = false;                 // the section has a "biomes" compound
  std::vector<std::string_view> names;  // the palette's first kMaxSectionBiomes entries
  std::size_t paletteSize = 0;          // entries listed
  bool hasData = false;
  bool dataFits = false;                // "data" no longer than 64 entries of any width take
  NBT::DeferredArray dataAt;            // "data" in the document, or empty once in `data`
  std::vector<int64_t> data;

  void clear();
  // The name of the next palette entry, to be filled; nullptr past kMaxSectionBiomes.
  std::string_view* addName();
  void setData(const NBT::Value& words);  // a LongArray
};

// Writes the section's 64 cells into chunk.biomes from cell slot * 64 on (the caller has
// sized it), adding the names its cells use to chunk.biomeNames through `index`. The
// width of "data" is the one its length gives; no "data": the first entry fills the
// section. A length no width gives, an entry past the palette or an empty name reads
// kNoBiome.
void placeSectionBiomes(SectionBiomes& read, std::size_t slot, Chunk& chunk, NameIndex& index);
