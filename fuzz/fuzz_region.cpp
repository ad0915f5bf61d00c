// One whole region file through the region list: the input is written as r.0.0.mca into a
// scratch folder, the folder is walked, and every present chunk is read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/region_list.h"
#include "fuzz_support.h"
#include "world/nbt.h"
#include "world/region.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::writeScratchFile("r.0.0.mca", data, size);
  RegionList list(fuzz::scratchFolder());
  for (auto it = list.begin(); it != list.end(); ++it) {
    AnvilRegion& region = **it;
    int32_t present = 0;
    for (auto chunkIt = region.begin(); chunkIt != region.end(); ++chunkIt) {
      ++present;
      if (!region.hasChunk(int32_t(chunkIt.entry().index % 32), int32_t(chunkIt.entry().index / 32))) std::abort();
      std::shared_ptr<ChunkData> chunk = *chunkIt;
      if (!chunk) continue;
      // A record never claims more than the file holds.
      if (chunk->length < 1 || chunk->data.size() != size_t(chunk->length) - 1 || chunk->data.size() > size) {
        std::fprintf(stderr, "chunk record of %d bytes from a file of %zu\n", chunk->length, size);
        std::abort();
      }
    }
    if (present != region.chunkCount) std::abort();
  }
  return 0;
}
