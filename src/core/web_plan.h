// Planning a web map's dimension: the options its tiles depend on, its region files as they
// are now, and which regions must be drawn again since the last run (internal to the web
// map job, core/web_map.h).
#pragma once

#include <map>
#include <set>
#include <string>

#include "base/any.h"
#include "core/web_folder.h"
#include "core/web_manifest.h"
#include "core/web_map.h"
#include "world/dimension_type.h"

// A dimension's region files as they are now, with their stamps.
using RegionStamps = std::map<TileCoord, RegionStamp>;

struct DimensionPlan {
  OptionMap options;        // the render job's options for this dimension
  std::string optionsText;  // what its tiles depend on besides the regions, in words
  int margin = 0;           // how far the finishing steps look across a region's edge, in blocks
  RegionStamps now;         // its region files but the empty ones
  int64_t emptyFiles = 0;   // region files of no bytes (the game leaves them behind)
  bool countsBiomes = false;  // a map of biomes: each region's columns by biome are kept
};

// Reads the job settings for the dimension (throwing their Error) and stamps every region
// file of its folder but the empty ones. Throws Error (Unreadable) when the folder cannot be listed.
DimensionPlan planDimension(const WebMapRequest& request, const WebDimension& dimension);

// What a dimension's tiles depend on besides its regions, in words: every render option
// (the colour file by its content), the dimension's type, the tile format and the program.
std::string webOptionsText(const OptionMap& options, const DimensionType& type, TileFormat format);

// Lists what the options texts a and b (key=value; ...) disagree on.
std::string optionDifferences(const std::string& a, const std::string& b);

// The regions new, changed or gone since `old` (null: every region is new), or whose tile
// went missing (or, for a map of biomes, whose count is not kept); the unchanged ones of
// plan.now take their tile flag and count from `old`.
std::set<TileCoord> changedRegions(DimensionPlan& plan, const WebManifest::Dimension* old, const DimensionTiles& tiles);

// The regions to draw for `changed`: those still there, and, since relief looks across
// region edges, their neighbours when what they show of the facing edge changed.
std::set<TileCoord> regionsToRender(const std::set<TileCoord>& changed, const DimensionPlan& plan,
                                    const WebManifest::Dimension* old);
