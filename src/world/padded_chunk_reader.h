// The decoder of the chunk families whose block states are padded to whole words (data
// version 2529, 1.16, on; chunk_format.h): the "padded palettes" layout inside "Level"
// and the "root layout" of 1.18 on. It reads the whole document first and builds the
// sections afterwards, because the build range ("yPos", or the lowest section in
// data-pack worlds) may come after the sections.
#pragma once

#include "world/chunk.h"
#include "world/chunk_format.h"
#include "world/dimension_type.h"
#include "world/nbt.h"

// The ChunkDecoder of those families. Reads sections from the bottom of the build range to
// its top (in-range sections without block data are air), palette, light, position,
// status, surface and biomes (chunk_biomes.h: "Biomes" beside the sections in the Level
// layout, each section's "biomes" in the root layout).
//
// The build range: the bottom is "yPos" where the chunk records it, else the bottom of the
// dimension's range, else (dimension unknown) the lowest section with blocks (0 at most in
// the Level layout); the top is the dimension's top or the highest section with blocks,
// whichever is higher. A recorded bottom or blocks outside the dimension's range set
// Chunk::rangeDisagrees; the range then grows to hold the blocks.
//
// The surface is rebuilt from the blocks when the chunk has no usable WORLD_SURFACE
// heightmap, when the heightmap's base is uncertain (a Level-layout chunk with blocks
// below its dimension's range), and always in a dimension without sky light. False, with
// stream.error set, when the document does not parse or its block data is inconsistent (a
// data array of a length that fits no width, an index outside its palette, more than
// 65536 block names).
bool readPaddedChunk(NBT::Stream& stream, Chunk& chunk, const ChunkFamily& family,
                     const DimensionType* dimension = nullptr, const ChunkReading& reading = {});
