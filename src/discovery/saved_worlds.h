// The worlds of a saves folder as a player knows them: by the name the game shows, with
// the version that last played them and when, the most recently played first. Reads only
// each world's level.dat (and looks for icon.png), so a long list costs little.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SavedWorld {
  std::string folderName;   // the world's folder in the saves folder
  std::string path;         // that folder's full path
  std::string displayName;  // the level name as plain text, else the folder name
  std::string version;      // gameVersionLabel of its level.dat; "unknown" when unreadable
  std::optional<int64_t> lastPlayed;  // ms since 1970, when level.dat records it
  std::string iconPath;     // icon.png when it is a regular file (it may still be broken)
  bool levelRead = false;   // false: level.dat is there but could not be read
};

struct SavedWorldList {
  std::vector<SavedWorld> worlds;  // most recently played first; unknown times last
  // Folders left out, each as "<name>: <why>": no level.dat (not a world to the game), or
  // beyond the limit.
  std::vector<std::string> leftOut;
};

// At most this many worlds are read: the ones whose level.dat changed last.
inline constexpr std::size_t kMaxListedWorlds = 256;

// Lists the worlds in `savesFolder`. Never throws: a folder that cannot be listed gives
// an empty list; a level.dat that cannot be read keeps its world in the list (by folder
// name, version "unknown", after the others) so its region files can still be drawn.
SavedWorldList listSavedWorlds(const std::string& savesFolder, std::size_t maxWorlds = kMaxListedWorlds);

// The game version to show for a level.dat: Version.Name (1.9 on), else "before 1.9" for
// an Anvil world (storage version 19133), "before 1.2" for McRegion (19132), else "unknown".
std::string gameVersionLabel(bool hasVersionName, const std::string& versionName,
                             std::optional<int32_t> storageVersion);
