// Chunk decoding throughput on one thread: inflate, parse and decode every chunk of a real
// region file, as a chunk task does. Reports chunks per second (items) and decompressed
// bytes per second.
//
//   build-region/bench/bench_decode --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "world/chunk_decode.h"
#include "world/region.h"
#include "world/region_folder.h"
#include "worlds.h"

namespace {

std::vector<std::shared_ptr<ChunkData>> loadChunks(const std::string& relative) {
  const std::filesystem::path path = worldPath(relative);
  int32_t x = 0, z = 0;
  std::vector<std::shared_ptr<ChunkData>> chunks;
  if (!parseRegionFileName(path.filename().string(), x, z)) return chunks;
  AnvilRegion region(x, z);
  if (region.open(path.parent_path().string()))
    for (auto it = region.begin(); it != region.end(); ++it)
      if (auto chunk = *it) chunks.push_back(chunk);
  region.close();
  return chunks;
}

void decodeRegion(benchmark::State& state, const char* relative) {
  const auto chunks = loadChunks(relative);
  if (chunks.empty()) {
    state.SkipWithError("region file not found");
    return;
  }
  int64_t inflatedBytes = 0, failed = 0;
  for (auto _ : state) {
    for (const auto& data : chunks) {
      NBT::Stream stream;
      Chunk chunk;
      if (!decompressChunk(*data, stream) || !decodeChunk(stream, chunk)) ++failed;
      inflatedBytes += static_cast<int64_t>(stream.bytes.size());
      benchmark::DoNotOptimize(chunk.sections.data());
    }
  }
  if (failed) state.SkipWithError("a chunk failed to decode");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(chunks.size()));
  state.SetBytesProcessed(inflatedBytes);
  state.counters["chunks"] = static_cast<double>(chunks.size());
}

// 1.12.2 survival world: numeric block ids (382 chunks).
BENCHMARK_CAPTURE(decodeRegion, legacy_1_12_2, "substrate-1.12.2-survival/region/r.0.-1.mca")->Unit(benchmark::kMillisecond);
// 1.14.4 world: block name palettes (299 chunks).
BENCHMARK_CAPTURE(decodeRegion, palette_1_14_4, "prismarine-1.14.4/r.0.-1.mca")->Unit(benchmark::kMillisecond);
// 1.16 world: packing without spanning words, "Level" layout (253 chunks).
BENCHMARK_CAPTURE(decodeRegion, packed_1_16, "prismarine-1.16/r.0.-1.mca")->Unit(benchmark::kMillisecond);
// 1.18.1 world: flat layout, 384-block build range (144 chunks).
BENCHMARK_CAPTURE(decodeRegion, flat_1_18_1, "go-mc-1.18.1/region/r.0.0.mca")->Unit(benchmark::kMillisecond);
// 1.21.11 region, many proto-chunks among them (576 chunks).
BENCHMARK_CAPTURE(decodeRegion, flat_1_21_11, "minestom-1.21.11/region/r.1.1.mca")->Unit(benchmark::kMillisecond);

}  // namespace
