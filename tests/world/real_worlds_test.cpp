// Real region files written by the game, read in place from the shared worlds folder
// (see PROVENANCE.md there for where each file comes from and its facts).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/region_list.h"
#include "region_writer.h"
#include "world/region.h"
#include "worlds.h"

namespace {

struct RealRegion {
  const char* path;       // relative to the worlds folder
  int32_t chunks;         // present chunks, as listed in PROVENANCE.md
  bool beforeFlattening;  // every chunk has a data version below 2529 (legacy or 1.13-1.15 palette)
};

const RealRegion kRealRegions[] = {
    {"substrate-1.12.2-survival/region/r.-1.-1.mca", 114, true},
    {"substrate-1.12.2-survival/region/r.-1.0.mca", 36, true},
    {"substrate-1.12.2-survival/region/r.0.-1.mca", 382, true},
    {"substrate-1.12.2-survival/region/r.0.0.mca", 120, true},
    {"substrate-1.12.2-debug/region/r.0.0.mca", 238, true},
    {"climatic-islands-1.12-map/region/r.-1.-2.mca", 320, true},
    {"climatic-islands-1.12-map/region/r.-1.1.mca", 19, true},
    {"climatic-islands-1.12-map/region/r.-2.-1.mca", 42, true},
    {"climatic-islands-1.12-map/region/r.-2.0.mca", 238, true},
    {"climatic-islands-1.12-map/region/r.0.-2.mca", 575, true},
    {"climatic-islands-1.12-map/region/r.0.1.mca", 33, true},
    {"climatic-islands-1.12-map/region/r.1.-1.mca", 5, true},
    {"climatic-islands-1.12-map/DIM-1/region/r.-1.-2.mca", 63, true},
    {"climatic-islands-1.12-map/DIM-1/region/r.-1.1.mca", 46, true},
    {"climatic-islands-1.12-map/DIM-1/region/r.-2.-1.mca", 8, true},
    {"climatic-islands-1.12-map/DIM-1/region/r.-2.0.mca", 18, true},
    {"climatic-islands-1.12-map/DIM-1/region/r.0.-2.mca", 96, true},
    {"climatic-islands-1.12-map/DIM-1/region/r.0.1.mca", 61, true},
    {"climatic-islands-1.12-map/DIM-1/region/r.1.-1.mca", 2, true},
    {"climatic-islands-1.12-map/DIM1/region/r.-1.-1.mca", 504, true},
    {"climatic-islands-1.12-map/DIM1/region/r.-1.0.mca", 506, true},
    {"climatic-islands-1.12-map/DIM1/region/r.0.-1.mca", 595, true},
    {"climatic-islands-1.12-map/DIM1/region/r.0.0.mca", 611, true},
    {"climatic-islands-1.12-map/DIM1/region/r.1.-1.mca", 56, true},
    {"climatic-islands-1.12-map/DIM1/region/r.1.0.mca", 106, true},
    {"climatic-islands-1.12-map/DIM1/region/r.2.-1.mca", 189, true},
    {"climatic-islands-1.12-map/DIM1/region/r.2.0.mca", 393, true},
    {"go-mc-1.18.1/region/r.-1.-1.mca", 161, false},
    {"go-mc-1.18.1/region/r.-1.0.mca", 144, false},
    {"go-mc-1.18.1/region/r.0.-1.mca", 144, false},
    {"go-mc-1.18.1/region/r.0.0.mca", 144, false},
    {"prismarine-1.8.9/r.-1.0.mca", 300, true},
    {"hubtou-forge-modded-add/r.0.0.mca", 406, true},
    {"prismarine-1.13.2/r.-1.-1.mca", 189, true},
    {"prismarine-1.14.4/r.0.-1.mca", 299, true},
    {"querz-nbt-1.15-single-chunk/r.0.0.mca", 1, true},
    {"mcaselector-1.15-mixed/r.0.0.mca", 199, true},
    {"prismarine-1.16/r.0.-1.mca", 253, false},
    {"prismarine-1.17.1/r.0.0.mca", 144, false},
    {"querz-nbt-1.17.1-single-chunk/r.-3.-2.mca", 1, false},
    {"fireworkmc-1.17.1-oversized-chunk/r.0.0.mca", 336, false},
    {"querz-nbt-1.18-snapshot/r.-1.-1.mca", 1, false},
    {"prismarine-1.18.2/r.0.0.mca", 280, false},
    {"prismarine-1.19.4/r.0.0.mca", 529, false},
    {"bluenbt-1.20.1/r.0.0.mca", 633, false},
    {"prismarine-1.20.6/r.0.0.mca", 225, false},
    {"prismarine-1.21.1/r.0.0.mca", 225, false},
    {"minestom-1.21.11/region/r.1.1.mca", 576, false},
    {"v26-good-phantom/dimensions/minecraft/overworld/region/r.1.1.mca", 709, false},
    {"v26-good-phantom/dimensions/minecraft/overworld/region/r.-4.3.mca", 704, false},
    {"v26-good-phantom/dimensions/minecraft/the_nether/region/r.-1.-1.mca", 288, false},
};

std::string nameOf(const RealRegion& region) { return std::filesystem::path(region.path).filename().string(); }
std::string folderOf(const RealRegion& region) {
  return std::filesystem::path(worldPath(region.path)).parent_path().string();
}

// Counts location entries with a sector offset above 1 straight from the file's bytes.
int32_t countHeaderEntries(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> table(4096);
  in.read(reinterpret_cast<char*>(table.data()), 4096);
  int32_t present = 0;
  for (size_t i = 0; i < 1024; ++i)
    if (((table[4 * i] << 16) | (table[4 * i + 1] << 8) | table[4 * i + 2]) > 1) ++present;
  return present;
}

std::unique_ptr<AnvilRegion> openReal(const RealRegion& real) {
  int32_t x = 0, z = 0;
  EXPECT_TRUE(parseRegionFileName(nameOf(real), x, z));
  auto region = std::make_unique<AnvilRegion>(x, z);
  EXPECT_TRUE(region->open(folderOf(real)));
  return region;
}

TEST(RealWorlds, EveryRegionCountsItsPresentHeaderEntriesAndReadsEveryChunk) {
  for (const RealRegion& real : kRealRegions) {
    SCOPED_TRACE(real.path);
    auto region = openReal(real);
    EXPECT_EQ(region->chunkCount, real.chunks);
    EXPECT_EQ(region->chunkCount, countHeaderEntries(worldPath(real.path)));
    int32_t read = 0;
    for (auto it = region->begin(); it != region->end(); ++it) {
      std::shared_ptr<ChunkData> chunk = *it;
      ASSERT_TRUE(chunk) << "entry " << it.entry().index;
      EXPECT_EQ(chunk->data.size() + 1, static_cast<size_t>(chunk->length));
      // The one chunk stored outside its region file (compression 128 + 2) is in the
      // oversized-chunk file at (0, 0); everything else is zlib.
      EXPECT_EQ(chunk->compression, chunk->x == 0 && chunk->z == 0 && std::string(real.path).starts_with("fireworkmc")
                                        ? 130 : 2);
      ++read;
    }
    EXPECT_EQ(read, real.chunks);
    region->close();
  }
}

// The deliberately corrupt region from another library's tests. Its damage, worked out
// from its header bytes: index 14 has sector offset 1 (absent), index 13 a sector count of
// 0, index 15 points past the end of the file, index 35 claims 4093 bytes in one sector
// (4 + 4093 > 4096), index 36 has length 0. Index 40 has length 1 (no payload), which is a
// readable record that later fails to inflate.
TEST(RealWorlds, CorruptRegionLeavesOutExactlyTheDamagedRecords) {
  ScratchFolder scratch;
  // The file is not named r.<x>.<z>.mca; a link gives it that name without copying it.
  std::filesystem::create_symlink(worldPath("twoolie-nbt-corrupt/regiontest.mca"), scratch.path + "/r.0.0.mca");
  AnvilRegion region(0, 0);
  ASSERT_TRUE(region.open(scratch.path));
  EXPECT_EQ(region.chunkCount, 20);
  std::set<uint32_t> leftOut;
  for (auto it = region.begin(); it != region.end(); ++it) {
    auto chunk = *it;
    if (!chunk) leftOut.insert(it.entry().index);
  }
  EXPECT_EQ(leftOut, (std::set<uint32_t>{13, 15, 35, 36}));
  auto empty = region.readChunk(region.entries[40]);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->data.empty());
  region.close();
}

}  // namespace
