// Inflate and parse throughput over every chunk of one real region file
// (prismarine-1.14.4/r.0.-1.mca: 299 zlib chunks, palette format), in MB/s of inflated NBT.
//
//   build-nbt/bench/bench_nbt --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "world/nbt.h"
#include "worlds.h"

namespace {

// The compressed payloads of the file's zlib chunks, read straight from the region header
// (4-byte big-endian locations: 3 bytes sector offset, 1 byte sector count) and records
// (4-byte length, compression byte, data).
const std::vector<std::vector<char>>& payloads() {
  // Built on the first call and kept for the whole run, so later calls return the same vectors
  // without reading the file again.
  static const std::vector<std::vector<char>> chunks = [] {
    std::vector<std::vector<char>> out;
    const std::vector<char> file = readFile(worldPath("prismarine-1.14.4/r.0.-1.mca"));
    // The detour through unsigned char matters where char is signed: a byte such as 0xF0 would
    // otherwise sign-extend and fill the higher bytes of the OR below with ones.
    auto u8 = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(file[i])); };
    // A file shorter than 8192 bytes yields no chunks; the check also keeps the table reads, 1024
    // entries of 4 bytes, inside the buffer.
    for (std::size_t i = 0; file.size() >= 8192 && i < 1024; ++i) {
      // Offsets count 4096-byte sectors: the bytes 0, 0, 2 give 2 * 4096 = 8192, the lowest offset
      // accepted below.
      const std::size_t offset = (u8(4 * i) << 16 | u8(4 * i + 1) << 8 | u8(4 * i + 2)) * std::size_t(4096);
      // An empty slot has offset 0 and is dropped here. The 5 bytes are the length and the
      // compression byte, which must exist before they are read.
      if (offset < 8192 || offset + 5 > file.size()) continue;
      const std::size_t length = u8(offset) << 24 | u8(offset + 1) << 16 | u8(offset + 2) << 8 | u8(offset + 3);
      // The length includes the compression byte, so a length of 100 means 99 bytes of data, and 2
      // is the least that leaves any. Only compression type 2, zlib, is kept.
      if (length < 2 || offset + 4 + length > file.size() || file[offset + 4] != 2) continue;
      out.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(offset + 5),
                       file.begin() + static_cast<std::ptrdiff_t>(offset + 4 + length));
    }
    if (out.empty()) {
      std::fprintf(stderr, "no chunks found in %s\n", worldPath("prismarine-1.14.4/r.0.-1.mca").c_str());
      std::exit(1);
    }
    return out;
  }();
  return chunks;
}

// One inflated stream per payload, at the same index, so that the parse-only cases can run without
// inflating.
const std::vector<NBT::Stream>& inflated() {
  static const std::vector<NBT::Stream> streams = [] {
    std::vector<NBT::Stream> out(payloads().size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i].inflateZlib(payloads()[i]);
    return out;
  }();
  return streams;
}

// Inflated size of one pass over all chunks. The benchmarks call it after their timing loop, so
// the inflating it may trigger is not measured.
int64_t inflatedBytes() {
  int64_t total = 0;
  for (const auto& s : inflated()) total += static_cast<int64_t>(s.bytes.size());
  return total;
}

// Reads every delivery, converting arrays as a real visitor would.
class ReadAll : public NBT::Visitor {
public:
  int64_t sum = 0;
  bool visit(const NBT::Tag& tag) override { return touch(tag); }
  bool visit(const NBT::Value& value) override { return touch(value); }

private:
  bool touch(const NBT::Value& v) {
    switch (v.type) {
      case NBT::IntArray: sum += static_cast<int64_t>(v.get<std::vector<int32_t>>().size()); break;
      case NBT::LongArray: {
        const auto& longs = v.get<std::vector<int64_t>>();
        // back() on an empty vector is undefined, hence the check.
        if (!longs.empty()) sum += longs.back();
        break;
      }
      case NBT::String: sum += static_cast<int64_t>(v.get<std::string>().size()); break;
      default: break;
    }
    return false;
  }
};

// Answers true to the root: the whole document is walked without callbacks.
class SkipAll : public NBT::Visitor {
public:
  bool visit(const NBT::Tag&) override { return true; }
  bool visit(const NBT::Value&) override { return true; }
};

// Each iteration parses every chunk once with a new visitor. With inflate set, the time covers a
// new stream and its inflation too; otherwise the shared streams are parsed again and again, which
// relies on parse() being repeatable on one stream.
template <class V> void parseAll(benchmark::State& state, bool inflate) {
  for (auto _ : state) {
    for (std::size_t i = 0; i < payloads().size(); ++i) {
      V visitor;
      if (inflate) {
        NBT::Stream stream;
        stream.inflateZlib(payloads()[i]);
        benchmark::DoNotOptimize(stream.parse(visitor));
      } else {
        NBT::Stream& stream = const_cast<NBT::Stream&>(inflated()[i]);
        benchmark::DoNotOptimize(stream.parse(visitor));
      }
    }
  }
  // Inflated bytes are the measure in both modes, so their rates compare directly.
  state.SetBytesProcessed(state.iterations() * inflatedBytes());
  state.counters["chunks"] = static_cast<double>(payloads().size());
}

void BM_Inflate(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& p : payloads()) {
      // A new stream per chunk keeps the cost of growing its buffer in the measured time.
      NBT::Stream stream;
      benchmark::DoNotOptimize(stream.inflateZlib(p));
    }
  }
  state.SetBytesProcessed(state.iterations() * inflatedBytes());
}

void BM_InflateParseReadAll(benchmark::State& state) { parseAll<ReadAll>(state, true); }
void BM_InflateParseSkipAll(benchmark::State& state) { parseAll<SkipAll>(state, true); }
void BM_ParseReadAll(benchmark::State& state) { parseAll<ReadAll>(state, false); }
void BM_ParseSkipAll(benchmark::State& state) { parseAll<SkipAll>(state, false); }

BENCHMARK(BM_Inflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateParseReadAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateParseSkipAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseReadAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSkipAll)->Unit(benchmark::kMillisecond);

}  // namespace
