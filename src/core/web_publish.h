// Publishing a web map: the viewer's files, map.js naming every tile (the moment the new
// map goes live), and the sweep that then removes what the new map no longer lists
// (internal to the web map job, core/web_map.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "colors/biome_table.h"
#include "core/biome_legend.h"
#include "core/web_folder.h"
#include "core/web_manifest.h"
#include "core/web_map.h"

// Copies the viewer's static files from `assets` into `root`, each written atomically.
// Throws Error (Unreadable) for a file or folder that cannot be read, (WriteFailed) for one
// that cannot be written.
void copyViewerFiles(const std::string& assets, const std::filesystem::path& root);

struct PublishedDimension {
  const WebDimension* dimension;
  const std::vector<TileSet>* levels;  // pyramidLevels of its finest tiles, not empty
  std::string markersFile;             // "markers/<slug>.js", empty without markers
  int64_t markerCount = 0;
  std::vector<std::string> markerKinds;  // the kinds its markers file holds, in no order
  std::optional<std::vector<LegendBiome>> legend;  // a map of biomes: its legend
};

// The legend of a map of biomes from its regions' counts (those of regions with a tile):
// every biome drawn, in its colour from `table` (null: black), most columns first, then by
// name, the biomes the biome file does not know last; shares of all columns counted.
std::vector<LegendBiome> webBiomeLegend(const std::map<TileCoord, RegionStamp>& regions, const BiomeTable* table);

// Writes map.js describing `shown` (docs/web-map.md has its fields), atomically. Throws
// Error (WriteFailed).
void writeMapScript(const std::filesystem::path& root, const std::string& worldName, TileFormat format,
                    const std::vector<PublishedDimension>& shown);

// The tiles the map.js in `root` lists, as paths below root; nullopt when it is missing,
// larger than `maxBytes` (webRecordLimit) or damaged: then nothing says which tiles are
// the map's.
std::optional<std::set<std::string>> tilesListedIn(const std::filesystem::path& root, std::size_t maxBytes);

// Removes what `expected` does not list from tiles/ (tiles of regions that went away,
// levels no longer needed, other dimensions, leftovers of cancelled runs), folders left
// empty, and temporary files anywhere in the folder; never follows a link. Returns the
// tiles removed, and adds them up by dimension (slug) in *bySlug when given.
int64_t sweepFolder(const std::filesystem::path& root, const std::set<std::string>& expected,
                    std::map<std::string, int64_t>* bySlug = nullptr);

// Removes the tiles of `written` that the live map.js does not list (all of them when it
// cannot be read); those it lists stay (whole tiles of the same places, so the live map
// stays valid).
// Removes the temporary files of atomic writes anywhere below `root`, never through a link.
void removeTemporaryFiles(const std::filesystem::path& root);

void removeUnlistedTiles(const std::filesystem::path& root, const std::set<std::string>& written, std::size_t maxBytes);

// The bytes of the regular files below `root`.
uint64_t folderBytes(const std::filesystem::path& root);
