/*
 * Gathers markers from two sources: the world's level and player files, and the sign and banner
 * records inside region chunks. readWorldMarkers handles the first. For the second,
 * scanBlockMarkers runs readRegionMarkers once per region file on a thread pool and merges the
 * results under one mutex, where withinLimits applies the bounds. Merged order follows whichever
 * region finishes first, so callers that need a fixed order use sortMarkers afterwards.
 */
#include "core/markers.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <tuple>

#include "base/paths.h"
#include "tasks/thread_pool.h"
#include "world/chunk_decode.h"
#include "world/dimension_type.h"
#include "world/level.h"
#include "world/player_data.h"
#include "world/region.h"
#include "world/region_folder.h"
#include "world/text.h"

namespace {

// Floors rather than truncates, so -0.5 lies in block -1 and not in block 0.
int32_t blockOf(double coordinate) { return static_cast<int32_t>(std::floor(coordinate)); }

std::string shownName(const PlayerRecord& player) {
  if (!player.name.empty()) return player.name;
  if (!player.uuid.empty()) return shortUuid(player.uuid);
  return "Player";
}

// A dimension as a player file saves it, as markers key it: the ids of the numbered
// folders, an id as it is.
std::string playerDimension(const std::string& saved) {
  if (saved.rfind("DIM", 0) == 0) return markerDimension(saved);
  return saved;
}

}  // namespace

const char* markerKindName(MarkerKind kind) {
  switch (kind) {
    case MarkerKind::Spawn: return "spawn";
    case MarkerKind::Player: return "player";
    case MarkerKind::Death: return "death";
    case MarkerKind::Sign: return "sign";
    case MarkerKind::Banner: return "banner";
  }
  // Reached only by a value outside the enum; the switch has no default.
  return "unknown";
}

std::string markerDimension(const std::string& dimensionName) {
  const std::string id = dimensionIdOf(dimensionName);
  return id.empty() ? dimensionName : id;
}

Marker blockMarker(const BlockMarker& block, const std::string& dimension) {
  Marker marker;
  // Both sign kinds become Sign, and the `hanging` flag keeps them apart.
  marker.kind = block.kind == BlockMarker::Kind::Banner ? MarkerKind::Banner : MarkerKind::Sign;
  marker.hanging = block.kind == BlockMarker::Kind::HangingSign;
  marker.dimension = dimension;
  marker.x = block.x;
  marker.y = block.y;
  marker.z = block.z;
  marker.text = block.text;
  return marker;
}

void readWorldMarkers(const std::string& worldFolder, const MarkerChoice& choice, std::vector<Marker>& out,
                      std::vector<std::string>& notes) {
  if (choice.spawn) {
    LevelData level;
    // A level that cannot be read or has no spawn gives no marker and adds no note.
    if (readLevelData(worldFolder, level) && level.spawn) {
      Marker spawn;
      spawn.kind = MarkerKind::Spawn;
      spawn.dimension = level.spawn->dimension.empty() ? "minecraft:overworld" : plainWorldText(level.spawn->dimension);
      spawn.x = level.spawn->x;
      spawn.y = level.spawn->y;
      spawn.z = level.spawn->z;
      spawn.text = "Spawn";
      out.push_back(std::move(spawn));
    }
  }
  // Returns before readPlayers, so no player data is read when players are not wanted.
  if (!choice.players) return;
  PlayersRead players = readPlayers(worldFolder);
  notes.insert(notes.end(), players.notes.begin(), players.notes.end());
  for (const PlayerRecord& player : players.players) {
    // Position and last death are independent, so one player can give no marker, one or two. A
    // position without a dimension is skipped, as it could not be placed on a map.
    if (player.position && !player.dimension.empty()) {
      Marker marker;
      marker.kind = MarkerKind::Player;
      marker.dimension = playerDimension(player.dimension);
      marker.x = blockOf((*player.position)[0]);
      marker.y = blockOf((*player.position)[1]);
      marker.z = blockOf((*player.position)[2]);
      marker.name = player.name;
      marker.uuid = player.uuid;
      marker.text = shownName(player);
      out.push_back(std::move(marker));
    }
    if (player.lastDeath) {
      Marker death;
      death.kind = MarkerKind::Death;
      death.dimension = playerDimension(player.lastDeath->dimension);
      death.x = player.lastDeath->x;
      death.y = player.lastDeath->y;
      death.z = player.lastDeath->z;
      death.name = player.name;
      death.uuid = player.uuid;
      death.text = shownName(player);
      out.push_back(std::move(death));
    }
  }
}

RegionMarkers readRegionMarkers(const std::string& regionFolder, int32_t regionX, int32_t regionZ,
                                const std::string& dimension) {
  RegionMarkers result;
  std::vector<Marker>& markers = result.markers;
  AnvilRegion region(regionX, regionZ);
  if (!region.open(regionFolder)) {
    if (!region.unreadable.empty())
      result.problem = joinPath(regionFolder, regionFileName(regionX, regionZ)) + ": " + region.unreadable;
    region.close();
    return result;
  }
  NBT::Stream stream;
  // The stream, record and list are reused across chunks to spare allocations, which is why the
  // stream is reset and the list cleared on each round.
  ChunkData record;
  std::vector<BlockMarker> found;
  for (const AnvilRegion::Entry& entry : region.presentEntries()) {
    // Entries run row by row: index 33 is column 1, row 1, which in region -1, -1 is chunk -31,
    // -31.
    const int32_t chunkX = regionX * 32 + int32_t(entry.index % 32), chunkZ = regionZ * 32 + int32_t(entry.index / 32);
    stream.reset();
    if (!region.readChunk(entry, record) || !decompressChunk(record, stream).ok()) {
      ++result.unreadableChunks;
      continue;
    }
    found.clear();
    // A failed read counts the chunk as unreadable, yet markers found before the failure are still
    // kept below.
    if (!readBlockMarkers(stream, found, std::make_pair(chunkX, chunkZ))) ++result.unreadableChunks;
    for (const BlockMarker& block : found) {
      // Leaves only the inner loop: later chunks are still read, so unreadable ones are counted
      // even once the region is full.
      if (markers.size() >= kMaxMarkersPerRegion) break;
      markers.push_back(blockMarker(block, dimension));
    }
  }
  region.close();
  return result;
}

// Tests and counts in one step, so callers sharing the counters between threads must hold a lock.
// A refused marker changes neither counter, so a shorter one may still fit: with 90 of 100 bytes
// used, 20 more are refused but 10 are kept.
bool withinLimits(const Marker& marker, const MarkerLimits& limits, std::size_t& kept, std::size_t& textBytes) {
  if (kept >= limits.maxMarkers || textBytes + marker.text.size() > limits.maxTextBytes) return false;
  ++kept;
  textBytes += marker.text.size();
  return true;
}

std::vector<Marker> scanBlockMarkers(const std::string& regionFolder, const std::string& dimension, int threads,
                                     std::vector<std::string>& notes, const MarkerLimits& limits,
                                     const std::atomic<bool>* running) {
  std::vector<Marker> markers;
  const auto regions = listRegionFiles(regionFolder);
  if (!regions || regions->empty()) return markers;
  std::mutex mutex;
  std::size_t kept = 0, textBytes = 0, leftOut = 0;
  int64_t unreadable = 0;
  {
    // At least one worker and no more than there are files: 8 threads over 3 regions gives 3, and
    // 0 threads gives 1.
    ThreadPool pool(std::max(1, std::min<int>(threads, int(regions->size()))), false);
    for (const RegionCoord& coord : *regions) {
      // `coord` is copied because the loop moves on before the task runs. The rest is captured by
      // reference and stays alive, since waitIdle comes before these locals go out of scope.
      pool.submit(0, [&, coord] {
        // Checked once per task: a region already being read is finished and merged, while those
        // still queued do nothing.
        if (running && !running->load()) return;
        RegionMarkers found = readRegionMarkers(regionFolder, coord.first, coord.second, dimension);
        // Taken only after the region is read, so workers read files in parallel and wait only to
        // merge. It guards the markers, notes and counters. Once a limit is reached, which markers
        // stay depends on the order in which regions finish.
        std::lock_guard lock(mutex);
        unreadable += found.unreadableChunks;
        if (!found.problem.empty()) notes.push_back(found.problem);
        for (Marker& marker : found.markers) {
          if (withinLimits(marker, limits, kept, textBytes)) markers.push_back(std::move(marker));
          else ++leftOut;
        }
      });
    }
    // The totals below are read without the lock, so every task must have ended first.
    pool.waitIdle();
  }
  if (unreadable > 0)
    notes.push_back(regionFolder + ": " + std::to_string(unreadable) +
                    (unreadable == 1 ? " chunk" : " chunks") + " could not be read for markers");
  if (leftOut > 0)
    notes.push_back(regionFolder + ": " + std::to_string(leftOut) + " signs and banners left out (more than " +
                    std::to_string(limits.maxMarkers) + " markers or " + byteLimitText(limits.maxTextBytes) +
                    " of text)");
  return markers;
}

// Kinds compare by their declared order, so a spawn comes before players. Names and UUIDs are not
// compared; markers equal in all six fields keep their earlier order because the sort is stable.
void sortMarkers(std::vector<Marker>& markers) {
  std::stable_sort(markers.begin(), markers.end(), [](const Marker& a, const Marker& b) {
    return std::tie(a.dimension, a.kind, a.z, a.x, a.y, a.text) < std::tie(b.dimension, b.kind, b.z, b.x, b.y, b.text);
  });
}
