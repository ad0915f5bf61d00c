#include "core/web_map.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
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
#include "tasks/thread_pool.h"
#include "world/nbt.h"
#include "world/region_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kManifestName = "terralyn-web.json";
constexpr const char* kMapScript = "map.js";
constexpr const char* kTilesFolder = "tiles";
constexpr std::size_t kMaxAssetBytes = std::size_t(64) << 20;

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
void prepareOutput(const std::string& output, const std::string& world) {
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
    const bool ours = fs::exists(out / kManifestName, error) || fs::exists(out / kMapScript, error);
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

class WebMapJob {
public:
  WebMapJob(const WebMapRequest& request, std::atomic<bool>* running, const WebProgress& progress)
      : request(request), running(running), progress(progress), root(request.output) {}

  WebMapResult run();

private:
  WebMapResult make();
  std::optional<DimensionMap> renderDimension(const WebDimension& dimension, const WebManifest::Dimension* old);
  void renderRegions(const WebDimension& dimension, const OptionMap& options, const std::set<TileCoord>& regions,
                     std::set<TileCoord>& drawn);
  bool buildLevel(const WebDimension& dimension, size_t level, const TileSet& tiles, const TileSet& below,
                  const TileSet& dirty);
  void copyAssets();
  void writeMapScript(const std::vector<std::pair<const WebDimension*, const DimensionMap*>>& maps);
  void sweep();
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
    // in a folder that was taken as a map: a refused one is left exactly as it was.
    if (prepared) {
      expected = tilesListedIn(root);
      sweep();
    }
    throw;
  }
}

WebMapResult WebMapJob::make() {
  const int64_t start = platform::monotonicNanos();
  if (!fileExists(fs::path(request.assets) / "index.html"))
    throw Error(ErrorKind::NotFound, request.assets.empty() ? "web" : request.assets,
                "the web map viewer's files are not there (index.html is missing); reinstall Terralyn");
  prepareOutput(request.output, request.world);
  prepared = true;
  const std::optional<WebManifest> old = readWebManifest((root / kManifestName).string());
  WebManifest manifest;
  std::vector<DimensionMap> maps;
  maps.reserve(request.dimensions.size());
  for (const auto& dimension : request.dimensions) {
    const WebManifest::Dimension* before = nullptr;
    if (old) {
      auto it = old->dimensions.find(dimension.slug);
      if (it != old->dimensions.end()) before = &it->second;
    }
    std::optional<DimensionMap> map = renderDimension(dimension, before);
    if (!map) {
      result.cancelled = true;
      expected = tilesListedIn(root);
      sweep();
      result.tilesRemoved = 0;
      result.seconds = double(platform::monotonicNanos() - start) / 1e9;
      return result;
    }
    manifest.dimensions[dimension.slug] = map->manifest;
    maps.push_back(std::move(*map));
  }
  std::vector<std::pair<const WebDimension*, const DimensionMap*>> shown;
  for (size_t i = 0; i < maps.size(); ++i)
    if (!maps[i].levels.empty()) shown.push_back({&request.dimensions[i], &maps[i]});
  if (shown.empty())
    throw Error(ErrorKind::NotFound, request.world.empty() ? request.output : request.world,
                "nothing to draw: no region of the chosen dimensions has chunks side by side");
  // The page and its files first, then the description naming the new tiles, then the
  // record of what was done; only then do tiles that went away go.
  copyAssets();
  writeMapScript(shown);
  writeWebManifest((root / kManifestName).string(), manifest);
  sweep();
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    if (it->is_regular_file(error) && !it->is_symlink(error)) result.folderBytes += it->file_size(error);
  result.seconds = double(platform::monotonicNanos() - start) / 1e9;
  return result;
}

std::optional<DimensionMap> WebMapJob::renderDimension(const WebDimension& dimension, const WebManifest::Dimension* old) {
  OptionMap options = request.options;
  options["imageType"] = std::string("region");
  if (!request.world.empty()) {
    options["world"] = request.world;
    options["dimension"] = dimension.name;
  }
  DimensionType type;
  try {
    type = jobDimension(readJobSettings(options), dimension.regionFolder);
  } catch (...) {
    throw asError(std::current_exception());
  }
  DimensionMap map;
  map.manifest.options = optionsText(options, type, request.format);
  if (old && old->options != map.manifest.options) old = nullptr;
  if (!old) result.fullRender = true;

  const auto coords = listRegionFiles(dimension.regionFolder);
  if (!coords) throw Error(ErrorKind::Unreadable, dimension.regionFolder, "the region folder cannot be listed");
  const fs::path finest = root / levelFolder(dimension.slug, 0);
  std::set<TileCoord> toRender, changed;
  for (const auto& [x, z] : *coords) {
    const TileCoord at{x, z};
    RegionStamp stamp = stampRegionFile(joinPath(dimension.regionFolder, regionFileName(x, z)));
    const RegionStamp* before = nullptr;
    if (old) {
      auto it = old->regions.find(at);
      if (it != old->regions.end()) before = &it->second;
    }
    if (before && before->sameFile(stamp) && (!before->tile || fileExists(finest / tileName(at, request.format)))) {
      stamp.tile = before->tile;
      ++result.regionsReused;
    } else {
      toRender.insert(at);
      changed.insert(at);
    }
    map.manifest.regions[at] = stamp;
  }
  if (old)
    for (const auto& [at, stamp] : old->regions)
      if (!map.manifest.regions.count(at)) changed.insert(at);  // the region went away

  say(dimension.slug + ": " + std::to_string(toRender.size()) + " of " + std::to_string(coords->size()) +
      " regions to render");
  if (!toRender.empty()) {
    std::set<TileCoord> drawn;
    renderRegions(dimension, options, toRender, drawn);
    if (!running->load()) return std::nullopt;
    result.regionsRendered += int64_t(toRender.size());
    for (const auto& at : toRender) map.manifest.regions[at].tile = drawn.count(at) > 0;
  }

  TileSet tiles;
  for (const auto& [at, stamp] : map.manifest.regions)
    if (stamp.tile) tiles.insert(at);
  map.levels = pyramidLevels(tiles);
  TileSet dirty(changed.begin(), changed.end());
  for (size_t level = 1; level < map.levels.size(); ++level) {
    TileSet above;
    for (const auto& tile : map.levels[level]) {
      const bool missing = !fileExists(root / levelFolder(dimension.slug, level) / tileName(tile, request.format));
      if (!old || missing) above.insert(tile);
    }
    for (const auto& tile : dirty)
      if (map.levels[level].count(parentTile(tile))) above.insert(parentTile(tile));
    if (!above.empty() && !buildLevel(dimension, level, map.levels[level], map.levels[level - 1], above))
      return std::nullopt;
    dirty = std::move(above);
  }
  for (size_t level = 0; level < map.levels.size(); ++level)
    for (const auto& tile : map.levels[level])
      expected.insert((levelFolder(dimension.slug, level) / tileName(tile, request.format)).string());
  return map;
}

void WebMapJob::renderRegions(const WebDimension& dimension, const OptionMap& options, const std::set<TileCoord>& regions,
                              std::set<TileCoord>& drawn) {
  const fs::path folder = root / levelFolder(dimension.slug, 0);
  ensureFolder(root, levelFolder(dimension.slug, 0));
  if (!running->load()) return;
  std::mutex drawnMutex;
  std::atomic<bool> renderRunning{true};
  WorldRender render(&renderRunning, options);
  render.onlyRegions.emplace();
  for (const auto& at : regions) render.onlyRegions->insert({at.x, at.z});
  const TileFormat format = request.format;
  render.settings.regionOutput = [&](int32_t x, int32_t z, std::vector<Color>&& pixels) {
    // A region with nothing drawn gets no tile; its old one goes with the sweep.
    if (std::none_of(pixels.begin(), pixels.end(), [](const Color& c) { return c[3] != 0; })) return;
    writeTile((folder / tileName({x, z}, format)).string(), pixels, kTileSide, format);
    std::lock_guard lock(drawnMutex);
    drawn.insert({x, z});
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

bool WebMapJob::buildLevel(const WebDimension& dimension, size_t level, const TileSet& tiles, const TileSet& below,
                           const TileSet& dirty) {
  ensureFolder(root, levelFolder(dimension.slug, level));
  const fs::path folder = root / levelFolder(dimension.slug, level);
  const fs::path childFolder = root / levelFolder(dimension.slug, level - 1);
  FirstError error;
  std::mutex countMutex;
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
          std::lock_guard lock(countMutex);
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

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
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
