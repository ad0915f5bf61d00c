// The web map job: renders a world's dimensions into a folder a browser opens (tile
// pyramids, the viewer's static files, map.js describing them; docs/web-map.md is the
// contract), and on a re-run redoes only the regions that changed and the coarser tiles
// above them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/any.h"
#include "base/error.h"
#include "image/tile_file.h"

struct WebDimension {
  std::string name;          // as discovery names it ("DIM-1", "minecraft:the_nether"): the job's "dimension"
  std::string regionFolder;
  std::string id;            // "minecraft:the_nether"
  std::string displayName;   // "The Nether"
  std::string slug;          // "nether": its folder under tiles/ and its name in links
  std::optional<std::array<int32_t, 3>> spawn;  // where the viewer puts the spawn pin
};

struct WebMapRequest {
  OptionMap options;     // the render options, as for `render` (the job sets the image type,
                         // world and dimension itself)
  std::string world;     // the world folder (empty for a bare region folder)
  std::string worldName;
  std::string output;    // the map's folder
  std::string assets;    // the folder of the viewer's static files (findWebAssets)
  TileFormat format = TileFormat::Png;
  std::vector<WebDimension> dimensions;  // in the order the viewer offers them
};

struct WebMapResult {
  int64_t tilesWritten = 0, tilesRemoved = 0;
  int64_t regionsRendered = 0, regionsReused = 0;
  int64_t chunksRendered = 0, chunksFailed = 0;
  std::optional<Error> firstChunkFailure;
  bool fullRender = false;  // no usable manifest, or the options changed
  bool cancelled = false;   // *running went false: the previous map stays in place
  uint64_t folderBytes = 0;
  double seconds = 0;
};

// Progress in words, one line per step ("overworld: 12 of 64 regions to render").
using WebProgress = std::function<void(const std::string& line)>;

// Runs the job while *running stays true (the caller sets it). Throws Error: WriteFailed
// when the output is a file, a non-empty folder that is not a web map, inside the world,
// or cannot be written; NotFound when the assets folder lacks index.html; the colour
// file's and the options' errors as a render job throws them. Nothing is ever written or
// removed outside `output`, and no link inside it is followed.
WebMapResult renderWebMap(const WebMapRequest& request, std::atomic<bool>* running, const WebProgress& progress = {});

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
