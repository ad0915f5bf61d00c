// The floor under a render's time, for benchmarks: reads every chunk of a region folder and
// inflates it with libdeflate (the renderer's inflater) on THREADS threads, and does nothing
// else (no NBT, no drawing).
//
//   inflate_chunks REGION_FOLDER THREADS
// prints "<chunks inflated> <chunks failed> <seconds>".
//
// It reads the region files itself instead of through the library, so that the floor stays the
// same while the renderer's own reading and inflating change: threads take whole region files
// in turn, read each file at once and inflate its chunks into one buffer per thread. A chunk
// counts when its location entry points past the two header sectors, as for a render (present
// chunks, finished or not). Compression 1 (gzip), 2 (zlib), 3 (stored) and chunks kept in their
// own c.<x>.<z>.mcc file are read; anything else (LZ4 among it) counts as failed. Its own
// inflate loop, not the library's: the floor stays the same while the renderer's changes.
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr size_t kSectorBytes = 4096;
constexpr size_t kEntryCount = 1024;
constexpr size_t kMaxInflatedBytes = size_t(1) << 30;  // as a render: a chunk never inflates past 1 GiB

struct RegionFile {
  fs::path path;
  int32_t x = 0, z = 0;
};

uint32_t bigEndian32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

bool readFile(const fs::path& path, std::vector<unsigned char>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  in.seekg(0, std::ios::beg);
  bytes.resize(size_t(size));
  return size == 0 || bool(in.read(reinterpret_cast<char*>(bytes.data()), size));
}

// Inflates a gzip or zlib stream into `out` with libdeflate (as the renderer does), reusing
// its capacity: libdeflate wants the whole output buffer up front, so a stream that does not
// fit is inflated again into a buffer twice as large. True when the stream inflates whole and
// yields at least one byte.
bool inflateInto(const unsigned char* data, size_t size, libdeflate_decompressor* decompressor,
                 std::vector<unsigned char>& out) {
  if (size < 2) return false;
  const bool gzip = data[0] == 0x1f && data[1] == 0x8b;
  if (out.size() < std::max<size_t>(size * 4, 1 << 16)) out.resize(std::min(kMaxInflatedBytes, std::max<size_t>(size * 4, 1 << 16)));
  for (;;) {
    size_t produced = 0;
    const libdeflate_result rc =
        gzip ? libdeflate_gzip_decompress(decompressor, data, size, out.data(), out.size(), &produced)
             : libdeflate_zlib_decompress(decompressor, data, size, out.data(), out.size(), &produced);
    if (rc == LIBDEFLATE_SUCCESS) return produced > 0;
    if (rc != LIBDEFLATE_INSUFFICIENT_SPACE || out.size() >= kMaxInflatedBytes) return false;
    out.resize(std::min(kMaxInflatedBytes, out.size() * 2));
  }
}

struct Counts {
  long inflated = 0, failed = 0;
};

void inflateRegion(const RegionFile& region, std::vector<unsigned char>& file, std::vector<unsigned char>& external,
                   std::vector<unsigned char>& out, libdeflate_decompressor* decompressor, Counts& counts) {
  if (!readFile(region.path, file) || file.size() < 2 * kSectorBytes) return;
  for (size_t i = 0; i < kEntryCount; ++i) {
    const uint32_t location = bigEndian32(file.data() + 4 * i);
    const uint64_t sector = location >> 8;
    if (sector <= 1) continue;  // absent
    const uint64_t start = sector * kSectorBytes;
    if (start + 5 > file.size()) {
      ++counts.failed;
      continue;
    }
    const uint32_t length = bigEndian32(file.data() + start);
    const int compression = file[start + 4];
    const unsigned char* payload = file.data() + start + 5;
    size_t payloadSize = length > 0 ? length - 1 : 0;
    if (length == 0 || start + 4 + length > file.size()) {
      ++counts.failed;
      continue;
    }
    if (compression & 0x80) {
      const int32_t chunkX = region.x * 32 + int32_t(i % 32), chunkZ = region.z * 32 + int32_t(i / 32);
      const fs::path path =
          region.path.parent_path() / ("c." + std::to_string(chunkX) + "." + std::to_string(chunkZ) + ".mcc");
      if (!readFile(path, external)) {
        ++counts.failed;
        continue;
      }
      payload = external.data();
      payloadSize = external.size();
    }
    bool ok = false;
    switch (compression & 0x7F) {
      case 1:
      case 2: ok = inflateInto(payload, payloadSize, decompressor, out); break;
      case 3:  // stored: copied, as a reader that needs the bytes in its own buffer would
        if (payloadSize > out.size()) out.resize(payloadSize);
        std::copy(payload, payload + payloadSize, out.begin());
        ok = payloadSize > 0;
        break;
      default: break;
    }
    ++(ok ? counts.inflated : counts.failed);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s REGION_FOLDER THREADS\n", argv[0]);
    return 2;
  }
  const int threads = std::atoi(argv[2]);
  if (threads < 1 || threads > 256) {
    std::fprintf(stderr, "THREADS must be 1 to 256\n");
    return 2;
  }
  std::vector<RegionFile> regions;
  const std::regex name(R"(r\.(-?\d+)\.(-?\d+)\.mca)");
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(argv[1], error)) {
    std::smatch match;
    const std::string file = entry.path().filename().string();
    if (std::regex_match(file, match, name) && entry.is_regular_file())
      regions.push_back({entry.path(), std::stoi(match[1]), std::stoi(match[2])});
  }
  if (error) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.message().c_str());
    return 1;
  }

  const auto started = std::chrono::steady_clock::now();
  std::atomic<size_t> next{0};
  std::vector<Counts> counts(static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      std::vector<unsigned char> file, external, out;
      libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
      if (!decompressor) return;
      for (size_t i; (i = next++) < regions.size();)
        inflateRegion(regions[i], file, external, out, decompressor, counts[size_t(t)]);
      libdeflate_free_decompressor(decompressor);
    });
  for (auto& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  Counts total;
  for (const Counts& c : counts) {
    total.inflated += c.inflated;
    total.failed += c.failed;
  }
  std::printf("%ld %ld %.3f\n", total.inflated, total.failed, seconds);
  return 0;
}
