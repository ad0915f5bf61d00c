// The journal of a web map run in progress: an append-only file beside the manifest where
// a run writes, as it goes, which regions it is about to draw and each one it has drawn. A
// run killed at any point leaves its finished tiles counted: the next run replays the
// journal over the manifest and draws only what was left. A run that publishes its map
// (or a shard its record) removes the journal. Losing it only costs work: without it the
// manifest alone makes the next run draw again all that the unfinished run set out to.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "core/web_manifest.h"
#include "core/web_map.h"

inline constexpr const char* kWebJournalName = "terralyn-web.journal";
// A shard's own journal: "terralyn-web.shard-I-of-N.journal".
std::string shardJournalName(WebShard shard);
bool isWebJournalName(const std::string& name);

// A dimension's previous map: the manifest's record with the journals replayed over it.
struct PreviousDimension {
  WebManifest::Dimension record;  // a region a run set out to draw and did not gets a stamp that never matches
  std::set<TileCoord> pyramidStale;  // regions whose coarser tiles may not show their finest tile yet
  bool pyramidComplete = true;       // false: the coarser levels were never all made for these options
};
using PreviousMap = std::map<std::string, PreviousDimension>;  // by slug

// The manifest's dimensions as a previous map.
PreviousMap previousMap(const std::optional<WebManifest>& manifest);

// Replays the journal at `path` (none there, or larger than `maxBytes`: nothing happens)
// over `previous`. Stops at the first line it cannot read (a run killed in the middle of
// writing it), keeping what came before.
void replayWebJournal(const std::string& path, PreviousMap& previous, std::size_t maxBytes);

// Appends to a journal; every record is one line written with one write, so a killed run
// leaves whole lines (and at most one cut short at the end).
class WebJournal {
public:
  explicit WebJournal(std::filesystem::path path) : path(std::move(path)) {}
  ~WebJournal();
  WebJournal(const WebJournal&) = delete;
  WebJournal& operator=(const WebJournal&) = delete;

  // The dimension `slug`, with tiles made with `options`, is about to draw `toDraw` (with
  // their stamps now); `gone` went away. `fresh`: nothing of an earlier map is kept for it;
  // `pyramidComplete`: its coarser levels were all made before. Throws Error (WriteFailed).
  void planned(const std::string& slug, const std::string& options, bool fresh, bool pyramidComplete,
               const std::map<TileCoord, RegionStamp>& toDraw, const std::set<TileCoord>& gone);
  // Region `at` of `slug` is drawn (`tile`: it gave one, now in place; `biomes`: its
  // columns by biome, for a map of biomes). Safe from any thread. Throws Error (WriteFailed).
  void drawn(const std::string& slug, TileCoord at, bool tile, const BiomeColumns* biomes = nullptr);
  // Removes the journal file (its runs' work is in the manifest now).
  void remove();

private:
  void append(const std::string& line);
  std::filesystem::path path;
  std::mutex mutex;
  int fd = -1;
};
