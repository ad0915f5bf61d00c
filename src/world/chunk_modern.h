// Readers of the chunk layouts saved from 1.16 on, and the surface rebuild that every
// format falls back on. Used by decodeChunk (chunk.h), which picks the layout from the
// chunk's data version; exposed for tests and benchmarks.
#pragma once

#include <cstdint>
#include <string_view>

#include "world/chunk.h"
#include "world/nbt.h"

enum class ModernLayout {
  // 2529 (1.16) to 2843: the tags inside "Level"; "Sections" with "Palette" and
  // "BlockStates" whose entries no longer span 64-bit words; data packs may add sections
  // below 0 without recording the minimum Y.
  LevelPacked,
  // 2844 (late 1.18 snapshots) to 5005: the tags at the root; "sections" with a
  // "block_states" compound of "palette" and "data"; "yPos" is the lowest section.
  Flat,
  // 5006 (26.3 snapshots) on: as Flat, but a palette entry may also be a plain name.
  FlatNamedPalette,
};

// Data versions at which the layouts above begin.
inline constexpr int32_t kPackedDataVersion = 2529;
inline constexpr int32_t kFlatDataVersion = 2844;
inline constexpr int32_t kNamedPaletteDataVersion = 5006;

// Reads a document of `layout` into `chunk` (a fresh Chunk whose dataVersion is set):
// sections from the bottom of the build range to its top (in-range sections without block
// data are air), palette, light, position, status and surface. The surface is rebuilt from
// the blocks when the chunk has no usable WORLD_SURFACE heightmap. False, with
// stream.error set, when the document does not parse or its block data is inconsistent
// (a data array of the wrong length, an index outside its palette, more than 65536
// block names).
bool readModernChunk(NBT::Stream& stream, Chunk& chunk, ModernLayout layout);

// Air, cave air and void air, with or without the "minecraft:" namespace.
bool isAirName(std::string_view name);

// Sets every column's height to one above its highest block that is not air (0 for an
// empty column), counted from the chunk's bottom, as the game rebuilds a missing
// heightmap. Sections without cells count as air.
void rebuildSurface(Chunk& chunk);

// True when the heightmap holds no height at all (absent, or unreadable and left at 0).
bool surfaceMissing(const Chunk& chunk);
