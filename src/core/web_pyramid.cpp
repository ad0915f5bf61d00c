/*
 * Builds the coarser levels of a dimension's tiles, each from the tile files of the level below.
 * buildPyramid climbs the levels with a set of dirty tiles, and buildLevel draws that set on a
 * thread pool. Each level must be finished before the next starts, because its tiles are read back
 * from disk.
 */
#include "core/web_pyramid.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "core/world_render.h"
#include "tasks/thread_pool.h"

namespace {

// Keeps the first error of tasks running on a pool.
class FirstError {
public:
  // Called from the pool's tasks; later errors are dropped.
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

// Writes the tiles `dirty` of `level` (those of `tiles`, the level's whole set) from the
// level below (`below`). Returns false when cancelled.
bool buildLevel(const DimensionTiles& out, size_t level, const TileSet& tiles, const TileSet& below,
                const TileSet& dirty, int threads, std::atomic<bool>* running, WrittenTiles& written) {
  ensureFolder(out.root, out.levelFolder(level));
  FirstError error;
  {
    // The caller passes a set that is not empty, so its size never asks for zero threads.
    ThreadPool pool(std::min<int>(threads, int(dirty.size())));
    for (const auto& tile : dirty) {
      if (!tiles.count(tile)) continue;
      pool.submit(0, [&, tile] {
        // After a cancel the queued tasks still run, but return at once.
        if (!running->load()) return;
        try {
          TileCoord children[4];
          childTiles(tile, children);
          // `pixels` owns the images and `present` points into it; a child the level below lacks
          // stays null.
          std::optional<std::vector<Pixel>> pixels[4];
          const std::vector<Pixel>* present[4] = {};
          for (int i = 0; i < 4; ++i) {
            if (!below.count(children[i])) continue;
            const std::string child = out.path(level - 1, children[i]).string();
            pixels[i] = readTile(child, kTileSide, out.format);
            // A listed child must exist: failing beats drawing a hole into the parent.
            if (!pixels[i]) throw Error(ErrorKind::NotFound, child, "the tile went missing while the map was made");
            present[i] = &*pixels[i];
          }
          writeTile(out.path(level, tile).string(), parentTilePixels(present), kTileSide, out.format);
          written.add(out.relative(level, tile));
        } catch (...) {
          error.record(std::current_exception());
        }
      });
    }
    pool.waitIdle();
  }
  // Thrown on the calling thread, once all tasks are done.
  error.rethrow();
  return running->load();
}

}  // namespace

bool buildPyramid(const DimensionTiles& tiles, const std::vector<TileSet>& levels, bool haveOld,
                  const std::set<TileCoord>& changed, int threads, std::atomic<bool>* running, WrittenTiles& written) {
  TileSet dirty(changed.begin(), changed.end());
  for (size_t level = 1; level < levels.size(); ++level) {
    TileSet above;
    for (const auto& tile : levels[level]) {
      const bool missing = !fileExists(tiles.path(level, tile));
      // Without an old map a file already there proves nothing, so every tile is drawn.
      if (!haveOld || missing) above.insert(tile);
    }
    for (const auto& tile : dirty)
      if (levels[level].count(parentTile(tile))) above.insert(parentTile(tile));
    if (!above.empty() && !buildLevel(tiles, level, levels[level], levels[level - 1], above, threads, running, written))
      return false;
    dirty = std::move(above);
  }
  return true;
}
