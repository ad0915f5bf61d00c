// Heap allocations of whole renders: whether a render allocates per chunk or only per region
// and per job. Two worlds are written for each case from the chunk records of real region
// files (../shared/worlds, read in place): the same regions, once with the first quarter of
// each source's chunks and once with all of them. Both are rendered through WorldRender at
// the default look (biome colours, blending, relief, water depth) with 2 workers, counting
// every operator new during render(). The difference between the two renders, over the
// difference in chunks, is what one more chunk costs in allocations ("allocs/chunk"; zero
// in the steady state, where chunk buffers are reused per worker); "allocs/drawn" the same
// over the chunks drawn (proto-chunks are read and left out). "allocs/region" is what is
// left of the smaller world's count once its chunks' share is taken off, over its regions:
// the per-region and per-job share.
//
//   build/bench/bench_render_allocs
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/world_render.h"
#include "region_writer.h"
#include "world/region.h"
#include "world/region_folder.h"
#include "heap_counter.h"
#include "worlds.h"

namespace {

// The regions of each world: copies in turn of these files, side by side in one row.
const std::vector<std::string> kOldSources = {
    "substrate-1.12.2-survival/region/r.0.-1.mca", "climatic-islands-1.12-map/region/r.0.-2.mca",
    "prismarine-1.14.4/r.0.-1.mca", "mcaselector-1.15-mixed/r.0.0.mca"};
const std::vector<std::string> kModernSources = {
    "go-mc-1.18.1/region/r.0.0.mca", "bluenbt-1.20.1/r.0.0.mca", "minestom-1.21.11/region/r.1.1.mca",
    "v26-good-phantom/dimensions/minecraft/overworld/region/r.1.1.mca"};
constexpr int kRegions = 16;

struct Record {
  int localX, localZ;
  int compression;
  std::vector<char> payload;
};

std::vector<Record> readRecords(const std::string& relative) {
  const std::filesystem::path path = worldPath(relative);
  int32_t x = 0, z = 0;
  std::vector<Record> records;
  if (!parseRegionFileName(path.filename().string(), x, z)) return records;
  AnvilRegion region(x, z);
  if (region.open(path.parent_path().string()))
    for (auto it = region.begin(); it != region.end(); ++it)
      if (auto chunk = *it)
        records.push_back({int(it.entry().index % 32), int(it.entry().index / 32), chunk->compression & 127,
                           std::move(chunk->data)});
  region.close();
  return records;
}

// A world of kRegions regions in a row, region i holding the first `share` (0..1) of the
// chunk records of source i mod n, at their own slots. Returns the chunks written.
int writeWorld(const std::vector<std::vector<Record>>& sources, double share, const std::string& folder) {
  int chunks = 0;
  for (int i = 0; i < kRegions; ++i) {
    const auto& records = sources[std::size_t(i) % sources.size()];
    const std::size_t keep = std::size_t(double(records.size()) * share);
    RegionWriter region;
    for (std::size_t r = 0; r < keep; ++r)
      region.add(records[r].localX, records[r].localZ, records[r].payload, uint8_t(records[r].compression));
    region.write(folder + "/" + regionFileName(i, 0));
    chunks += int(keep);
  }
  return chunks;
}

// Renders `folder` once and returns the allocations made by render() itself.
int64_t countRender(const std::string& folder, const std::string& output, const std::string& imageType,
                    int32_t* rendered) {
  std::atomic<bool> running{false};
  WorldRender render(&running, OptionMap{{"threads", 2},
                                         {"imageType", imageType},
                                         {"colors", std::string(TERRALYN_DATA_DIR "/blockcolors.conf")}});
  const int64_t before = heapAllocations();
  render.render(folder, output);
  const int64_t allocations = heapAllocations() - before;
  *rendered = render.stats.chunksRendered.load();
  return allocations;
}

void renderAllocations(benchmark::State& state, const std::vector<std::string>* sources, const char* imageType) {
  std::vector<std::vector<Record>> records;
  for (const auto& source : *sources) {
    records.push_back(readRecords(source));
    if (records.back().empty()) {
      state.SkipWithError(("region file not found: " + worldPath(source)).c_str());
      return;
    }
  }
  ScratchFolder scratch;
  const std::string part = scratch.folder("part/region"), whole = scratch.folder("whole/region");
  const int partChunks = writeWorld(records, 0.25, part), wholeChunks = writeWorld(records, 1.0, whole);
  const bool oneFile = std::string(imageType) != "region";
  auto outputOf = [&](const char* name) {
    return oneFile ? scratch.path + "/" + name + ".png" : scratch.folder(std::string("out-") + name);
  };
  int64_t partAllocations = 0, wholeAllocations = 0;
  int32_t partRendered = 0, wholeRendered = 0;
  for (auto _ : state) {
    partAllocations = countRender(part, outputOf("part"), imageType, &partRendered);
    wholeAllocations = countRender(whole, outputOf("whole"), imageType, &wholeRendered);
  }
  state.counters["chunks"] = wholeChunks;
  state.counters["drawn"] = wholeRendered;
  state.counters["allocs"] = double(wholeAllocations);
  const double perChunk = double(wholeAllocations - partAllocations) / double(wholeChunks - partChunks);
  state.counters["allocs/chunk"] = perChunk;
  state.counters["allocs/region"] = (double(partAllocations) - perChunk * partChunks) / kRegions;
  state.counters["allocs/drawn"] =
      wholeRendered > partRendered ? double(wholeAllocations - partAllocations) / double(wholeRendered - partRendered) : 0;
}

BENCHMARK_CAPTURE(renderAllocations, old_region, &kOldSources, "region")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(renderAllocations, old_image_direct, &kOldSources, "image_direct")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(renderAllocations, old_image, &kOldSources, "image")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(renderAllocations, modern_region, &kModernSources, "region")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(renderAllocations, modern_image_direct, &kModernSources, "image_direct")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(renderAllocations, modern_image, &kModernSources, "image")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
