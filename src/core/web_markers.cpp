/*
 * Gathers a dimension's markers from its region files and writes them as a script for the viewer,
 * with a JSON record so that later runs can skip unchanged regions. A region's markers come from
 * the previous record if its size and header still match, else from those found while it was
 * drawn, else from reading the file on a thread pool. What was gathered goes both into the
 * record's map, in full, and through the limits into the list for the script. The record is only a
 * cache: one that can't be used reads as empty, and the regions are read again.
 */
#include "core/web_markers.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/web_folder.h"
#include "image/atomic_file.h"
#include "tasks/thread_pool.h"
#include "world/nbt.h"

namespace fs = std::filesystem;

namespace {

// Raise this when the record's layout changes: a record with another number reads as empty, so old
// entries are never misinterpreted.
constexpr int kRecordFormat = 1;
constexpr std::size_t kMaxRecordBytes = std::size_t(1) << 30;

// Commits only after every byte was accepted; a short write goes to fail() instead.
void writeWhole(const fs::path& path, const std::string& text) {
  AtomicFile file(path.string());
  if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size())
    file.fail("cannot be written: " + systemReason(errno));
  file.commit();
}

// An unknown name also returns Sign, so the caller must check `known` before using the result.
MarkerKind kindOfName(const std::string& name, bool& known) {
  for (int i = 0; i < kMarkerKinds; ++i)
    if (name == markerKindName(MarkerKind(i))) {
      known = true;
      return MarkerKind(i);
    }
  known = false;
  return MarkerKind::Sign;
}

}  // namespace

// All or nothing: one missing field, wrong type or unknown kind drops the whole record, even
// dimensions already parsed, because a partly read region would pass for a complete one.
WebMarkerRecord readWebMarkerRecord(const fs::path& root, const std::string& name) {
  WebMarkerRecord record;
  const std::vector<char> bytes = readFile((root / name).string(), kMaxRecordBytes);
  if (bytes.empty()) return record;
  try {
    const auto json = nlohmann::json::parse(bytes.begin(), bytes.end());
    if (json.at("format").get<int>() != kRecordFormat) return {};
    for (const auto& [slug, regions] : json.at("dimensions").items()) {
      auto& into = record.dimensions[slug];
      for (const auto& region : regions) {
        WebMarkerRecord::Region entry;
        entry.size = region.at("size").get<uint64_t>();
        entry.header = region.at("header").get<std::string>();
        for (const auto& m : region.at("markers")) {
          Marker marker;
          bool known = false;
          marker.kind = kindOfName(m.at(0).get<std::string>(), known);
          if (!known) return {};
          marker.x = m.at(1).get<int32_t>();
          marker.y = m.at(2).get<int32_t>();
          marker.z = m.at(3).get<int32_t>();
          marker.text = m.at(4).get<std::string>();
          // The sixth element exists only for hanging markers: [kind, 10, 64, -5, "Home"] gives
          // false, and the same row ending in true gives true.
          marker.hanging = m.size() > 5 && m.at(5).get<bool>();
          entry.markers.push_back(std::move(marker));
        }
        into[TileCoord{region.at("x").get<int32_t>(), region.at("z").get<int32_t>()}] = std::move(entry);
      }
    }
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  return record;
}

void writeWebMarkerRecord(const fs::path& root, const WebMarkerRecord& record, const std::string& name) {
  nlohmann::json dimensions = nlohmann::json::object();
  for (const auto& [slug, regions] : record.dimensions) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [at, region] : regions) {
      nlohmann::json markers = nlohmann::json::array();
      for (const Marker& m : region.markers) {
        nlohmann::json entry = {markerKindName(m.kind), m.x, m.y, m.z, m.text};
        if (m.hanging) entry.push_back(true);
        markers.push_back(std::move(entry));
      }
      list.push_back({{"x", at.x}, {"z", at.z}, {"size", region.size}, {"header", region.header}, {"markers", std::move(markers)}});
    }
    dimensions[slug] = std::move(list);
  }
  const nlohmann::json json = {{"format", kRecordFormat}, {"dimensions", std::move(dimensions)}};
  // The replace handler swaps invalid UTF-8 in a marker's text for U+FFFD; the default handler
  // would throw and lose the whole record.
  writeWhole(root / name, json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

// Fills `after` with every region's markers and `out` with those inside the limits. `before` and
// `drawn` may be null, which turns off that source.
DimensionMarkerCount collectWebMarkers(const std::string& regionFolder, const std::string& dimension,
                                       const std::map<TileCoord, RegionStamp>& regions,
                                       const std::map<TileCoord, WebMarkerRecord::Region>* before,
                                       const std::map<TileCoord, std::vector<Marker>>* drawn,
                                       std::map<TileCoord, WebMarkerRecord::Region>& after, int threads,
                                       const std::atomic<bool>* running, std::vector<Marker>& out,
                                       std::vector<std::string>& notes, const MarkerLimits& limits) {
  DimensionMarkerCount count;
  std::vector<TileCoord> toRead;
  for (const auto& [at, stamp] : regions) {
    if (before) {
      auto it = before->find(at);
      // An empty header never matches, so a region stored with one is always taken from another
      // source.
      if (it != before->end() && !stamp.header.empty() && it->second.size == stamp.size &&
          it->second.header == stamp.header) {
        after[at] = it->second;
        ++count.regionsReused;
        continue;
      }
    }
    if (drawn)
      if (auto it = drawn->find(at); it != drawn->end()) {
        // Read while the region was drawn: what reading the file would give.
        after[at] = {stamp.size, stamp.header, it->second};
        ++count.regionsRead;
        continue;
      }
    toRead.push_back(at);
  }
  std::mutex mutex;
  int64_t unreadable = 0;
  if (!toRead.empty()) {
    // No more threads than regions, and at least one: 8 threads for 3 regions gives 3, and 0 gives
    // 1.
    ThreadPool pool(std::max(1, std::min<int>(threads, int(toRead.size()))), false);
    for (const TileCoord& at : toRead)
      pool.submit(0, [&, at] {
        // After a cancel the remaining tasks return at once, and their regions get no entry in
        // `after`.
        if (running && !running->load()) return;
        RegionMarkers found = readRegionMarkers(regionFolder, at.x, at.z, dimension);
        WebMarkerRecord::Region entry;
        entry.size = regions.at(at).size;
        entry.header = regions.at(at).header;
        entry.markers = std::move(found.markers);
        // The file is read before the lock is taken, so threads wait for each other only while
        // merging into the shared map, notes and counts.
        std::lock_guard lock(mutex);
        unreadable += found.unreadableChunks;
        if (!found.problem.empty()) notes.push_back(found.problem);
        // A region with damaged chunks is read again next time.
        if (found.unreadableChunks > 0 || !found.problem.empty()) entry.header.clear();
        after[at] = std::move(entry);
        ++count.regionsRead;
      });
    // The tasks use locals by reference, and the code below reads `unreadable`, `after` and
    // `notes` without the lock, so all of them must have finished here.
    pool.waitIdle();
  }
  if (unreadable > 0)
    notes.push_back(regionFolder + ": " + std::to_string(unreadable) +
                    (unreadable == 1 ? " chunk" : " chunks") + " could not be read for markers");
  // Both totals run across the whole dimension, not per region. Going through the sorted map makes
  // the choice of markers independent of the order in which threads finished, and those left out
  // stay in `after`.
  std::size_t kept = 0, textBytes = 0;
  for (const auto& [at, region] : after)
    for (const Marker& marker : region.markers) {
      if (withinLimits(marker, limits, kept, textBytes)) out.push_back(marker);
      else ++count.leftOut;
    }
  if (count.leftOut > 0)
    notes.push_back(regionFolder + ": " + std::to_string(count.leftOut) + " signs and banners left out (more than " +
                    std::to_string(limits.maxMarkers) + " markers or " + byteLimitText(limits.maxTextBytes) +
                    " of text)");
  return count;
}

void writeMarkerScript(const fs::path& root, const std::string& slug, const std::vector<Marker>& markers) {
  // Compact rows, [kind, x, y, z, text], for maps of hundreds of thousands of signs.
  nlohmann::json rows = nlohmann::json::array();
  for (const Marker& m : markers) rows.push_back({markerKindName(m.kind), m.x, m.y, m.z, m.text});
  const nlohmann::json data = {{"format", 1}, {"markers", std::move(rows)}};
  // The first statement keeps an existing object, so several dimensions' scripts can load in any
  // order. Dumping the slug as JSON gives a quoted, escaped key.
  const std::string text = "window.terralynMarkers = window.terralynMarkers || {};\nwindow.terralynMarkers[" +
                           nlohmann::json(slug).dump() + "] = " +
                           data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ";\n";
  ensureFolder(root, kWebMarkersFolder);
  writeWhole(root / kWebMarkersFolder / (slug + ".js"), text);
}

// Removes the marker files of dimensions not in `slugs`; an empty list removes every regular file
// in the folder. The record goes too unless `keepRecord` is set.
void sweepMarkers(const fs::path& root, const std::vector<std::string>& slugs, bool keepRecord) {
  std::set<std::string> keep;
  for (const auto& slug : slugs) keep.insert(slug + ".js");
  const fs::path folder = root / kWebMarkersFolder;
  std::error_code error;
  // symlink_status doesn't follow links, so a markers folder that is itself a link is left alone.
  if (fs::symlink_status(folder, error).type() == fs::file_type::directory) {
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
      std::error_code ignored;
      if (!keep.count(it->path().filename().string()) &&
          it->symlink_status(ignored).type() == fs::file_type::regular)
        fs::remove(it->path(), ignored);
    }
    std::error_code ignored;
    // Subfolders and links are not swept, so the folder goes only when nothing at all remains in
    // it.
    if (fs::is_empty(folder, ignored)) fs::remove(folder, ignored);
  }
  if (!keepRecord) {
    std::error_code ignored;
    fs::remove(root / kWebMarkerRecordName, ignored);
  }
}
