// The block colour file shipped with the program: it loads through the program's own reader,
// its few deliberate choices hold, and every block that real worlds contain has an entry of
// its own instead of silently taking the fallback colour.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "colors/block_color_table.h"
#include "world/chunk.h"
#include "world/nbt.h"
#include "world/region.h"
#include "worlds.h"

namespace {

BlockColorTable loadShipped() {
  BlockColorTable table;
  EXPECT_TRUE(table.load(TERRALYN_SHIPPED_COLORS)) << TERRALYN_SHIPPED_COLORS;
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
  ASSERT_TRUE(table.load(TERRALYN_SHIPPED_COLORS));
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
  int decoded = 0;                           // chunks the chunk decoder read
};

uint8_t nibble(const std::vector<int8_t>& array, std::size_t i) {
  if (i / 2 >= array.size()) return 0;
  const auto b = static_cast<uint8_t>(array[i / 2]);
  return i % 2 ? b >> 4 : b & 15;
}

// Reads only the block sections of a chunk document, of every layout from pre-1.13
// (Blocks/Add/Data arrays) to 1.18+ (lowercase sections and block_states): the stand-in
// for the chunk decoder where it does not read a layout.
void scanChunk(NBT::Stream& stream, const std::string& file, WorldBlocks& out) {
  static const std::set<std::string> kInteresting = {"", "Level", "Sections", "sections", "block_states",
                                                     "Palette", "palette"};
  std::vector<int8_t> blocks, add, data;
  const auto flushSection = [&] {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const int id = static_cast<uint8_t>(blocks[i]) | (nibble(add, i) << 8);
      out.keys.emplace(static_cast<uint16_t>((nibble(data, i) << 12) | id), file);
    }
    blocks.clear();
    add.clear();
    data.clear();
  };
  const NBT::TagFilter onTag = [&](const NBT::Tag& tag) {
    if (tag.type == NBT::Compound || tag.type == NBT::List) return kInteresting.count(tag.name) == 0;
    if (tag.type == NBT::String && tag.is("Name")) out.names.emplace(tag.get<std::string>(), file);
    if (tag.type == NBT::ByteArray) {
      if (tag.is("Blocks")) blocks = tag.get<std::vector<int8_t>>();
      if (tag.is("Add")) add = tag.get<std::vector<int8_t>>();
      if (tag.is("Data")) data = tag.get<std::vector<int8_t>>();
    }
    return false;
  };
  // Each section (and each palette entry) is a compound element of a list: a new one
  // starting means the previous section's arrays are complete.
  const NBT::ValueFilter onValue = [&](const NBT::Value& value) {
    if (value.type == NBT::Compound) flushSection();
    return false;
  };
  stream.parse(onTag, onValue);
  flushSection();
}

// Chunks kept in external .mcc files carry the compression byte plus 128.
bool decompressAny(const ChunkData& chunk, NBT::Stream& stream) {
  if (decompressChunk(chunk, stream)) return true;
  stream.bytes.clear();
  switch (chunk.compression & 0x7F) {
    case 1: return stream.inflate(chunk.data, 31);
    case 2: return stream.inflate(chunk.data, -1);
    case 3:
      stream.bytes = chunk.data;
      return true;
    default: return false;
  }
}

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
        NBT::Stream stream;
        if (!chunk || !decompressAny(*chunk, stream)) continue;
        // The decoder hands over exactly the names and keys that rendering looks up; the
        // scan adds the sections of layouts it does not read (yet), such as the 1.18+ one.
        Chunk decoded;
        if (decodeChunk(stream, decoded)) {
          for (const std::string& name : decoded.palette) out.names.emplace(name, relative);
          for (uint16_t k : decoded.legacyPalette) out.keys.emplace(k, relative);
          ++out.decoded;
        }
        scanChunk(stream, relative, out);
      }
    }
    return out;
  }();
  return blocks;
}

TEST(ShippedColors, EveryBlockNameInTheRealWorldsHasItsOwnEntry) {
  // All palette-format worlds in the shared set, 1.13.2 to 26.1, including the 1.18+ layout.
  const BlockColorTable table = loadShipped();
  const WorldBlocks& world = realWorldBlocks();
  ASSERT_GT(world.names.size(), 500u) << "the scan found too few names to mean anything";
  EXPECT_GT(world.decoded, 0);
  RecordProperty("chunks_decoded", world.decoded);
  std::vector<std::string> missing;
  for (const auto& [name, file] : world.names) {
    if (table.indexOfName(name) == 0) missing.push_back(name + " (" + file + ")");
  }
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

TEST(ShippedColors, EveryNumericKeyInThePre113WorldsResolvesToItsOwnEntry) {
  // The 1.8.9, 1.12 and 1.12.2 worlds (the debug world holds every block state of 1.12.2).
  // Ids above 255 come only from the Forge world: mods assign them per world (the mapping
  // lives in that world's level.dat), so no shipped file can name them; the reader's
  // fallback to the low eight bits handles them, and they are left out here.
  const BlockColorTable table = loadShipped();
  const WorldBlocks& world = realWorldBlocks();
  ASSERT_GT(world.keys.size(), 1500u) << "the scan found too few keys to mean anything";
  std::vector<std::string> missing;
  for (const auto& [k, file] : world.keys) {
    if ((k & 0xFFF) > 255) continue;
    // indexOfKey tries the id:data key, then the bare id: index 0 means neither is listed.
    if (table.indexOfKey(k) == 0) missing.push_back(std::to_string(k & 0xFFF) + ":" + std::to_string(k >> 12) + " (" + file + ")");
  }
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

}  // namespace
