// The decoder of the chunk families whose block states are padded to whole words (data
// version 2529, 1.16, on; chunk_format.h): the "padded palettes" layout inside "Level"
// and the "root layout" of 1.18 on. It reads the whole document first and builds the
// sections afterwards, because the build range ("yPos", or the lowest section in
// data-pack worlds) may come after the sections.
#pragma once

#include "world/chunk.h"
#include "world/chunk_format.h"
#include "world/nbt.h"

// The ChunkDecoder of those families. Reads sections from the bottom of the build range to
// its top (in-range sections without block data are air), palette, light, position,
// status and surface; the surface is rebuilt from the blocks when the chunk has no usable
// WORLD_SURFACE heightmap. False, with stream.error set, when the document does not parse
// or its block data is inconsistent (a data array of the wrong length, an index outside
// its palette, more than 65536 block names).
bool readPaddedChunk(NBT::Stream& stream, Chunk& chunk, const ChunkFamily& family);
