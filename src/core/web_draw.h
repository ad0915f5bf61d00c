// Drawing a web map's finest tiles: the regions of a dimension rendered into one 512 x 512
// tile each, in bands so that memory follows the band, never the world (internal to the
// web map job, core/web_map.h).
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/any.h"
#include "base/error.h"
#include "world/block_markers.h"
#include "world/chunk_failure.h"
#include "core/web_folder.h"
#include "core/web_manifest.h"

// What drawing did, added up over the calls that share it.
struct DrawnRegions {
  std::set<TileCoord> withTile;  // the regions that gave a tile (one with nothing drawn gives none)
  // A map of biomes: every region drawn, with its columns by biome (empty for one that gave
  // no tile).
  std::map<TileCoord, BiomeColumns> biomes;
  // With markers asked for: the signs and banners of each region drawn whose chunks all
  // gave theirs (the others are read from the region file by whoever needs them).
  std::map<TileCoord, std::vector<BlockMarker>> markers;
  int64_t chunksRendered = 0, chunksFailed = 0, chunksUnfinished = 0;
  std::array<int64_t, kChunkFailureKinds> failuresByReason{};  // of chunksFailed
  std::vector<FailedChunk> failedChunks;  // at most WorldRender::kMaxListedFailures
  std::optional<Error> firstChunkFailure;
  std::set<TileCoord> unreadable;  // region files that could not be read (no tile, and a hole)
  std::optional<Error> firstRegionFailure;
};

// Called once per region drawn, from any worker: `tile` when it gave one (now in place);
// `biomes`, for a map of biomes, its columns by biome (else null).
using RegionDrawn = std::function<void(TileCoord at, bool tile, const BiomeColumns* biomes)>;

// Whether a web map drawn with these render options counts its regions' biomes: a map of
// biomes, whose page shows a legend.
bool countsBiomes(const OptionMap& options);

// Draws `regions` of `regionFolder` with the render job `options` into level-0 tiles of
// `tiles`, with `threads` workers; every tile written is added to `written`, and each
// region, once its tile is in place or it is known to give none, told to `onDrawn`. Stops
// between chunks once *running goes false, and sets it false when a render did not
// complete. Throws the first Error a tile's writing or `onDrawn` raised. With `markers`,
// the regions' signs and banners are taken from the chunks as they are drawn.
void drawRegions(const DimensionTiles& tiles, const std::string& regionFolder, const OptionMap& options,
                 const std::set<TileCoord>& regions, int threads, std::atomic<bool>* running, WrittenTiles& written,
                 DrawnRegions& drawn, const RegionDrawn& onDrawn, bool markers = false);
