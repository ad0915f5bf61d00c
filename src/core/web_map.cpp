#include "core/web_map.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "base/platform.h"
#include "base/version.h"
#include "core/job_settings.h"
#include "core/web_manifest.h"
#include "core/world_render.h"
#include "image/atomic_file.h"
#include "packs/pack_cache.h"
#include "tasks/thread_pool.h"
#include "world/nbt.h"
#include "world/region_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kManifestName = "terralyn-web.json";
constexpr const char* kMapScript = "map.js";
constexpr const char* kTilesFolder = "tiles";
constexpr std::size_t kMaxAssetBytes = std::size_t(64) << 20;
// The narrowest band of regions one render draws (wider with more workers, so each has a
// region to draw in every row).
constexpr int32_t kMinBandRegions = 4;

// ---- The output folder --------------------------------------------------------------------

// Makes root/relative a real folder, part by part: each part is either missing (and is
// created) or a folder, never a link or a file, so nothing written below it can land
// outside root.
void ensureFolder(const fs::path& root, const fs::path& relative) {
  fs::path at = root;
  for (const auto& part : relative) {
    at /= part;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(at, error);
    if (status.type() == fs::file_type::not_found) {
      if (!fs::create_directory(at, error) && error)
        throw Error(ErrorKind::WriteFailed, at.string(), "cannot create the folder: " + error.message());
      continue;
    }
    if (error) throw Error(ErrorKind::WriteFailed, at.string(), "cannot be looked at: " + error.message());
    if (status.type() != fs::file_type::directory)
      throw Error(ErrorKind::WriteFailed, at.string(),
                  "is in the way of the map's files (a link or a file where a folder belongs); remove it");
  }
}

bool isInside(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Refuses an output that would harm something: a file, a folder holding other things, the
// world itself or a folder inside it. Creates the folder.
// A shard's record in the map folder: "terralyn-web.shard-I-of-N.json".
std::string shardRecordName(WebShard shard) {
  return "terralyn-web.shard-" + std::to_string(shard.index) + "-of-" + std::to_string(shard.count) + ".json";
}
bool isShardRecordName(const std::string& name) {
  return name.rfind("terralyn-web.shard-", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0;
}

bool isTemporaryName(const std::string& name);

// Whether a folder without map.js is one that shards are filling: nothing in it but tiles/,
// shard records and temporary files (several shards start at once, each finding the
// others' first files).
bool shardsAtWork(const fs::path& out) {
  std::error_code error;
  for (auto it = fs::directory_iterator(out, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (isShardRecordName(name) || isTemporaryName(name)) continue;
    if (name != kTilesFolder || it->symlink_status(error).type() != fs::file_type::directory) return false;
    // tiles/ holds the dimensions' folders and nothing else.
    for (auto tile = fs::directory_iterator(it->path(), error); !error && tile != fs::directory_iterator();
         tile.increment(error))
      if (tile->symlink_status(error).type() != fs::file_type::directory) return false;
  }
  return !error;
}

void prepareOutput(const std::string& output, const std::string& world, bool shards) {
  std::error_code error;
  const fs::path out(output);
  if (!world.empty()) {
    const fs::path worldPath = fs::weakly_canonical(world, error);
    const fs::path outPath = fs::weakly_canonical(out, error);
    if (!error && isInside(outPath, worldPath))
      throw Error(ErrorKind::WriteFailed, output, "is inside the world folder; worlds are only read, choose another folder");
  }
  const fs::file_status status = fs::status(out, error);
  if (status.type() == fs::file_type::not_found) {
    std::string reason;
    if (!makeDirectories(output, &reason)) throw Error(ErrorKind::WriteFailed, output, "cannot create the folder: " + reason);
  } else if (status.type() != fs::file_type::directory) {
    throw Error(ErrorKind::WriteFailed, output, "is not a folder");
  } else if (!fs::is_empty(out, error)) {
    const bool ours = fs::exists(out / kManifestName, error) || fs::exists(out / kMapScript, error) ||
                      (shards && shardsAtWork(out));
    if (!ours)
      throw Error(ErrorKind::WriteFailed, output,
                  "is not empty and holds no web map (no map.js); choose a new or empty folder");
  }
  ensureFolder(out, kTilesFolder);
}

bool isTemporaryName(const std::string& name) {
  return name.rfind(".terralyn-", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
}

// ---- Options ------------------------------------------------------------------------------

// What a dimension's tiles depend on besides its regions, in words: every render option
// (the colour file by its content), the dimension's type, the tile format and the program.
std::string optionsText(const OptionMap& options, const DimensionType& type, TileFormat format) {
  std::map<std::string, std::string> entries;
  for (const auto& [key, value] : options) {
    if (key == "threads" || key == "world") continue;  // neither changes a pixel
    if (key == "colors") {
      const std::string path = optionString(options, "colors", "");
      const std::vector<char> bytes = readFile(path, std::size_t(64) << 20);
      entries[key] = digestHex(bytes.data(), bytes.size());
    } else if (key == "packs") {
      // The packs by their content, as the pack colour cache keys them.
      entries[key] = packColorKey({value.as<std::vector<std::string>>(), "", "", ""});
    } else if (key == "packCache" || key == "packColors") {
      continue;  // where colours are kept changes none
    } else if (value.holds<bool>()) {
      entries[key] = value.as<bool>() ? "true" : "false";
    } else if (value.holds<int>()) {
      entries[key] = std::to_string(value.as<int>());
    } else if (value.holds<std::string>()) {
      entries[key] = value.as<std::string>();
    } else if (value.holds<double>()) {
      entries[key] = std::to_string(value.as<double>());
    } else {
      entries[key] = "?";  // a value of a type not spelled out here is taken as unchanged
    }
  }
  // Tinted by biome: the biome file's content counts like the colour file's.
  if (optionBool(options, "biomes", false) || optionString(options, "mode", "") == "biome") {
    const std::string path = defaultBiomeFile();
    const std::vector<char> bytes = path.empty() ? std::vector<char>() : readFile(path, BiomeTable::kMaxFileBytes);
    entries["biomeFile"] = digestHex(bytes.data(), bytes.size());
  }
  entries["range"] = std::to_string(type.minY) + ".." + std::to_string(type.maxY()) + (type.hasCeiling ? " ceiling" : "") +
                     (type.hasSkylight ? " sky" : "");
  entries["tiles"] = tileFormatName(format);
  entries["generator"] = std::string("Terralyn ") + terralynVersion();
  std::string text;
  for (const auto& [key, value] : entries) text += (text.empty() ? "" : "; ") + key + "=" + value;
  return text;
}

// ---- Tiles --------------------------------------------------------------------------------

std::string tileName(TileCoord tile, TileFormat format) {
  return std::to_string(tile.x) + "_" + std::to_string(tile.z) + "." + tileFormatName(format);
}

fs::path levelFolder(const std::string& slug, size_t level) { return fs::path(kTilesFolder) / slug / std::to_string(level); }

bool fileExists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::regular;
}

// Keeps the first error of tasks running on a pool.
class FirstError {
public:
  void record(const std::exception_ptr& error) {
    std::lock_guard lock(mutex);
    if (!first) first = asError(error);
  }
  void rethrow() {
    std::lock_guard lock(mutex);
    if (first) throw *first;
  }

private:
  std::mutex mutex;
  std::optional<Error> first;
};

// Stops a dimension's render when the job's flag goes false: the render clears its own
// flag when it ends, so each render gets one of its own.
class CancelWatch {
public:
  CancelWatch(std::atomic<bool>* job, std::atomic<bool>* render) : job(job), render(render), thread([this] { watch(); }) {}
  ~CancelWatch() {
    done = true;
    thread.join();
  }

private:
  void watch() {
    while (!done) {
      if (!job->load()) render->store(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::atomic<bool>* job;
  std::atomic<bool>* render;
  std::atomic<bool> done{false};
  std::thread thread;
};

struct DimensionMap {
  std::vector<TileSet> levels;
  WebManifest::Dimension manifest;
};

// A dimension's region files as they are now, with their stamps.
using RegionStamps = std::map<TileCoord, RegionStamp>;

// The shard records in the folder, by file name; throws when one is damaged or they come
// from different shard counts.
struct ShardRecords {
  std::vector<std::pair<std::string, WebManifest>> records;
  int count = 0;  // the shard count they share; 0 when there are none
};

class WebMapJob {
public:
  WebMapJob(const WebMapRequest& request, std::atomic<bool>* running, const WebProgress& progress)
      : request(request), running(running), progress(progress), root(request.output) {}

  WebMapResult run();

private:
  WebMapResult make();
  void readShardRecords();
  struct Plan {
    OptionMap options;
    std::string optionsText;
    int margin = 0;
    RegionStamps now;
  };
  Plan plan(const WebDimension& dimension);
  std::optional<DimensionMap> renderDimension(const WebDimension& dimension, const WebManifest::Dimension* old);
  std::optional<DimensionMap> mergeDimension(const WebDimension& dimension, const WebManifest::Dimension* old);
  bool buildPyramid(const WebDimension& dimension, DimensionMap& map, bool haveOld, const std::set<TileCoord>& changed);
  void renderRegions(const WebDimension& dimension, const OptionMap& options, const std::set<TileCoord>& regions,
                     std::set<TileCoord>& drawn);
  bool buildLevel(const WebDimension& dimension, size_t level, const TileSet& tiles, const TileSet& below,
                  const TileSet& dirty);
  void copyAssets();
  void writeMapScript(const std::vector<std::pair<const WebDimension*, const DimensionMap*>>& maps);
  void sweep();
  void removeWrittenTiles();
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
  std::mutex writtenMutex;
  std::set<std::string> written;   // relative paths of the finest tiles this run wrote
  ShardRecords shards;             // pyramidOnly: the records taken in
  std::vector<std::string> missingLines;
  bool prepared = false;           // the output was taken as a map folder
};

// The tiles the map.js in `root` lists, as paths below root; none when it is missing or
// damaged (then no tile is part of a valid map).
std::set<std::string> tilesListedIn(const fs::path& root) {
  std::set<std::string> listed;
  const std::vector<char> bytes = readFile((root / kMapScript).string(), std::size_t(256) << 20);
  const std::string text(bytes.begin(), bytes.end());
  const std::string prefix = "window.terralynMap = ";
  if (text.rfind(prefix, 0) != 0 || text.size() < prefix.size() + 2) return listed;
  try {
    const auto map = nlohmann::json::parse(text.begin() + std::ptrdiff_t(prefix.size()), text.end() - 2);
    const std::string format = map.at("tileFormat").get<std::string>();
    for (const auto& dimension : map.at("dimensions")) {
      const std::string slug = dimension.at("slug").get<std::string>();
      for (const auto& level : dimension.at("levels"))
        for (const auto& tile : level.at("tiles"))
          listed.insert((fs::path(kTilesFolder) / slug / std::to_string(level.at("level").get<int>()) /
                         (std::to_string(tile.at(0).get<int32_t>()) + "_" + std::to_string(tile.at(1).get<int32_t>()) +
                          "." + format))
                            .string());
    }
  } catch (const nlohmann::json::exception&) {
    listed.clear();
  }
  return listed;
}

WebMapResult WebMapJob::run() {
  try {
    return make();
  } catch (...) {
    // Tiles this run added that the live map.js does not list go again; those it
    // replaced are whole tiles of the same places, so the previous map stays valid. Only
    // in a folder that was taken as a map: a refused one is left exactly as it was. A
    // shard touches only what it wrote: the other shards are at work in the same folder;
    // a merge neither: the shards' tiles are what the next merge needs.
    if (prepared && (request.shard || request.pyramidOnly)) {
      removeWrittenTiles();
    } else if (prepared) {
      expected = tilesListedIn(root);
      sweep();
    }
    throw;
  }
}

std::string regionName(TileCoord at) { return regionFileName(at.x, at.z); }

void WebMapJob::readShardRecords() {
  std::error_code error;
  std::vector<std::string> names;
  for (auto it = fs::directory_iterator(root, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (isShardRecordName(name) && it->symlink_status(error).type() == fs::file_type::regular) names.push_back(name);
  }
  if (error) throw Error(ErrorKind::Unreadable, request.output, "cannot be listed: " + error.message());
  std::sort(names.begin(), names.end());
  std::map<int, std::string> byIndex;
  for (const auto& name : names) {
    std::optional<WebManifest> record = readWebManifest((root / name).string());
    if (!record || !record->shard)
      throw Error(ErrorKind::BadData, (root / name).string(),
                  "is not a readable shard record (damaged, or from another version); render that shard again");
    const auto [index, count] = *record->shard;
    if (name != shardRecordName({index, count}))
      throw Error(ErrorKind::BadData, (root / name).string(), "does not hold the shard its name says");
    if (shards.count != 0 && shards.count != count)
      throw Error(ErrorKind::BadData, request.output,
                  "holds shard records of " + std::to_string(shards.count) + " and of " + std::to_string(count) +
                      " shards; remove those of the run that is not wanted (terralyn-web.shard-*-of-N.json) and "
                      "merge again");
    shards.count = count;
    byIndex[index] = name;
    shards.records.emplace_back(name, std::move(*record));
  }
}

WebMapResult WebMapJob::make() {
  const int64_t start = platform::monotonicNanos();
  if (!request.shard && !fileExists(fs::path(request.assets) / "index.html"))
    throw Error(ErrorKind::NotFound, request.assets.empty() ? "web" : request.assets,
                "the web map viewer's files are not there (index.html is missing); reinstall Terralyn");
  prepareOutput(request.output, request.world, request.shard.has_value() || request.pyramidOnly);
  prepared = true;
  const std::optional<WebManifest> old = readWebManifest((root / kManifestName).string());
  if (request.pyramidOnly) {
    readShardRecords();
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
      if (request.shard || request.pyramidOnly) {
        removeWrittenTiles();
      } else {
        expected = tilesListedIn(root);
        sweep();
      }
      result.tilesRemoved = 0;
      result.seconds = double(platform::monotonicNanos() - start) / 1e9;
      return result;
    }
    manifest.dimensions[dimension.slug] = map->manifest;
    maps.push_back(std::move(*map));
  }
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
  std::vector<std::pair<const WebDimension*, const DimensionMap*>> shown;
  for (size_t i = 0; i < maps.size(); ++i)
    if (!maps[i].levels.empty()) shown.push_back({&request.dimensions[i], &maps[i]});
  if (shown.empty())
    throw Error(ErrorKind::NotFound, request.world.empty() ? request.output : request.world,
                "nothing to draw: no region of the chosen dimensions has chunks side by side");
  // The page and its files first, then the description naming the new tiles, then the
  // record of what was done; only then do tiles that went away go, and the shards'
  // records, now part of the manifest.
  copyAssets();
  writeMapScript(shown);
  writeWebManifest((root / kManifestName).string(), manifest);
  sweep();
  for (const auto& [name, record] : shards.records) {
    std::error_code ignored;
    fs::remove(root / name, ignored);
  }
  result.shardsMerged = int64_t(shards.records.size());
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    if (it->is_regular_file(error) && !it->is_symlink(error)) result.folderBytes += it->file_size(error);
  result.seconds = double(platform::monotonicNanos() - start) / 1e9;
  return result;
}

WebMapJob::Plan WebMapJob::plan(const WebDimension& dimension) {
  Plan plan;
  plan.options = request.options;
  plan.options["imageType"] = std::string("region");
  if (!request.world.empty()) {
    plan.options["world"] = request.world;
    plan.options["dimension"] = dimension.name;
  }
  DimensionType type;
  try {
    const JobSettings job = readJobSettings(plan.options);
    type = jobDimension(job, dimension.regionFolder);
    plan.margin = jobFinishMargin(job);
  } catch (...) {
    throw asError(std::current_exception());
  }
  plan.optionsText = optionsText(plan.options, type, request.format);
  const auto coords = listRegionFiles(dimension.regionFolder);
  if (!coords) throw Error(ErrorKind::Unreadable, dimension.regionFolder, "the region folder cannot be listed");
  for (const auto& [x, z] : *coords)
    plan.now[{x, z}] = stampRegionFile(joinPath(dimension.regionFolder, regionFileName(x, z)));
  return plan;
}

std::map<TileCoord, int> chunkCounts(const RegionStamps& stamps) {
  std::map<TileCoord, int> counts;
  for (const auto& [at, stamp] : stamps) counts[at] = stamp.chunks;
  return counts;
}

std::optional<DimensionMap> WebMapJob::renderDimension(const WebDimension& dimension, const WebManifest::Dimension* old) {
  Plan plan = this->plan(dimension);
  DimensionMap map;
  map.manifest.options = plan.optionsText;
  if (old && old->options != map.manifest.options) old = nullptr;
  if (!old) result.fullRender = true;

  const fs::path finest = root / levelFolder(dimension.slug, 0);
  std::set<TileCoord> changed;  // new, changed or gone since the last run
  for (auto& [at, stamp] : plan.now) {
    const RegionStamp* before = nullptr;
    if (old) {
      auto it = old->regions.find(at);
      if (it != old->regions.end()) before = &it->second;
    }
    if (before && before->sameFile(stamp) && (!before->tile || fileExists(finest / tileName(at, request.format))))
      stamp.tile = before->tile;
    else
      changed.insert(at);
  }
  if (old)
    for (const auto& [at, stamp] : old->regions)
      if (!plan.now.count(at)) changed.insert(at);

  // Relief looks across region edges: a region is drawn again when what a neighbour shows
  // of its facing edge changed (the chunks there, or the neighbour came or went).
  std::set<TileCoord> toRender;
  for (const auto& at : changed) {
    if (plan.now.count(at)) toRender.insert(at);
    if (plan.margin == 0) continue;
    std::array<std::string, 8> was, is;
    was.fill(emptyEdge());
    is.fill(emptyEdge());
    if (old)
      if (auto it = old->regions.find(at); it != old->regions.end()) was = it->second.edges;
    if (auto it = plan.now.find(at); it != plan.now.end()) is = it->second.edges;
    for (int n = 0; n < 8; ++n) {
      // Edges hold one row of chunks: a wider margin sees further in.
      if (plan.margin <= 16 && was[std::size_t(n)] == is[std::size_t(n)]) continue;
      const TileCoord beside{at.x + kNeighbourSteps[n][0], at.z + kNeighbourSteps[n][1]};
      if (plan.now.count(beside)) toRender.insert(beside);
    }
  }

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
  std::set<TileCoord> drawn;
  if (!toRender.empty()) {
    renderRegions(dimension, plan.options, toRender, drawn);
    if (!running->load()) return std::nullopt;
    result.regionsRendered += int64_t(toRender.size());
  }
  for (auto& [at, stamp] : plan.now) {
    if (request.shard && !share.count(at)) continue;
    if (toRender.count(at)) {
      stamp.tile = drawn.count(at) > 0;
      stamp.rendered = true;
    }
    map.manifest.regions[at] = stamp;
  }

  if (request.shard) {
    // A region of the share that draws nothing now loses the tile it had; the merge's
    // sweep would remove it too, but the record must not leave it looking valid.
    for (const auto& at : toRender)
      if (!drawn.count(at)) {
        std::error_code ignored;
        fs::remove(finest / tileName(at, request.format), ignored);
      }
    return map;
  }
  std::set<TileCoord> dirty = toRender;
  for (const auto& at : changed)
    if (!plan.now.count(at)) dirty.insert(at);
  if (!buildPyramid(dimension, map, old != nullptr, dirty)) return std::nullopt;
  return map;
}

// Lists what the options texts a and b (key=value; ...) disagree on.
std::string optionDifferences(const std::string& a, const std::string& b) {
  auto parse = [](const std::string& text) {
    std::map<std::string, std::string> entries;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find("; ", at);
      if (end == std::string::npos) end = text.size();
      const std::string entry = text.substr(at, end - at);
      const size_t equals = entry.find('=');
      entries[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
      at = end + 2;
    }
    return entries;
  };
  const auto left = parse(a), right = parse(b);
  std::set<std::string> keys;
  for (const auto& [key, value] : left) keys.insert(key);
  for (const auto& [key, value] : right) keys.insert(key);
  std::string differences;
  for (const auto& key : keys) {
    auto l = left.find(key), r = right.find(key);
    const std::string lv = l == left.end() ? "(none)" : l->second, rv = r == right.end() ? "(none)" : r->second;
    if (lv != rv) differences += (differences.empty() ? "" : ", ") + key + " " + lv + " / " + rv;
  }
  return differences;
}

std::optional<DimensionMap> WebMapJob::mergeDimension(const WebDimension& dimension, const WebManifest::Dimension* old) {
  Plan plan = this->plan(dimension);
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

  const fs::path finest = root / levelFolder(dimension.slug, 0);
  std::set<TileCoord> dirty;
  std::vector<TileCoord> missing;
  for (auto& [at, stamp] : plan.now) {
    auto shard = fromShards.find(at);
    const RegionStamp* before = nullptr;
    if (old)
      if (auto it = old->regions.find(at); it != old->regions.end()) before = &it->second;
    if (shard != fromShards.end() && (!shard->second->tile || fileExists(finest / tileName(at, request.format)))) {
      // As the shard rendered it (its stamp, should the file have changed since).
      stamp = *shard->second;
      stamp.rendered = false;
      if (shard->second->rendered || !before || before->tile != stamp.tile) dirty.insert(at);
    } else if (before && before->sameFile(stamp) && (!before->tile || fileExists(finest / tileName(at, request.format)))) {
      stamp.tile = before->tile;
    } else if (stamp.chunks > 0) {
      // Nobody drew it as it is now. An older tile, if any, is kept for a map without
      // holes, under a stamp that never matches, so the next run draws it.
      missing.push_back(at);
      stamp.header.clear();
      stamp.tile = fileExists(finest / tileName(at, request.format));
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
  if (!buildPyramid(dimension, map, old != nullptr, dirty)) return std::nullopt;
  return map;
}

bool WebMapJob::buildPyramid(const WebDimension& dimension, DimensionMap& map, bool haveOld,
                             const std::set<TileCoord>& changed) {
  TileSet tiles;
  for (const auto& [at, stamp] : map.manifest.regions)
    if (stamp.tile) tiles.insert(at);
  map.levels = pyramidLevels(tiles);
  TileSet dirty(changed.begin(), changed.end());
  for (size_t level = 1; level < map.levels.size(); ++level) {
    TileSet above;
    for (const auto& tile : map.levels[level]) {
      const bool missing = !fileExists(root / levelFolder(dimension.slug, level) / tileName(tile, request.format));
      if (!haveOld || missing) above.insert(tile);
    }
    for (const auto& tile : dirty)
      if (map.levels[level].count(parentTile(tile))) above.insert(parentTile(tile));
    if (!above.empty() && !buildLevel(dimension, level, map.levels[level], map.levels[level - 1], above)) return false;
    dirty = std::move(above);
  }
  for (size_t level = 0; level < map.levels.size(); ++level)
    for (const auto& tile : map.levels[level])
      expected.insert((levelFolder(dimension.slug, level) / tileName(tile, request.format)).string());
  return true;
}

void WebMapJob::renderRegions(const WebDimension& dimension, const OptionMap& options, const std::set<TileCoord>& regions,
                              std::set<TileCoord>& drawn) {
  const fs::path folder = root / levelFolder(dimension.slug, 0);
  ensureFolder(root, levelFolder(dimension.slug, 0));
  // A render holds a few rows of regions at a time, so a wide world would hold many: the
  // regions go in bands a few regions wide, one render each, and memory follows the band,
  // never the world. A band reads the chunks along its neighbours' edges for relief (a
  // thirty-second of a region per side), which is all the bands cost.
  const int32_t width = std::max(kMinBandRegions, threads());
  std::map<int32_t, std::set<TileCoord>> bands;
  for (const auto& at : regions) bands[int32_t(std::floor(double(at.x) / width))].insert(at);
  const TileFormat format = request.format;
  for (const auto& [band, members] : bands) {
    if (!running->load()) return;
    std::atomic<bool> renderRunning{true};
    WorldRender render(&renderRunning, options);
    render.onlyRegions.emplace();
    for (const auto& at : members) render.onlyRegions->insert({at.x, at.z});
    render.settings.regionOutput = [&](int32_t x, int32_t z, std::vector<Color>&& pixels) {
      // A region with nothing drawn gets no tile; its old one goes with the sweep.
      if (std::none_of(pixels.begin(), pixels.end(), [](const Color& c) { return c[3] != 0; })) return;
      const std::string name = tileName({x, z}, format);
      writeTile((folder / name).string(), pixels, kTileSide, format);
      std::lock_guard lock(writtenMutex);
      drawn.insert({x, z});
      written.insert((levelFolder(dimension.slug, 0) / name).string());
      ++result.tilesWritten;
    };
    {
      CancelWatch watch(running, &renderRunning);
      render.run(dimension.regionFolder, folder.string());
    }
    result.chunksRendered += render.stats.chunksRendered;
    result.chunksFailed += render.stats.chunksFailed;
    if (!result.firstChunkFailure) result.firstChunkFailure = render.chunkFailure();
    if (!render.outputComplete) {
      running->store(false);
      return;
    }
    if (auto error = render.outputError()) throw *error;
  }
}

// A shard or merge that fails or is cancelled takes back the tiles it wrote that the live
// map does not list; tiles it replaced stay (whole tiles of the same places).
void WebMapJob::removeWrittenTiles() {
  const std::set<std::string> listed = tilesListedIn(root);
  std::lock_guard lock(writtenMutex);
  for (const auto& path : written) {
    if (listed.count(path)) continue;
    std::error_code ignored;
    fs::remove(root / path, ignored);
  }
}


bool WebMapJob::buildLevel(const WebDimension& dimension, size_t level, const TileSet& tiles, const TileSet& below,
                           const TileSet& dirty) {
  ensureFolder(root, levelFolder(dimension.slug, level));
  const fs::path folder = root / levelFolder(dimension.slug, level);
  const fs::path childFolder = root / levelFolder(dimension.slug, level - 1);
  FirstError error;
  {
    ThreadPool pool(std::min<int>(threads(), int(dirty.size())));
    for (const auto& tile : dirty) {
      if (!tiles.count(tile)) continue;
      pool.submit(0, [&, tile] {
        if (!running->load()) return;
        try {
          TileCoord children[4];
          childTiles(tile, children);
          std::optional<std::vector<Pixel>> pixels[4];
          const std::vector<Pixel>* present[4] = {};
          for (int i = 0; i < 4; ++i) {
            if (!below.count(children[i])) continue;
            pixels[i] = readTile((childFolder / tileName(children[i], request.format)).string(), kTileSide, request.format);
            if (!pixels[i])
              throw Error(ErrorKind::NotFound, (childFolder / tileName(children[i], request.format)).string(),
                          "the tile went missing while the map was made");
            present[i] = &*pixels[i];
          }
          writeTile((folder / tileName(tile, request.format)).string(), parentTilePixels(present), kTileSide,
                    request.format);
          std::lock_guard lock(writtenMutex);
          written.insert((levelFolder(dimension.slug, level) / tileName(tile, request.format)).string());
          ++result.tilesWritten;
        } catch (...) {
          error.record(std::current_exception());
        }
      });
    }
    pool.waitIdle();
  }
  error.rethrow();
  return running->load();
}

void WebMapJob::copyAssets() {
  const fs::path from(request.assets);
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(from, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const fs::path relative = it->path().lexically_relative(from);
    const std::vector<char> bytes = readFile(it->path().string(), kMaxAssetBytes);
    if (bytes.empty()) throw Error(ErrorKind::Unreadable, it->path().string(), "cannot be read");
    ensureFolder(root, relative.parent_path());
    AtomicFile file((root / relative).string());
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) != bytes.size())
      file.fail("cannot be written: " + systemReason(errno));
    file.commit();
  }
  if (error) throw Error(ErrorKind::Unreadable, request.assets, "cannot be listed: " + error.message());
}

// Now, or the moment SOURCE_DATE_EPOCH names (seconds since 1970, as reproducible builds
// set it), so that runs meant to give the same map give the same map.js.
std::string utcNow() {
  std::time_t now = std::time(nullptr);
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    char* end = nullptr;
    errno = 0;
    const long long seconds = std::strtoll(epoch, &end, 10);
    if (*epoch && end && !*end && errno == 0 && seconds >= 0) now = std::time_t(seconds);
  }
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

void WebMapJob::writeMapScript(const std::vector<std::pair<const WebDimension*, const DimensionMap*>>& maps) {
  // Fields in the documented order, for people reading the file.
  using json = nlohmann::ordered_json;
  json dimensions = json::array();
  for (const auto& [dimension, map] : maps) {
    const TileSet& finest = map->levels.front();
    int32_t minX = finest.begin()->x, maxX = minX, minZ = finest.begin()->z, maxZ = minZ;
    for (const auto& tile : finest) {
      minX = std::min(minX, tile.x);
      maxX = std::max(maxX, tile.x);
      minZ = std::min(minZ, tile.z);
      maxZ = std::max(maxZ, tile.z);
    }
    json levels = json::array();
    for (size_t level = 0; level < map->levels.size(); ++level) {
      json tiles = json::array();
      for (const auto& tile : map->levels[level]) tiles.push_back({tile.x, tile.z});
      levels.push_back({{"level", level}, {"tiles", std::move(tiles)}});
    }
    json spawn = nullptr;
    if (dimension->spawn) spawn = {{"x", (*dimension->spawn)[0]}, {"y", (*dimension->spawn)[1]}, {"z", (*dimension->spawn)[2]}};
    dimensions.push_back({{"id", dimension->id},
                          {"name", dimension->displayName},
                          {"slug", dimension->slug},
                          {"bounds",
                           {{"minX", int64_t(minX) * kTileSide},
                            {"minZ", int64_t(minZ) * kTileSide},
                            {"maxX", (int64_t(maxX) + 1) * kTileSide},
                            {"maxZ", (int64_t(maxZ) + 1) * kTileSide}}},
                          {"spawn", std::move(spawn)},
                          {"levels", std::move(levels)}});
  }
  const json map = {{"format", 1},
                    {"world", request.worldName},
                    {"rendered", utcNow()},
                    {"generator", std::string("Terralyn ") + terralynVersion()},
                    {"tileSize", kTileSide},
                    {"tileFormat", tileFormatName(request.format)},
                    {"dimensions", std::move(dimensions)}};
  const std::string text =
      "window.terralynMap = " + map.dump(-1, ' ', false, json::error_handler_t::replace) + ";\n";
  AtomicFile file((root / kMapScript).string());
  if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size())
    file.fail("cannot be written: " + systemReason(errno));
  file.commit();
}

// Removes what the new map.js does not list from tiles/ (tiles of regions that went away,
// levels no longer needed, other dimensions, leftovers of cancelled runs) and temporary
// files anywhere in the folder; never follows a link.
void WebMapJob::sweep() {
  std::error_code error;
  std::vector<fs::path> folders;
  const fs::path tiles = root / kTilesFolder;
  for (auto it = fs::recursive_directory_iterator(tiles, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::file_status status = it->symlink_status(error);
    if (status.type() == fs::file_type::directory) {
      folders.push_back(it->path());
      continue;
    }
    if (expected.count(it->path().lexically_relative(root).string())) continue;
    std::error_code removed;
    if (fs::remove(it->path(), removed) && !isTemporaryName(it->path().filename().string())) ++result.tilesRemoved;
  }
  // Deepest first, so that a folder emptied by the removal of its last folder goes too.
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) { return a.string() > b.string(); });
  for (const auto& folder : folders) {
    std::error_code ignored;
    if (fs::is_empty(folder, ignored)) fs::remove(folder, ignored);
  }
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    std::error_code ignored;
    if (isTemporaryName(it->path().filename().string()) && it->symlink_status(ignored).type() == fs::file_type::regular)
      fs::remove(it->path(), ignored);
  }
}

}  // namespace

WebMapResult renderWebMap(const WebMapRequest& request, std::atomic<bool>* running, const WebProgress& progress) {
  return WebMapJob(request, running, progress).run();
}

WebShard parseWebShard(const std::string& spec, const std::function<const char*(const char*)>& env) {
  auto bad = [&](const std::string& why) {
    return Error(ErrorKind::BadData, "--shard " + spec, why);
  };
  // A whole number of at most 9 digits, nothing else (no sign, space or fraction).
  auto number = [](const std::string& text, int& value) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
      if (c < '0' || c > '9') return false;
    value = std::stoi(text);
    return true;
  };
  const size_t slash = spec.find('/');
  if (slash == std::string::npos)
    throw bad("not I/N (shard I of N, counted from 0) nor auto/N");
  WebShard shard;
  const std::string first = spec.substr(0, slash);
  if (!number(spec.substr(slash + 1), shard.count) || shard.count < 1 || shard.count > kMaxWebShards)
    throw bad("the shard count N must be a whole number from 1 to " + std::to_string(kMaxWebShards));
  std::string index = first, from;
  if (first == "auto") {
    for (const char* name : {"JOB_COMPLETION_INDEX", "SLURM_ARRAY_TASK_ID"}) {
      const char* value = env ? env(name) : nullptr;
      if (value) {
        index = value;
        from = std::string(" (from ") + name + ")";
        break;
      }
    }
    if (from.empty())
      throw bad("neither JOB_COMPLETION_INDEX (a Kubernetes Indexed Job) nor SLURM_ARRAY_TASK_ID (a Slurm job array) "
                "is set; give the index itself, as I/N");
  }
  if (!number(index, shard.index))
    throw bad("the shard index" + from + " must be a whole number from 0 to " + std::to_string(shard.count - 1) +
              ", not \"" + index + "\"");
  if (shard.index >= shard.count)
    throw bad("the shard index " + index + from + " is not below the shard count " + std::to_string(shard.count) +
              " (indexes count from 0; a Slurm array runs as --array=0-" + std::to_string(shard.count - 1) + ")");
  return shard;
}

std::map<TileCoord, int> assignShards(const std::map<TileCoord, int>& chunksPerRegion, int count) {
  std::map<TileCoord, int> shards;
  if (count < 1) count = 1;
  int64_t total = 0;
  for (const auto& [at, chunks] : chunksPerRegion) total += std::max(chunks, 0);
  int64_t before = 0, position = 0;
  const int64_t regions = int64_t(chunksPerRegion.size());
  for (const auto& [at, chunks] : chunksPerRegion) {
    const int64_t weight = std::max(chunks, 0);
    // The middle of the region's chunks on the line 0..total (doubled to stay whole),
    // or, with no chunks anywhere, of its place among the regions.
    const int64_t shard = total > 0 ? (2 * before + weight) * count / (2 * total)
                                    : (2 * position + 1) * count / (2 * std::max<int64_t>(regions, 1));
    shards[at] = int(std::min<int64_t>(shard, count - 1));
    before += weight;
    ++position;
  }
  return shards;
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
