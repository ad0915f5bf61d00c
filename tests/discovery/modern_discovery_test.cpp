// Dimensions in the folder layout of 26.1 (dimensions/<namespace>/<path>/region, also used
// by data-pack dimensions since 1.16), beside the older region, DIM-1 and DIM1 folders.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/paths.h"
#include "discovery/discovery.h"
#include "region_writer.h"
#include "worlds.h"

namespace {

// Puts the chunks in one row at z 0, so the count must not exceed 32, the width of a region. The
// folder is created on the way.
void regionWithChunks(const ScratchFolder& scratch, const std::string& folder, int chunks) {
  RegionWriter writer;
  for (int i = 0; i < chunks; ++i) writer.add(i, 0, {'x'});
  writer.write(joinPath(scratch.folder(folder), "r.0.0.mca"));
}

// The chunk counts 1 to 6 differ, so a wrong count also tells which folder was read by mistake.
// The first folder under dimensions is the namespace and the rest up to region is the path:
// cc/sky/islands becomes cc:sky/islands.
TEST(ModernDiscovery, NamespacedDimensionsAreNamedByTheirId) {
  ScratchFolder scratch;
  const std::string world = scratch.folder("world");
  regionWithChunks(scratch, "world/region", 1);
  regionWithChunks(scratch, "world/dimensions/minecraft/overworld/region", 2);
  regionWithChunks(scratch, "world/dimensions/minecraft/the_nether/region", 3);
  regionWithChunks(scratch, "world/dimensions/cc/void/region", 4);
  regionWithChunks(scratch, "world/dimensions/cc/sky/islands/region", 5);  // a path with '/'
  regionWithChunks(scratch, "world/dimensions/cc/region", 6);              // no path: not a dimension
  scratch.folder("world/dimensions/minecraft/the_end/region");              // no chunks: left out
  scratch.folder("world/dimensions/minecraft/overworld/entities");

  const auto info = getWorldInfo(world);
  std::vector<std::tuple<std::string, std::string, int64_t>> found;
  for (const auto& d : info->dimensions) found.emplace_back(d.name, d.regionFolder, d.chunkCount);
  // Compared without sorting, so the order is part of the check: DIM0 first, then the namespaced
  // ids in alphabetical order.
  const std::vector<std::tuple<std::string, std::string, int64_t>> expected = {
      {"DIM0", joinPath(world, "region"), 1},
      {"cc:sky/islands", joinPath(world, "dimensions", "cc", "sky", "islands", "region"), 5},
      {"cc:void", joinPath(world, "dimensions", "cc", "void", "region"), 4},
      {"minecraft:overworld", joinPath(world, "dimensions", "minecraft", "overworld", "region"), 2},
      {"minecraft:the_nether", joinPath(world, "dimensions", "minecraft", "the_nether", "region"), 3},
  };
  EXPECT_EQ(found, expected);
  // The way back: regionFolder must turn a listed name, old or namespaced, into the folder it was
  // found in.
  for (const auto& d : info->dimensions) EXPECT_EQ(regionFolder(world, d.name), d.regionFolder) << d.name;
}

// Short names work in both layouts, and so do the exact ids a world lists. An old id does not
// reach across, so DIM0 finds nothing in the current layout, and case matters, so Overworld finds
// nothing either.
TEST(ModernDiscovery, ShortNamesFindTheDimensionInEitherLayout) {
  Minecraft::WorldInfo old, current;
  // The folders are single letters that only mark which entry was found; nothing is read from
  // disk.
  old.dimensions = {{"DIM0", "a", 1}, {"DIM-1", "b", 1}, {"DIM1", "c", 1}};
  current.dimensions = {{"minecraft:overworld", "d", 1}, {"minecraft:the_end", "e", 1},
                        {"minecraft:the_nether", "f", 1}, {"cc:void", "g", 1}};
  // A null folder means that no dimension may be found.
  struct Case { const Minecraft::WorldInfo* info; const char* name; const char* folder; };
  const Case cases[] = {
      {&old, "overworld", "a"}, {&old, "nether", "b"}, {&old, "end", "c"}, {&old, "DIM-1", "b"},
      {&current, "overworld", "d"}, {&current, "nether", "f"}, {&current, "end", "e"},
      {&current, "cc:void", "g"}, {&current, "minecraft:the_end", "e"},
      {&old, "cc:void", nullptr}, {&current, "DIM0", nullptr}, {&current, "Overworld", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* found = findDimension(*c.info, c.name);
    if (!c.folder) {
      EXPECT_EQ(found, nullptr);
    } else {
      // Ends the test on a null result before the next line reads through it.
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->regionFolder, c.folder);
    }
  }
}

// v26-good-phantom: a 26.1.2 world; seed and day time live in data/minecraft/*.dat, the
// dimensions under dimensions/minecraft (chunk counts from PROVENANCE.md).
TEST(ModernDiscovery, Real26_1World) {
  REQUIRE_REAL_WORLDS();
  const std::string world = worldPath("v26-good-phantom");
  const auto info = getWorldInfo(world);
  EXPECT_EQ(info->seed, -8638025858201934849);
  EXPECT_EQ(info->dayTime, 18000);
  EXPECT_EQ(info->version, "26.1.2");
  // The size is checked first because the entries are then read by index. Their fixed positions
  // rely on the namespaced dimensions coming back in order of their ids.
  ASSERT_EQ(info->dimensions.size(), 2u);
  EXPECT_EQ(info->dimensions[0].name, "minecraft:overworld");
  // 709 + 704 = 1413 chunks in the overworld.
  EXPECT_EQ(info->dimensions[0].chunkCount, 709 + 704);
  EXPECT_EQ(info->dimensions[1].name, "minecraft:the_nether");
  EXPECT_EQ(info->dimensions[1].chunkCount, 288);
}

TEST(ModernDiscovery, Real1_18WorldSeed) {
  REQUIRE_REAL_WORLDS();
  const auto info = getWorldInfo(worldPath("go-mc-1.18.1"));
  EXPECT_EQ(info->seed, 8611159317257361621);
  ASSERT_EQ(info->dimensions.size(), 1u);
  // 161 + 3 * 144 = 593 chunks, all in the one dimension.
  EXPECT_EQ(info->dimensions[0].chunkCount, 161 + 144 + 144 + 144);
}

}  // namespace
