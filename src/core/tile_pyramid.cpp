/*
 * Works out which tiles each pyramid level holds, and fills one parent tile from its four
 * children; childTiles() and parentTilePixels() share one child order.
 */
#include "core/tile_pyramid.h"

#include <stdexcept>

#include "image/downsample.h"

namespace {

// Plain division rounds towards zero: -5 / 2 is -2, while this gives -(6 / 2) = -3. The 64-bit
// step lets the lowest int32_t be negated.
int32_t halfDown(int32_t value) { return value >= 0 ? value / 2 : -((-int64_t(value) + 1) / 2); }

bool isTop(const TileSet& level) {
  if (level.size() <= 1) return true;
  // -1 and 0 are their own parents, so tiles here never merge further and pyramidLevels() would
  // loop forever without this stop.
  for (const auto& tile : level)
    if (tile.x < -1 || tile.x > 0 || tile.z < -1 || tile.z > 0) return false;
  return true;
}

}  // namespace

TileCoord parentTile(TileCoord tile) { return {halfDown(tile.x), halfDown(tile.z)}; }

void childTiles(TileCoord parent, TileCoord out[4]) {
  const int32_t x = int32_t(int64_t(parent.x) * 2), z = int32_t(int64_t(parent.z) * 2);
  out[0] = {x, z};
  out[1] = {x + 1, z};
  out[2] = {x, z + 1};
  out[3] = {x + 1, z + 1};
}

std::vector<TileSet> pyramidLevels(const TileSet& finest) {
  std::vector<TileSet> levels;
  if (finest.empty()) return levels;
  levels.push_back(finest);
  // Each level halves the spread of 32-bit coordinates, so this ends after at most 33.
  while (!isTop(levels.back())) {
    TileSet next;
    // Siblings share a parent, which the set keeps once.
    for (const auto& tile : levels.back()) next.insert(parentTile(tile));
    levels.push_back(std::move(next));
  }
  return levels;
}

std::vector<Pixel> parentTilePixels(const std::vector<Pixel>* const children[4]) {
  constexpr uint32_t half = kTileSide / 2;
  std::vector<Pixel> parent(std::size_t(kTileSide) * kTileSide, Pixel(0, 0, 0, 0));
  for (int i = 0; i < 4; ++i) {
    const std::vector<Pixel>* child = children[i];
    if (!child) continue;
    if (child->size() != parent.size()) throw std::invalid_argument("parentTilePixels: a child is not a whole tile");
    // Child 3 goes to row 256, column 256: offset 256 * 512 + 256 = 131328.
    Pixel* quarter = parent.data() + std::size_t(i / 2) * half * kTileSide + std::size_t(i % 2) * half;
    halveImage(child->data(), kTileSide, kTileSide, kTileSide, quarter, kTileSide);
  }
  return parent;
}
