// Reading back the top block of a column from a region folder, for the viewer's status bar.
#include <gtest/gtest.h>

#include "core/block_probe.h"
#include "world/region.h"
#include "worlds.h"
#include "world_fixture.h"

namespace {

// A 1.21 chunk with one section at Y -64..-49: `block` everywhere in its bottom layer and,
// in column (5, 7), a tower of `top` up to Y -52; heightmaps say so.
std::vector<char> modernChunk(int32_t x, int32_t z, const std::string& block, const std::string& top) {
  std::vector<int64_t> heights(37, 0);
  for (size_t i = 0; i < 256; ++i) heights[i / 7] |= int64_t(i == 7 * 16 + 5 ? 13 : 1) << ((i % 7) * 9);
  // Palette 0 air, 1 block, 2 top: four bits per entry, 16 per word, y*256 + z*16 + x.
  std::vector<int64_t> data(256, 0);
  for (int i = 0; i < 256; ++i) data[i / 16] |= int64_t(1) << ((i % 16) * 4);
  for (int y = 1; y < 13; ++y) {
    const int i = y * 256 + 7 * 16 + 5;
    data[i / 16] |= int64_t(2) << ((i % 16) * 4);
  }
  auto entry = [](const std::string& name) { return nbt::Compound{{"Name", nbt::String(name)}}; };
  nbt::Compound section{
      {"Y", nbt::Byte(-4)},
      {"block_states", nbt::Compound{{"palette", nbt::List(NBT::Compound, {entry("minecraft:air"), entry(block), entry(top)})},
                                     {"data", nbt::LongArray(data)}}}};
  return nbt::zlib(nbt::document(nbt::Compound{
      {"DataVersion", nbt::Int(3955)}, {"xPos", nbt::Int(x)}, {"zPos", nbt::Int(z)}, {"yPos", nbt::Int(-4)},
      {"Status", nbt::String("minecraft:full")}, {"sections", nbt::List(NBT::Compound, {section})},
      {"Heightmaps", nbt::Compound{{"WORLD_SURFACE", nbt::LongArray(heights)}}}}));
}

}  // namespace

TEST(BlockProbe, ReadsTheTopBlockOfAColumn) {
  ScratchFolder scratch;
  const std::string folder = scratch.folder("region");
  RegionWriter west;
  west.add(31, 31, modernChunk(-1, -1, "minecraft:sand", "minecraft:cactus"));
  west.add(30, 31, {'x'}, 3);  // a chunk that does not decompress
  west.write(folder + "/r.-1.-1.mca");
  fixture::writeRegion(folder, 0, 0, {{0, 0}});  // a pre-1.13 stone chunk

  BlockProbe probe(folder);
  struct Case {
    const char* name;
    int64_t x, z;
    std::optional<std::string> block;
    int32_t y;
  };
  const Case cases[] = {
      {"modern surface", -16 + 2, -16 + 3, "minecraft:sand", -64},
      {"modern tower", -16 + 5, -16 + 7, "minecraft:cactus", -52},
      {"legacy numeric id, by the game's name", 3, 4, "minecraft:stone (1:0)", 0},
      {"absent chunk in a present region", 40, 4, std::nullopt, 0},
      {"absent region", 5000, -5000, std::nullopt, 0},
      {"damaged chunk", -32 + 1, -16 + 1, std::nullopt, 0},
      {"far beyond any region file name", int64_t(1) << 40, 0, std::nullopt, 0},
      {"back to a chunk read before", -16 + 5, -16 + 7, "minecraft:cactus", -52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto top = probe.topBlock(c.x, c.z);
    ASSERT_EQ(top.has_value(), c.block.has_value());
    if (!top) continue;
    EXPECT_EQ(top->name, *c.block);
    EXPECT_EQ(top->y, c.y);
  }
  EXPECT_EQ(openRegionPermitsFree(), 128);
}

// Under a slice the map shows the highest block at or below the cut that is not air: so
// does the probe.
TEST(BlockProbe, FollowsASlice) {
  ScratchFolder scratch;
  const std::string folder = scratch.folder("region");
  RegionWriter region;
  region.add(0, 0, modernChunk(0, 0, "minecraft:sand", "minecraft:cactus"));
  region.write(folder + "/r.0.0.mca");
  BlockProbe probe(folder);
  struct Case {
    const char* name;
    int64_t x, z;
    std::optional<int32_t> slice;
    std::optional<std::string> block;
    int32_t y;
  };
  const Case cases[] = {
      {"no slice: the tower's top", 5, 7, std::nullopt, "minecraft:cactus", -52},
      {"cut through the tower", 5, 7, -58, "minecraft:cactus", -58},
      {"cut below the tower's first block", 5, 7, -64, "minecraft:sand", -64},
      {"cut above everything", 5, 7, 100, "minecraft:cactus", -52},
      {"cut in the air over sand", 2, 3, -60, "minecraft:sand", -64},
      {"cut below the world", 2, 3, -70, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto top = probe.topBlock(c.x, c.z, c.slice);
    ASSERT_EQ(top.has_value(), c.block.has_value());
    if (!top) continue;
    EXPECT_EQ(top->name, *c.block);
    EXPECT_EQ(top->y, c.y);
  }
}

// The biome saved where the block is: 1.18 on by name; before, by numeric id, named by
// the biome table when the probe has one. Real files: go-mc-1.18.1 (names), and
// substrate-1.12.2-survival (2D numeric biome columns).
TEST(BlockProbe, NamesTheBiome) {
  REQUIRE_REAL_WORLDS();
  BlockProbe modern(worldPath("go-mc-1.18.1/region"));
  const auto named = modern.topBlock(8, 8);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->biome.rfind("minecraft:", 0), 0u) << named->biome;

  BlockProbe legacy(worldPath("substrate-1.12.2-survival/region"));
  BiomeTable table;
  std::string error;
  ASSERT_TRUE(table.load(defaultBiomeFile(), error)) << error;
  std::optional<TopBlock> numbered;
  for (int64_t x = 0; x < 512 && !numbered; x += 16) numbered = legacy.topBlock(x, -8);
  ASSERT_TRUE(numbered);
  EXPECT_EQ(numbered->biome.rfind("biome ", 0), 0u) << numbered->biome;
  legacy.setBiomes(&table);
  std::optional<TopBlock> tabled;
  for (int64_t x = 0; x < 512 && !tabled; x += 16) tabled = legacy.topBlock(x, -8);
  ASSERT_TRUE(tabled);
  EXPECT_EQ(tabled->biome.rfind("minecraft:", 0), 0u) << tabled->biome;
}
