#include "discovery/discovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>

#include "base/paths.h"
#include "base/platform.h"
#include "discovery/saved_worlds.h"
#include "world/chunk_decode.h"
#include "world/chunk_format.h"
#include "world/region.h"
#include "world/region_folder.h"

std::string getEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string minecraftFolder() {
  const std::string appData = getEnv("APPDATA");
  if (!appData.empty()) return joinPath(appData, ".minecraft");
  const std::string platformFolder = platform::defaultGameFolder();
  // Without HOME either, the game folder is taken relative to the working folder.
  return platformFolder.empty() ? std::string(".minecraft") : platformFolder;
}

std::string savesFolder() { return joinPath(minecraftFolder(), "saves"); }

std::vector<std::string> listSaves() { return listSubdirectories(savesFolder()); }

std::string savePath(const std::string& worldName) { return joinPath(minecraftFolder(), "saves", worldName); }

std::vector<std::string> listSubdirectories(const std::string& folder) {
  std::vector<std::string> names;
  if (auto entries = platform::listDirectory(folder))
    for (const platform::DirectoryEntry& entry : *entries)
      if (entry.isDirectory) names.push_back(entry.name);
  return names;
}

namespace {

// Dimension folders since 26.1 (and data-pack dimensions since 1.16) sit at
// dimensions/<namespace>/<path>/region, where the path may hold '/'. Linked folders are
// followed only to folders inside the world, each real folder is walked once (so a link
// cycle, or eight links to their own folder, cost one visit each), and depth and the
// number of folders walked are bounded.
constexpr int kMaxDimensionPathDepth = 8;
constexpr std::size_t kMaxDimensionFolders = 4096;

struct DimensionWalk {
  std::string worldRoot;  // the world folder's real path, with a trailing '/'
  std::set<std::pair<dev_t, ino_t>> visited;
  std::vector<std::pair<std::string, std::string>> found;
};

// True when `folder` is a folder inside the world not walked before; marks it walked.
bool firstVisitInside(const std::string& folder, DimensionWalk& walk) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if (walk.visited.size() >= kMaxDimensionFolders || !walk.visited.insert({info.st_dev, info.st_ino}).second)
    return false;
  struct stat link {};
  if (::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char* real = ::realpath(folder.c_str(), nullptr);
    const bool inside = real && std::string(real).rfind(walk.worldRoot, 0) == 0;
    std::free(real);
    return inside;
  }
  return true;
}

void findNamespacedDimensions(const std::string& folder, const std::string& id, int depth, DimensionWalk& walk) {
  if (depth > kMaxDimensionPathDepth || !firstVisitInside(folder, walk)) return;
  auto entries = platform::listDirectory(folder);
  if (!entries) return;
  for (const platform::DirectoryEntry& entry : *entries)
    if (entry.isDirectory && entry.name == "region" && depth >= 2) walk.found.emplace_back(joinPath(folder, "region"), id);
  for (const platform::DirectoryEntry& entry : *entries) {
    if (!entry.isDirectory || entry.name == "region") continue;
    const std::string childId = depth == 0 ? entry.name + ":" : id + (depth > 1 ? "/" : "") + entry.name;
    findNamespacedDimensions(joinPath(folder, entry.name), childId, depth + 1, walk);
  }
}

}  // namespace

std::string regionFolder(const std::string& world, const std::string& dimension) {
  if (dimension == "DIM0") return joinPath(world, "region");
  const size_t colon = dimension.find(':');
  if (colon != std::string::npos)
    return joinPath(world, "dimensions", dimension.substr(0, colon), dimension.substr(colon + 1), "region");
  return joinPath(world, dimension, "region");
}

const Minecraft::WorldInfo::Dimension* findDimension(const Minecraft::WorldInfo& info, const std::string& name) {
  for (const auto& dimension : info.dimensions)
    if (dimension.name == name) return &dimension;
  struct Alias { const char* shortName; const char* id; const char* folder; };
  static const Alias kAliases[] = {{"overworld", "minecraft:overworld", "DIM0"},
                                   {"nether", "minecraft:the_nether", "DIM-1"},
                                   {"end", "minecraft:the_end", "DIM1"}};
  for (const Alias& alias : kAliases) {
    if (name != alias.shortName) continue;
    for (const auto& dimension : info.dimensions)
      if (dimension.name == alias.id || dimension.name == alias.folder) return &dimension;
  }
  return nullptr;
}

std::vector<std::pair<std::string, std::string>> listDimensions(const std::string& world) {
  std::vector<std::pair<std::string, std::string>> dimensions;
  if (auto entries = platform::listDirectory(world)) {
    for (const platform::DirectoryEntry& entry : *entries) {
      if (!entry.isDirectory) continue;
      if (entry.name == "region")
        dimensions.emplace_back(joinPath(world, "region"), "DIM0");
      else if (entry.name.rfind("DIM", 0) == 0)
        dimensions.emplace_back(joinPath(world, entry.name, "region"), entry.name);
    }
  }
  DimensionWalk walk;
  if (char* real = ::realpath(world.c_str(), nullptr)) {
    walk.worldRoot = std::string(real) + "/";
    std::free(real);
    findNamespacedDimensions(joinPath(world, "dimensions"), "", 0, walk);
  }
  auto& namespaced = walk.found;
  std::sort(namespaced.begin(), namespaced.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  dimensions.insert(dimensions.end(), namespaced.begin(), namespaced.end());
  return dimensions;
}

std::pair<std::string, int64_t> countRegionFolder(const std::string& folder) {
  return {folder, countPresentChunks(folder)};
}

bool readLevelInto(const std::string& world, Minecraft::WorldInfo& info) {
  LevelData level;
  if (!readLevelData(world, level)) return false;
  info.name = level.levelName;
  info.seed = level.randomSeed;
  info.time = level.time;
  info.dayTime = level.dayTime;
  info.version = level.versionName;
  info.versionLabel = gameVersionLabel(level.hasVersionName, level.versionName, level.storageVersion);
  info.lastPlayed = level.lastPlayed;
  info.spawn = level.spawn;
  return true;
}

void addDimensions(const std::string& world, Minecraft::WorldInfo& info) {
  const WorldDimensionTypes types = readDimensionTypes(world);
  info.typeProblems = types.problems;
  for (const auto& [folder, name] : listDimensions(world)) {
    const int64_t chunks = countRegionFolder(folder).second;
    if (chunks != 0) info.dimensions.push_back({name, folder, chunks, dimensionTypeFor(types, name, folder)});
  }
}

std::shared_ptr<Minecraft::WorldInfo> getWorldInfo(const std::string& world) {
  auto info = std::make_shared<Minecraft::WorldInfo>();
  readLevelInto(world, *info);
  addDimensions(world, *info);
  return info;
}

DimensionType dimensionTypeFor(const WorldDimensionTypes& types, const std::string& name,
                               const std::string& regionFolder) {
  const std::string id = dimensionIdOf(name);
  DimensionType type = types.typeOf(id);
  if (!type.followsDataVersion || types.dataVersion > 0 || types.types.count(id)) return type;
  if (const auto version = firstChunkDataVersion(regionFolder)) {
    const DimensionType::Range range = type.rangeFor(*version);
    type.minY = range.minY;
    type.height = type.logicalHeight = range.height;
    type.source = std::string(builtInDimensionType(id, 0) ? "game default" : "the overworld's game default") +
                  " for data version " + std::to_string(*version) + " (of the first chunk)";
  }
  return type;
}

std::optional<int32_t> firstChunkDataVersion(const std::string& regionFolder) {
  // A few damaged chunks in front must not hide the folder's version; a folder of nothing
  // but damaged chunks must not be read whole.
  constexpr int kMaxTries = 16;
  // Only the data version is wanted: a chunk that inflates past this is passed over (real
  // chunks stay far below it), so that a folder of compression bombs costs no more than this
  // per try, whatever limit the render itself has.
  constexpr std::size_t kMaxProbeBytes = std::size_t(16) << 20;
  int tries = 0;
  const auto regions = listRegionFiles(regionFolder);
  if (!regions) return std::nullopt;
  for (const auto& [x, z] : *regions) {
    AnvilRegion region(x, z);
    if (!region.open(regionFolder)) continue;
    for (const AnvilRegion::Entry& entry : region.presentEntries()) {
      if (++tries > kMaxTries) return std::nullopt;
      const auto data = region.readChunk(entry);
      NBT::Stream stream;
      if (!data || !decompressChunk(*data, stream, kMaxProbeBytes)) continue;
      Chunk chunk;
      ChunkVersion version(chunk);
      if (stream.parse(version)) return chunk.dataVersion;
    }
  }
  return std::nullopt;
}
