// The web map job: renders a world's dimensions into a folder a browser opens (tile
// pyramids, the viewer's static files, map.js describing them; docs/web-map.md is the
// contract), and on a re-run redoes only the regions that changed and the coarser tiles
// above them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/any.h"
#include "base/error.h"
#include "core/tile_pyramid.h"
#include "image/tile_file.h"
#include "world/chunk_failure.h"

struct WebDimension {
  std::string name;          // as discovery names it ("DIM-1", "minecraft:the_nether"): the job's "dimension"
  std::string regionFolder;
  std::string id;            // "minecraft:the_nether"
  std::string displayName;   // "The Nether"
  std::string slug;          // "nether": its folder under tiles/ and its name in links
  std::optional<std::array<int32_t, 3>> spawn;  // where the viewer puts the spawn pin
};

// One share of a map that several machines render: shard `index` of `count`.
struct WebShard {
  int index = 0;
  int count = 1;
};

// The shard a spec names: "I/N" (0 <= I < N, N at most kMaxWebShards), or "auto/N" with
// I from the environment (`env` looks a variable up: JOB_COMPLETION_INDEX, as a Kubernetes
// Indexed Job sets it, else SLURM_ARRAY_TASK_ID). Throws Error (BadData) saying what is
// wrong: not two whole numbers, I out of range, no index in the environment.
constexpr int kMaxWebShards = 100000;
WebShard parseWebShard(const std::string& spec, const std::function<const char*(const char*)>& env);

// Which shard draws each region: the regions in row order (z, then x) cut into `count`
// runs of about equal chunk counts (each region goes to the run its middle chunk falls
// in), so each shard's regions lie together and few of their edges border another
// shard's. The same for the same counts on every machine.
std::map<TileCoord, int> assignShards(const std::map<TileCoord, int>& chunksPerRegion, int count);

struct WebMapRequest {
  OptionMap options;     // the render options, as for `render` (the job sets the image type,
                         // world and dimension itself)
  std::string world;     // the world folder (empty for a bare region folder)
  std::string worldName;
  std::string output;    // the map's folder
  std::string assets;    // the folder of the viewer's static files (findWebAssets)
  TileFormat format = TileFormat::Png;
  std::vector<WebDimension> dimensions;  // in the order the viewer offers them
  // Only the finest tiles of this shard's regions and the shard's record (no coarser
  // levels, page or map.js): one of several jobs, merged by a pyramidOnly run.
  std::optional<WebShard> shard;
  // Renders nothing: builds the coarser levels, the page, map.js and the manifest from the
  // finest tiles and the shards' records in the folder. Regions of the world that have no
  // up-to-date tile there are an error (listed by shard) unless allowMissing.
  bool pyramidOnly = false;
  bool allowMissing = false;
  // Draws every region again, as if the folder held no map (it is not emptied first).
  bool force = false;
  // The viewer's markers (markers/<slug>.js): signs, banners, the spawn and, unless
  // `players` is false, every player and last death. Without `markers` none are written
  // and those of an earlier run are removed; without `players` no output file holds a
  // player's name, UUID or position.
  bool markers = true;
  bool players = true;
};

// What a run did to one dimension of the map.
struct WebDimensionReport {
  std::string slug;
  int64_t regionsRendered = 0, regionsUnchanged = 0, regionsRemoved = 0;
  int64_t regionsResumed = 0;  // drawn by an earlier run that did not finish, and kept
  int64_t regionsUnreadable = 0;  // region files that could not be read: holes, tried again next run
  int64_t tilesWritten = 0, tilesRemoved = 0;  // all levels
  int64_t chunksRendered = 0, chunksFailed = 0, chunksUnfinished = 0;
  std::array<int64_t, kChunkFailureKinds> failuresByReason{};  // of chunksFailed
  std::vector<FailedChunk> failedChunks;  // each one (at most 100000)
  // Why the dimension gives no tile, in words ("its 40 chunks are all unfinished ..."); empty
  // when it gives tiles.
  std::string nothingToDraw;
  int64_t markers = 0;            // in its markers file
  int64_t markerRegionsRead = 0;  // regions whose signs were read (the rest kept from before)
  double seconds = 0;
};

struct WebMapResult {
  int64_t tilesWritten = 0, tilesRemoved = 0;
  int64_t regionsRendered = 0, regionsReused = 0;
  int64_t chunksRendered = 0, chunksFailed = 0;
  std::optional<Error> firstChunkFailure;
  bool fullRender = false;  // no usable manifest, or the options changed
  int64_t shardsMerged = 0;    // pyramidOnly: shard records taken in
  int64_t regionsMissing = 0;  // pyramidOnly with allowMissing: regions without an up-to-date tile
  std::string missing;         // which, in words
  bool cancelled = false;   // *running went false: the previous map stays in place
  int64_t regionsResumed = 0;  // drawn by an earlier run that did not finish, and kept
  std::vector<std::string> warnings;  // what the user should know, in words (e.g. no lock could be taken)
  std::vector<WebDimensionReport> dimensions;  // in the request's order, as far as the run got
  int64_t chunksUnfinished = 0;
  int64_t markers = 0;              // markers written, every dimension
  int64_t markerRegionsRead = 0;    // regions whose signs were read (the rest kept from before)
  std::vector<std::string> markerNotes;  // files and chunks that could not be read for markers
  int64_t regionsUnreadable = 0;  // region files that could not be read: the map has holes there
  std::optional<Error> firstRegionFailure;  // the first of them, naming the file and why
  uint64_t folderBytes = 0;
  double seconds = 0;
};

// Progress in words, one line per step ("overworld: 12 of 64 regions to render").
using WebProgress = std::function<void(const std::string& line)>;
// Progress in numbers, from any thread: regions drawn so far of those the run has set out to
// draw (which grows as each dimension is planned).
using WebRegionProgress = std::function<void(int64_t drawn, int64_t toDraw)>;

// Runs the job while *running stays true (the caller sets it). Throws Error: WriteFailed
// when the output is a file, a non-empty folder that is not a web map, inside the world,
// or cannot be written, or another run is writing it (core/web_lock.h); NotFound when the assets folder lacks index.html; the colour
// file's and the options' errors as a render job throws them. Nothing is ever written or
// removed outside `output`, and no link inside it is followed.
WebMapResult renderWebMap(const WebMapRequest& request, std::atomic<bool>* running, const WebProgress& progress = {},
                          const WebRegionProgress& regions = {});

// The dimensions of a map from discovery's names and region folders, in the order the
// viewer offers them (overworld, nether, end, then the rest as given), each with its id,
// display name and a unique slug: "DIM0"/"DIM-1"/"DIM1" and the game's three ids become
// overworld, nether and end; other names are kept as ids, their slugs lower-cased with
// every character outside a-z, 0-9, "_" and "-" turned into "-", then "-2", "-3", ...
// appended while one clashes. No spawn is set.
std::vector<WebDimension> webDimensions(const std::vector<std::pair<std::string, std::string>>& namesAndFolders);

// The folder of the viewer's static files: next to the program (installed as
// share/terralyn/web, or the build's web/), else the build tree this program came from;
// empty when none holds index.html.
std::string findWebAssets();
