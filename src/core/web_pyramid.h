// Building a web map's coarser levels: each tile the 2x down-sample of the four below it,
// made again only where something under it changed (internal to the web map job,
// core/web_map.h; the levels' shape is core/tile_pyramid.h).
#pragma once

#include <atomic>
#include <set>
#include <vector>

#include "core/web_folder.h"

// Writes the tiles of levels 1 and up of `levels` (pyramidLevels of the finest tiles) that
// are missing, lie above a region in `changed`, or, without an earlier map (!haveOld), all
// of them, with `threads` workers; each is added to `written`. Returns false when *running
// went false. Throws Error when a tile below cannot be read or one cannot be written.
bool buildPyramid(const DimensionTiles& tiles, const std::vector<TileSet>& levels, bool haveOld,
                  const std::set<TileCoord>& changed, int threads, std::atomic<bool>* running, WrittenTiles& written);
