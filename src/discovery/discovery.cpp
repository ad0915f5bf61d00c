#include "discovery/discovery.h"

#include <cstdlib>

#include "core/platform.h"
#include "core/region_list.h"
#include "discovery/paths.h"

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

std::vector<std::string> listSaves() { return listSubdirectories(joinPath(minecraftFolder(), "saves")); }

std::string savePath(const std::string& worldName) { return joinPath(minecraftFolder(), "saves", worldName); }

std::vector<std::string> listSubdirectories(const std::string& folder) {
  std::vector<std::string> names;
  if (auto entries = platform::listDirectory(folder))
    for (const platform::DirectoryEntry& entry : *entries)
      if (entry.isDirectory) names.push_back(entry.name);
  return names;
}

std::string regionFolder(const std::string& world, const std::string& dimension) {
  return dimension == "DIM0" ? joinPath(world, "region") : joinPath(world, dimension, "region");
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
  return dimensions;
}

std::pair<std::string, int64_t> countRegionFolder(const std::string& folder) {
  RegionList list(folder);
  int64_t total = 0;
  for (auto it = list.begin(); it != list.end(); ++it) total += (*it)->chunkCount;
  return {folder, total};
}

std::shared_ptr<Minecraft::WorldInfo> getWorldInfo(const std::string& world) {
  auto info = std::make_shared<Minecraft::WorldInfo>();
  LevelData level;
  if (readLevelData(world, level)) {
    info->name = level.levelName;
    info->seed = level.randomSeed;
    info->time = level.time;
    info->dayTime = level.dayTime;
    info->version = level.versionName;
  }
  for (const auto& [folder, name] : listDimensions(world)) {
    const int64_t chunks = countRegionFolder(folder).second;
    if (chunks != 0) info->dimensions.push_back({name, folder, chunks});
  }
  return info;
}
