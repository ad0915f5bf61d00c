/*
 * Keeps a run's progress as one JSON object per line and replays it over the last manifest. A plan
 * line puts regions into the record with their new stamps and marks them undrawn; a drawn line
 * takes one off that list and fills in its result. What is still on the list when the replay ends
 * is given a stamp that cannot match. On the writing side planned() has to precede drawn() for a
 * region, since the replay ignores a drawn line without its plan; both go through append(), which
 * serialises the workers.
 */
#include "core/web_journal.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "world/nbt.h"

namespace fs = std::filesystem;

namespace {


// The state of a replay: which regions were set out to be drawn and are not drawn yet.
using Undrawn = std::map<std::string, std::set<TileCoord>>;

void applyPlan(const nlohmann::json& line, PreviousMap& previous, Undrawn& undrawn) {
  const std::string slug = line.at("plan").get<std::string>();
  const std::string options = line.at("options").get<std::string>();
  PreviousDimension& dimension = previous[slug];
  std::set<TileCoord>& pending = undrawn[slug];
  // Tiles made with other options cannot be mixed with new ones, so the earlier record is dropped.
  // `pending` goes with it: otherwise the end of the replay would bring the old regions back into
  // the new record.
  if (line.at("fresh").get<bool>() || dimension.record.options != options) {
    dimension = PreviousDimension{};
    dimension.record.options = options;
    dimension.pyramidComplete = false;
    pending.clear();
  }
  // Only ever lowers the flag: a later plan claiming complete levels does not undo what an earlier
  // line of the replay established.
  if (!line.at("pyramidComplete").get<bool>()) dimension.pyramidComplete = false;
  for (const auto& region : line.at("draw")) {
    const TileCoord at{region.at("x").get<int32_t>(), region.at("z").get<int32_t>()};
    RegionStamp stamp;
    stamp.size = region.at("size").get<uint64_t>();
    stamp.header = region.at("header").get<std::string>();
    stamp.chunks = region.at("chunks").get<int>();
    const auto& edges = region.at("edges");
    // Throws the kind of exception the replay catches, so a wrong count of edges ends it like an
    // unreadable line.
    if (edges.size() != stamp.edges.size()) throw nlohmann::json::other_error::create(0, "edges", nullptr);
    for (std::size_t n = 0; n < stamp.edges.size(); ++n) stamp.edges[n] = edges.at(n).get<std::string>();
    dimension.record.regions[at] = stamp;
    dimension.pyramidStale.insert(at);
    pending.insert(at);
  }
  for (const auto& region : line.at("gone")) {
    const TileCoord at{region.at(0).get<int32_t>(), region.at(1).get<int32_t>()};
    dimension.record.regions.erase(at);
    // The region is gone from the record but still shows in the coarser tiles above it, so they
    // have to be made again.
    dimension.pyramidStale.insert(at);
    pending.erase(at);
  }
}

void applyDrawn(const nlohmann::json& line, PreviousMap& previous, Undrawn& undrawn) {
  const std::string slug = line.at("drawn").get<std::string>();
  const TileCoord at{line.at("x").get<int32_t>(), line.at("z").get<int32_t>()};
  const bool tile = line.at("tile").get<bool>();
  auto dimension = previous.find(slug);
  // erase() gives 0 for a region that is not pending, so a second drawn line for the same region
  // changes nothing.
  if (dimension == previous.end() || !undrawn[slug].erase(at)) return;  // not set out in this journal
  RegionStamp& stamp = dimension->second.record.regions[at];
  stamp.tile = tile;
  stamp.biomes.reset();
  if (line.contains("biomes")) stamp.biomes = line.at("biomes").get<BiomeColumns>();
}

}  // namespace

std::string shardJournalName(WebShard shard) {
  return "terralyn-web.shard-" + std::to_string(shard.index) + "-of-" + std::to_string(shard.count) + ".journal";
}

// Lock files have similar names but begin with a dot, so they do not match. What stands between
// prefix and suffix is not checked.
bool isWebJournalName(const std::string& name) {
  return name == kWebJournalName || (name.rfind("terralyn-web.shard-", 0) == 0 && name.size() > 8 &&
                                     name.compare(name.size() - 8, 8, ".journal") == 0);
}

PreviousMap previousMap(const std::optional<WebManifest>& manifest) {
  PreviousMap previous;
  if (manifest)
    for (const auto& [slug, dimension] : manifest->dimensions) previous[slug].record = dimension;
  return previous;
}

void replayWebJournal(const std::string& path, PreviousMap& previous, std::size_t maxBytes) {
  const std::vector<char> bytes = readFile(path, maxBytes);
  Undrawn undrawn;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = at;
    while (end < bytes.size() && bytes[end] != '\n') ++end;
    if (end == bytes.size()) break;  // a line cut short: its run was killed while writing it
    // Lines are parsed one at a time, so a bad one costs only itself and what follows. If regions
    // A and B were planned, A was drawn and the next line is broken, A keeps its full stamp and B
    // stays undrawn.
    try {
      const auto line = nlohmann::json::parse(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(end));
      if (line.contains("plan")) applyPlan(line, previous, undrawn);
      else if (line.contains("drawn")) applyDrawn(line, previous, undrawn);
      else break;
    } catch (const nlohmann::json::exception&) {
      break;
    }
    at = end + 1;
  }
  // What was set out to be drawn and was not keeps the stamp it will have, less the
  // header's digest: it never matches, so the next run draws it, while its edges, as its
  // drawn neighbours saw them, ask for no more.
  for (const auto& [slug, regions] : undrawn)
    for (const auto& region : regions) {
      // Regions a later plan listed as gone were taken off the list, so this does not bring them
      // back.
      RegionStamp& stamp = previous[slug].record.regions[region];
      stamp.header.clear();
      stamp.tile = false;
    }
}

// Closes without removing the file: unless remove() was called, the records stay for the next run
// to replay.
WebJournal::~WebJournal() {
  if (fd >= 0) ::close(fd);
}

void WebJournal::append(const std::string& line) {
  std::lock_guard lock(mutex);
  // Opened at the first record, so a run with nothing to record creates no file. Records go after
  // those already there, and a link in the file's place is refused.
  if (fd < 0) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) throw Error(ErrorKind::WriteFailed, path.string(), "cannot be opened: " + systemReason(errno));
  }
  std::size_t done = 0;
  while (done < line.size()) {
    // A write may take only part of the line; the loop goes on from there while the mutex keeps
    // other workers' lines out. An interrupted call is repeated, and a result of 0 counts as
    // failure, or the loop could spin forever.
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Error(ErrorKind::WriteFailed, path.string(), "cannot be written: " + systemReason(errno));
    done += std::size_t(n);
  }
}

void WebJournal::planned(const std::string& slug, const std::string& options, bool fresh, bool pyramidComplete,
                         const std::map<TileCoord, RegionStamp>& toDraw, const std::set<TileCoord>& gone) {
  nlohmann::json draw = nlohmann::json::array(), went = nlohmann::json::array();
  for (const auto& [at, stamp] : toDraw)
    draw.push_back({{"x", at.x}, {"z", at.z}, {"size", stamp.size}, {"header", stamp.header},
                    {"edges", stamp.edges}, {"chunks", stamp.chunks}});
  // Each becomes a two-number array, [x, z], which applyPlan reads by position.
  for (const auto& at : gone) went.push_back({at.x, at.z});
  const nlohmann::json line = {{"plan", slug}, {"options", options}, {"fresh", fresh},
                               {"pyramidComplete", pyramidComplete}, {"draw", std::move(draw)},
                               {"gone", std::move(went)}};
  // Written without indentation, and JSON escapes line breaks inside strings, so the newline added
  // here is the only one in the record. Bytes that are not UTF-8 are replaced; the default would
  // throw.
  append(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void WebJournal::drawn(const std::string& slug, TileCoord at, bool tile, const BiomeColumns* biomes) {
  nlohmann::json line = {{"drawn", slug}, {"x", at.x}, {"z", at.z}, {"tile", tile}};
  if (biomes) line["biomes"] = *biomes;
  append(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void WebJournal::remove() {
  std::lock_guard lock(mutex);
  if (fd >= 0) {
    ::close(fd);
    // Marks the file as closed, so the destructor does not close the descriptor again and a later
    // record would open a new file.
    fd = -1;
  }
  std::error_code ignored;
  fs::remove(path, ignored);
}
