// Chunk decoding throughput on one thread: inflate, parse and decode every chunk of a real
// region file, as a chunk task does, next to inflating the same chunks alone. Reports chunks
// per second (items), decompressed bytes per second, the share of unfinished proto-chunks
// (a render reads and decodes them, then leaves them out) and heap allocations per chunk,
// counted by the replacement operator new of heap_counter.cpp in the steady state (after one pass has
// grown the buffers that a worker reuses).
//
//   build/bench/bench_decode --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "world/chunk_decode.h"
#include "world/region.h"
#include "world/region_folder.h"
#include "heap_counter.h"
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
  int64_t inflatedBytes = 0, failed = 0, unfinished = 0;
  // One stream and one chunk for every chunk, reset in between, as a render's worker keeps
  // them. A first pass grows the buffers; allocations are counted from then on.
  NBT::Stream stream;
  Chunk chunk;
  // As a render at the default settings reads chunks: without light (only a night view
  // reads it), and unfinished chunks only as far as their Status (a render leaves them out).
  ChunkReading reading;
  reading.light = false;
  reading.unfinished = false;
  for (const auto& data : chunks) {
    stream.reset();
    chunk.reset();
    if (decompressChunk(*data, stream)) decodeChunk(stream, chunk, nullptr, reading);
  }
  const int64_t allocationsBefore = heapAllocations();
  for (auto _ : state) {
    for (const auto& data : chunks) {
      stream.reset();
      chunk.reset();
      if (!decompressChunk(*data, stream) || !decodeChunk(stream, chunk, nullptr, reading)) ++failed;
      unfinished += chunk.unfinished;
      inflatedBytes += static_cast<int64_t>(stream.bytes.size());
      benchmark::DoNotOptimize(chunk.sections.data());
    }
  }
  const double decoded = static_cast<double>(state.iterations()) * static_cast<double>(chunks.size());
  if (failed) state.SkipWithError("a chunk failed to decode");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(chunks.size()));
  state.SetBytesProcessed(inflatedBytes);
  state.counters["chunks"] = static_cast<double>(chunks.size());
  state.counters["unfinished"] = static_cast<double>(unfinished) / decoded;
  state.counters["allocs/chunk"] = static_cast<double>(heapAllocations() - allocationsBefore) / decoded;
}

// The same chunks inflated only (the library's own inflate, one stream per chunk as above):
// the part of decodeRegion that is zlib's.
void inflateRegion(benchmark::State& state, const char* relative) {
  const auto chunks = loadChunks(relative);
  if (chunks.empty()) {
    state.SkipWithError("region file not found");
    return;
  }
  int64_t inflatedBytes = 0, failed = 0;
  NBT::Stream stream;
  for (auto _ : state) {
    for (const auto& data : chunks) {
      stream.reset();
      if (!decompressChunk(*data, stream)) ++failed;
      inflatedBytes += static_cast<int64_t>(stream.bytes.size());
      benchmark::DoNotOptimize(stream.bytes.data());
    }
  }
  if (failed) state.SkipWithError("a chunk failed to inflate");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(chunks.size()));
  state.SetBytesProcessed(inflatedBytes);
}

// 1.12.2 survival world: numeric block ids (382 chunks).
BENCHMARK_CAPTURE(decodeRegion, legacy_1_12_2, "substrate-1.12.2-survival/region/r.0.-1.mca")->Unit(benchmark::kMillisecond);
// 1.14.4 world: block name palettes (299 chunks).
BENCHMARK_CAPTURE(decodeRegion, palette_1_14_4, "prismarine-1.14.4/r.0.-1.mca")->Unit(benchmark::kMillisecond);
// 1.16 world: packing without spanning words, "Level" layout (253 chunks).
BENCHMARK_CAPTURE(decodeRegion, packed_1_16, "prismarine-1.16/r.0.-1.mca")->Unit(benchmark::kMillisecond);
// 1.18.1 world: flat layout, 384-block build range (144 chunks).
BENCHMARK_CAPTURE(decodeRegion, flat_1_18_1, "go-mc-1.18.1/region/r.0.0.mca")->Unit(benchmark::kMillisecond);
// 1.20.1 region, two thirds of it proto-chunks (633 chunks).
BENCHMARK_CAPTURE(decodeRegion, flat_1_20_1, "bluenbt-1.20.1/r.0.0.mca")->Unit(benchmark::kMillisecond);
// 1.20.6 and 1.21.1 regions, nearly all proto-chunks (225 chunks each).
BENCHMARK_CAPTURE(decodeRegion, flat_1_20_6, "prismarine-1.20.6/r.0.0.mca")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeRegion, flat_1_21_1, "prismarine-1.21.1/r.0.0.mca")->Unit(benchmark::kMillisecond);
// 1.21.11 region, many proto-chunks among them (576 chunks).
BENCHMARK_CAPTURE(decodeRegion, flat_1_21_11, "minestom-1.21.11/region/r.1.1.mca")->Unit(benchmark::kMillisecond);
// 26.1 overworld region of a built map, per-dimension folder layout (709 chunks).
BENCHMARK_CAPTURE(decodeRegion, flat_26_1, "v26-good-phantom/dimensions/minecraft/overworld/region/r.1.1.mca")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(inflateRegion, legacy_1_12_2, "substrate-1.12.2-survival/region/r.0.-1.mca")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(inflateRegion, flat_1_18_1, "go-mc-1.18.1/region/r.0.0.mca")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(inflateRegion, flat_26_1, "v26-good-phantom/dimensions/minecraft/overworld/region/r.1.1.mca")
    ->Unit(benchmark::kMillisecond);

}  // namespace
