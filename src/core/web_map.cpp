#include "core/web_map.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "base/error.h"
#include "base/platform.h"
#include "colors/biome_table.h"
#include "core/web_draw.h"
#include "core/web_folder.h"
#include "core/web_journal.h"
#include "core/web_lock.h"
#include "core/web_manifest.h"
#include "core/web_markers.h"
#include "core/web_plan.h"
#include "core/web_publish.h"
#include "core/web_pyramid.h"
#include "core/web_shards.h"
#include "world/region_folder.h"

namespace fs = std::filesystem;

namespace {

struct DimensionMap {
  std::vector<TileSet> levels;
  WebManifest::Dimension manifest;
  // The signs and banners of the regions this run drew, as the render read them (those it
  // could read whole): their files need no second reading for markers.
  std::map<TileCoord, std::vector<Marker>> drawnMarkers;
};

struct ReadMarkers {
  std::vector<std::vector<Marker>> markers;  // by shown dimension
  WebMarkerRecord record;
};

// The job: plans each dimension, draws what changed (or merges what the shards drew),
// builds the pyramid above it, then publishes the page, map.js and the manifest.
class WebMapJob {
public:
  WebMapJob(const WebMapRequest& request, std::atomic<bool>* running, const WebProgress& progress,
            const WebRegionProgress& regionProgress)
      : request(request), running(running), progress(progress), regionProgress(regionProgress), root(request.output) {}

  WebMapResult run();

private:
  WebMapResult make();
  std::optional<DimensionMap> renderDimension(const WebDimension& dimension, const PreviousDimension* previous);
  std::optional<DimensionMap> mergeDimension(const WebDimension& dimension, const PreviousDimension* previous);
  // The previous map: the manifest with the journals of runs that did not finish replayed.
  PreviousMap readPrevious() const;
  // Removes the journals (and the shards' records) whose work the manifest now holds.
  void removeJournals();
  // The tiles written, by dimension, into the reports.
  void countWrittenTiles();
  bool finishPyramid(const WebDimension& dimension, DimensionMap& map, bool haveOld, const std::set<TileCoord>& changed);
  // A map of biomes: each shown dimension's legend, from its regions' counts.
  void addLegends(std::vector<PublishedDimension>& shown, const std::vector<DimensionMap>& maps);
  // The markers of each shown dimension (in `shown`'s order) and the record of their
  // signs; nothing when cancelled. Writes nothing.
  std::optional<ReadMarkers> readMarkers(const std::vector<PublishedDimension>& shown,
                                         const std::vector<DimensionMap>& maps);
  // Writes each shown dimension's markers script and the record, and names the scripts in
  // `shown` for map.js.
  void writeMarkers(const ReadMarkers& read, std::vector<PublishedDimension>& shown);
  DimensionTiles tilesOf(const WebDimension& dimension) const { return {root, dimension.slug, request.format}; }
  // Takes back what a failed or cancelled run wrote, as far as the live map allows.
  void undo();
  // Takes back what a cancelled run wrote and reports what it had done.
  WebMapResult cancelledResult(int64_t start);
  void say(const std::string& line) {
    if (progress) progress(line);
  }
  int threads() const {
    return std::max(1, optionInt(request.options, "threads", int(platform::hardwareThreads())));
  }

  const WebMapRequest& request;
  std::atomic<bool>* running;
  const WebProgress& progress;
  const WebRegionProgress& regionProgress;
  std::atomic<int64_t> regionsToDraw{0}, regionsDrawn{0};
  const fs::path root;
  WebMapResult result;
  std::set<std::string> expected;  // relative paths of the tiles the new map.js lists
  WrittenTiles written;            // the tiles this run wrote
  ShardRecords shards;             // pyramidOnly: the records taken in
  std::vector<std::string> missingLines;
  std::unique_ptr<WebFolderLock> lock;  // held until the job has cleaned up after itself
  std::unique_ptr<WebJournal> journal;  // this run's (none for a merge)
  std::mutex journaledMutex;
  std::set<std::string> journaled;      // finest tiles this run wrote and recorded in its journal
  bool prepared = false;                // the output was taken as a map folder, and locked
  std::size_t recordLimit = 0;          // the most bytes of a record of this map (webRecordLimit)
};

std::string regionName(TileCoord at) { return regionFileName(at.x, at.z); }

WebMapResult WebMapJob::cancelledResult(int64_t start) {
  result.cancelled = true;
  undo();
  countWrittenTiles();
  result.tilesWritten = written.written();
  result.tilesRemoved = 0;
  result.seconds = double(platform::monotonicNanos() - start) / 1e9;
  return result;
}

void WebMapJob::undo() {
  // The map being served stays as it was: map.js and the manifest are untouched, and the
  // tiles this run replaced are whole tiles of the same places. The finest tiles its
  // journal records stay for the next run to count as done. A shard touches only what it
  // wrote (the other shards are at work in the same folder), and a merge neither: the
  // shards' tiles are what the next merge needs.
  if (request.shard || request.pyramidOnly) {
    std::set<std::string> unrecorded = written.all();
    {
      std::lock_guard lock(journaledMutex);
      for (const auto& path : journaled) unrecorded.erase(path);
    }
    removeUnlistedTiles(root, unrecorded, recordLimit);
    return;
  }
  // Everything else the live map does not list goes, temporary files too. Without a
  // readable map.js nothing says which tiles are the map's: every tile stays until a run
  // has published their replacement.
  const std::optional<std::set<std::string>> listed = tilesListedIn(root, recordLimit);
  if (!listed) {
    removeTemporaryFiles(root);
    return;
  }
  expected = *listed;
  for (const auto& [slug, dimension] : readPrevious()) {
    const DimensionTiles tiles{root, slug, request.format};
    for (const auto& [at, stamp] : dimension.record.regions)
      if (stamp.tile) expected.insert(tiles.relative(0, at));
  }
  result.tilesRemoved += sweepFolder(root, expected);
}

PreviousMap WebMapJob::readPrevious() const {
  PreviousMap previous = previousMap(readWebManifest((root / kWebManifestName).string(), recordLimit));
  // A journal grows by a plan and the regions drawn per run that did not finish.
  replayWebJournal((root / kWebJournalName).string(), previous, 4 * recordLimit);
  if (request.shard) replayWebJournal((root / shardJournalName(*request.shard)).string(), previous, 4 * recordLimit);
  return previous;
}

void WebMapJob::countWrittenTiles() {
  for (const auto& path : written.all())
    for (auto& report : result.dimensions)
      if (path.rfind(std::string(kWebTilesFolder) + "/" + report.slug + "/", 0) == 0) ++report.tilesWritten;
}

// Why a dimension gives no tile, in words, from its region files and what drawing them did.
std::string nothingToDraw(const DimensionPlan& plan, const WebDimensionReport& report) {
  const RegionStamps& regions = plan.now;
  int64_t chunks = 0;
  for (const auto& [at, stamp] : regions) chunks += stamp.chunks;
  if (regions.empty() && plan.emptyFiles > 0)
    return plan.emptyFiles == 1 ? "its one region file is empty" : "its " + std::to_string(plan.emptyFiles) + " region files are all empty";
  if (regions.empty()) return "it has no region files";
  if (chunks == 0) return "its region files hold no chunks";
  if (report.chunksRendered == 0 && report.chunksUnfinished > 0 && report.chunksFailed == 0)
    return "its " + std::to_string(report.chunksUnfinished) +
           " chunks are all unfinished (the game has not finished generating them; --unfinished draws them)";
  if (report.chunksRendered == 0 && report.chunksFailed > 0) {
    std::string kinds;
    for (int i = 0; i < kChunkFailureKinds; ++i)
      if (const int64_t n = report.failuresByReason[std::size_t(i)]; n > 0)
        kinds += ", " + std::to_string(n) + " " + chunkFailureName(ChunkFailure(i));
    return "none of its chunks could be read (" + std::to_string(report.chunksFailed) + " failed" + kinds +
           (report.chunksUnfinished > 0 ? "; " + std::to_string(report.chunksUnfinished) + " unfinished" : "") + ")";
  }
  if (report.chunksRendered > 0) return "its " + std::to_string(report.chunksRendered) + " chunks hold nothing to draw (only air: a void world?)";
  if (report.regionsRendered == 0) return "none of its regions gave a tile when last drawn, and none changed since";
  return "no region has two chunks side by side";
}

void WebMapJob::removeJournals() {
  if (journal) journal->remove();
  lock->removeShardLocks(root);
  std::error_code error;
  for (auto it = fs::directory_iterator(root, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code ignored;
    if ((isWebJournalName(name) || isShardMarkerRecordName(name)) &&
        it->symlink_status(ignored).type() == fs::file_type::regular)
      fs::remove(it->path(), ignored);
  }
}

WebMapResult WebMapJob::run() {
  try {
    return make();
  } catch (...) {
    // Only in a folder that was taken as a map: a refused one is left exactly as it was.
    if (prepared) undo();
    throw;
  }
}

WebMapResult WebMapJob::make() {
  const int64_t start = platform::monotonicNanos();
  if (!request.shard && !fileExists(fs::path(request.assets) / "index.html"))
    throw Error(ErrorKind::NotFound, request.assets.empty() ? "web" : request.assets,
                "the web map viewer's files are not there (index.html is missing); reinstall Terralyn");
  // The folder's records are bounded by what a map of this world can need.
  int64_t regionFiles = 0;
  for (const auto& dimension : request.dimensions)
    if (const auto listed = listRegionFiles(dimension.regionFolder)) regionFiles += int64_t(listed->size());
  recordLimit = webRecordLimit(regionFiles);
  prepareOutput(request.output, request.world, request.assets);
  // Nothing is written before the lock is held: a run that finds another at work leaves
  // the folder as it was.
  lock = std::make_unique<WebFolderLock>(root, request.shard);
  if (!lock->locked())
    result.warnings.push_back("no lock could be taken on " + request.output + ": " + lock->unsupportedReason() +
                              "; make sure no other run writes this map at the same time");
  prepared = true;
  ensureFolder(root, kWebTilesFolder);
  const PreviousMap previous = request.force ? PreviousMap() : readPrevious();
  if (request.pyramidOnly) {
    shards = readShardRecords(root, request.output, recordLimit);
    if (shards.records.empty() && previous.empty())
      throw Error(ErrorKind::NotFound, request.output,
                  "holds no shard records (terralyn-web.shard-I-of-N.json) and no map to build on; run the shards "
                  "(terralyn web --shard I/N) into it first");
  } else {
    journal = std::make_unique<WebJournal>(root / (request.shard ? shardJournalName(*request.shard) : kWebJournalName));
  }
  WebManifest manifest;
  std::vector<DimensionMap> maps;
  maps.reserve(request.dimensions.size());
  for (const auto& dimension : request.dimensions) {
    const PreviousDimension* before = nullptr;
    if (auto it = previous.find(dimension.slug); it != previous.end()) before = &it->second;
    std::optional<DimensionMap> map =
        request.pyramidOnly ? mergeDimension(dimension, before) : renderDimension(dimension, before);
    if (!map) {
      return cancelledResult(start);
    }
    manifest.dimensions[dimension.slug] = map->manifest;
    maps.push_back(std::move(*map));
  }
  countWrittenTiles();
  result.tilesWritten = written.written();
  if (request.shard) {
    // The signs of the regions it drew, so that the merge need not read them again.
    if (request.markers) {
      WebMarkerRecord drawnSigns;
      for (size_t i = 0; i < maps.size(); ++i) {
        const auto& stamps = maps[i].manifest.regions;
        auto& into = drawnSigns.dimensions[request.dimensions[i].slug];
        for (const auto& [at, markers] : maps[i].drawnMarkers)
          if (auto stamp = stamps.find(at); stamp != stamps.end() && !stamp->second.header.empty())
            into[at] = {stamp->second.size, stamp->second.header, markers};
      }
      writeWebMarkerRecord(root, drawnSigns, shardMarkerRecordName(*request.shard));
    }
    // The shard's record is its last word: the merge trusts the tiles it lists.
    manifest.shard = {request.shard->index, request.shard->count};
    writeWebManifest((root / shardRecordName(*request.shard)).string(), manifest);
    journal->remove();
    result.seconds = double(platform::monotonicNanos() - start) / 1e9;
    return result;
  }
  if (!missingLines.empty()) {
    std::string text;
    for (const auto& line : missingLines) text += (text.empty() ? "" : "; ") + line;
    result.missing = text;
    if (!request.allowMissing)
      throw Error(ErrorKind::NotFound, request.output,
                  "the finest tiles of " + std::to_string(result.regionsMissing) +
                      " regions are missing or out of date, so the map would have holes: " + text +
                      ". Run the shards that did not finish and merge again, or merge with --allow-missing");
  }
  std::vector<PublishedDimension> shown;
  std::string empty;  // why the dimensions without tiles have none
  for (size_t i = 0; i < maps.size(); ++i) {
    if (!maps[i].levels.empty()) {
      shown.push_back({&request.dimensions[i], &maps[i].levels, {}, 0, {}, std::nullopt});
      continue;
    }
    const std::string why = request.dimensions[i].slug + ": " + result.dimensions[i].nothingToDraw;
    empty += (empty.empty() ? "" : "; ") + why;
  }
  if (shown.empty())
    throw Error(ErrorKind::NotFound, request.world.empty() ? request.output : request.world, "nothing to draw: " + empty);
  if (!empty.empty()) result.warnings.push_back("nothing to draw in " + empty);
  addLegends(shown, maps);
  // The markers are read while the run can still be cancelled, and written only once it
  // no longer can: a cancelled run leaves the previous map's markers as they were.
  std::optional<ReadMarkers> markers;
  if (request.markers) {
    markers = readMarkers(shown, maps);
    if (!markers) {
      return cancelledResult(start);
    }
  }
  // The page and its files first, then the description naming the new tiles, then the
  // record of what was done; only then do tiles that went away go, and the shards'
  // records, now part of the manifest.
  if (markers) writeMarkers(*markers, shown);
  copyViewerFiles(request.assets, root);
  writeMapScript(root, request.worldName, request.format, shown);
  // Markers no dimension shows any more (or all, without markers) go once map.js no
  // longer names them.
  std::vector<std::string> markerSlugs;
  for (const auto& published : shown)
    if (!published.markersFile.empty()) markerSlugs.push_back(published.dimension->slug);
  sweepMarkers(root, markerSlugs, request.markers);
  writeWebManifest((root / kWebManifestName).string(), manifest);
  removeJournals();
  std::map<std::string, int64_t> removedBySlug;
  result.tilesRemoved += sweepFolder(root, expected, &removedBySlug);
  for (auto& report : result.dimensions) report.tilesRemoved = removedBySlug[report.slug];
  for (const auto& [name, record] : shards.records) {
    std::error_code ignored;
    fs::remove(root / name, ignored);
  }
  result.shardsMerged = int64_t(shards.records.size());
  result.folderBytes = folderBytes(root);
  result.seconds = double(platform::monotonicNanos() - start) / 1e9;
  return result;
}

std::optional<DimensionMap> WebMapJob::renderDimension(const WebDimension& dimension, const PreviousDimension* previous) {
  const int64_t start = platform::monotonicNanos();
  result.dimensions.push_back({});
  WebDimensionReport& report = result.dimensions.back();
  report.slug = dimension.slug;
  DimensionPlan plan = planDimension(request, dimension);
  DimensionMap map;
  map.manifest.options = plan.optionsText;
  if (previous && previous->record.options != map.manifest.options) previous = nullptr;
  const WebManifest::Dimension* old = previous ? &previous->record : nullptr;
  if (!old) result.fullRender = true;
  const bool pyramidComplete = previous && previous->pyramidComplete;

  const DimensionTiles tiles = tilesOf(dimension);
  const std::set<TileCoord> changed = changedRegions(plan, old, tiles);  // new, changed or gone since the last run
  std::set<TileCoord> toRender = regionsToRender(changed, plan, old);

  // A shard keeps to its share: its record lists those regions, and it renders those of
  // them that need it.
  std::set<TileCoord> share;
  if (request.shard) {
    for (const auto& [at, index] : assignShards(chunkCounts(plan.now), request.shard->count))
      if (index == request.shard->index) share.insert(at);
    std::erase_if(toRender, [&](const TileCoord& at) { return !share.count(at); });
  }
  // Drawn by a run that stopped before publishing: kept, and the coarser tiles above them
  // made again.
  std::set<TileCoord> resumed;
  if (previous)
    for (const auto& at : previous->pyramidStale)
      if (plan.now.count(at) && !toRender.count(at) && (!request.shard || share.count(at))) resumed.insert(at);
  result.regionsResumed += int64_t(resumed.size());
  const size_t considered = request.shard ? share.size() : plan.now.size();
  result.regionsReused += int64_t(considered - toRender.size());
  report.regionsResumed = int64_t(resumed.size());
  report.regionsUnchanged = int64_t(considered - toRender.size());
  say(dimension.slug + ": " +
      (request.shard ? "shard " + std::to_string(request.shard->index) + " of " + std::to_string(request.shard->count) +
                           ", " + std::to_string(share.size()) + " of " + std::to_string(plan.now.size()) +
                           " regions; " + std::to_string(toRender.size()) + " to render"
                     : std::to_string(toRender.size()) + " of " + std::to_string(plan.now.size()) +
                           " regions to render") +
      (resumed.empty() ? "" : " (" + std::to_string(resumed.size()) + " kept from a run that did not finish)"));

  std::set<TileCoord> gone;  // a shard leaves the regions that went away to the merge
  if (!request.shard)
    for (const auto& at : changed)
      if (!plan.now.count(at)) gone.insert(at);
  report.regionsRemoved = int64_t(gone.size());
  if (regionProgress) {
    regionsToDraw += int64_t(toRender.size());
    regionProgress(regionsDrawn, regionsToDraw);
  }
  if (!toRender.empty() || !gone.empty()) {
    RegionStamps toDraw;
    for (const auto& at : toRender) toDraw[at] = plan.now.at(at);
    journal->planned(dimension.slug, plan.optionsText, old == nullptr, pyramidComplete, toDraw, gone);
  }
  DrawnRegions drawn;
  if (!toRender.empty()) {
    drawRegions(tiles, dimension.regionFolder, plan.options, toRender, threads(), running, written, drawn,
                [&](TileCoord at, bool tile, const BiomeColumns* biomes) {
                  journal->drawn(dimension.slug, at, tile, biomes);
                  if (regionProgress) regionProgress(++regionsDrawn, regionsToDraw);
                  if (!tile) return;
                  std::lock_guard lock(journaledMutex);
                  journaled.insert(tiles.relative(0, at));
                },
                request.markers);
    const std::string markerKey = markerDimension(dimension.name);
    for (auto& [at, blocks] : drawn.markers) {
      std::vector<Marker>& markers = map.drawnMarkers[at];
      for (const BlockMarker& block : blocks) markers.push_back(blockMarker(block, markerKey));
    }
    drawn.markers.clear();
    result.chunksRendered += drawn.chunksRendered;
    result.chunksFailed += drawn.chunksFailed;
    result.chunksUnfinished += drawn.chunksUnfinished;
    if (!result.firstChunkFailure) result.firstChunkFailure = drawn.firstChunkFailure;
    if (!result.firstRegionFailure) result.firstRegionFailure = drawn.firstRegionFailure;
    result.regionsUnreadable += int64_t(drawn.unreadable.size());
    report.regionsUnreadable = int64_t(drawn.unreadable.size());
    report.chunksRendered = drawn.chunksRendered;
    report.chunksFailed = drawn.chunksFailed;
    report.chunksUnfinished = drawn.chunksUnfinished;
    report.failuresByReason = drawn.failuresByReason;
    report.failedChunks = std::move(drawn.failedChunks);
    report.seconds = double(platform::monotonicNanos() - start) / 1e9;
    if (!running->load()) return std::nullopt;
    result.regionsRendered += int64_t(toRender.size());
    report.regionsRendered = int64_t(toRender.size());
  }
  for (auto& [at, stamp] : plan.now) {
    if (request.shard && !share.count(at)) continue;
    if (toRender.count(at)) {
      stamp.tile = drawn.withTile.count(at) > 0;
      if (auto counted = drawn.biomes.find(at); counted != drawn.biomes.end()) stamp.biomes = counted->second;
    }
    // The merge makes the coarser tiles above what the shard drew, now or in a run of it
    // that did not finish.
    stamp.rendered = toRender.count(at) > 0 || resumed.count(at) > 0;
    // A region that could not be read is a hole, never up to date: the next run tries again.
    if (drawn.unreadable.count(at)) stamp.header.clear();
    map.manifest.regions[at] = stamp;
  }

  if (request.shard) {
    // A region of the share that draws nothing now loses the tile it had; the merge's
    // sweep would remove it too, but the record must not leave it looking valid.
    for (const auto& at : toRender)
      if (!drawn.withTile.count(at)) {
        std::error_code ignored;
        fs::remove(tiles.path(0, at), ignored);
      }
    return map;
  }
  std::set<TileCoord> dirty = toRender;
  dirty.insert(gone.begin(), gone.end());
  if (previous) dirty.insert(previous->pyramidStale.begin(), previous->pyramidStale.end());
  if (!finishPyramid(dimension, map, pyramidComplete, dirty)) return std::nullopt;
  if (map.levels.empty()) report.nothingToDraw = nothingToDraw(plan, report);
  report.seconds = double(platform::monotonicNanos() - start) / 1e9;
  return map;
}

std::optional<DimensionMap> WebMapJob::mergeDimension(const WebDimension& dimension, const PreviousDimension* previous) {
  const int64_t start = platform::monotonicNanos();
  result.dimensions.push_back({});
  result.dimensions.back().slug = dimension.slug;
  DimensionPlan plan = planDimension(request, dimension);
  const std::map<TileCoord, int> chunks = chunkCounts(plan.now);  // as the shards cut them
  DimensionMap map;
  map.manifest.options = plan.optionsText;
  if (previous && previous->record.options != map.manifest.options) previous = nullptr;
  const WebManifest::Dimension* old = previous ? &previous->record : nullptr;
  if (!old) result.fullRender = true;

  // What the shards say of this dimension's regions, by region.
  std::map<TileCoord, const RegionStamp*> fromShards;
  for (const auto& [name, record] : shards.records) {
    auto it = record.dimensions.find(dimension.slug);
    if (it == record.dimensions.end()) continue;
    if (it->second.options != plan.optionsText)
      throw Error(ErrorKind::BadData, (root / name).string(),
                  "was rendered with other options than this merge was given (" +
                      optionDifferences(it->second.options, plan.optionsText) +
                      "); give the merge the same options as the shards");
    for (const auto& [at, stamp] : it->second.regions) fromShards[at] = &stamp;
  }

  const DimensionTiles tiles = tilesOf(dimension);
  std::set<TileCoord> dirty;
  std::vector<TileCoord> missing;
  for (auto& [at, stamp] : plan.now) {
    auto shard = fromShards.find(at);
    const RegionStamp* before = nullptr;
    if (old)
      if (auto it = old->regions.find(at); it != old->regions.end()) before = &it->second;
    if (shard != fromShards.end() && (!shard->second->tile || fileExists(tiles.path(0, at)))) {
      // As the shard rendered it (its stamp, should the file have changed since).
      stamp = *shard->second;
      stamp.rendered = false;
      if (shard->second->rendered || !before || before->tile != stamp.tile) dirty.insert(at);
    } else if (before && before->sameFile(stamp) && (!before->tile || fileExists(tiles.path(0, at)))) {
      stamp.tile = before->tile;
      stamp.biomes = before->biomes;
    } else if (stamp.chunks > 0) {
      // Nobody drew it as it is now. An older tile, if any, is kept for a map without
      // holes, under a stamp that never matches, so the next run draws it.
      missing.push_back(at);
      stamp.header.clear();
      stamp.tile = fileExists(tiles.path(0, at));
      if (stamp.tile && before) stamp.biomes = before->biomes;  // what the kept tile shows
      dirty.insert(at);
    } else {
      stamp.tile = false;  // no chunks: nothing to draw, nothing missing
    }
    map.manifest.regions[at] = stamp;
  }
  if (old)
    for (const auto& [at, stamp] : old->regions)
      if (!plan.now.count(at)) dirty.insert(at);
  if (previous) dirty.insert(previous->pyramidStale.begin(), previous->pyramidStale.end());

  if (!missing.empty()) {
    result.regionsMissing += int64_t(missing.size());
    // By the shard that should have drawn them, so the user knows which job to run again.
    std::map<int, std::vector<TileCoord>> byShard;
    // The cut is made from the regions' chunk counts before the shards' stamps (which do
    // not keep them) replaced theirs, so it is the very cut the shards made.
    const auto owners = shards.count > 0 ? assignShards(chunks, shards.count) : std::map<TileCoord, int>{};
    for (const auto& at : missing) byShard[owners.count(at) ? owners.at(at) : -1].push_back(at);
    for (const auto& [index, regions] : byShard) {
      std::string line = dimension.slug + ", ";
      line += index >= 0 ? "shard " + std::to_string(index) + " of " + std::to_string(shards.count) : "no shard record";
      line += ": " + std::to_string(regions.size()) + (regions.size() == 1 ? " region (" : " regions (");
      for (size_t i = 0; i < regions.size() && i < 6; ++i) line += (i ? ", " : "") + regionName(regions[i]);
      if (regions.size() > 6) line += ", ...";
      missingLines.push_back(line + ")");
    }
  }
  say(dimension.slug + ": " + std::to_string(plan.now.size()) + " regions, " + std::to_string(dirty.size()) +
      " new or changed" + (missing.empty() ? "" : ", " + std::to_string(missing.size()) + " missing"));
  if (!request.allowMissing && !missing.empty()) return map;  // make() refuses the merge
  if (!finishPyramid(dimension, map, previous && previous->pyramidComplete, dirty)) return std::nullopt;
  WebDimensionReport& report = result.dimensions.back();
  report.regionsUnchanged = std::max<int64_t>(0, int64_t(plan.now.size()) - int64_t(dirty.size()));
  if (map.levels.empty()) report.nothingToDraw = nothingToDraw(plan, report);
  report.seconds = double(platform::monotonicNanos() - start) / 1e9;
  return map;
}

std::optional<ReadMarkers> WebMapJob::readMarkers(const std::vector<PublishedDimension>& shown,
                                                  const std::vector<DimensionMap>& maps) {
  // --force reads every region's signs again too.
  WebMarkerRecord before = request.force ? WebMarkerRecord() : readWebMarkerRecord(root);
  // A merge takes the signs the shards read while drawing (newer than the map's record);
  // a region whose file changed since is read again all the same (its stamp differs).
  for (const auto& [name, record] : shards.records) {
    if (!record.shard) continue;
    WebMarkerRecord drawn = readWebMarkerRecord(root, shardMarkerRecordName({record.shard->first, record.shard->second}));
    for (auto& [slug, regions] : drawn.dimensions)
      for (auto& [at, region] : regions) before.dimensions[slug][at] = std::move(region);
  }
  ReadMarkers read;
  std::vector<Marker> worldMarkers;
  if (!request.world.empty()) {
    MarkerChoice choice;
    choice.players = request.players;
    readWorldMarkers(request.world, choice, worldMarkers, result.markerNotes);
  }
  for (const PublishedDimension& published : shown) {
    const WebDimension& dimension = *published.dimension;
    const size_t index = size_t(published.dimension - request.dimensions.data());
    const std::string key = markerDimension(dimension.name);
    std::vector<Marker>& markers = read.markers.emplace_back();
    for (const Marker& marker : worldMarkers)
      if (marker.dimension == key) markers.push_back(marker);
    auto old = before.dimensions.find(dimension.slug);
    const DimensionMarkerCount count =
        collectWebMarkers(dimension.regionFolder, key, maps[index].manifest.regions,
                          old == before.dimensions.end() ? nullptr : &old->second, &maps[index].drawnMarkers,
                          read.record.dimensions[dimension.slug], threads(), running, markers, result.markerNotes);
    if (!running->load()) return std::nullopt;
    say(dimension.slug + ": " + std::to_string(markers.size()) + " markers; signs read from " +
        std::to_string(count.regionsRead) + " regions, " + std::to_string(count.regionsReused) + " unchanged");
    sortMarkers(markers);
    result.markerRegionsRead += count.regionsRead;
    result.markers += int64_t(markers.size());
    if (index < result.dimensions.size()) {
      result.dimensions[index].markers = int64_t(markers.size());
      result.dimensions[index].markerRegionsRead = count.regionsRead;
    }
  }
  return read;
}

void WebMapJob::writeMarkers(const ReadMarkers& read, std::vector<PublishedDimension>& shown) {
  for (size_t i = 0; i < shown.size(); ++i) {
    const std::string& slug = shown[i].dimension->slug;
    writeMarkerScript(root, slug, read.markers[i]);
    shown[i].markersFile = std::string(kWebMarkersFolder) + "/" + slug + ".js";
    shown[i].markerCount = int64_t(read.markers[i].size());
    std::set<std::string> kinds;
    for (const Marker& marker : read.markers[i]) kinds.insert(markerKindName(marker.kind));
    shown[i].markerKinds.assign(kinds.begin(), kinds.end());
  }
  writeWebMarkerRecord(root, read.record);
}

void WebMapJob::addLegends(std::vector<PublishedDimension>& shown, const std::vector<DimensionMap>& maps) {
  std::optional<BiomeTable> table;  // loaded for the first map of biomes
  for (PublishedDimension& published : shown) {
    const size_t index = size_t(published.dimension - request.dimensions.data());
    if (!countsBiomes(request.options)) continue;
    if (!table) {
      // The same file the tiles were drawn with (the options record its content).
      std::string error;
      table.emplace();
      if (!table->load(defaultBiomeFile(), error))
        result.warnings.push_back("the biome file could not be read (" + error + "): the legend shows no colours");
    }
    published.legend = webBiomeLegend(maps[index].manifest.regions, table->size() > 0 ? &*table : nullptr);
  }
}

bool WebMapJob::finishPyramid(const WebDimension& dimension, DimensionMap& map, bool haveOld,
                              const std::set<TileCoord>& changed) {
  TileSet finest;
  for (const auto& [at, stamp] : map.manifest.regions)
    if (stamp.tile) finest.insert(at);
  map.levels = pyramidLevels(finest);
  const DimensionTiles tiles = tilesOf(dimension);
  if (!buildPyramid(tiles, map.levels, haveOld, changed, threads(), running, written)) return false;
  for (size_t level = 0; level < map.levels.size(); ++level)
    for (const auto& tile : map.levels[level]) expected.insert(tiles.relative(level, tile));
  return true;
}

}  // namespace

WebMapResult renderWebMap(const WebMapRequest& request, std::atomic<bool>* running, const WebProgress& progress,
                          const WebRegionProgress& regions) {
  return WebMapJob(request, running, progress, regions).run();
}

std::vector<WebDimension> webDimensions(const std::vector<std::pair<std::string, std::string>>& namesAndFolders) {
  struct Known {
    const char* folder;
    const char* id;
    const char* name;
    const char* slug;
  };
  static const Known known[] = {{"DIM0", "minecraft:overworld", "Overworld", "overworld"},
                                {"DIM-1", "minecraft:the_nether", "The Nether", "nether"},
                                {"DIM1", "minecraft:the_end", "The End", "end"}};
  std::vector<std::pair<int, WebDimension>> ranked;
  for (const auto& [name, folder] : namesAndFolders) {
    WebDimension dimension;
    dimension.name = name;
    dimension.regionFolder = folder;
    int rank = 3;
    for (int i = 0; i < 3; ++i)
      if (name == known[i].folder || name == known[i].id) rank = i;
    if (rank < 3) {
      dimension.id = known[rank].id;
      dimension.displayName = known[rank].name;
      dimension.slug = known[rank].slug;
    } else {
      dimension.id = dimension.displayName = name;
      for (char c : name) {
        const char lower = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        const bool allowed = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '_' || lower == '-';
        dimension.slug += allowed ? lower : '-';
      }
      // A slug starts with a letter or a digit.
      if (dimension.slug.empty() || dimension.slug[0] == '-' || dimension.slug[0] == '_')
        dimension.slug = "d" + dimension.slug;
    }
    ranked.push_back({rank, std::move(dimension)});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<WebDimension> dimensions;
  std::set<std::string> taken;
  for (auto& [rank, dimension] : ranked) {
    const std::string base = dimension.slug;
    for (int n = 2; taken.count(dimension.slug); ++n) dimension.slug = base + "-" + std::to_string(n);
    taken.insert(dimension.slug);
    dimensions.push_back(std::move(dimension));
  }
  return dimensions;
}

std::string findWebAssets() {
  std::vector<fs::path> candidates;
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    candidates.push_back(exe.parent_path() / ".." / "share" / "terralyn" / "web");  // installed
    candidates.push_back(exe.parent_path() / ".." / ".." / "web");                   // <build>/src/cli/terralyn
    candidates.push_back(exe.parent_path() / "web");
  }
#ifdef TERRALYN_INSTALL_WEB_DIR
  candidates.push_back(TERRALYN_INSTALL_WEB_DIR);
#endif
#ifdef TERRALYN_BUILD_WEB_DIR
  candidates.push_back(TERRALYN_BUILD_WEB_DIR);
#endif
  for (const auto& candidate : candidates)
    if (fileExists(candidate / "index.html")) return candidate.lexically_normal().string();
  return {};
}
