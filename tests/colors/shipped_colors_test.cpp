// The block colour file shipped with the program: it loads through the program's own reader,
// its few deliberate choices hold, and every block that real worlds contain has an entry of
// its own instead of silently taking the fallback colour.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "colors/block_color_table.h"
#include "world/chunk_decode.h"
#include "world/nbt.h"
#include "world/region.h"
#include "worlds.h"

namespace {

BlockColorTable loadShipped() {
  BlockColorTable table;
  EXPECT_NO_THROW(table.load(TERRALYN_SHIPPED_COLORS)) << TERRALYN_SHIPPED_COLORS;
  return table;
}

Color nameColor(const BlockColorTable& table, const std::string& name) {
  return table.colorAt(static_cast<uint32_t>(table.indexOfName(name)));
}

Color keyColor(const BlockColorTable& table, uint16_t key) {
  return table.colorAt(static_cast<uint32_t>(table.indexOfKey(key)));
}

uint16_t key(int id, int data) { return static_cast<uint16_t>((data << 12) | id); }

TEST(ShippedColors, LoadsCompletelyThroughTheProgramsReader) {
  BlockColorTable table;
  table.load(TERRALYN_SHIPPED_COLORS);
  // Every block of current versions by name plus the pre-1.13 keys: well over a thousand.
  EXPECT_GT(table.size(), 1000u);
}

TEST(ShippedColors, UnlistedBlocksTakeAnOpaqueNeutralGrey) {
  const BlockColorTable table = loadShipped();
  const Color fallback = table.colorAt(0);
  EXPECT_EQ(fallback.a, 255) << "unknown blocks count as solid for the blend and cave passes";
  EXPECT_EQ(fallback.r, fallback.g);
  EXPECT_EQ(fallback.g, fallback.b);
  EXPECT_EQ(table.indexOfName("examplemod:unknown_block"), 0);
}

TEST(ShippedColors, EmptyBlocksAreFullyTransparent) {
  const BlockColorTable table = loadShipped();
  for (const char* name : {"minecraft:air", "minecraft:cave_air", "minecraft:void_air", "minecraft:light",
                           "minecraft:barrier", "minecraft:structure_void"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(table.indexOfName(name), 0);
    EXPECT_EQ(nameColor(table, name).a, 0);
  }
  // Pre-1.13 air, barrier and structure void.
  for (int id : {0, 166, 217}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(keyColor(table, key(id, 0)).a, 0);
  }
}

TEST(ShippedColors, SeeThroughMaterialsStayTranslucentAndSolidOnesOpaque) {
  const BlockColorTable table = loadShipped();
  for (const char* name : {"minecraft:water", "minecraft:ice", "minecraft:glass", "minecraft:oak_leaves",
                           "minecraft:white_stained_glass", "minecraft:short_grass", "minecraft:torch"}) {
    SCOPED_TRACE(name);
    const Color c = nameColor(table, name);
    EXPECT_GT(c.a, 0);
    EXPECT_LT(c.a, 255);
  }
  for (const char* name : {"minecraft:stone", "minecraft:dirt", "minecraft:grass_block", "minecraft:oak_planks",
                           "minecraft:sand", "minecraft:lava", "minecraft:snow"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(nameColor(table, name).a, 255);
  }
}

TEST(ShippedColors, GrassFoliageAndWaterCarryTheirTints) {
  const BlockColorTable table = loadShipped();
  // The textures are grey; only the tint makes them green or blue.
  for (const char* name : {"minecraft:grass_block", "minecraft:oak_leaves", "minecraft:short_grass", "minecraft:grass",
                           "minecraft:vine", "minecraft:lily_pad"}) {
    SCOPED_TRACE(name);
    const Color c = nameColor(table, name);
    EXPECT_GT(c.g, c.r);
    EXPECT_GT(c.g, c.b);
  }
  // Modern water and the pre-1.13 still and flowing water (ids 9 and 8, whose texture was
  // already blue) are blue, not grey and not tinted twice into near-black.
  for (const Color c : {nameColor(table, "minecraft:water"), keyColor(table, key(9, 0)), keyColor(table, key(8, 3))}) {
    EXPECT_GT(c.b, c.r + 60);
    EXPECT_GT(c.b, c.g + 40);
    EXPECT_GT(c.b, 140);
  }
}

// ---------------------------------------------------------------------------------------
// Coverage of the block names and numeric keys that real worlds use.

struct WorldBlocks {
  std::map<std::string, std::string> names;  // name -> first region file using it
  std::map<uint16_t, std::string> keys;      // numeric key -> first region file using it
  int failed = 0;                            // chunks that did not decode
};

const WorldBlocks& realWorldBlocks() {
  static const WorldBlocks blocks = [] {
    WorldBlocks out;
    const std::regex regionName(R"(r\.(-?\d+)\.(-?\d+)\.mca)");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(worldsDir())) {
      std::smatch m;
      const std::string fileName = entry.path().filename().string();
      if (!entry.is_regular_file() || !std::regex_match(fileName, m, regionName)) continue;
      AnvilRegion region(std::stoi(m[1]), std::stoi(m[2]));
      if (!region.open(entry.path().parent_path().string())) continue;
      const std::string relative = std::filesystem::relative(entry.path(), worldsDir()).string();
      for (auto it = region.begin(); it != region.end(); ++it) {
        const std::shared_ptr<ChunkData> chunk = *it;
        // The decoder hands over exactly the names and keys that rendering looks up.
        NBT::Stream stream;
        Chunk decoded;
        if (!chunk || !decompressChunk(*chunk, stream) || !decodeChunk(stream, decoded)) {
          ++out.failed;
          continue;
        }
        for (const std::string& name : decoded.palette) out.names.emplace(name, relative);
        for (uint16_t k : decoded.legacyPalette) out.keys.emplace(k, relative);
      }
    }
    return out;
  }();
  return blocks;
}

TEST(ShippedColors, EveryBlockNameInTheRealWorldsHasItsOwnEntry) {
  REQUIRE_REAL_WORLDS();
  // All palette-format worlds in the shared set, 1.13.2 to 26.1, including the 1.18+ layout.
  const BlockColorTable table = loadShipped();
  const WorldBlocks& world = realWorldBlocks();
  ASSERT_GT(world.names.size(), 500u) << "too few names found to mean anything";
  // Every chunk of the real game files decodes, so none of their blocks went unchecked
  // (the hand-made corrupt file is not named as a region and is not read).
  EXPECT_EQ(world.failed, 0);
  std::vector<std::string> missing;
  for (const auto& [name, file] : world.names) {
    if (table.indexOfName(name) == 0) missing.push_back(name + " (" + file + ")");
  }
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

TEST(ShippedColors, EveryNumericKeyInThePre113WorldsResolvesToItsOwnEntry) {
  REQUIRE_REAL_WORLDS();
  // The 1.8.9, 1.12 and 1.12.2 worlds (the debug world holds every block state of 1.12.2).
  // Ids above 255 come only from the Forge world: mods assign them per world (the mapping
  // lives in that world's level.dat), so no shipped file can name them; the reader's
  // fallback to the low eight bits handles them, and they are left out here.
  const BlockColorTable table = loadShipped();
  const WorldBlocks& world = realWorldBlocks();
  ASSERT_GT(world.keys.size(), 1500u) << "too few keys found to mean anything";
  std::vector<std::string> missing;
  for (const auto& [k, file] : world.keys) {
    if ((k & 0xFFF) > 255) continue;
    // indexOfKey tries the id:data key, then the bare id: index 0 means neither is listed.
    if (table.indexOfKey(k) == 0) missing.push_back(std::to_string(k & 0xFFF) + ":" + std::to_string(k >> 12) + " (" + file + ")");
  }
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

}  // namespace
