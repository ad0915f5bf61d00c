/*
 * Decides whether a folder may take a web map, and builds the paths of the tiles in it.
 * prepareOutput is the gate before anything is written: it refuses an output inside the world,
 * creates a missing folder, and accepts a non-empty one when it finds the manifest or map.js, or
 * else when a scan of the whole tree meets no foreign file. The scans look at entries without
 * following links, so a link counts as foreign, and so does a folder that cannot be listed to its
 * end. ensureFolder keeps the same rule against links for each part it walks through below the
 * root.
 */
#include "core/web_folder.h"

#include <algorithm>

#include "base/error.h"
#include "base/paths.h"
#include "core/web_journal.h"
#include "core/web_lock.h"
#include "core/web_markers.h"
#include "core/web_shards.h"

namespace fs = std::filesystem;

namespace {

// Compares whole path parts, not characters: /maps/world2 is not inside /maps/world, though the
// text begins alike. A folder counts as inside itself.
bool isInside(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Whether `name` is a tile's: "<x>_<z>.png" or ".webp", x and z whole numbers.
bool isTileName(const std::string& name) {
  std::size_t at = 0;
  // Takes an optional minus and up to 11 digits, moving `at` past them. Only the length is
  // bounded, not the value; a twelfth digit stays behind and fails the check for what must follow.
  auto number = [&] {
    if (at < name.size() && name[at] == '-') ++at;
    const std::size_t first = at;
    while (at < name.size() && at - first < 11 && name[at] >= '0' && name[at] <= '9') ++at;
    return at > first;
  };
  // The size test must come before name[at++], which also steps over the underscore. For
  // "-3_12.png" the first number takes "-3", the second "12", and ".png" is left for the
  // comparison below.
  if (!number() || at >= name.size() || name[at++] != '_' || !number()) return false;
  const std::string rest = name.substr(at);
  return rest == ".png" || rest == ".webp";
}

// Whether everything below tiles/ is Terralyn's: folders, tiles and temporary files.
bool onlyTiles(const fs::path& tiles) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(tiles, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::file_type type = it->symlink_status(error).type();
    if (type == fs::file_type::directory) continue;
    const std::string name = it->path().filename().string();
    // A link is neither a directory nor a regular file here, so it fails even when it is named
    // like a tile.
    if (type != fs::file_type::regular || !(isTileName(name) || isTemporaryName(name))) return false;
  }
  return !error;
}

// Whether markers/ holds only the markers scripts a run writes (<slug>.js) and temporary files.
bool onlyMarkerScripts(const fs::path& folder) {
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (it->symlink_status(error).type() != fs::file_type::regular) return false;
    // The length test rejects a bare ".js" and keeps the subtraction from wrapping. "overworld.js"
    // passes; "Map.js" does not, for its capital.
    const bool script = name.size() > 3 && name.compare(name.size() - 3, 3, ".js") == 0 &&
                        std::all_of(name.begin(), name.end() - 3, [](char c) {
                          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
                        });
    if (!script && !isTemporaryName(name)) return false;
  }
  return !error;
}

// Whether a folder without map.js holds only what Terralyn writes into a map folder: what
// a run killed or failed before publishing leaves (tiles, temporary files, the viewer's
// files, the markers, a journal, the lock) or what shards at work write (their tiles and records).
// Such a folder is Terralyn's to resume; one foreign file makes it someone else's.
bool onlyOwnFiles(const fs::path& out, const std::string& assets) {
  std::error_code error;
  for (auto it = fs::directory_iterator(out, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    const fs::file_type type = it->symlink_status(error).type();
    // The name alone is not enough: a link or a folder with one of these names falls through to
    // the stricter checks below.
    if (type == fs::file_type::regular &&
        (isShardRecordName(name) || isShardMarkerRecordName(name) || isWebJournalName(name) || isWebLockName(name) ||
         isTemporaryName(name) || name == kWebMarkerRecordName))
      continue;
    if (name == kWebMarkersFolder && type == fs::file_type::directory) {
      if (!onlyMarkerScripts(it->path())) return false;
      continue;
    }
    if (name == kWebTilesFolder && type == fs::file_type::directory) {
      if (!onlyTiles(it->path())) return false;
      continue;
    }
    // The viewer's files, as the installed ones are named.
    if (assets.empty() || (type != fs::file_type::regular && type != fs::file_type::directory)) return false;
    // Anything else must have a counterpart of the same name and type among the installed viewer
    // files. Contents are not compared, so a viewer file that differs from the installed one still
    // counts as ours.
    const fs::path installed = fs::path(assets) / name;
    if (fs::symlink_status(installed, error).type() != type) return false;
    if (type == fs::file_type::directory) {
      for (auto file = fs::recursive_directory_iterator(it->path(), error);
           !error && file != fs::recursive_directory_iterator(); file.increment(error)) {
        const fs::file_type fileType = file->symlink_status(error).type();
        // The path is taken from the map folder, not from this subfolder, so that it can be
        // appended to `assets` as it is.
        const fs::path relative = file->path().lexically_relative(out);
        if (fileType == fs::file_type::regular && isTemporaryName(relative.filename().string())) continue;
        if (fileType != fs::file_type::regular && fileType != fs::file_type::directory) return false;
        if (fs::symlink_status(fs::path(assets) / relative, error).type() != fileType) return false;
      }
    }
  }
  return !error;
}

}  // namespace

// Both ends are tested, so the lock file ".terralyn-web.lock" is not taken for a temporary one.
bool isTemporaryName(const std::string& name) {
  return name.rfind(".terralyn-", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
}

std::string DimensionTiles::name(TileCoord tile) const {
  return std::to_string(tile.x) + "_" + std::to_string(tile.z) + "." + tileFormatName(format);
}

fs::path DimensionTiles::levelFolder(size_t level) const { return fs::path(kWebTilesFolder) / slug / std::to_string(level); }

// For slug "overworld", level 0 and tile (-1, 2) this gives tiles/overworld/0/-1_2 with the
// format's extension.
std::string DimensionTiles::relative(size_t level, TileCoord tile) const { return (levelFolder(level) / name(tile)).string(); }

bool fileExists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::regular;
}

void ensureFolder(const fs::path& root, const fs::path& relative) {
  fs::path at = root;
  for (const auto& part : relative) {
    at /= part;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(at, error);
    // Comes before the error test, because looking at a missing part may set the error code as
    // well.
    if (status.type() == fs::file_type::not_found) {
      // When the folder appeared between the look and this call, create_directory returns false
      // with no error, and that is accepted.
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

void prepareOutput(const std::string& output, const std::string& world, const std::string& assets) {
  std::error_code error;
  const fs::path out(output);
  if (!world.empty()) {
    // Resolves links and dots in the part of each path that exists, so an output folder not made
    // yet can be compared too, and a link leading into the world is seen for what it is.
    const fs::path worldPath = fs::weakly_canonical(world, error);
    const fs::path outPath = fs::weakly_canonical(out, error);
    if (!error && isInside(outPath, worldPath))
      throw Error(ErrorKind::WriteFailed, output, "is inside the world folder; worlds are only read, choose another folder");
  }
  // Follows links, unlike the scans: an output that is itself a link to a folder is accepted.
  const fs::file_status status = fs::status(out, error);
  // A name too long, a folder on the way that may not be entered: say so, not "not a folder".
  if (status.type() == fs::file_type::none)
    throw Error(ErrorKind::WriteFailed, output, "cannot be looked at: " + error.message());
  if (status.type() == fs::file_type::not_found) {
    std::string reason;
    if (!makeDirectories(output, &reason)) throw Error(ErrorKind::WriteFailed, output, "cannot create the folder: " + reason);
  } else if (status.type() != fs::file_type::directory) {
    throw Error(ErrorKind::WriteFailed, output, "is not a folder");
  } else if (!fs::is_empty(out, error)) {
    // The order matters for cost: the scan of the tree runs only when neither marker file is
    // there.
    const bool ours = fileExists(out / kWebManifestName) || fileExists(out / kWebMapScript) || onlyOwnFiles(out, assets);
    if (!ours)
      throw Error(ErrorKind::WriteFailed, output,
                  "is not empty and holds no web map (no map.js, and files Terralyn did not write); choose a new or "
                  "empty folder");
  }
}
