// The web map's folder: the names of what Terralyn keeps in it, where each tile lives, and
// the checks made before anything is written there. Shared by the web map's steps
// (core/web_map.h is the job; this header is internal to it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "core/tile_pyramid.h"
#include "image/tile_file.h"

inline constexpr const char* kWebManifestName = "terralyn-web.json";
inline constexpr const char* kWebMapScript = "map.js";
inline constexpr const char* kWebTilesFolder = "tiles";

// A temporary file of an atomic write (".terralyn-….part"), anywhere in the folder.
bool isTemporaryName(const std::string& name);

// Where one dimension's tiles go: tiles/<slug>/<level>/<x>_<z>.<format>.
struct DimensionTiles {
  std::filesystem::path root;  // the map's folder
  std::string slug;
  TileFormat format = TileFormat::Png;

  // "x_z.png"
  std::string name(TileCoord tile) const;
  // tiles/<slug>/<level>, relative to root.
  std::filesystem::path levelFolder(size_t level) const;
  // tiles/<slug>/<level>/<name>, relative to root (as the tile sets of a run hold them).
  std::string relative(size_t level, TileCoord tile) const;
  std::filesystem::path path(size_t level, TileCoord tile) const { return root / relative(level, tile); }
};

// Whether `path` is a regular file (a link is not).
bool fileExists(const std::filesystem::path& path);

// Makes root/relative a real folder, part by part: each part is either missing (and is
// created) or a folder, never a link or a file, so nothing written below it can land
// outside root. Throws Error (WriteFailed) naming the part in the way.
void ensureFolder(const std::filesystem::path& root, const std::filesystem::path& relative);

// Refuses an output that would harm something: a file, the world itself or a folder inside
// it, a folder holding files Terralyn did not write (Error, WriteFailed). A folder with a
// manifest or map.js, or with nothing but what Terralyn writes into a map folder (tiles,
// temporary files, shard records, journals, lock files, the viewer's files as `assets`
// holds them), is a map to resume. Creates the folder when it is missing.
void prepareOutput(const std::string& output, const std::string& world, const std::string& assets);

// The tiles a run wrote, as paths relative to the map's folder; workers add to it at once.
class WrittenTiles {
public:
  void add(const std::string& relative) {
    std::lock_guard lock(mutex);
    paths.insert(relative);
    ++count;
  }
  std::set<std::string> all() const {
    std::lock_guard lock(mutex);
    return paths;
  }
  int64_t written() const {
    std::lock_guard lock(mutex);
    return count;
  }

private:
  mutable std::mutex mutex;
  std::set<std::string> paths;
  int64_t count = 0;
};
