// The surface of a chunk rebuilt from its blocks, for chunks whose stored heightmap is
// missing or unusable (old snapshots, empty proto-chunks, data-pack sections): every
// decoder falls back on it.
#pragma once

#include <string_view>

#include "world/chunk.h"

// Air, cave air and void air, with or without the "minecraft:" namespace.
bool isAirName(std::string_view name);

// Sets every column's height to one above its highest block that is not air (0 for an
// empty column), counted from the chunk's bottom, as the game rebuilds a missing
// heightmap. Numeric block id 0 is air whatever its data; sections without cells are air.
void rebuildSurface(Chunk& chunk);

// True when the heightmap holds no height at all (absent, or unreadable and left at 0).
bool surfaceMissing(const Chunk& chunk);
