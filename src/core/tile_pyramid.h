// The levels of a map's tile pyramid: level 0 holds one 512 x 512 tile per region at one
// pixel per block, each coarser level the 2x down-sample of the one below, until the map
// fits in one tile, or in the four tiles that meet at block 0,0 (the grid is anchored
// there, so tiles on either side of it never merge).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "image/image_writer.h"

constexpr uint32_t kTileSide = 512;

struct TileCoord {
  int32_t x = 0, z = 0;
  // Row by row: z, then x.
  bool operator<(const TileCoord& other) const { return z != other.z ? z < other.z : x < other.x; }
  bool operator==(const TileCoord& other) const { return x == other.x && z == other.z; }
};

using TileSet = std::set<TileCoord>;

// The tile one level up that covers this one: each coordinate halved, rounding down (also
// for negative ones: -1 -> -1, -3 -> -2).
TileCoord parentTile(TileCoord tile);

// The pyramid over the level-0 tiles `finest`: levels[0] is `finest`, each next level the
// parents of the one before, the last the first that is one tile or lies within x, z in
// {-1, 0}. Empty for no tiles.
std::vector<TileSet> pyramidLevels(const TileSet& finest);

// A parent tile from its four children, north-west, north-east, south-west, south-east
// (null where a child is missing; its quarter stays transparent). Each child holds
// kTileSide x kTileSide pixels.
std::vector<Pixel> parentTilePixels(const std::vector<Pixel>* const children[4]);

// The four children of `parent` in the order parentTilePixels takes them.
void childTiles(TileCoord parent, TileCoord out[4]);
