// A world's markers for its maps: the spawn, each player (and where each last died), signs
// with text and named banners; one record per marker whatever it came from, so every front
// end lists, draws and writes them alike (markers_json.h writes them). Read-only and
// bounded: damaged files and chunks become notes, never failures.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "world/block_markers.h"

enum class MarkerKind { Spawn, Player, Death, Sign, Banner };
inline constexpr int kMarkerKinds = 5;

// "spawn", "player", "death", "sign", "banner": the kind's name in files and on the command line.
const char* markerKindName(MarkerKind kind);

struct Marker {
  MarkerKind kind = MarkerKind::Sign;
  // The dimension's id ("minecraft:overworld", "minecraft:the_nether", a data-pack id), or
  // a folder name the game gives no id ("DIM7"): markerDimension() of a world's dimension.
  std::string dimension;
  int32_t x = 0, y = 0, z = 0;  // the block
  // What a map shows: a sign's lines ("\n" between them, an empty line before the back's),
  // a banner's name, a player's name (the short UUID when unknown), "Spawn". Plain text.
  std::string text;
  std::string name, uuid;  // players and deaths: name (empty when unknown) and UUID (may be empty)
  bool hanging = false;    // a hanging sign
};

// What to collect.
struct MarkerChoice {
  bool spawn = true;
  bool players = true;  // players and their last deaths (false: no name, UUID or position is read)
  bool blocks = true;   // signs and banners (reads every chunk)
};

// Bounds on what one dimension's signs and banners may hold; past them markers are left
// out with a note.
struct MarkerLimits {
  std::size_t maxMarkers = 1000000;
  std::size_t maxTextBytes = std::size_t(256) << 20;
};

// The key markers use for a dimension as discovery names it: the id of "DIM0", "DIM-1",
// "DIM1" and of namespaced ids, else the name itself ("DIM7", "DIMUNKNOWN").
std::string markerDimension(const std::string& dimensionName);

// A sign or banner of `dimension` as a marker.
Marker blockMarker(const BlockMarker& block, const std::string& dimension);

// The spawn and the players of a world folder (level.dat, player files, usercache.json),
// as `choice` asks; what could not be read is added to `notes`.
void readWorldMarkers(const std::string& worldFolder, const MarkerChoice& choice, std::vector<Marker>& out,
                      std::vector<std::string>& notes);

// The signs and banners of one region file of `regionFolder` (at most
// kMaxMarkersPerRegion), with the chunks that could not be read counted. A region file that
// is there but cannot be read gives none and says why in `problem` ("path: reason"); a
// missing or empty one gives none and no problem.
struct RegionMarkers {
  std::vector<Marker> markers;
  int32_t unreadableChunks = 0;
  std::string problem;
};
RegionMarkers readRegionMarkers(const std::string& regionFolder, int32_t regionX, int32_t regionZ,
                                const std::string& dimension);

// The signs and banners of every region file of `regionFolder`, read on `threads` workers
// (a walk of its own over each chunk's document: no chunk is decoded). Stops early, with
// what it has, once *running turns false (when given). Unreadable chunks and the limits
// reached are added to `notes`.
std::vector<Marker> scanBlockMarkers(const std::string& regionFolder, const std::string& dimension, int threads,
                                     std::vector<std::string>& notes, const MarkerLimits& limits = {},
                                     const std::atomic<bool>* running = nullptr);

// Keeps markers within `limits`, counting those already kept in `kept`/`textBytes`; false
// for one past them.
bool withinLimits(const Marker& marker, const MarkerLimits& limits, std::size_t& kept, std::size_t& textBytes);

// Sorts markers in the order lists show them: by dimension, kind (as declared), then
// position (z, x, y) and text.
void sortMarkers(std::vector<Marker>& markers);
