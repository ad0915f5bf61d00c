#include "world/chunk_decode.h"

#include <gtest/gtest.h>

#include <optional>

#include "lz4_writer.h"
#include "nbt_writer.h"
#include "world/chunk_format.h"
#include "world/packed_bits.h"
#include "world/region.h"

namespace {

// Chunk documents are built in the layout the game wrote before 1.18: the root holds
// DataVersion and a "Level" compound with position, sections and heightmap.
nbt::Compound level(std::vector<nbt::Node> sections) {
  nbt::Compound compound{{"xPos", nbt::Int(3)}, {"zPos", nbt::Int(-4)}};
  if (!sections.empty()) compound.add("Sections", nbt::List(NBT::Compound, sections));
  return compound;
}

std::vector<char> chunkDocument(int32_t dataVersion, const nbt::Node& levelCompound) {
  return nbt::document(nbt::Compound{{"DataVersion", nbt::Int(dataVersion)}, {"Level", levelCompound}});
}

nbt::Node paletteOf(const std::vector<std::string>& names) {
  std::vector<nbt::Node> entries;
  for (const std::string& name : names) entries.push_back(nbt::Compound{{"Name", nbt::String(name)}});
  return nbt::List(NBT::Compound, entries);
}

// Packs 4096 entries of `bits` bits into words, entries continuing across word ends.
std::vector<int64_t> packSpanning(const std::vector<uint32_t>& entries, unsigned bits) {
  std::vector<uint64_t> words(4096 * bits / 64, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    for (unsigned b = 0; b < bits; ++b) {
      if (!((entries[i] >> b) & 1)) continue;
      const size_t bit = i * bits + b;
      words[bit / 64] |= uint64_t(1) << (bit % 64);
    }
  }
  return std::vector<int64_t>(words.begin(), words.end());
}

nbt::Compound paletteSection(int8_t y, const std::vector<std::string>& names, const std::vector<int64_t>& states) {
  return nbt::Compound{{"Y", nbt::Byte(y)}, {"Palette", paletteOf(names)}, {"BlockStates", nbt::LongArray(states)}};
}

struct Decoded {
  bool ok = false;
  std::string error;
  Chunk chunk;
};

Decoded decode(const std::vector<char>& document) {
  Decoded result;
  NBT::Stream stream;
  stream.bytes = document;
  result.ok = decodeChunk(stream, result.chunk).ok();
  result.error = stream.error;
  return result;
}

uint16_t indexAt(const Chunk& chunk, int x, int y, int z) { return chunk.cell(x, y, z) & Chunk::kIndexMask; }

TEST(ChunkDecode, DataVersionChoosesTheFormat) {
  // The same section carries both the numeric arrays and a palette; only the data version
  // decides which is read.
  nbt::Compound section{{"Y", nbt::Byte(0)},
                        {"Blocks", nbt::ByteArray(std::vector<int8_t>(4096, 1))},
                        {"Palette", paletteOf({"minecraft:stone"})},
                        {"BlockStates", nbt::LongArray(std::vector<int64_t>(256, 0))}};
  nbt::Compound levelWithBoth = level({section});
  levelWithBoth.add("HeightMap", nbt::IntArray(std::vector<int32_t>(256, 70)));
  struct Case { int32_t dataVersion; int format; size_t names, keys; int32_t height; };
  // 1444 has no "Heightmaps": its surface is rebuilt from the stone filling section 0. The
  // sections above it are left out: air, one more type.
  for (const Case& c : {Case{1443, 1, 0, 2, 70}, Case{1444, 2, 2, 0, 16}, Case{0, 1, 0, 2, 70}}) {
    SCOPED_TRACE(c.dataVersion);
    Decoded d = decode(chunkDocument(c.dataVersion, levelWithBoth));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.chunk.dataVersion, c.dataVersion);
    EXPECT_EQ(d.chunk.format(), c.format);
    EXPECT_EQ(d.chunk.palette.size(), c.names);
    EXPECT_EQ(d.chunk.legacyPalette.size(), c.keys);
    EXPECT_EQ(d.chunk.heightAt(0, 0), c.height);
    EXPECT_EQ(d.chunk.x, 3);
    EXPECT_EQ(d.chunk.z, -4);
  }
  EXPECT_EQ(chunkFamily(1443).blocks, ChunkFamily::Blocks::NumericIds);
  EXPECT_EQ(chunkFamily(1444).blocks, ChunkFamily::Blocks::SpanningPalettes);
}

TEST(ChunkDecode, OldVersionByteCountsOnlyWithoutDataVersion) {
  struct Case { const char* name; std::vector<char> document; int32_t expected; };
  const Case cases[] = {
      {"V only", nbt::document(nbt::Compound{{"Level", nbt::Compound{{"V", nbt::Byte(1)}}}}), 1},
      {"V inside Level, DataVersion at the root after it",
       nbt::document(nbt::Compound{{"Level", nbt::Compound{{"V", nbt::Byte(1)}}}, {"DataVersion", nbt::Int(1631)}}),
       1631},
      {"DataVersion before V",
       nbt::document(nbt::Compound{{"DataVersion", nbt::Int(1343)}, {"Level", nbt::Compound{{"V", nbt::Byte(1)}}}}),
       1343},
      {"DataVersion of the wrong type", nbt::document(nbt::Compound{{"DataVersion", nbt::Short(1631)}}), 0},
      {"DataVersion inside another compound",
       nbt::document(nbt::Compound{{"Other", nbt::Compound{{"DataVersion", nbt::Int(1631)}}}}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decode(c.document);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.chunk.dataVersion, c.expected);
  }
}

TEST(ChunkDecode, FourBitStatesIndexTheSectionPalette) {
  std::vector<int64_t> states(256, 0);
  states[0] = 0x10;  // entry 0 = 0 (A), entry 1 = 1 (B)
  Decoded d = decode(chunkDocument(1631, level({paletteSection(0, {"A", "B"}, states)})));
  ASSERT_TRUE(d.ok) << d.error;
  // The sections left out above are air.
  ASSERT_EQ(d.chunk.palette, (std::vector<std::string>{"A", "B", "minecraft:air"}));
  EXPECT_EQ(d.chunk.palette[indexAt(d.chunk, 0, 0, 0)], "A");
  EXPECT_EQ(d.chunk.palette[indexAt(d.chunk, 1, 0, 0)], "B");
  EXPECT_EQ(d.chunk.palette[indexAt(d.chunk, 15, 15, 15)], "A");
}

TEST(ChunkDecode, FiveBitEntriesSpanWordBoundaries) {
  // Entry 12 of 5 bits is bits 60-63 of word 0 and bit 0 of word 1.
  std::vector<int64_t> words(320, 0);
  words[0] = static_cast<int64_t>(uint64_t(0x7) << 60);  // low four bits 0111
  words[1] = 1;                                          // high bit 1: entry 12 = 10111 = 23
  EXPECT_EQ(unpackBits(words, 12, 5), 23u);
  EXPECT_EQ(unpackBits(words, 11, 5), 0u);
  EXPECT_EQ(unpackBits(words, 13, 5), 0u);

  std::vector<std::string> names;
  for (int i = 0; i < 32; ++i) names.push_back("block" + std::to_string(i));
  Decoded d = decode(chunkDocument(1631, level({paletteSection(0, names, words)})));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.chunk.palette[indexAt(d.chunk, 12, 0, 0)], "block23");
  EXPECT_EQ(d.chunk.palette[indexAt(d.chunk, 11, 0, 0)], "block0");
}

TEST(ChunkDecode, UnpackBitsOfEveryWidthRoundTrips) {
  for (unsigned bits = 1; bits <= 16; ++bits) {
    SCOPED_TRACE(bits);
    std::vector<uint32_t> entries(4096);
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<uint32_t>((i * 2654435761u) & ((1u << bits) - 1));
    const std::vector<int64_t> words = packSpanning(entries, bits);
    for (size_t i = 0; i < entries.size(); ++i) ASSERT_EQ(unpackBits(words, i, bits), entries[i]) << "entry " << i;
  }
  const std::vector<int64_t> word = {-2};
  EXPECT_EQ(unpackBits(word, 0, 64), 0xFFFFFFFFFFFFFFFEu);
  EXPECT_EQ(unpackBits(word, 0, 65), 0u);
  EXPECT_EQ(unpackBits(word, 0, 0), 0u);
  EXPECT_EQ(unpackBits(word, 1, 64), 0u) << "past the array";
}

TEST(ChunkDecode, EveryCellOfSectionsOfEachWidthIndexesItsName) {
  for (unsigned bits = 4; bits <= 13; ++bits) {
    SCOPED_TRACE(bits);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < (1u << bits) && i < 6000; ++i) names.push_back("b" + std::to_string(i));
    std::vector<uint32_t> entries(4096);
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<uint32_t>((i * 40503u + 7) % names.size());
    Decoded d = decode(chunkDocument(1631, level({paletteSection(3, names, packSpanning(entries, bits))})));
    ASSERT_TRUE(d.ok) << d.error;
    for (int i = 0; i < 4096; ++i) {
      const int x = i & 15, z = (i >> 4) & 15, y = 48 + (i >> 8);
      ASSERT_EQ(d.chunk.palette[indexAt(d.chunk, x, y, z)], names[entries[i]]) << "cell " << i;
    }
  }
}

TEST(ChunkDecode, SectionsShareOneChunkPaletteInFirstSeenOrder) {
  std::vector<uint32_t> first(4096, 0), second(4096, 0);
  first[1] = 1;
  second[0] = 1;  // "A" in the second section's own palette is at 1
  second[1] = 2;
  Decoded d = decode(chunkDocument(
      1631, level({paletteSection(0, {"A", "B"}, packSpanning(first, 4)),
                   paletteSection(1, {"C", "A", "B"}, packSpanning(second, 4))})));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.chunk.palette, (std::vector<std::string>{"A", "B", "C", "minecraft:air"}));
  EXPECT_EQ(d.chunk.palette[indexAt(d.chunk, 0, 16, 0)], "A");
  EXPECT_EQ(d.chunk.palette[indexAt(d.chunk, 1, 16, 0)], "B");
  EXPECT_EQ(d.chunk.palette[indexAt(d.chunk, 2, 16, 0)], "C");
}

TEST(ChunkDecode, PropertiesNeverSplitAPaletteEntry) {
  auto entry = [](const char* facing) {
    return nbt::Compound{{"Properties", nbt::Compound{{"facing", nbt::String(facing)}}},
                         {"Name", nbt::String("minecraft:furnace")}};
  };
  std::vector<uint32_t> states(4096, 0);
  states[1] = 1;
  nbt::Compound section{{"Y", nbt::Byte(0)},
                        {"Palette", nbt::List(NBT::Compound, {entry("north"), entry("south")})},
                        {"BlockStates", nbt::LongArray(packSpanning(states, 4))}};
  Decoded d = decode(chunkDocument(1631, level({section})));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.chunk.palette, (std::vector<std::string>{"minecraft:furnace", "minecraft:air"}));
  EXPECT_EQ(indexAt(d.chunk, 0, 0, 0), indexAt(d.chunk, 1, 0, 0));
}

// The 1.12 nether's HeightMap holds zeros in some columns and stray heights in others:
// decoded as a dimension without sky light, every column's surface comes from the blocks.
TEST(ChunkDecode, NoSkyLightTakesTheSurfaceFromTheBlocks) {
  std::vector<int8_t> blocks(4096, 87);  // netherrack up to local y 14 of section 7
  for (int i = 15 * 256; i < 4096; ++i) blocks[size_t(i)] = 0;
  nbt::Compound levelCompound = level({nbt::Compound{{"Y", nbt::Byte(7)}, {"Blocks", nbt::ByteArray(blocks)}}});
  std::vector<int32_t> stored(256, 0);
  for (size_t i = 0; i < 256; i += 3) stored[i] = 200;
  levelCompound.add("HeightMap", nbt::IntArray(stored));
  const std::vector<char> document = chunkDocument(1343, levelCompound);
  const DimensionType nether = *builtInDimensionType("minecraft:the_nether", 1343);
  NBT::Stream stream;
  stream.bytes = document;
  Chunk chunk;
  ASSERT_TRUE(decodeChunk(stream, chunk, &nether)) << stream.error;
  EXPECT_EQ(chunk.heightmap, std::vector<int32_t>(256, 127));
  EXPECT_FALSE(chunk.rangeDisagrees);
  // With sky light the stored heights stand.
  Decoded overworld = decode(document);
  ASSERT_TRUE(overworld.ok);
  EXPECT_EQ(overworld.chunk.heightmap, stored);
}

TEST(ChunkDecode, LegacyKeyComposesIdAddAndData) {
  std::vector<int8_t> blocks(4096, 0), add(2048, 0), data(2048, 0);
  blocks[0] = static_cast<int8_t>(0xC8);
  data[0] = 0x03;  // nibble 0 (cell 0) = 3
  blocks[1] = 0x01;
  add[0] = 0x20;   // nibble 1 (cell 1) = 2
  // The arrays may come in any order: Data first here.
  nbt::Compound section{{"Data", nbt::ByteArray(data)}, {"Y", nbt::Byte(2)},
                        {"Blocks", nbt::ByteArray(blocks)}, {"Add", nbt::ByteArray(add)}};
  Decoded d = decode(chunkDocument(1343, level({section})));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.chunk.legacyPalette[indexAt(d.chunk, 0, 32, 0)], 0x30C8);
  EXPECT_EQ(d.chunk.legacyPalette[indexAt(d.chunk, 1, 32, 0)], 0x0201);
  EXPECT_EQ(d.chunk.legacyPalette[indexAt(d.chunk, 2, 32, 0)], 0x0000);
  EXPECT_EQ(d.chunk.sections[2].y, 2);
}

TEST(ChunkDecode, LegacyKeysOfAllSixteenSectionsGetTheirOwnIndices) {
  // 16 sections of 4096 distinct keys each: all 65536 keys, so indices beyond 32767 must
  // still map back to their own keys.
  std::vector<nbt::Node> sections;
  for (int y = 0; y < 16; ++y) {
    std::vector<int8_t> blocks(4096), add(2048), data(2048);
    for (int i = 0; i < 4096; ++i) {
      blocks[i] = static_cast<int8_t>(i & 0xFF);
      const int addNibble = (i >> 8) & 0xF;
      add[i / 2] = static_cast<int8_t>(add[i / 2] | (i & 1 ? addNibble << 4 : addNibble));
      data[i / 2] = static_cast<int8_t>(data[i / 2] | (i & 1 ? y << 4 : y));
    }
    sections.push_back(nbt::Compound{{"Y", nbt::Byte(static_cast<int8_t>(y))},
                                     {"Blocks", nbt::ByteArray(blocks)},
                                     {"Add", nbt::ByteArray(add)},
                                     {"Data", nbt::ByteArray(data)}});
  }
  Decoded d = decode(chunkDocument(1343, level(sections)));
  ASSERT_TRUE(d.ok) << d.error;
  ASSERT_EQ(d.chunk.legacyPalette.size(), 65536u);
  for (int y : {0, 7, 8, 100, 255})
    for (int x : {0, 9, 15})
      for (int z : {0, 4, 15}) {
        const int cellInSection = (y % 16) * 256 + z * 16 + x;  // Blocks and Add spell it
        EXPECT_EQ(d.chunk.legacyPalette[indexAt(d.chunk, x, y, z)], ((y / 16) << 12) | cellInSection)
            << x << " " << y << " " << z;
      }
}

// The game leaves out sections that are all air. A chunk of a bedrock floor (so that the
// chunk's first block type is bedrock), a floor of stone below Y 16, sections 1 and 2
// left out and a roof in section 3, in each family that leaves sections out: the left-out
// sections and those above the roof read as air, never as the chunk's first type.
TEST(ChunkDecode, LeftOutSectionsReadAsAirInEveryFamily) {
  struct Case { const char* name; int32_t dataVersion; };
  for (const Case& c : {Case{"numeric ids", 1343}, Case{"spanning palettes", 1631}, Case{"biome cells", 2230}}) {
    SCOPED_TRACE(c.name);
    auto section = [&](int8_t y, bool roof) -> nbt::Compound {
      if (c.dataVersion < 1444) {
        std::vector<int8_t> blocks(4096, roof ? 87 : 1);  // netherrack roof, stone floor
        if (!roof) std::fill_n(blocks.begin(), 256, int8_t(7));  // bedrock at the bottom
        return nbt::Compound{{"Y", nbt::Byte(y)}, {"Blocks", nbt::ByteArray(blocks)}};
      }
      if (roof) return paletteSection(y, {"minecraft:netherrack"}, packSpanning(std::vector<uint32_t>(4096, 0), 4));
      std::vector<uint32_t> states(4096, 1);
      std::fill_n(states.begin(), 256, 0u);
      return paletteSection(y, {"minecraft:bedrock", "minecraft:stone"}, packSpanning(states, 4));
    };
    Decoded d = decode(chunkDocument(c.dataVersion, level({section(0, false), section(3, true)})));
    ASSERT_TRUE(d.ok) << d.error;
    auto name = [&](int y) {
      const uint16_t index = indexAt(d.chunk, 7, y, 9);
      if (d.chunk.format() == 1) return "block " + std::to_string(d.chunk.legacyPalette.at(index));
      return d.chunk.palette.at(index);
    };
    const bool legacy = c.dataVersion < 1444;
    const std::string bedrock = legacy ? "block 7" : "minecraft:bedrock", air = legacy ? "block 0" : "minecraft:air";
    const std::string floor = legacy ? "block 1" : "minecraft:stone", roof = legacy ? "block 87" : "minecraft:netherrack";
    EXPECT_EQ(name(0), bedrock);
    EXPECT_EQ(name(15), floor);
    for (int y : {16, 30, 47}) EXPECT_EQ(name(y), air) << "left out, Y " << y;
    EXPECT_EQ(name(48), roof);
    for (int y : {64, 255}) EXPECT_EQ(name(y), air) << "above the roof, Y " << y;
    EXPECT_EQ(d.chunk.heightAt(7, 9), 64);
  }
}

// Sections stay as the chunk stored them: a numeric-id section keeps its arrays, a palette
// section its packed words (entries spanning word ends before 1.16); nothing is unpacked
// until a walk reads a cell, and every cell then reads as the unpacked form would.
TEST(ChunkDecode, SectionsStayPackedUntilACellIsRead) {
  std::vector<int8_t> blocks(4096), data(2048);
  std::vector<uint32_t> states(4096);
  for (int i = 0; i < 4096; ++i) {
    blocks[size_t(i)] = static_cast<int8_t>(1 + i % 3);
    states[size_t(i)] = uint32_t(i % 17);
  }
  for (int i = 0; i < 2048; ++i) data[size_t(i)] = static_cast<int8_t>((i % 16) | 0x50);
  std::vector<std::string> names;
  for (int i = 0; i < 17; ++i) names.push_back("test:n" + std::to_string(i));
  struct Case { const char* name; int32_t dataVersion; nbt::Compound section; };
  const Case cases[] = {
      {"numeric ids", 1343, nbt::Compound{{"Y", nbt::Byte(1)}, {"Blocks", nbt::ByteArray(blocks)}, {"Data", nbt::ByteArray(data)}}},
      {"spanning palette, 5 bits", 1976, paletteSection(1, names, packSpanning(states, 5))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decode(chunkDocument(c.dataVersion, level({c.section})));
    ASSERT_TRUE(d.ok) << d.error;
    const Chunk::Section& section = d.chunk.sections[1];
    EXPECT_TRUE(section.cells.empty());
    if (c.dataVersion < 1444) {
      EXPECT_TRUE(section.numericIds());
    } else {
      EXPECT_TRUE(section.spanning);
      EXPECT_EQ(section.states.size(), 320u);
    }
    for (int i = 0; i < 4096; ++i) {
      const int x = i % 16, y = 16 + i / 256, z = (i / 16) % 16;
      if (c.dataVersion < 1444) {
        const int dataNibble = (i & 1) ? 5 : (i / 2) % 16;
        const uint16_t key = static_cast<uint16_t>((1 + i % 3) | dataNibble << 12);
        ASSERT_EQ(d.chunk.legacyPalette.at(indexAt(d.chunk, x, y, z)), key) << i;
      } else {
        ASSERT_EQ(d.chunk.palette.at(indexAt(d.chunk, x, y, z)), names[size_t(i % 17)]) << i;
      }
    }
  }
}

TEST(ChunkDecode, LightNibblesFillTheirCellBits) {
  std::vector<int8_t> blockLight(2048, 0), skyLight(2048, 0x7F);
  blockLight[0] = 0x21;
  nbt::Compound section{{"Y", nbt::Byte(0)},
                        {"BlockLight", nbt::ByteArray(blockLight)},
                        {"SkyLight", nbt::ByteArray(skyLight)},
                        {"Blocks", nbt::ByteArray(std::vector<int8_t>(4096, 1))}};
  Decoded d = decode(chunkDocument(1343, level({section})));
  ASSERT_TRUE(d.ok) << d.error;
  const uint32_t cell0 = d.chunk.cell(0, 0, 0), cell1 = d.chunk.cell(1, 0, 0);
  EXPECT_EQ((cell0 >> 16) & 0xF, 1u);
  EXPECT_EQ((cell1 >> 16) & 0xF, 2u);
  EXPECT_EQ((cell0 >> 20) & 0xF, 15u);
  EXPECT_EQ((cell1 >> 20) & 0xF, 7u);
  EXPECT_EQ(cell0 >> 24, 0u);
  EXPECT_EQ(d.chunk.legacyPalette[cell0 & Chunk::kIndexMask], 1);
}

// Light is read only when asked (a night view); without it every cell reads dark and the
// blocks, palette and surface are as with it, in each layout.
TEST(ChunkDecode, LightIsReadOnlyWhenAsked) {
  const std::vector<int64_t> states(256, 0x1111111111111111);  // 4 bits: every cell index 1
  const std::vector<int8_t> blockLight(2048, 0x35), skyLight(2048, 0x7F);
  const nbt::Compound lightOnly{{"Y", nbt::Byte(1)}, {"SkyLight", nbt::ByteArray(skyLight)}};
  auto lit = [&](nbt::Compound section) {
    section.add("BlockLight", nbt::ByteArray(blockLight));
    section.add("SkyLight", nbt::ByteArray(skyLight));
    return section;
  };
  const std::vector<std::string> names = {"minecraft:air", "minecraft:stone"};
  const nbt::Compound paletted = lit(paletteSection(0, names, states));
  nbt::Compound numeric = lit(nbt::Compound{{"Y", nbt::Byte(0)}, {"Blocks", nbt::ByteArray(std::vector<int8_t>(4096, 1))}});
  nbt::Compound flat = lit(nbt::Compound{
      {"Y", nbt::Byte(0)}, {"block_states", nbt::Compound{{"palette", paletteOf(names)}, {"data", nbt::LongArray(states)}}}});
  struct Case { const char* name; std::vector<char> document; };
  const Case cases[] = {
      {"numeric ids", chunkDocument(1343, level({lightOnly, numeric}))},
      {"spanning palettes", chunkDocument(1631, level({lightOnly, paletted}))},
      {"padded palettes in Level", chunkDocument(2586, level({lightOnly, paletted}))},
      {"root layout", nbt::document(nbt::Compound{{"DataVersion", nbt::Int(3955)}, {"yPos", nbt::Int(0)},
                                                  {"sections", nbt::List(NBT::Compound, {lightOnly, flat})}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded withLight = decode(c.document);
    ASSERT_TRUE(withLight.ok) << withLight.error;
    NBT::Stream stream;
    stream.bytes = c.document;
    Chunk dark;
    ChunkReading reading;
    reading.light = false;
    ASSERT_TRUE(decodeChunk(stream, dark, nullptr, reading).ok()) << stream.error;
    EXPECT_EQ(dark.palette, withLight.chunk.palette);
    EXPECT_EQ(dark.legacyPalette, withLight.chunk.legacyPalette);
    EXPECT_EQ(dark.heightmap, withLight.chunk.heightmap);
    EXPECT_EQ(dark.heightAt(0, 0), 16);
    ASSERT_EQ(dark.height(), withLight.chunk.height());
    EXPECT_EQ(withLight.chunk.cell(1, 0, 0) >> 16, 0x73u);  // block light 3, sky light 7
    for (int y = 0; y < dark.height(); ++y)
      for (int i = 0; i < 256; ++i) {
        const uint32_t cell = dark.cell(i % 16, y, i / 16);
        ASSERT_EQ(cell, withLight.chunk.cell(i % 16, y, i / 16) & Chunk::kIndexMask) << "y " << y << " cell " << i;
      }
  }
}

TEST(ChunkDecode, SectionsOutsideZeroToFifteenAreDroppedButTheirNamesStay) {
  std::vector<uint32_t> states(4096, 0);
  Decoded d = decode(chunkDocument(
      1976, level({paletteSection(-1, {"minecraft:air", "below"}, packSpanning(states, 4)),
                   paletteSection(16, {"above"}, packSpanning(states, 4)),
                   paletteSection(5, {"five"}, packSpanning(states, 4))})));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.chunk.palette, (std::vector<std::string>{"minecraft:air", "below", "above", "five"}));
  ASSERT_EQ(d.chunk.sections.size(), 16u);
  for (int y = 0; y < 16; ++y)
    EXPECT_EQ(d.chunk.palette[indexAt(d.chunk, 0, y * 16, 0)], y == 5 ? "five" : "minecraft:air") << y;
}

TEST(ChunkDecode, CellOutsideStoredSectionsIsZero) {
  std::vector<int8_t> sky(2048, -1);  // all light 15, so a stored cell is never 0
  nbt::Compound section{{"Y", nbt::Byte(0)}, {"SkyLight", nbt::ByteArray(sky)}};
  Decoded d = decode(chunkDocument(1343, level({section})));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_NE(d.chunk.cell(0, 0, 0), 0u);
  EXPECT_EQ(d.chunk.cell(0, 256, 0), 0u);
  EXPECT_EQ(d.chunk.cell(0, -1, 0), 0u);
  EXPECT_EQ(d.chunk.cell(0, 16, 0), 0u) << "an empty section";
  EXPECT_THROW(d.chunk.cell(16, 15, 15), std::out_of_range);
  EXPECT_THROW(d.chunk.cell(-1, 0, 0), std::out_of_range);
}

TEST(ChunkDecode, LegacySectionWithoutBlocksReadsAsAirWithItsPaletteEntry) {
  std::vector<int8_t> sky(2048, -1);
  nbt::Compound section{{"Y", nbt::Byte(0)}, {"SkyLight", nbt::ByteArray(sky)}};
  Decoded d = decode(chunkDocument(1343, level({section})));
  ASSERT_TRUE(d.ok) << d.error;
  ASSERT_EQ(d.chunk.legacyPalette, (std::vector<uint16_t>{0}));
  EXPECT_EQ(indexAt(d.chunk, 5, 5, 5), 0);
}

TEST(ChunkDecode, DocumentWithoutSectionsGivesEmptySectionsAndFlatHeights) {
  Decoded d = decode(chunkDocument(1631, nbt::Compound{{"xPos", nbt::Int(1)}}));
  ASSERT_TRUE(d.ok) << d.error;
  ASSERT_EQ(d.chunk.sections.size(), 16u);
  for (const auto& section : d.chunk.sections) EXPECT_TRUE(section.cells.empty());
  EXPECT_EQ(d.chunk.heightmap, std::vector<int32_t>(256, 0));
  EXPECT_EQ(d.chunk.bottom, 0);
}

TEST(ChunkDecode, HeightmapsAreReadPerFormat) {
  // WORLD_SURFACE: 36 words of 9-bit entries, entry i = i + 60 (values up to 315 need 9 bits).
  std::vector<uint64_t> words(36, 0);
  for (size_t i = 0; i < 256; ++i)
    for (unsigned b = 0; b < 9; ++b)
      if (((i + 60) >> b) & 1) words[(i * 9 + b) / 64] |= uint64_t(1) << ((i * 9 + b) % 64);
  nbt::Compound modern{{"Heightmaps", nbt::Compound{{"MOTION_BLOCKING", nbt::LongArray(std::vector<int64_t>(36, -1))},
                                                    {"WORLD_SURFACE", nbt::LongArray({words.begin(), words.end()})}}},
                       {"HeightMap", nbt::IntArray(std::vector<int32_t>(256, 99))}};
  Decoded palette = decode(chunkDocument(1631, modern));
  ASSERT_TRUE(palette.ok) << palette.error;
  EXPECT_EQ(palette.chunk.heightAt(0, 0), 60);
  EXPECT_EQ(palette.chunk.heightAt(15, 15), 315);
  EXPECT_EQ(palette.chunk.heightAt(3, 2), 2 * 16 + 3 + 60);

  std::vector<int32_t> legacyHeights(300);
  for (int i = 0; i < 300; ++i) legacyHeights[i] = i;
  Decoded legacy = decode(chunkDocument(1343, nbt::Compound{{"HeightMap", nbt::IntArray(legacyHeights)}}));
  ASSERT_TRUE(legacy.ok) << legacy.error;
  EXPECT_EQ(legacy.chunk.heightAt(15, 15), 255);
  EXPECT_EQ(legacy.chunk.heightmap.size(), 256u);
}

// The entry width of a packed array comes from its length, as the game reads it: 4096
// entries of b bits spanning words take 64 * b words whatever the palette's size.
TEST(ChunkDecode, BlockStatesTakeTheWidthOfTheirLength) {
  // 16 names would fit 4 bits, but the writer packed them at 5 (320 words).
  std::vector<std::string> names;
  for (int i = 0; i < 16; ++i) names.push_back("test:block_" + std::to_string(i));
  std::vector<uint32_t> states(4096);
  for (size_t i = 0; i < states.size(); ++i) states[i] = static_cast<uint32_t>((i * 7) % 16);
  Decoded d = decode(chunkDocument(1631, level({paletteSection(0, names, packSpanning(states, 5))})));
  ASSERT_TRUE(d.ok) << d.error;
  for (int i : {0, 1, 12, 13, 4095}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.chunk.palette.at(indexAt(d.chunk, i % 16, i / 256, (i / 16) % 16)), names[(i * 7) % 16]);
  }
}

// A length that fits no width is a damaged section: the chunk fails rather than draw
// blocks read at a guessed width. A heightmap of such a length is only ignored, and the
// surface rebuilt from the blocks.
TEST(ChunkDecode, ArrayLengthsThatFitNoWidth) {
  for (size_t words : {size_t(0), size_t(63), size_t(65), size_t(300), size_t(4097)}) {
    SCOPED_TRACE(words);
    Decoded d = decode(chunkDocument(1631, level({paletteSection(2, {"A", "B"}, std::vector<int64_t>(words, 0))})));
    EXPECT_FALSE(d.ok);
    EXPECT_NE(d.error.find("section Y 2"), std::string::npos) << d.error;
    EXPECT_NE(d.error.find("fits no entry width"), std::string::npos) << d.error;
  }
  for (size_t words : {size_t(3), size_t(37), size_t(1025)}) {
    SCOPED_TRACE(words);
    nbt::Compound levelCompound = level({paletteSection(0, {"minecraft:stone"}, std::vector<int64_t>(256, 0))});
    levelCompound.add("Heightmaps", nbt::Compound{{"WORLD_SURFACE", nbt::LongArray(std::vector<int64_t>(words, -1))}});
    Decoded d = decode(chunkDocument(1631, levelCompound));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.chunk.heightmap, std::vector<int32_t>(256, 16)) << "rebuilt from the stone section";
  }
}

// Block data that would index outside a palette fails the whole chunk: drawing guessed
// blocks would hide a damaged or misread section.
TEST(ChunkDecode, IndicesOutsideThePaletteFailTheChunk) {
  std::vector<uint32_t> beyond(4096, 0);
  beyond[4095] = 2;  // palette has two names
  std::vector<int64_t> wide(64 * 20, 0);
  wide[0] = int64_t(1) << 16;  // 20-bit entry 0 = 65536: past any 16-bit index
  std::vector<std::string> many;
  for (int i = 0; i < 4096; ++i) many.push_back("n" + std::to_string(i));
  std::vector<std::string> tooMany;
  for (int i = 0; i < 70000; ++i) tooMany.push_back("p" + std::to_string(i));
  std::vector<uint32_t> all(4096);
  for (uint32_t i = 0; i < 4096; ++i) all[i] = i;
  std::vector<nbt::Node> seventeenFullSections;
  for (int y = 0; y < 17; ++y) {
    std::vector<std::string> names;
    for (int i = 0; i < 4096; ++i) names.push_back(std::to_string(y) + ":" + std::to_string(i));
    seventeenFullSections.push_back(paletteSection(static_cast<int8_t>(y), names, packSpanning(all, 12)));
  }
  struct Case { const char* name; std::vector<char> document; };
  const Case cases[] = {
      {"state beyond the section palette", chunkDocument(1631, level({paletteSection(0, {"A", "B"}, packSpanning(beyond, 4))}))},
      {"state wider than 16 bits", chunkDocument(1631, level({paletteSection(0, many, wide)}))},
      {"section palette longer than 65536", chunkDocument(1631, level({paletteSection(0, tooMany, wide)}))},
      {"chunk palette past 65536 names", chunkDocument(1631, level(seventeenFullSections))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decode(c.document);
    EXPECT_FALSE(d.ok);
    EXPECT_NE(d.error.find("alette"), std::string::npos) << d.error;
    EXPECT_LE(d.chunk.palette.size(), 65536u);
  }
}

TEST(ChunkDecode, HugePaletteCountInATruncatedDocumentFailsWithoutReservingIt) {
  // A palette list claiming 60000 entries with none present: the parse runs out of data.
  Decoded d = decode(chunkDocument(
      1631, level({nbt::Compound{{"Y", nbt::Byte(0)}, {"Palette", nbt::ListHeader(NBT::Compound, 60000)}}})));
  EXPECT_FALSE(d.ok);
  EXPECT_FALSE(d.error.empty());
}

// Tags of an unexpected type, or lists of unexpected elements, are read as far as they fit
// and never throw or confuse the section walk: the later tags still land where they belong.
TEST(ChunkDecode, UnexpectedTypesAndShapesAreIgnored) {
  std::vector<uint32_t> states(4096, 0);
  states[0] = 1;
  const std::vector<int64_t> packed = packSpanning(states, 4);
  struct Case { const char* name; nbt::Compound levelCompound; };
  std::vector<Case> cases;
  {
    nbt::Compound section = paletteSection(1, {"A", "B"}, packed);
    section.add("Y", nbt::Int(7));  // wrong type: Y stays 1
    section.add("BlockLight", nbt::IntArray({1, 2}));
    section.add("SkyLight", nbt::ByteArray({}));
    cases.push_back({"scalars and arrays of the wrong type", level({section})});
  }
  {
    nbt::Compound section = paletteSection(1, {"A", "B"}, packed);
    section.add("Extra", nbt::Compound{{"Inner", nbt::Compound{}}});
    section.add("ExtraList", nbt::List(NBT::Compound, {nbt::Compound{}, nbt::Compound{}}));
    cases.push_back({"nested compounds in a section", level({section})});
  }
  {
    auto entry = [](const char* name) {
      return nbt::Compound{{"Name", nbt::String(name)}, {"Odd", nbt::Compound{{"x", nbt::Byte(1)}}}, {"Name2", nbt::Int(5)}};
    };
    nbt::Compound section{{"Y", nbt::Byte(1)},
                          {"Palette", nbt::List(NBT::Compound, {entry("A"), entry("B")})},
                          {"BlockStates", nbt::LongArray(packed)}};
    cases.push_back({"palette entries with nested compounds", level({section})});
  }
  {
    nbt::Compound section{{"Y", nbt::Byte(1)},
                          {"Palette", nbt::List(NBT::String, {nbt::String("X"), nbt::String("Y")})},
                          {"Palette", paletteOf({"A", "B"})},
                          {"BlockStates", nbt::LongArray(packed)}};
    cases.push_back({"a palette of strings before the real one", level({section})});
  }
  {
    nbt::Compound levelCompound{{"Sections", nbt::List(NBT::Int, {nbt::Int(1), nbt::Int(2)})}};
    levelCompound.add("Sections", nbt::List(NBT::Compound, {paletteSection(1, {"A", "B"}, packed)}));
    levelCompound.add("xPos", nbt::Int(3));
    levelCompound.add("zPos", nbt::Int(-4));
    cases.push_back({"a section list of ints before the real one", levelCompound});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nbt::Compound levelCompound = c.levelCompound;
    levelCompound.add("Heightmaps", nbt::String("not a compound"));
    levelCompound.add("zPos", nbt::Int(-4));
    Decoded d = decode(chunkDocument(1631, levelCompound));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.chunk.palette, (std::vector<std::string>{"A", "B", "minecraft:air"}));
    ASSERT_FALSE(d.chunk.sections[1].empty());
    EXPECT_EQ(d.chunk.palette[indexAt(d.chunk, 0, 16, 0)], "B");
    EXPECT_EQ(d.chunk.palette[indexAt(d.chunk, 1, 16, 0)], "A");
    EXPECT_EQ(d.chunk.z, -4);
  }
}

TEST(ChunkDecode, ParseFailuresFailTheChunkWithTheParserText) {
  std::vector<char> document = chunkDocument(1631, level({paletteSection(0, {"A"}, std::vector<int64_t>(256, 0))}));
  document.resize(document.size() / 2);
  Decoded d = decode(document);
  EXPECT_FALSE(d.ok);
  EXPECT_FALSE(d.error.empty());
}

TEST(DecompressChunk, ChoosesTheWrapperByCompressionByte) {
  const std::vector<char> document = chunkDocument(1631, level({}));
  struct Case { const char* name; int32_t compression; std::vector<char> data; bool ok; };
  const Case cases[] = {
      {"gzip", 1, nbt::gzip(document), true},
      {"zlib", 2, nbt::zlib(document), true},
      {"zlib labelled gzip", 1, nbt::zlib(document), false},
      {"gzip labelled zlib", 2, nbt::gzip(document), false},
      {"uncompressed", 3, document, true},
      {"uncompressed, not a document", 3, std::vector<char>{8, 0, 0}, false},
      {"LZ4", 4, lz4::blockStream(document), true},
      {"zlib labelled LZ4", 4, nbt::zlib(document), false},
      {"external zlib", 130, nbt::zlib(document), true},
      {"external LZ4", 132, lz4::blockStream(document), true},
      {"custom", 127, document, false},
      {"unknown type", 5, document, false},
      {"empty payload", 2, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkData data;
    data.compression = c.compression;
    data.data = c.data;
    NBT::Stream stream;
    EXPECT_EQ(decompressChunk(data, stream).ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(stream.bytes, document);
    }
  }
}

// A render counts each chunk that does not load under one kind of failure; the kind follows
// where the bytes went wrong, not which step noticed.
TEST(LoadChunk, NamesTheKindOfFailure) {
  const std::vector<char> document = chunkDocument(1631, level({}));
  const std::vector<char> zlib = nbt::zlib(document);
  std::vector<char> corrupt = zlib;
  corrupt[2] = char(0xFF);  // first byte of the deflate data: block type 3, which does not exist
  // Ends right after the root's type byte and empty name: no tag and no end tag follow.
  std::vector<char> cutDocument(document.begin(), document.begin() + 3);
  std::vector<char> notNbt = document;
  notNbt[3] = 99;  // the first tag inside the root compound (after type byte and empty name): no such type
  struct Case { const char* name; int32_t compression; std::vector<char> data; std::optional<ChunkFailure> kind; };
  const Case cases[] = {
      {"whole", 2, zlib, std::nullopt},
      {"compressed data cut short", 2, std::vector<char>(zlib.begin(), zlib.begin() + std::ptrdiff_t(zlib.size() / 2)),
       ChunkFailure::Truncated},
      {"document cut short, stored as is", 3, cutDocument, ChunkFailure::Truncated},
      // Stored as is, a length that runs past the end could be a cut or a bad length: the
      // parser cannot tell, so it is the document's fault.
      {"length past the end, stored as is", 3,
       std::vector<char>(document.begin(), document.begin() + std::ptrdiff_t(document.size() / 2)),
       ChunkFailure::BadNbt},
      {"corrupt deflate stream", 2, corrupt, ChunkFailure::BadCompression},
      {"gzip labelled zlib", 2, nbt::gzip(document), ChunkFailure::BadCompression},
      {"inflates to something else than a compound", 2, nbt::zlib({'x', 'y', 'z'}), ChunkFailure::BadNbt},
      {"unknown tag type", 2, nbt::zlib(notNbt), ChunkFailure::BadNbt},
      {"custom compression", 127, document, ChunkFailure::UnknownFormat},
      {"unknown compression", 5, document, ChunkFailure::UnknownFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkData data;
    data.compression = c.compression;
    data.data = c.data;
    Chunk chunk;
    ChunkFailure kind = ChunkFailure::OutOfBounds;  // not one loadChunk gives
    const Status status = loadChunk(data, chunk, nullptr, kind);
    ASSERT_EQ(status.ok(), !c.kind);
    if (c.kind) {
      EXPECT_EQ(chunkFailureName(kind), std::string(chunkFailureName(*c.kind))) << status.error().reason();
      EXPECT_FALSE(status.error().reason().empty());
    }
  }
}

}  // namespace

TEST(ChunkBiomes, CellsAndColumnsAreAddressedAsSaved) {
  Chunk chunk;
  EXPECT_EQ(chunk.biomeAt(0, 0, 0), Chunk::kNoBiome);  // nothing saved
  // Two layers of 4x4x4 cells: entry = layer * 100 + cell index within the layer.
  for (uint32_t layer = 0; layer < 2; ++layer)
    for (uint32_t i = 0; i < 16; ++i) chunk.biomes.push_back(layer * 100 + i);
  EXPECT_EQ(chunk.biomeAt(0, 0, 0), 0u);
  EXPECT_EQ(chunk.biomeAt(5, 3, 0), 1u);     // x 4-7
  EXPECT_EQ(chunk.biomeAt(0, 0, 13), 12u);   // z 12-15
  EXPECT_EQ(chunk.biomeAt(15, 4, 15), 115u); // second layer
  EXPECT_EQ(chunk.biomeAt(15, 200, 15), 115u) << "above the saved cells reads the top layer";
  EXPECT_EQ(chunk.biomeAt(15, -3, 15), 15u) << "below reads the bottom layer";
  EXPECT_EQ(chunk.biomeAt(16, 0, 0), Chunk::kNoBiome);

  chunk.biomes.assign(256, 7);
  chunk.biomes[3 * 16 + 9] = 42;
  chunk.biomeColumns = true;
  EXPECT_EQ(chunk.biomeAt(9, 100, 3), 42u);
  EXPECT_EQ(chunk.biomeAt(3, 100, 9), 7u);

  chunk.biomeNames = {"minecraft:plains"};
  chunk.biomesByName = true;
  chunk.reset();
  EXPECT_TRUE(chunk.biomes.empty() && chunk.biomeNames.empty());
  EXPECT_FALSE(chunk.biomesByName || chunk.biomeColumns);
}
