#include "core/web_folder.h"

#include "base/error.h"
#include "base/paths.h"
#include "core/web_shards.h"

namespace fs = std::filesystem;

namespace {

bool isInside(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Whether a folder without map.js is one that shards are filling: nothing in it but tiles/,
// shard records and temporary files (several shards start at once, each finding the
// others' first files).
bool shardsAtWork(const fs::path& out) {
  std::error_code error;
  for (auto it = fs::directory_iterator(out, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (isShardRecordName(name) || isTemporaryName(name)) continue;
    if (name != kWebTilesFolder || it->symlink_status(error).type() != fs::file_type::directory) return false;
    // tiles/ holds the dimensions' folders and nothing else.
    for (auto tile = fs::directory_iterator(it->path(), error); !error && tile != fs::directory_iterator();
         tile.increment(error))
      if (tile->symlink_status(error).type() != fs::file_type::directory) return false;
  }
  return !error;
}

}  // namespace

bool isTemporaryName(const std::string& name) {
  return name.rfind(".terralyn-", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
}

std::string DimensionTiles::name(TileCoord tile) const {
  return std::to_string(tile.x) + "_" + std::to_string(tile.z) + "." + tileFormatName(format);
}

fs::path DimensionTiles::levelFolder(size_t level) const { return fs::path(kWebTilesFolder) / slug / std::to_string(level); }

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
    const bool ours = fs::exists(out / kWebManifestName, error) || fs::exists(out / kWebMapScript, error) ||
                      (shards && shardsAtWork(out));
    if (!ours)
      throw Error(ErrorKind::WriteFailed, output,
                  "is not empty and holds no web map (no map.js); choose a new or empty folder");
  }
  ensureFolder(out, kWebTilesFolder);
}
