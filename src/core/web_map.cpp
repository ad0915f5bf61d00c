#include "core/web_map.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "base/error.h"
#include "base/platform.h"
#include "core/web_draw.h"
#include "core/web_folder.h"
#include "core/web_manifest.h"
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
};

// The job: plans each dimension, draws what changed (or merges what the shards drew),
// builds the pyramid above it, then publishes the page, map.js and the manifest.
class WebMapJob {
public:
  WebMapJob(const WebMapRequest& request, std::atomic<bool>* running, const WebProgress& progress)
      : request(request), running(running), progress(progress), root(request.output) {}

  WebMapResult run();

private:
  WebMapResult make();
  std::optional<DimensionMap> renderDimension(const WebDimension& dimension, const WebManifest::Dimension* old);
  std::optional<DimensionMap> mergeDimension(const WebDimension& dimension, const WebManifest::Dimension* old);
  bool finishPyramid(const WebDimension& dimension, DimensionMap& map, bool haveOld, const std::set<TileCoord>& changed);
  DimensionTiles tilesOf(const WebDimension& dimension) const { return {root, dimension.slug, request.format}; }
  // Takes back what a failed or cancelled run wrote, as far as the live map allows.
  void undo();
  void say(const std::string& line) {
    if (progress) progress(line);
  }
  int threads() const {
    return std::max(1, optionInt(request.options, "threads", int(platform::hardwareThreads())));
  }

  const WebMapRequest& request;
  std::atomic<bool>* running;
  const WebProgress& progress;
  const fs::path root;
  WebMapResult result;
  std::set<std::string> expected;  // relative paths of the tiles the new map.js lists
  WrittenTiles written;            // the tiles this run wrote
  ShardRecords shards;             // pyramidOnly: the records taken in
  std::vector<std::string> missingLines;
  bool prepared = false;           // the output was taken as a map folder
};

std::string regionName(TileCoord at) { return regionFileName(at.x, at.z); }

void WebMapJob::undo() {
  // Tiles this run added that the live map.js does not list go again; those it replaced
  // are whole tiles of the same places, so the previous map stays valid. A shard touches
  // only what it wrote: the other shards are at work in the same folder; a merge neither:
  // the shards' tiles are what the next merge needs.
  if (request.shard || request.pyramidOnly) {
    removeUnlistedTiles(root, written.all());
  } else {
    expected = tilesListedIn(root);
    result.tilesRemoved += sweepFolder(root, expected);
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
  prepareOutput(request.output, request.world, request.shard.has_value() || request.pyramidOnly);
  prepared = true;
  const std::optional<WebManifest> old = readWebManifest((root / kWebManifestName).string());
  if (request.pyramidOnly) {
    shards = readShardRecords(root, request.output);
    if (shards.records.empty() && !old)
      throw Error(ErrorKind::NotFound, request.output,
                  "holds no shard records (terralyn-web.shard-I-of-N.json) and no map to build on; run the shards "
                  "(terralyn web --shard I/N) into it first");
  }
  WebManifest manifest;
  std::vector<DimensionMap> maps;
  maps.reserve(request.dimensions.size());
  for (const auto& dimension : request.dimensions) {
    const WebManifest::Dimension* before = nullptr;
    if (old) {
      auto it = old->dimensions.find(dimension.slug);
      if (it != old->dimensions.end()) before = &it->second;
    }
    std::optional<DimensionMap> map =
        request.pyramidOnly ? mergeDimension(dimension, before) : renderDimension(dimension, before);
    if (!map) {
      result.cancelled = true;
      undo();
      result.tilesWritten = written.written();
      result.tilesRemoved = 0;
      result.seconds = double(platform::monotonicNanos() - start) / 1e9;
      return result;
    }
    manifest.dimensions[dimension.slug] = map->manifest;
    maps.push_back(std::move(*map));
  }
  result.tilesWritten = written.written();
  if (request.shard) {
    // The shard's record is its last word: the merge trusts the tiles it lists.
    manifest.shard = {request.shard->index, request.shard->count};
    writeWebManifest((root / shardRecordName(*request.shard)).string(), manifest);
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
  for (size_t i = 0; i < maps.size(); ++i)
    if (!maps[i].levels.empty()) shown.push_back({&request.dimensions[i], &maps[i].levels});
  if (shown.empty())
    throw Error(ErrorKind::NotFound, request.world.empty() ? request.output : request.world,
                "nothing to draw: no region of the chosen dimensions has chunks side by side");
  // The page and its files first, then the description naming the new tiles, then the
  // record of what was done; only then do tiles that went away go, and the shards'
  // records, now part of the manifest.
  copyViewerFiles(request.assets, root);
  writeMapScript(root, request.worldName, request.format, shown);
  writeWebManifest((root / kWebManifestName).string(), manifest);
  result.tilesRemoved += sweepFolder(root, expected);
  for (const auto& [name, record] : shards.records) {
    std::error_code ignored;
    fs::remove(root / name, ignored);
  }
  result.shardsMerged = int64_t(shards.records.size());
  result.folderBytes = folderBytes(root);
  result.seconds = double(platform::monotonicNanos() - start) / 1e9;
  return result;
}

std::optional<DimensionMap> WebMapJob::renderDimension(const WebDimension& dimension, const WebManifest::Dimension* old) {
  DimensionPlan plan = planDimension(request, dimension);
  DimensionMap map;
  map.manifest.options = plan.optionsText;
  if (old && old->options != map.manifest.options) old = nullptr;
  if (!old) result.fullRender = true;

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
  const size_t considered = request.shard ? share.size() : plan.now.size();
  result.regionsReused += int64_t(considered - toRender.size());
  say(dimension.slug + ": " +
      (request.shard ? "shard " + std::to_string(request.shard->index) + " of " + std::to_string(request.shard->count) +
                           ", " + std::to_string(share.size()) + " of " + std::to_string(plan.now.size()) +
                           " regions; " + std::to_string(toRender.size()) + " to render"
                     : std::to_string(toRender.size()) + " of " + std::to_string(plan.now.size()) +
                           " regions to render"));
  DrawnRegions drawn;
  if (!toRender.empty()) {
    drawRegions(tiles, dimension.regionFolder, plan.options, toRender, threads(), running, written, drawn);
    result.chunksRendered += drawn.chunksRendered;
    result.chunksFailed += drawn.chunksFailed;
    if (!result.firstChunkFailure) result.firstChunkFailure = drawn.firstChunkFailure;
    if (!running->load()) return std::nullopt;
    result.regionsRendered += int64_t(toRender.size());
  }
  for (auto& [at, stamp] : plan.now) {
    if (request.shard && !share.count(at)) continue;
    if (toRender.count(at)) {
      stamp.tile = drawn.withTile.count(at) > 0;
      stamp.rendered = true;
    }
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
  for (const auto& at : changed)
    if (!plan.now.count(at)) dirty.insert(at);
  if (!finishPyramid(dimension, map, old != nullptr, dirty)) return std::nullopt;
  return map;
}

std::optional<DimensionMap> WebMapJob::mergeDimension(const WebDimension& dimension, const WebManifest::Dimension* old) {
  DimensionPlan plan = planDimension(request, dimension);
  DimensionMap map;
  map.manifest.options = plan.optionsText;
  if (old && old->options != map.manifest.options) old = nullptr;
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
    } else if (stamp.chunks > 0) {
      // Nobody drew it as it is now. An older tile, if any, is kept for a map without
      // holes, under a stamp that never matches, so the next run draws it.
      missing.push_back(at);
      stamp.header.clear();
      stamp.tile = fileExists(tiles.path(0, at));
      dirty.insert(at);
    } else {
      stamp.tile = false;  // no chunks: nothing to draw, nothing missing
    }
    map.manifest.regions[at] = stamp;
  }
  if (old)
    for (const auto& [at, stamp] : old->regions)
      if (!plan.now.count(at)) dirty.insert(at);

  if (!missing.empty()) {
    result.regionsMissing += int64_t(missing.size());
    // By the shard that should have drawn them, so the user knows which job to run again.
    std::map<int, std::vector<TileCoord>> byShard;
    const auto owners = shards.count > 0 ? assignShards(chunkCounts(plan.now), shards.count) : std::map<TileCoord, int>{};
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
  if (!finishPyramid(dimension, map, old != nullptr, dirty)) return std::nullopt;
  return map;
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

WebMapResult renderWebMap(const WebMapRequest& request, std::atomic<bool>* running, const WebProgress& progress) {
  return WebMapJob(request, running, progress).run();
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
