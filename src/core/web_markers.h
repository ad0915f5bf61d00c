// The web map's markers (docs/web-map.md): per dimension a script the viewer loads,
// markers/<slug>.js, and a record of each region's signs and banners under the region
// file's stamp (terralyn-markers.json), so that a re-run reads signs only from the regions
// whose files changed. Players and the spawn are read anew each run. Internal to the web
// map job (core/web_map.h).
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/markers.h"
#include "core/web_manifest.h"

inline constexpr const char* kWebMarkersFolder = "markers";
inline constexpr const char* kWebMarkerRecordName = "terralyn-markers.json";

// Each dimension's regions (by slug): the stamp their signs were read under, and the signs.
struct WebMarkerRecord {
  struct Region {
    uint64_t size = 0;
    std::string header;
    std::vector<Marker> markers;
  };
  std::map<std::string, std::map<TileCoord, Region>> dimensions;
};

// The record in the map's folder (`name`: the map's, or a shard's of the regions it drew);
// empty when there is none or it is damaged (everything is then read again).
WebMarkerRecord readWebMarkerRecord(const std::filesystem::path& root, const std::string& name = kWebMarkerRecordName);
// Writes it whole or not at all. Throws Error (WriteFailed).
void writeWebMarkerRecord(const std::filesystem::path& root, const WebMarkerRecord& record,
                          const std::string& name = kWebMarkerRecordName);

struct DimensionMarkerCount {
  int64_t regionsRead = 0, regionsReused = 0;
  int64_t leftOut = 0;  // past the limits
};

// The signs and banners of every region of `regions` (the dimension's region files as
// stamped now): those of `before` whose stamp still matches, then those `drawn` holds (taken
// from this run's render of the region), the others read from `regionFolder` on `threads`
// workers; the record of them into `after`, the markers into `out` (within `limits`). Stops
// early when *running turns false. Unreadable chunks and region files become `notes`.
DimensionMarkerCount collectWebMarkers(const std::string& regionFolder, const std::string& dimension,
                                       const std::map<TileCoord, RegionStamp>& regions,
                                       const std::map<TileCoord, WebMarkerRecord::Region>* before,
                                       const std::map<TileCoord, std::vector<Marker>>* drawn,
                                       std::map<TileCoord, WebMarkerRecord::Region>& after, int threads,
                                       const std::atomic<bool>* running, std::vector<Marker>& out,
                                       std::vector<std::string>& notes, const MarkerLimits& limits = {});

// Writes markers/<slug>.js: the dimension's markers as the viewer reads them. Throws Error
// (WriteFailed).
void writeMarkerScript(const std::filesystem::path& root, const std::string& slug, const std::vector<Marker>& markers);

// Removes what markers/ holds besides the scripts of `slugs` (all of it, and the record,
// when `slugs` is empty and `keepRecord` false).
void sweepMarkers(const std::filesystem::path& root, const std::vector<std::string>& slugs, bool keepRecord);
