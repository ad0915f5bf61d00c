#include "core/web_draw.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include "core/world_render.h"

namespace {

// The narrowest band of regions one render draws (wider with more workers, so each has a
// region to draw in every row).
constexpr int32_t kMinBandRegions = 4;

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

// A region's count by the table's indices as a count by biome name.
BiomeColumns namedColumns(const BiomeTable& table, const RegionBiomeColumns& counted) {
  BiomeColumns named;
  for (std::size_t i = 0; i < counted.columns.size(); ++i)
    if (counted.columns[i] > 0) named[table.biome(BiomeIndex(i)).name] += counted.columns[i];
  if (counted.unknown > 0) named[""] += counted.unknown;
  return named;
}

}  // namespace

bool countsBiomes(const OptionMap& options) { return optionString(options, "mode", "") == "biome"; }

void drawRegions(const DimensionTiles& tiles, const std::string& regionFolder, const OptionMap& options,
                 const std::set<TileCoord>& regions, int threads, std::atomic<bool>* running, WrittenTiles& written,
                 DrawnRegions& drawn, const RegionDrawn& onDrawn, bool markers) {
  const std::filesystem::path folder = tiles.root / tiles.levelFolder(0);
  ensureFolder(tiles.root, tiles.levelFolder(0));
  // A render holds a few rows of regions at a time, so a wide world would hold many: the
  // regions go in bands a few regions wide, one render each, and memory follows the band,
  // never the world. A band reads the chunks along its neighbours' edges for relief (a
  // thirty-second of a region per side), which is all the bands cost.
  const int32_t width = std::max(kMinBandRegions, threads);
  std::map<int32_t, std::set<TileCoord>> bands;
  for (const auto& at : regions) bands[int32_t(std::floor(double(at.x) / width))].insert(at);
  std::mutex drawnMutex;
  const bool biomes = countsBiomes(options);
  static const BiomeColumns kNoColumns;
  for (const auto& [band, members] : bands) {
    if (!running->load()) return;
    std::atomic<bool> renderRunning{true};
    WorldRender render(&renderRunning, options);
    render.onlyRegions.emplace();
    for (const auto& at : members) render.onlyRegions->insert({at.x, at.z});
    std::set<TileCoord> told;  // the members told to onDrawn
    if (markers)
      render.onRegionMarkers([&](const RegionBlockMarkers& found) {
        if (!found.whole) return;
        std::lock_guard lock(drawnMutex);
        drawn.markers[{found.x, found.z}] = found.markers;
      });
    if (biomes)
      render.onRegionBiomes([&](const RegionBiomeColumns& counted) {
        BiomeColumns named = namedColumns(render.biomes, counted);
        std::lock_guard lock(drawnMutex);
        drawn.biomes[{counted.x, counted.z}] = std::move(named);
      });
    render.settings.regionOutput = [&](int32_t x, int32_t z, std::vector<Color>&& pixels) {
      // A region with nothing drawn gets no tile; its old one goes with the sweep.
      const bool tile = std::any_of(pixels.begin(), pixels.end(), [](const Color& c) { return c[3] != 0; });
      if (tile) {
        writeTile(tiles.path(0, {x, z}).string(), pixels, kTileSide, tiles.format);
        written.add(tiles.relative(0, {x, z}));
      }
      const BiomeColumns* columns = nullptr;
      {
        std::lock_guard lock(drawnMutex);
        if (tile) drawn.withTile.insert({x, z});
        told.insert({x, z});
        // Counted before the region was handed on (a region gives no tile without drawing).
        if (biomes) {
          BiomeColumns& counted = drawn.biomes[{x, z}];
          if (!tile) counted.clear();
          columns = &counted;
        }
      }
      if (onDrawn) onDrawn({x, z}, tile, columns);
    };
    {
      CancelWatch watch(running, &renderRunning);
      render.run(regionFolder, folder.string());
    }
    drawn.chunksRendered += render.stats.chunksRendered;
    drawn.chunksFailed += render.stats.chunksFailed;
    drawn.chunksUnfinished += render.stats.chunksUnfinished;
    for (int i = 0; i < kChunkFailureKinds; ++i) drawn.failuresByReason[std::size_t(i)] += render.stats.failuresByReason[std::size_t(i)];
    for (auto& chunk : render.failedChunks())
      if (drawn.failedChunks.size() < WorldRender::kMaxListedFailures) drawn.failedChunks.push_back(std::move(chunk));
    if (!drawn.firstChunkFailure) drawn.firstChunkFailure = render.chunkFailure();
    for (const auto& [x, z] : render.unreadableRegions()) drawn.unreadable.insert({x, z});
    if (!drawn.firstRegionFailure) drawn.firstRegionFailure = render.regionFailure();
    if (!render.outputComplete) {
      running->store(false);
      return;
    }
    if (auto error = render.outputError()) throw *error;
    // The members the render had nothing to deliver for (no two chunks side by side) are
    // drawn too: they give no tile.
    // A region that could not be read is not drawn: the journal leaves it to the next run.
    if (onDrawn)
      for (const auto& at : members)
        if (!told.count(at) && !drawn.unreadable.count(at)) {
          if (biomes) drawn.biomes[at].clear();
          onDrawn(at, false, biomes ? &kNoColumns : nullptr);
        }
  }
}
