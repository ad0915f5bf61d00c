// Drawing a web map's finest tiles: the regions of a dimension rendered into one 512 x 512
// tile each, in bands so that memory follows the band, never the world (internal to the
// web map job, core/web_map.h).
#pragma once

#include <atomic>
#include <optional>
#include <set>
#include <string>

#include "base/any.h"
#include "base/error.h"
#include "core/web_folder.h"

// What drawing did, added up over the calls that share it.
struct DrawnRegions {
  std::set<TileCoord> withTile;  // the regions that gave a tile (one with nothing drawn gives none)
  int64_t chunksRendered = 0, chunksFailed = 0;
  std::optional<Error> firstChunkFailure;
};

// Draws `regions` of `regionFolder` with the render job `options` into level-0 tiles of
// `tiles`, with `threads` workers; every tile written is added to `written`. Stops between
// chunks once *running goes false, and sets it false when a render did not complete.
// Throws the first Error a tile's writing raised.
void drawRegions(const DimensionTiles& tiles, const std::string& regionFolder, const OptionMap& options,
                 const std::set<TileCoord>& regions, int threads, std::atomic<bool>* running, WrittenTiles& written,
                 DrawnRegions& drawn);
