// Real region files written by the game, read in place from the shared worlds folder
// (see PROVENANCE.md there for where each file comes from and its facts).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>

#include "region_writer.h"
#include "world/chunk_decode.h"
#include "world/region.h"
#include "world/region_folder.h"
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
  REQUIRE_REAL_WORLDS();
  for (const RealRegion& real : kRealRegions) {
    SCOPED_TRACE(real.path);
    auto region = openReal(real);
    EXPECT_EQ(region->chunkCount, real.chunks);
    EXPECT_EQ(region->chunkCount, countHeaderEntries(worldPath(real.path)));
    int32_t read = 0;
    for (auto it = region->begin(); it != region->end(); ++it) {
      std::shared_ptr<ChunkData> chunk = *it;
      ASSERT_TRUE(chunk) << "entry " << it.entry().index;
      // An external chunk's data is its .mcc file; the record itself holds only the byte.
      if (!(chunk->compression & 128)) {
        EXPECT_EQ(chunk->data.size() + 1, static_cast<size_t>(chunk->length));
      }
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
// readable record that later fails to inflate. Its overlapping sectors: index 4 spans
// sectors 14 to 16, index 12 sits at 15; index 38 sits at 21, where index 13 starts. Both
// of each pair are left out: nothing tells which record the sector really holds.
TEST(RealWorlds, CorruptRegionLeavesOutExactlyTheDamagedRecords) {
  REQUIRE_REAL_WORLDS();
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
  EXPECT_EQ(leftOut, (std::set<uint32_t>{4, 12, 13, 15, 35, 36, 38}));
  auto empty = region.readChunk(region.entries[40]);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->data.empty());
  region.close();
}

// Every chunk of a file written before 1.16 decompresses and decodes, and what comes out
// is self-consistent: its position matches its place in the region, every stored cell
// indexes its palette, and heights lie within the build range. One test per file, as every
// cell of every chunk is read.
class Before116Real : public testing::TestWithParam<RealRegion> {};

TEST_P(Before116Real, EveryChunkDecodes) {
  REQUIRE_REAL_WORLDS();
  const RealRegion& real = GetParam();
  auto region = openReal(real);
  int32_t decoded = 0;
  for (auto it = region->begin(); it != region->end(); ++it) {
    std::shared_ptr<ChunkData> data = *it;
    ASSERT_TRUE(data);
    SCOPED_TRACE("chunk " + std::to_string(data->x) + ", " + std::to_string(data->z));
    NBT::Stream stream;
    ASSERT_TRUE(decompressChunk(*data, stream));
    Chunk chunk;
    ASSERT_TRUE(decodeChunk(stream, chunk)) << stream.error;
    EXPECT_LT(chunk.dataVersion, 2529);
    EXPECT_EQ(chunk.x, data->x);
    EXPECT_EQ(chunk.z, data->z);
    const size_t paletteSize = chunk.format() == 1 ? chunk.legacyPalette.size() : chunk.palette.size();
    // Every cell, however its section is kept, indexes the palette; a numeric-id cell
    // indexes its own key.
    for (size_t s = 0; s < chunk.sections.size(); ++s) {
      const Chunk::Section& section = chunk.sections[s];
      if (section.empty()) continue;  // a chunk without sections
      if (section.cells.empty() && !section.numericIds() && section.bits == 0) {
        // One type throughout (a section the document left out or gave light only).
        ASSERT_EQ(section.types.size(), 1u) << "section " << s;
        ASSERT_LT(section.types[0], paletteSize) << "section " << s;
        continue;
      }
      for (size_t i = 0; i < 4096; ++i) {
        const uint32_t cell = chunk.cell(int(i % 16), int(s * 16 + i / 256), int((i / 16) % 16));
        const bool valid = (cell & Chunk::kIndexMask) < paletteSize && (cell >> 24) == 0 &&
                           (!section.numericIds() || chunk.legacyPalette[cell & Chunk::kIndexMask] == section.keyAt(i));
        ASSERT_TRUE(valid) << "section " << s << " cell " << i;
      }
    }
    for (int32_t height : chunk.heightmap) {
      EXPECT_GE(height, 0);
      EXPECT_LE(height, 256);
    }
    ++decoded;
  }
  EXPECT_EQ(decoded, real.chunks);
  region->close();
}

std::vector<RealRegion> regionsBefore116() {
  std::vector<RealRegion> before;
  for (const RealRegion& real : kRealRegions)
    if (real.beforeFlattening) before.push_back(real);
  return before;
}

INSTANTIATE_TEST_SUITE_P(Files, Before116Real, testing::ValuesIn(regionsBefore116()), [](const auto& info) {
  std::string name = info.param.path;
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

Chunk decodeReal(const char* path, int localX, int localZ) {
  const RealRegion* real = nullptr;
  for (const RealRegion& candidate : kRealRegions)
    if (std::string(candidate.path) == path) real = &candidate;
  EXPECT_TRUE(real);
  Chunk chunk;
  if (!real) return chunk;
  auto region = openReal(*real);
  auto data = region->readChunk(region->entries[localZ * 32 + localX]);
  region->close();
  EXPECT_TRUE(data);
  if (!data) return chunk;
  NBT::Stream stream;
  EXPECT_TRUE(decompressChunk(*data, stream));
  EXPECT_TRUE(decodeChunk(stream, chunk)) << stream.error;
  return chunk;
}

struct Column {
  int x, z;
  int32_t height;                  // heightmap value (top block + 1)
  uint16_t bottomKey, topKey;      // legacy keys at y 0 and at height - 1
  std::string bottomName, topName; // block names at y 0 and at height - 1
  int skyAbove;                    // sky light at y = height
};

// Expected values were read with a separate small NBT reader (a few dozen lines of
// Python, written for this purpose and kept out of the project), not with the decoder
// under test.
TEST(RealWorlds, KnownColumnsOfLegacyChunks) {
  REQUIRE_REAL_WORLDS();
  struct Case { const char* path; int localX, localZ; std::vector<Column> columns; };
  const Case cases[] = {
      // A plain grass field of the 1.12.2 survival world: bedrock (7) at the bottom, grass
      // (2) on top, and tall grass (31 with data 1: key 0x101f) or air above it.
      {"substrate-1.12.2-survival/region/r.0.0.mca", 0, 0,
       {{0, 0, 64, 0x0007, 0x0002, "", "", 15}, {7, 9, 66, 0x0007, 0x0002, "", "", 15},
        {15, 15, 69, 0x0007, 0x0002, "", "", 15}}},
      {"substrate-1.12.2-survival/region/r.0.0.mca", 3, 5, {{2, 11, 88, 0x0007, 0x0002, "", "", 15}}},
      // The adventure map's end dimension: an air bottom and a bedrock top at (0, 0), a
      // top block with data 2 (0x207e) at (8, 8); no sky light in the end.
      {"climatic-islands-1.12-map/DIM1/region/r.0.0.mca", 0, 0,
       {{0, 0, 67, 0x0000, 0x0007, "", "", 0}, {8, 8, 65, 0x0000, 0x207e, "", "", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Chunk chunk = decodeReal(c.path, c.localX, c.localZ);
    ASSERT_EQ(chunk.format(), 1);
    for (const Column& column : c.columns) {
      SCOPED_TRACE(std::to_string(column.x) + ", " + std::to_string(column.z));
      ASSERT_EQ(chunk.heightAt(column.x, column.z), column.height);
      EXPECT_EQ(chunk.legacyPalette[chunk.cell(column.x, 0, column.z) & Chunk::kIndexMask], column.bottomKey);
      EXPECT_EQ(chunk.legacyPalette[chunk.cell(column.x, column.height - 1, column.z) & Chunk::kIndexMask],
                column.topKey);
      EXPECT_EQ((chunk.cell(column.x, column.height, column.z) >> 20) & 0xF, uint32_t(column.skyAbove));
    }
  }
}

TEST(RealWorlds, KnownColumnsOfPaletteChunks) {
  REQUIRE_REAL_WORLDS();
  struct Case { const char* path; int localX, localZ; std::vector<Column> columns; };
  const Case cases[] = {
      // 1.13.2, chunk (-2, -27): grass, tall grass and an oak tree, with leaves shading the
      // air above them (sky light 14).
      {"prismarine-1.13.2/r.-1.-1.mca", 30, 5,
       {{0, 0, 64, 0, 0, "minecraft:bedrock", "minecraft:grass_block", 15},
        {8, 3, 65, 0, 0, "minecraft:bedrock", "minecraft:grass", 15},
        {15, 15, 68, 0, 0, "minecraft:bedrock", "minecraft:oak_leaves", 14}}},
      // 1.14.4, chunk (5, -13): ocean.
      {"prismarine-1.14.4/r.0.-1.mca", 5, 19,
       {{0, 0, 63, 0, 0, "minecraft:bedrock", "minecraft:water", 15},
        {12, 6, 63, 0, 0, "minecraft:bedrock", "minecraft:water", 15}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Chunk chunk = decodeReal(c.path, c.localX, c.localZ);
    ASSERT_EQ(chunk.format(), 2);
    for (const Column& column : c.columns) {
      SCOPED_TRACE(std::to_string(column.x) + ", " + std::to_string(column.z));
      ASSERT_EQ(chunk.heightAt(column.x, column.z), column.height);
      EXPECT_EQ(chunk.palette[chunk.cell(column.x, 0, column.z) & Chunk::kIndexMask], column.bottomName);
      EXPECT_EQ(chunk.palette[chunk.cell(column.x, column.height - 1, column.z) & Chunk::kIndexMask], column.topName);
      EXPECT_EQ((chunk.cell(column.x, column.height, column.z) >> 20) & 0xF, uint32_t(column.skyAbove));
    }
  }
}

TEST(RealWorlds, ModdedBlockIdsUseTheAddNibble) {
  REQUIRE_REAL_WORLDS();
  // The Forge world stores block ids above 255 with Add arrays; these are the first cells
  // with a non-zero Add nibble in two of its chunks.
  struct Case { int localX; int x, y, z; uint16_t key; };
  for (const Case& c : {Case{0, 6, 4, 0, 0x01b5}, Case{5, 0, 4, 2, 0x532a}}) {
    SCOPED_TRACE(c.localX);
    Chunk chunk = decodeReal("hubtou-forge-modded-add/r.0.0.mca", c.localX, 0);
    EXPECT_EQ(chunk.dataVersion, 1) << "written before data versions existed: the old V byte";
    EXPECT_EQ(chunk.legacyPalette[chunk.cell(c.x, c.y, c.z) & Chunk::kIndexMask], c.key);
  }
}

}  // namespace
