#include "discovery/world_folder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/paths.h"
#include "discovery/discovery.h"
#include "discovery/saved_worlds.h"
#include "world/dimension_type.h"
#include "world/region_folder.h"
#include "world/text.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNamePartBytes = 80;
constexpr const char* kUnknownDimension = "DIMUNKNOWN";  // what the desktop has always called it

bool isDirectory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool isFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The folder as a normalised absolute path, so that "." and "world/" have a name too.
fs::path normalised(const std::string& folder) {
  std::error_code error;
  fs::path path = fs::absolute(fs::path(folder), error).lexically_normal();
  if (path.filename().empty()) path = path.parent_path();
  return path;
}

// A world's level values; a level.dat that is there but unreadable is a problem to report.
void readLevel(const fs::path& world, WorldFolder& result) {
  const fs::path level = world / "level.dat";
  if (!isFile(level)) return;
  result.levelRead = readLevelInto(world.string(), result.info);
  if (!result.levelRead)
    result.levelProblem = Error(ErrorKind::BadData, level.string(), "could not be read; name, seed and time are unknown");
}

std::string displayNameOf(const Minecraft::WorldInfo& info, const fs::path& world) {
  const std::string name = plainWorldText(info.name);
  return name.empty() ? world.filename().string() : name;
}

// The world and the dimension id of a dimension folder: world/DIM<...>, or
// world/dimensions/<namespace>/<path>.
std::optional<std::pair<fs::path, std::string>> dimensionFolderOf(const fs::path& folder) {
  const std::string name = folder.filename().string();
  if (name.rfind("DIM", 0) == 0) return std::pair{folder.parent_path(), name};
  const fs::path space = folder.parent_path();
  if (space.parent_path().filename() == "dimensions")
    return std::pair{space.parent_path().parent_path(), space.filename().string() + ":" + name};
  return std::nullopt;
}

bool isSafe(char32_t cp) {
  switch (cp) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
    case '\'': case '`': case '$': case '&': case ';': case '%':
      return false;
  }
  // Invisible characters that could make a name look like another: zero-width and
  // direction marks, byte order mark.
  if ((cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) ||
      cp == 0xFEFF || cp == kReplacementCharacter)
    return false;
  return true;
}

// The folders inside `folder` that the game would list as worlds (those with a level.dat),
// by name; at most kMaxListedWorlds of the folder's entries are looked at.
std::vector<std::string> worldsIn(const fs::path& folder) {
  std::vector<std::string> worlds;
  if (!isDirectory(folder)) return worlds;
  std::size_t looked = 0;
  for (const std::string& name : listSubdirectories(folder.string())) {
    if (++looked > kMaxListedWorlds) break;
    if (isFile(folder / name / "level.dat")) worlds.push_back(name);
  }
  std::sort(worlds.begin(), worlds.end());
  return worlds;
}

}  // namespace

std::string dimensionFileName(const std::string& dimension, const std::vector<std::string>& worldDimensions) {
  auto spoken = [](const std::string& id) -> std::string {
    if (id == "DIM0" || id == "minecraft:overworld") return "overworld";
    if (id == "DIM-1" || id == "minecraft:the_nether") return "nether";
    if (id == "DIM1" || id == "minecraft:the_end") return "end";
    if (id == kUnknownDimension) return "";
    return fileNamePart(id);
  };
  const std::string name = spoken(dimension);
  for (const std::string& other : worldDimensions)
    if (other != dimension && !name.empty() && spoken(other) == name) return fileNamePart(dimension);
  return name;
}

const Minecraft::WorldInfo::Dimension& WorldFolder::dimension(const std::string& name) const {
  if (kind != Kind::World && info.dimensions.size() == 1) return info.dimensions.front();
  if (const auto* found = findDimension(info, name)) return *found;
  std::string known;
  for (const auto& d : info.dimensions) known += (known.empty() ? "" : ", ") + d.name;
  throw Error(ErrorKind::NotFound, path,
              "the world has no dimension \"" + name + "\" with chunks (it has: " + (known.empty() ? "none" : known) + ")");
}

WorldFolder readWorldFolder(const std::string& given) {
  WorldFolder result;
  result.path = given;
  // A world's level.dat stands for its folder; any other file is named as what it is.
  std::string folder = given;
  if (!given.empty() && isFile(fs::path(given))) {
    const fs::path file(given);
    if (file.filename() != "level.dat") {
      int32_t x = 0, z = 0;
      result.problem = Error(ErrorKind::NotFound, given,
                             parseRegionFileName(file.filename().string(), x, z)
                                 ? "is a region file, not a folder: give the folder that holds it"
                                 : "is a file, not a folder: give a world folder (the one holding level.dat) or a "
                                   "folder of region files");
      return result;
    }
    folder = file.parent_path().empty() ? std::string(".") : file.parent_path().string();
    result.path = folder;
  }
  const fs::path path = normalised(folder);
  if (folder.empty() || !isDirectory(path)) {
    result.problem = Error(ErrorKind::NotFound, folder, "no such folder");
    return result;
  }

  if (isFile(path / "level.dat")) {
    readLevel(path, result);
    result.displayName = displayNameOf(result.info, path);
    addDimensions(folder, result.info);
    // Region files right beside level.dat and no dimension folders: a region folder that
    // carries its world's name.
    if (result.info.dimensions.empty()) {
      if (const int64_t chunks = countRegionFolder(folder).second; chunks > 0) {
        result.kind = WorldFolder::Kind::RegionFolder;
        result.info.dimensions.push_back({kUnknownDimension, folder, chunks, dimensionTypeFor({}, kUnknownDimension, folder)});
        return result;
      }
    }
    result.kind = WorldFolder::Kind::World;
    result.worldPath = folder;
    return result;
  }

  if (auto owner = dimensionFolderOf(path)) {
    const std::string regions = joinPath(folder, "region");
    if (const int64_t chunks = countRegionFolder(regions).second; chunks > 0) {
      result.kind = WorldFolder::Kind::DimensionFolder;
      result.worldPath = owner->first.string();
      readLevel(owner->first, result);
      const WorldDimensionTypes types = readDimensionTypes(result.worldPath);
      result.info.typeProblems = types.problems;
      result.info.dimensions.push_back({owner->second, regions, chunks, dimensionTypeFor(types, owner->second, regions)});
      result.displayName = displayNameOf(result.info, owner->first);
      return result;
    }
  }

  // A world without its level.dat still has its dimensions.
  addDimensions(folder, result.info);
  if (!result.info.dimensions.empty()) {
    result.kind = WorldFolder::Kind::World;
    result.worldPath = folder;
    result.displayName = displayNameOf(result.info, path);
    return result;
  }

  if (const int64_t chunks = countRegionFolder(folder).second; chunks > 0) {
    result.kind = WorldFolder::Kind::RegionFolder;
    // No world to say what type of dimension this is: the game's default for the data
    // version of its chunks.
    result.info.dimensions.push_back({kUnknownDimension, folder, chunks, dimensionTypeFor({}, kUnknownDimension, folder)});
    result.displayName = path.filename().string();
    return result;
  }

  // A saves folder, or a game folder with one: the user meant one of its worlds.
  for (const fs::path& candidate : {path / "saves", path}) {
    const std::vector<std::string> worlds = worldsIn(candidate);
    if (worlds.empty()) continue;
    result.worldsFolder = candidate == path ? folder : candidate.string();
    std::string names;
    for (std::size_t i = 0; i < worlds.size() && i < 3; ++i) names += (i ? ", " : "") + worlds[i];
    if (worlds.size() > 3) names += ", ...";
    result.problem = Error(ErrorKind::NotFound, folder,
                           candidate == path ? "a folder of worlds (" + names + "), not a world: pick one of them"
                                             : "a game folder: its worlds (" + names + ") are in " +
                                                   result.worldsFolder + ": pick one of them");
    return result;
  }

  result.problem =
      Error(ErrorKind::NotFound, folder, "No region files with chunks and no level.dat: not a world or region folder");
  return result;
}

std::string fileNamePart(const std::string& text) {
  std::string out;
  bool gap = false;  // a replaced character is pending, to be written once with its spaces
  for (char32_t cp : decodeWorldText(plainWorldText(text))) {
    if (!isSafe(cp) || cp == '_') {
      gap = true;
      while (!out.empty() && out.back() == ' ') out.pop_back();
      continue;
    }
    if (gap && cp == ' ') continue;
    if (gap) out += '_';
    gap = false;
    std::string piece;
    appendUtf8(piece, cp);
    if (out.size() + piece.size() > kMaxNamePartBytes) break;
    // Never "..": a dot after a dot is dropped.
    if (cp == '.' && !out.empty() && out.back() == '.') continue;
    out += piece;
  }
  auto trimmable = [](char c) { return c == '.' || c == ' ' || c == '_'; };
  while (!out.empty() && trimmable(out.front())) out.erase(0, 1);
  while (!out.empty() && trimmable(out.back())) out.pop_back();
  return out.empty() ? "world" : out;
}

std::string imageFileName(const std::string& displayName, const std::string& dimension,
                          const std::vector<std::string>& worldDimensions) {
  const std::string part = dimensionFileName(dimension, worldDimensions);
  return fileNamePart(displayName) + (part.empty() ? "" : "-" + part) + ".png";
}
