// Reads and inflates every chunk of a region folder on a thread pool, the way a render does
// (one task per region reads its chunks in file order, one task per chunk inflates), but
// decodes and draws nothing: the floor under a render's time, for benchmarks.
//
//   inflate_chunks REGION_FOLDER THREADS
// prints "<chunks inflated> <chunks failed> <seconds>".
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/platform.h"
#include "core/region_list.h"
#include "tasks/thread_pool.h"
#include "world/chunk_decode.h"
#include "world/nbt.h"
#include "world/region.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s REGION_FOLDER THREADS\n", argv[0]);
    return 2;
  }
  int threads = std::atoi(argv[2]);
  if (threads < 1 || threads > 256) {
    std::fprintf(stderr, "THREADS must be 1 to 256\n");
    return 2;
  }
  std::atomic<long> inflated{0}, failed{0};
  int64_t started = platform::monotonicNanos();
  {
    ThreadPool pool(threads);
    RegionList regions(argv[1]);
    for (auto it = regions.begin(); it != regions.end(); ++it) {
      std::shared_ptr<AnvilRegion> region = *it;
      if (region->chunkCount <= 0) continue;
      region->markInUse();
      pool.submit(1, [&pool, &inflated, &failed, region] {
        for (const auto& entry : region->presentEntries()) {
          std::shared_ptr<ChunkData> data = region->readChunk(entry);
          if (!data) {
            ++failed;
            continue;
          }
          pool.submit(2, [&inflated, &failed, data] {
            NBT::Stream stream;
            ++(decompressChunk(*data, stream) ? inflated : failed);
          });
        }
        region->release();
      });
    }
    pool.waitIdle();
  }
  double seconds = static_cast<double>(platform::monotonicNanos() - started) / 1e9;
  std::printf("%ld %ld %.3f\n", inflated.load(), failed.load(), seconds);
  return 0;
}
