/*
 * Builds the world list in two passes, so that at most maxWorlds level.dat files are read. The
 * first pass checks subfolders by file status alone and keeps the worlds whose level.dat changed
 * last; the second reads those and fills in what is shown. The list is then sorted again, because
 * the file time only chose the worlds, while the recorded play time orders them.
 */
#include "discovery/saved_worlds.h"

#include <sys/stat.h>

#include <algorithm>
#include <tuple>

#include "base/paths.h"
#include "base/platform.h"
#include "world/level.h"
#include "world/text.h"

namespace {
// Listing a folder of millions of entries is bounded too: the rest are not looked at.
constexpr std::size_t kMaxSavesEntries = 100000;

struct Candidate {
  std::string name;
  int64_t levelChanged = 0;  // level.dat's modification time, seconds
};
}  // namespace

std::string gameVersionLabel(bool hasVersionName, const std::string& versionName,
                             std::optional<int32_t> storageVersion) {
  // A version name that is present but empty falls through to the storage version.
  if (hasVersionName && !versionName.empty()) return plainWorldText(versionName);
  // A missing storage version equals no number, so it reaches the last return.
  if (storageVersion == 19133) return "before 1.9";
  if (storageVersion == 19132) return "before 1.2";
  return "unknown";
}

SavedWorldList listSavedWorlds(const std::string& savesFolder, std::size_t maxWorlds) {
  SavedWorldList list;
  const auto entries = platform::listDirectory(savesFolder);
  if (!entries) return list;
  std::vector<Candidate> candidates;
  std::size_t looked = 0;
  for (const platform::DirectoryEntry& entry : *entries) {
    if (!entry.isDirectory) continue;
    if (++looked > kMaxSavesEntries) break;
    struct stat level {};
    if (::stat(joinPath(savesFolder, entry.name, "level.dat").c_str(), &level) != 0 || !S_ISREG(level.st_mode)) {
      list.leftOut.push_back(entry.name + ": no level.dat");
      continue;
    }
    candidates.push_back({entry.name, int64_t(level.st_mtime)});
  }
  // The game writes level.dat whenever it saves: its time picks the recent worlds cheaply.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    // Swapping a and b for the time alone sorts it downwards while names go up: "b" at 200, "a" at
    // 200 and "c" at 300 give c, a, b.
    return std::tie(b.levelChanged, a.name) < std::tie(a.levelChanged, b.name);
  });
  // Must run before the resize, which drops these names. With 258 candidates and a limit of 256,
  // indexes 256 and 257 are reported.
  for (std::size_t i = maxWorlds; i < candidates.size(); ++i)
    list.leftOut.push_back(candidates[i].name + ": more than " + std::to_string(maxWorlds) + " worlds");
  if (candidates.size() > maxWorlds) candidates.resize(maxWorlds);

  for (const Candidate& candidate : candidates) {
    SavedWorld world;
    world.folderName = candidate.name;
    world.path = joinPath(savesFolder, candidate.name);
    LevelData level;
    world.levelRead = readLevelData(world.path, level);
    const std::string name = world.levelRead ? plainWorldText(level.levelName) : std::string();
    world.displayName = name.empty() ? plainWorldText(candidate.name) : name;
    world.version = world.levelRead ? gameVersionLabel(level.hasVersionName, level.versionName, level.storageVersion)
                                    : "unknown";
    if (world.levelRead) world.lastPlayed = level.lastPlayed;
    struct stat icon {};
    const std::string iconPath = joinPath(world.path, "icon.png");
    if (::stat(iconPath.c_str(), &icon) == 0 && S_ISREG(icon.st_mode)) world.iconPath = iconPath;
    list.worlds.push_back(std::move(world));
  }
  // Most recently played first; worlds without a time after them, by name.
  std::stable_sort(list.worlds.begin(), list.worlds.end(), [](const SavedWorld& a, const SavedWorld& b) {
    // Past this line both times are set or both missing; two missing ones compare equal below, so
    // neither is dereferenced.
    if (a.lastPlayed.has_value() != b.lastPlayed.has_value()) return a.lastPlayed.has_value();
    if (a.lastPlayed != b.lastPlayed) return *a.lastPlayed > *b.lastPlayed;
    return std::tie(a.displayName, a.folderName) < std::tie(b.displayName, b.folderName);
  });
  return list;
}
