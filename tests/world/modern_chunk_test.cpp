// The chunk layouts saved from 1.16 on, built with the NBT writer: packing that no longer
// spans words, the flat 1.18 layout with its build range, the 26.3 palette forms, data-pack
// heights, proto-chunk status and the surface rebuilt from the blocks.
#include "world/chunk_decode.h"
#include "world/chunk_surface.h"
#include "world/padded_chunk_reader.h"
#include "world/packed_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "nbt_writer.h"

namespace {

using nbt::Compound;

// The families these documents are read as, by a data version of each.
const ChunkFamily& paddedPalettes() { return chunkFamily(2529); }
const ChunkFamily& rootLayout() { return chunkFamily(2844); }
const ChunkFamily& plainNamePalettes() { return chunkFamily(5006); }

// Packs entries the 1.16+ way: floor(64 / bits) entries per word from the low bits up.
std::vector<int64_t> pack(const std::vector<uint32_t>& values, unsigned bits) {
  const size_t perWord = 64 / bits;
  std::vector<int64_t> words((values.size() + perWord - 1) / perWord, 0);
  for (size_t i = 0; i < values.size(); ++i)
    words[i / perWord] |= static_cast<int64_t>(uint64_t(values[i]) << ((i % perWord) * bits));
  return words;
}

std::vector<uint32_t> filled(uint32_t v, size_t n = 4096) { return std::vector<uint32_t>(n, v); }

nbt::Node names(const std::vector<std::string>& list) {
  std::vector<nbt::Node> entries;
  for (const auto& n : list) entries.push_back(Compound{{"Name", nbt::String(n)}});
  return nbt::List(NBT::Compound, entries);
}

// A flat (1.18+) section: Y, palette of names and, when given, packed data.
Compound flatSection(int y, const std::vector<std::string>& palette, const std::vector<int64_t>& data = {}) {
  Compound states{{"palette", names(palette)}};
  if (!data.empty()) states.add("data", nbt::LongArray(data));
  return Compound{{"Y", nbt::Byte(static_cast<int8_t>(y))}, {"block_states", states}};
}

NBT::Stream streamOf(const nbt::Node& root) {
  NBT::Stream stream;
  stream.bytes = nbt::document(root);
  return stream;
}

const std::string& nameAt(const Chunk& chunk, int x, int y, int z) {
  EXPECT_LT(static_cast<size_t>(y / 16), chunk.sections.size());
  return chunk.palette.at(chunk.cell(x, y, z) & Chunk::kIndexMask);
}

// Heights for every column of 384-block worlds: 9 bits, 7 per word, 37 words.
std::vector<int64_t> heights(uint32_t h) { return pack(filled(h, 256), 9); }

// Three sections from the bottom of a -64..319 world: stone below, a grass layer at Y -40
// (relative 24), air above; a light-only section below the range, as the game writes.
Compound flatChunk(int dataVersion, const std::string& status, bool withHeightmap) {
  std::vector<uint32_t> middle(4096, 0);
  for (int i = 0; i < 256; ++i) middle[8 * 256 + i] = 1;  // local y 8 of section -3 = Y -40
  std::vector<nbt::Node> sections = {
      Compound{{"Y", nbt::Byte(-5)}, {"SkyLight", nbt::ByteArray(std::vector<int8_t>(2048, 0))}},
      flatSection(-4, {"minecraft:stone"}),
      flatSection(-3, {"minecraft:stone", "minecraft:grass_block", "minecraft:air"}, pack(middle, 4)),
      flatSection(-2, {"minecraft:air"}),
  };
  // Stone fills local y 0..7 of section -3 too: index 0 is stone; above y 8 make it air.
  for (int i = 9 * 256; i < 4096; ++i) middle[i] = 2;
  sections[2] = flatSection(-3, {"minecraft:stone", "minecraft:grass_block", "minecraft:air"}, pack(middle, 4));
  Compound root{{"DataVersion", nbt::Int(dataVersion)}, {"xPos", nbt::Int(-3)}, {"zPos", nbt::Int(7)},
                {"yPos", nbt::Int(-4)}, {"Status", nbt::String(status)},
                {"sections", nbt::List(NBT::Compound, sections)}};
  if (withHeightmap) root.add("Heightmaps", Compound{{"WORLD_SURFACE", nbt::LongArray(heights(25))}});
  return root;
}

TEST(ModernChunk, FlatLayoutCountsFromTheBottomOfTheBuildRange) {
  NBT::Stream stream = streamOf(flatChunk(2860, "minecraft:full", true));
  Chunk chunk;
  chunk.dataVersion = 2860;
  ASSERT_TRUE(readPaddedChunk(stream, chunk, rootLayout())) << stream.error;
  EXPECT_EQ(chunk.x, -3);
  EXPECT_EQ(chunk.z, 7);
  EXPECT_EQ(chunk.bottom, -64);
  EXPECT_EQ(chunk.height(), 48);  // sections -4, -3, -2; the light-only -5 is outside
  EXPECT_FALSE(chunk.unfinished);
  EXPECT_EQ(chunk.heightAt(3, 3), 25);  // grass at Y -40 = relative 24
  EXPECT_EQ(nameAt(chunk, 3, 24, 3), "minecraft:grass_block");
  EXPECT_EQ(nameAt(chunk, 3, 0, 3), "minecraft:stone");   // single-entry section without data
  EXPECT_EQ(nameAt(chunk, 3, 25, 3), "minecraft:air");
  EXPECT_EQ(nameAt(chunk, 3, 40, 3), "minecraft:air");
}

// A worker decodes chunk after chunk into one Chunk, reset in between: what it ends up
// holding must not depend on the chunk before (taller, with other names, with light).
TEST(ModernChunk, AResetChunkDecodesAsAFreshOne) {
  std::vector<uint32_t> mixed(4096);
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<uint32_t>(i % 5);
  std::vector<nbt::Node> tallSections;
  for (int y = -4; y < 20; ++y) {
    Compound section = flatSection(y, {"a:1", "a:2", "a:3", "a:4", "a:5"}, pack(mixed, 4));
    section.add("BlockLight", nbt::ByteArray(std::vector<int8_t>(2048, 0x35)));
    tallSections.push_back(section);
  }
  const Compound tall{{"DataVersion", nbt::Int(3955)}, {"yPos", nbt::Int(-4)}, {"Status", nbt::String("minecraft:noise")},
                      {"sections", nbt::List(NBT::Compound, tallSections)}};
  const Compound small = flatChunk(3955, "minecraft:full", false);

  Chunk fresh;
  fresh.dataVersion = 3955;
  NBT::Stream smallStream = streamOf(small);
  ASSERT_TRUE(readPaddedChunk(smallStream, fresh, rootLayout())) << smallStream.error;

  Chunk reused;
  reused.dataVersion = 3955;
  NBT::Stream tallStream = streamOf(tall);
  ASSERT_TRUE(readPaddedChunk(tallStream, reused, rootLayout())) << tallStream.error;
  ASSERT_EQ(reused.height(), 24 * 16);
  reused.reset();
  reused.dataVersion = 3955;
  smallStream = streamOf(small);
  ASSERT_TRUE(readPaddedChunk(smallStream, reused, rootLayout())) << smallStream.error;

  EXPECT_EQ(reused.palette, fresh.palette);
  EXPECT_EQ(reused.heightmap, fresh.heightmap);
  EXPECT_EQ(reused.bottom, fresh.bottom);
  EXPECT_EQ(reused.unfinished, fresh.unfinished);
  ASSERT_EQ(reused.height(), fresh.height());
  for (int y = 0; y < fresh.height(); ++y)
    for (int z = 0; z < 16; ++z)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(reused.cell(x, y, z), fresh.cell(x, y, z)) << x << " " << y << " " << z;
}

TEST(ModernChunk, SurfaceIsRebuiltWhenTheHeightmapIsMissingOrUnusable) {
  struct Case { const char* name; bool heightmap; std::vector<int64_t> surface; };
  const Case cases[] = {
      {"no Heightmaps", false, {}},
      {"an all-zero WORLD_SURFACE (what proto-chunks and some tools save)", true, heights(0)},
      {"WORLD_SURFACE of the wrong length (9 bits spanning words)", true, std::vector<int64_t>(36, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Compound root = flatChunk(3955, "minecraft:full", false);
    if (c.heightmap) root.add("Heightmaps", Compound{{"WORLD_SURFACE", nbt::LongArray(c.surface)}});
    NBT::Stream stream = streamOf(root);
    Chunk chunk;
    chunk.dataVersion = 3955;
    ASSERT_TRUE(readPaddedChunk(stream, chunk, rootLayout())) << stream.error;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(chunk.heightmap[i], 25) << i;
  }
}

TEST(ModernChunk, RebuiltSurfaceSkipsEveryKindOfAir) {
  Chunk chunk;
  chunk.dataVersion = 3955;
  chunk.palette = {"minecraft:void_air", "minecraft:dirt", "minecraft:cave_air", "minecraft:air", "minecraft:glass"};
  chunk.sections.assign(2, Chunk::Section{});
  chunk.sections[0].cells.assign(4096, 0);
  chunk.sections[1].cells.assign(4096, 3);
  chunk.sections[0].cells[5 * 256] = 1;          // column (0,0): dirt at y 5
  chunk.sections[0].cells[7 * 256] = 2;          //   cave air above it at y 7
  chunk.sections[1].cells[15 * 256 + 17] = 4;    // column (1,1): glass at y 31 (not air)
  rebuildSurface(chunk);
  EXPECT_EQ(chunk.heightAt(0, 0), 6);
  EXPECT_EQ(chunk.heightAt(1, 1), 32);
  EXPECT_EQ(chunk.heightAt(2, 2), 0);  // only air: empty column

  Chunk legacy;  // numeric ids: id 0 is air whatever its data nibble
  legacy.legacyPalette = {0x3000, 0x0001};
  legacy.sections[0].cells.assign(4096, 0);
  legacy.sections[0].cells[2 * 256] = 1;
  rebuildSurface(legacy);
  EXPECT_EQ(legacy.heightAt(0, 0), 3);
  EXPECT_EQ(legacy.heightAt(1, 0), 0);
}

// The rebuilt surface is each column's highest cell that is not air, as Chunk::cell reads
// it, whatever form the sections take: packed at several widths (air anywhere in the
// palette), a single entry, unpacked cells, only air, empty, and cells whose entry lies past
// the palette or the words (these read as chunk type 0).
TEST(ModernChunk, RebuiltSurfaceIsTheHighestCellThatIsNotAir) {
  std::mt19937 random(7);
  auto randomSection = [&](unsigned form, uint8_t y) {
    Chunk::Section section;
    section.y = y;
    const size_t names = 1 + random() % 6;
    switch (form) {
      case 0:  // packed; mostly air, so that columns reach down into the section
      case 1: {
        for (size_t k = 0; k < names; ++k) section.types.push_back(static_cast<uint16_t>(random() % 5));
        section.bits = static_cast<uint8_t>(form == 0 ? 4 : 5 + random() % 4);
        std::vector<uint32_t> entries(4096);
        for (uint32_t& e : entries) e = random() % 8 == 0 ? static_cast<uint32_t>(random() % (names + 1)) : 0;
        section.states = pack(entries, section.bits);
        if (random() % 4 == 0) section.states.resize(section.states.size() / 2);  // words missing
        break;
      }
      case 2:  // one entry
        section.types.push_back(static_cast<uint16_t>(random() % 5));
        break;
      case 3:  // unpacked
        section.cells.assign(4096, 2);
        for (int i = 0; i < 20; ++i) section.cells[random() % 4096] = static_cast<uint32_t>(random() % 5) | (7u << 16);
        break;
      case 4:  // only air in its palette
        section.types = {2, 3};
        section.bits = 4;
        section.states = pack(filled(1), 4);
        break;
      default:  // empty
        break;
    }
    return section;
  };
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    Chunk chunk;
    chunk.dataVersion = 3955;
    // Type 0 is stone in half of the trials, so that cells outside a palette count.
    chunk.palette = {trial % 2 ? "minecraft:stone" : "minecraft:air", "minecraft:dirt", "minecraft:air",
                     "minecraft:cave_air", "minecraft:glass"};
    chunk.sections.clear();
    for (uint8_t y = 0; y < 6; ++y) chunk.sections.push_back(randomSection(random() % 6, y));
    rebuildSurface(chunk);
    for (int z = 0; z < 16; ++z)
      for (int x = 0; x < 16; ++x) {
        int32_t expected = 0;
        for (int y = chunk.height() - 1; y >= 0 && expected == 0; --y) {
          const Chunk::Section& section = chunk.sections[size_t(y / 16)];
          if (section.empty() || (!section.cells.empty() && section.cells.size() != 4096)) continue;
          const uint32_t type = chunk.cell(x, y, z) & Chunk::kIndexMask;
          const bool paletteAllAir = section.cells.empty() &&
              std::all_of(section.types.begin(), section.types.end(), [&](uint16_t t) { return isAirName(chunk.palette[t]); });
          if (!paletteAllAir && !isAirName(chunk.palette.at(type))) expected = y + 1;
        }
        ASSERT_EQ(chunk.heightAt(x, z), expected) << x << " " << z;
      }
  }
}

TEST(ModernChunk, StatusTellsProtoChunksApart) {
  struct Case { std::string status; bool unfinished; };
  const Case cases[] = {{"minecraft:full", false}, {"full", false}, {"minecraft:structure_starts", true},
                        {"noise", true}, {"", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    NBT::Stream stream = streamOf(flatChunk(3955, c.status, true));
    Chunk chunk;
    ASSERT_TRUE(readPaddedChunk(stream, chunk, rootLayout())) << stream.error;
    EXPECT_EQ(chunk.unfinished, c.unfinished);
  }
}

// 1.16/1.17: "Level" wrapper, "Sections", 5 bits per entry for 17 names; entries 0..11 fill
// word 0 (bits 60-63 unused) and entry 12 starts word 1 at bit 0.
TEST(ModernChunk, LevelLayoutPacksWithoutSpanningWords) {
  std::vector<std::string> palette;
  for (int i = 0; i < 17; ++i) palette.push_back("test:block_" + std::to_string(i));
  std::vector<uint32_t> states(4096, 0);
  for (size_t i = 0; i < 4096; ++i) states[i] = static_cast<uint32_t>(i % 17);
  const std::vector<int64_t> words = pack(states, 5);
  ASSERT_EQ(words.size(), 342u);
  ASSERT_EQ(static_cast<uint64_t>(words[1]) & 31u, 12u);

  Compound level{{"xPos", nbt::Int(4)}, {"zPos", nbt::Int(-9)}, {"Status", nbt::String("full")},
                 {"Sections", nbt::List(NBT::Compound, {Compound{{"Y", nbt::Byte(-1)}},
                                                        Compound{{"Y", nbt::Byte(2)}, {"Palette", names(palette)},
                                                                 {"BlockStates", nbt::LongArray(words)}}})},
                 {"Heightmaps", Compound{{"WORLD_SURFACE", nbt::LongArray(pack(filled(48, 256), 9))}}}};
  NBT::Stream stream = streamOf(Compound{{"DataVersion", nbt::Int(2566)}, {"Level", level}});
  Chunk chunk;
  chunk.dataVersion = 2566;
  ASSERT_TRUE(readPaddedChunk(stream, chunk, paddedPalettes())) << stream.error;
  EXPECT_EQ(chunk.bottom, 0);
  EXPECT_EQ(chunk.height(), 256);
  EXPECT_EQ(chunk.x, 4);
  EXPECT_EQ(chunk.z, -9);
  for (int i : {0, 11, 12, 13, 4095}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(nameAt(chunk, i % 16, 32 + i / 256, (i / 16) % 16), palette[static_cast<size_t>(i % 17)]);
  }
  EXPECT_EQ(nameAt(chunk, 0, 0, 0), "minecraft:air");  // sections without blocks are air
  EXPECT_EQ(chunk.heightAt(15, 15), 48);
}

// A real 1.17 world packs a 16-name palette at 5 bits (342 words instead of 256): the
// width is the data's, as the game reads it. Heightmaps likewise: a 256-block chunk whose
// WORLD_SURFACE was written at 10 bits (43 words) keeps its heights.
TEST(ModernChunk, PackedWidthComesFromTheDataLength) {
  std::vector<std::string> palette;
  for (int i = 0; i < 16; ++i) palette.push_back("test:block_" + std::to_string(i));
  std::vector<uint32_t> states(4096);
  for (size_t i = 0; i < states.size(); ++i) states[i] = static_cast<uint32_t>((i * 5) % 16);
  const std::vector<int64_t> words = pack(states, 5);
  ASSERT_EQ(words.size(), 342u);
  Compound level{{"Status", nbt::String("full")},
                 {"Sections", nbt::List(NBT::Compound, {Compound{{"Y", nbt::Byte(0)}, {"Palette", names(palette)},
                                                                 {"BlockStates", nbt::LongArray(words)}}})},
                 {"Heightmaps", Compound{{"WORLD_SURFACE", nbt::LongArray(pack(filled(16, 256), 10))}}}};
  NBT::Stream stream = streamOf(Compound{{"DataVersion", nbt::Int(2730)}, {"Level", level}});
  Chunk chunk;
  chunk.dataVersion = 2730;
  ASSERT_TRUE(readPaddedChunk(stream, chunk, paddedPalettes())) << stream.error;
  for (int i : {0, 11, 12, 13, 4095}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(nameAt(chunk, i % 16, i / 256, (i / 16) % 16), palette[static_cast<size_t>((i * 5) % 16)]);
  }
  EXPECT_EQ(chunk.heightmap, std::vector<int32_t>(256, 16));
}

TEST(PackedWidth, LengthsGiveTheirWidth) {
  struct Case { size_t entries, words; unsigned preferred, padded, spanning; };
  const Case cases[] = {
      {4096, 256, 4, 4, 4},     {4096, 342, 4, 5, 0},   {4096, 320, 5, 0, 5},   {4096, 410, 4, 6, 0},
      {4096, 512, 8, 8, 8},     {4096, 820, 11, 11, 0}, {4096, 820, 12, 12, 0}, {4096, 820, 4, 11, 0},
      {4096, 1024, 15, 15, 16}, {4096, 63, 4, 0, 0},    {4096, 0, 4, 0, 0},     {4096, 4097, 4, 0, 0},
      {256, 37, 9, 9, 0},       {256, 36, 9, 0, 9},     {256, 43, 9, 10, 0},    {256, 3, 9, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries in " + std::to_string(c.words) + " words");
    EXPECT_EQ(paddedWidth(c.entries, c.words, c.preferred), c.padded);
    EXPECT_EQ(spanningWidth(c.entries, c.words), c.spanning);
  }
}

// The check that block states stay inside their palette, against reading every entry, for
// each width a section can have and entries just below and at the limit in every place of
// a word (the last word of most widths is only partly used).
TEST(PackedWidth, EntriesBelowALimitAgreeWithReadingEach) {
  for (unsigned bits = 1; bits <= 20; ++bits) {
    const size_t words = paddedWords(4096, bits);
    const uint64_t top = (uint64_t(1) << bits) - 1;
    for (uint64_t limit : {uint64_t(1), uint64_t(2), top / 2 + 1, top, top + 1}) {
      if (limit == 0) continue;
      SCOPED_TRACE(std::to_string(bits) + " bits, limit " + std::to_string(limit));
      std::vector<uint32_t> entries(4096);
      for (size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<uint32_t>((i * 2654435761u) % limit);
      const std::vector<int64_t> ok = pack(entries, bits);
      ASSERT_EQ(ok.size(), words);
      EXPECT_TRUE(paddedEntriesBelow(ok, 4096, bits, limit));
      if (limit > top) continue;  // every value of this width is below it
      const size_t perWord = 64 / bits;
      for (size_t at : {size_t(0), perWord - 1, perWord, size_t(2047), 4096 - perWord, size_t(4095)}) {
        std::vector<uint32_t> bad = entries;
        bad[at] = static_cast<uint32_t>(limit);
        EXPECT_FALSE(paddedEntriesBelow(pack(bad, bits), 4096, bits, limit)) << "entry " << at;
      }
    }
  }
  // Bits above the last entry of a word, and past the last entry of the array, are not entries.
  std::vector<int64_t> padded = pack(std::vector<uint32_t>(4096, 1), 5);  // 12 to a word, 4 bits spare
  for (int64_t& word : padded) word |= int64_t(0xF) << 60;
  padded.back() |= int64_t(0x1F) << 20;  // the 5th place of the last word, which holds 4 entries
  EXPECT_TRUE(paddedEntriesBelow(padded, 4096, 5, 2));
}

// A 1.17 world given extra height by a data pack: the Level layout with sections below 0
// and no recorded minimum; the bottom is the lowest section holding blocks.
TEST(ModernChunk, DataPackHeightsTakeTheBottomFromTheLowestSection) {
  Compound level{{"Sections", nbt::List(NBT::Compound,
                                        {Compound{{"Y", nbt::Byte(-3)}},  // light only
                                         Compound{{"Y", nbt::Byte(-2)}, {"Palette", names({"minecraft:bedrock", "minecraft:stone"})},
                                                  {"BlockStates", nbt::LongArray(pack(filled(1), 4))}},
                                         Compound{{"Y", nbt::Byte(17)}, {"Palette", names({"minecraft:glass", "minecraft:air"})},
                                                  {"BlockStates", nbt::LongArray(pack(filled(0), 4))}}})},
                 {"Status", nbt::String("full")}};
  NBT::Stream stream = streamOf(Compound{{"DataVersion", nbt::Int(2730)}, {"Level", level}});
  Chunk chunk;
  chunk.dataVersion = 2730;
  ASSERT_TRUE(readPaddedChunk(stream, chunk, paddedPalettes())) << stream.error;
  EXPECT_EQ(chunk.bottom, -32);
  EXPECT_EQ(chunk.height(), 18 * 16 + 32);
  EXPECT_EQ(nameAt(chunk, 0, 0, 0), "minecraft:stone");
  EXPECT_EQ(nameAt(chunk, 0, 40, 0), "minecraft:air");
  // No heightmap: rebuilt from the glass at the top section.
  EXPECT_EQ(chunk.heightAt(7, 7), chunk.height());
}

// A 1.17 world made taller by a data pack whose level.dat gives the overworld the inline
// type -64..320: its chunks keep the Level layout and record no bottom, and the game left
// out the empty sections at the bottom. The heightmap counts from -64: only the
// dimension's type says so.
TEST(ModernChunk, DimensionTypeGivesTheBottomOfChunksThatRecordNone) {
  std::vector<uint32_t> grass(4096, 2);  // air
  for (int i = 0; i < 256; ++i) grass[i] = 1;  // grass at local y 0 of section 4 = Y 64
  Compound level{{"Status", nbt::String("full")},
                 {"Sections", nbt::List(NBT::Compound,
                     {Compound{{"Y", nbt::Byte(-2)}, {"Palette", names({"minecraft:stone"})},
                               {"BlockStates", nbt::LongArray(pack(filled(0), 4))}},
                      Compound{{"Y", nbt::Byte(4)}, {"Palette", names({"minecraft:stone", "minecraft:grass_block", "minecraft:air"})},
                               {"BlockStates", nbt::LongArray(pack(grass, 4))}}})},
                 {"Heightmaps", Compound{{"WORLD_SURFACE", nbt::LongArray(heights(64 + 64 + 1))}}}};
  const Compound root{{"DataVersion", nbt::Int(2730)}, {"Level", level}};
  DimensionType tall;
  tall.minY = -64;
  tall.height = tall.logicalHeight = 384;

  NBT::Stream stream = streamOf(root);
  Chunk chunk;
  chunk.dataVersion = 2730;
  ASSERT_TRUE(readPaddedChunk(stream, chunk, paddedPalettes(), &tall)) << stream.error;
  EXPECT_EQ(chunk.bottom, -64);
  EXPECT_EQ(chunk.height(), 384);
  EXPECT_FALSE(chunk.rangeDisagrees);
  EXPECT_EQ(chunk.heightAt(5, 5), 129);  // one above the grass at Y 64, counted from -64
  EXPECT_EQ(nameAt(chunk, 5, 128, 5), "minecraft:grass_block");
  EXPECT_EQ(nameAt(chunk, 5, 0, 5), "minecraft:air") << "the left-out bottom sections are air";
  EXPECT_EQ(nameAt(chunk, 5, 32, 5), "minecraft:stone");

  // Without the type the bottom is guessed from the lowest section (-32), and the same
  // heightmap points 32 blocks too high, into the air.
  NBT::Stream guessed = streamOf(root);
  Chunk unknown;
  unknown.dataVersion = 2730;
  ASSERT_TRUE(readPaddedChunk(guessed, unknown, paddedPalettes())) << guessed.error;
  EXPECT_EQ(unknown.bottom, -32);
}

// A chunk's recorded range that differs from its dimension's is drawn as saved and
// reported; blocks below the dimension's bottom in a chunk without yPos leave its
// heightmap's base unknown, so the surface comes from the blocks.
TEST(ModernChunk, RangesThatDisagreeWithTheDimensionAreReported) {
  DimensionType low;  // 0..256, as a data pack might declare the overworld
  DimensionType standard = *builtInDimensionType("minecraft:overworld", 2865);

  NBT::Stream flat = streamOf(flatChunk(2860, "minecraft:full", true));  // yPos -4
  Chunk recorded;
  recorded.dataVersion = 2860;
  ASSERT_TRUE(readPaddedChunk(flat, recorded, rootLayout(), &low)) << flat.error;
  EXPECT_TRUE(recorded.rangeDisagrees);
  EXPECT_EQ(recorded.bottom, -64) << "yPos still gives the bottom";
  EXPECT_EQ(recorded.heightAt(3, 3), 25);

  NBT::Stream agreeing = streamOf(flatChunk(2860, "minecraft:full", true));
  Chunk same;
  same.dataVersion = 2860;
  ASSERT_TRUE(readPaddedChunk(agreeing, same, rootLayout(), &standard)) << agreeing.error;
  EXPECT_FALSE(same.rangeDisagrees);
  EXPECT_EQ(same.height(), 384) << "grown to the dimension's top";

  // Level layout, 0..256 declared, stone at section -2 and a heightmap claiming 200.
  Compound level{{"Sections", nbt::List(NBT::Compound, {Compound{{"Y", nbt::Byte(-2)}, {"Palette", names({"minecraft:stone"})},
                                                                 {"BlockStates", nbt::LongArray(pack(filled(0), 4))}}})},
                 {"Heightmaps", Compound{{"WORLD_SURFACE", nbt::LongArray(heights(200))}}}};
  NBT::Stream below = streamOf(Compound{{"DataVersion", nbt::Int(2730)}, {"Level", level}});
  Chunk deep;
  deep.dataVersion = 2730;
  ASSERT_TRUE(readPaddedChunk(below, deep, paddedPalettes(), &low)) << below.error;
  EXPECT_TRUE(deep.rangeDisagrees);
  EXPECT_EQ(deep.bottom, -32);
  EXPECT_EQ(deep.heightAt(0, 0), 16) << "the stone's top, not the stored 200";
}

// Without sky light the game's heightmaps mean little (the shared 1.12 nether holds zeros
// in some columns and stray heights in others): the surface always comes from the blocks,
// whatever the chunk stores, in every family. Under a ceiling that is the roof.
TEST(ModernChunk, DimensionsWithoutSkyLightTakeTheSurfaceFromTheBlocks) {
  const DimensionType nether = *builtInDimensionType("minecraft:the_nether", 2730);
  // Bedrock roof at Y 127 over netherrack, air above the roof.
  std::vector<uint32_t> roof(4096, 1);
  for (int i = 15 * 256; i < 4096; ++i) roof[i] = 0;
  std::vector<int64_t> mixed = heights(0);
  mixed[3] = int64_t(0x1FF) << 18;  // a stray 511 in column 23
  Compound level{{"Status", nbt::String("full")},
                 {"Sections", nbt::List(NBT::Compound, {Compound{{"Y", nbt::Byte(7)}, {"Palette", names({"minecraft:bedrock", "minecraft:netherrack"})},
                                                                 {"BlockStates", nbt::LongArray(pack(roof, 4))}},
                                                        Compound{{"Y", nbt::Byte(8)}, {"Palette", names({"minecraft:air"})},
                                                                 {"BlockStates", nbt::LongArray(pack(filled(0), 4))}}})},
                 {"Heightmaps", Compound{{"WORLD_SURFACE", nbt::LongArray(mixed)}}}};
  NBT::Stream stream = streamOf(Compound{{"DataVersion", nbt::Int(2730)}, {"Level", level}});
  Chunk chunk;
  chunk.dataVersion = 2730;
  ASSERT_TRUE(readPaddedChunk(stream, chunk, paddedPalettes(), &nether)) << stream.error;
  for (int i = 0; i < 256; ++i) ASSERT_EQ(chunk.heightmap[size_t(i)], 128) << i;  // one above the bedrock at Y 127
}

// From 5006 a palette entry may be a plain name; a list that mixes both forms wraps the
// names as {"": name}. Properties never change the block's identity.
TEST(ModernChunk, NamedPaletteFormsFrom26_3) {
  const nbt::Node plain = nbt::List(NBT::String, {nbt::String("minecraft:stone"), nbt::String("minecraft:dirt")});
  const nbt::Node mixed = nbt::List(
      NBT::Compound, {Compound{{"", nbt::String("minecraft:stone")}},
                      Compound{{"id", nbt::String("ignored")}, {"Name", nbt::String("minecraft:dirt")},
                               {"Properties", Compound{{"snowy", nbt::String("false")}}}}});
  for (const nbt::Node* palette : {&plain, &mixed}) {
    SCOPED_TRACE(palette == &plain ? "plain names" : "mixed list");
    std::vector<uint32_t> states(4096, 0);
    states[17] = 1;
    Compound section{{"Y", nbt::Byte(0)},
                     {"block_states", Compound{{"palette", *palette}, {"data", nbt::LongArray(pack(states, 4))}}}};
    NBT::Stream stream = streamOf(Compound{{"DataVersion", nbt::Int(5006)}, {"yPos", nbt::Int(0)},
                                           {"Status", nbt::String("minecraft:full")},
                                           {"sections", nbt::List(NBT::Compound, {section})}});
    Chunk chunk;
    chunk.dataVersion = 5006;
    ASSERT_TRUE(readPaddedChunk(stream, chunk, plainNamePalettes())) << stream.error;
    EXPECT_EQ(nameAt(chunk, 0, 0, 0), "minecraft:stone");
    EXPECT_EQ(nameAt(chunk, 1, 0, 1), "minecraft:dirt");
    EXPECT_EQ(chunk.heightAt(0, 0), 16);  // rebuilt: stone fills the section
  }
}

TEST(ModernChunk, PlainNamesBefore26_3AreNotNames) {
  Compound section{{"Y", nbt::Byte(0)},
                   {"block_states", Compound{{"palette", nbt::List(NBT::String, {nbt::String("minecraft:stone")})}}}};
  NBT::Stream stream = streamOf(Compound{{"yPos", nbt::Int(0)}, {"sections", nbt::List(NBT::Compound, {section})}});
  Chunk chunk;
  ASSERT_TRUE(readPaddedChunk(stream, chunk, rootLayout())) << stream.error;
  EXPECT_EQ(nameAt(chunk, 0, 0, 0), "");
}

TEST(ModernChunk, InconsistentBlockDataFailsTheChunk) {
  std::vector<uint32_t> outside(4096, 0);
  outside[100] = 2;  // palette of two names
  std::vector<nbt::Node> huge;
  for (int i = 0; i < 65537; ++i) huge.push_back(nbt::String("n:" + std::to_string(i)));
  struct Case { const char* name; nbt::Node palette; std::vector<int64_t> data; const ChunkFamily& family; };
  const std::vector<Case> cases = {
      {"data of the spanning length", names({"a:a", "b:b", "c:c", "d:d", "e:e", "f:f", "g:g", "h:h", "i:i",
                                             "j:j", "k:k", "l:l", "m:m", "n:n", "o:o", "p:p", "q:q"}),
       std::vector<int64_t>(320, 0), rootLayout()},
      {"index outside the palette", names({"a:a", "b:b"}), pack(outside, 4), rootLayout()},
      {"palette longer than 65536 names", nbt::List(NBT::String, huge), {}, plainNamePalettes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Compound states{{"palette", c.palette}};
    if (!c.data.empty()) states.add("data", nbt::LongArray(c.data));
    NBT::Stream stream = streamOf(Compound{{"yPos", nbt::Int(-4)}, {"sections", nbt::List(NBT::Compound,
                                  {Compound{{"Y", nbt::Byte(-4)}, {"block_states", states}}})}});
    Chunk chunk;
    EXPECT_FALSE(readPaddedChunk(stream, chunk, c.family));
    EXPECT_FALSE(stream.error.empty());
  }
}

TEST(ModernChunk, SectionsOutsideTheByteRangeAreIgnored) {
  Compound far{{"Y", nbt::Int(1 << 30)}, {"block_states", Compound{{"palette", names({"minecraft:stone"})}}}};
  NBT::Stream stream = streamOf(Compound{{"sections", nbt::List(NBT::Compound, {far, flatSection(0, {"minecraft:dirt"})})}});
  Chunk chunk;
  ASSERT_TRUE(readPaddedChunk(stream, chunk, rootLayout())) << stream.error;
  EXPECT_EQ(chunk.height(), 16);
  EXPECT_EQ(chunk.bottom, 0);  // no yPos: the lowest section
  EXPECT_EQ(nameAt(chunk, 0, 0, 0), "minecraft:dirt");
}

}  // namespace

namespace {

// decodeChunk picks the reader from the chunk's own data version, never by trying: the
// same document reads differently on either side of each switch.
TEST(ModernChunkDecode, DataVersionPicksTheLayout) {
  std::vector<std::string> palette;
  for (int i = 0; i < 17; ++i) palette.push_back("test:block_" + std::to_string(i));
  // 17 names, 5 bits: 320 words when entries span words (before 2529), 342 after.
  const std::vector<int64_t> spanning(320, 0);
  auto levelDoc = [&](int32_t dv) {
    return nbt::document(Compound{{"DataVersion", nbt::Int(dv)},
                                  {"Level", Compound{{"Sections", nbt::List(NBT::Compound, {Compound{
                                      {"Y", nbt::Byte(0)}, {"Palette", names(palette)},
                                      {"BlockStates", nbt::LongArray(spanning)}}})}}}});
  };
  auto flatDoc = [&](int32_t dv) {
    return nbt::document(Compound{{"DataVersion", nbt::Int(dv)}, {"yPos", nbt::Int(-4)},
                                  {"sections", nbt::List(NBT::Compound, {Compound{
                                      {"Y", nbt::Byte(-4)},
                                      {"block_states", Compound{{"palette", nbt::List(NBT::String, {nbt::String("minecraft:stone")})}}}}})}});
  };
  struct Case { const char* name; std::vector<char> doc; bool ok; size_t names; int32_t bottom; };
  const Case cases[] = {
      {"2528: spanning packing (and air, for the sections left out)", levelDoc(2528), true, 18, 0},
      {"2529: the spanning length is wrong", levelDoc(2529), false, 0, 0},
      {"2843: flat tags are not read", flatDoc(2843), true, 0, 0},
      {"2844: flat layout, plain names are not names yet", flatDoc(2844), true, 1, -64},
      {"5006: plain names", flatDoc(5006), true, 1, -64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NBT::Stream stream;
    stream.bytes = c.doc;
    Chunk chunk;
    ASSERT_EQ(decodeChunk(stream, chunk).ok(), c.ok) << stream.error;
    if (!c.ok) continue;
    EXPECT_EQ(chunk.palette.size(), c.names);
    EXPECT_EQ(chunk.bottom, c.bottom);
  }
  NBT::Stream plain;
  plain.bytes = flatDoc(5006);
  Chunk chunk;
  ASSERT_TRUE(decodeChunk(plain, chunk));
  EXPECT_EQ(chunk.palette, std::vector<std::string>{"minecraft:stone"});
}

// A decoding thread reads each chunk first as the family of the chunk before (saving a walk
// of the document for the data version); every order of chunks must decode alike.
TEST(ModernChunkDecode, TheChunkBeforeNeverChangesTheResult) {
  std::vector<std::string> palette;
  for (int i = 0; i < 17; ++i) palette.push_back("test:block_" + std::to_string(i));
  std::vector<uint32_t> entries(4096);
  for (size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<uint32_t>(i % 17);
  std::vector<int64_t> spanning(320, 0);  // 17 names at 5 bits, entries across word ends
  for (size_t i = 0; i < entries.size(); ++i)
    for (unsigned b = 0; b < 5; ++b)
      if ((entries[i] >> b) & 1) spanning[(i * 5 + b) / 64] |= int64_t(1) << ((i * 5 + b) % 64);
  const Compound levelSection{{"Y", nbt::Byte(1)}, {"Palette", names(palette)}, {"BlockStates", nbt::LongArray(spanning)},
                              {"Blocks", nbt::ByteArray(std::vector<int8_t>(4096, 7))}};
  auto levelDoc = [&](int32_t dv) {
    return nbt::document(Compound{{"Level", Compound{{"xPos", nbt::Int(2)}, {"Sections", nbt::List(NBT::Compound, {levelSection})}}},
                                  {"DataVersion", nbt::Int(dv)}});
  };
  Compound flat = flatChunk(2844, "minecraft:full", true);
  Compound flatWithLevelVersion = flat;  // a version inside "Level" is the chunk's
  flatWithLevelVersion.add("Level", Compound{{"DataVersion", nbt::Int(1500)}, {"Sections", nbt::List(NBT::Compound, {levelSection})}});
  struct Case { const char* name; std::vector<char> doc; };
  Case cases[] = {
      {"numeric ids", levelDoc(1343)},
      {"spanning palettes", levelDoc(2000)},
      {"padded Level layout (fails: the length is a spanning one)", levelDoc(2529)},
      {"root layout", nbt::document(flat)},
      {"plain-name palettes", nbt::document(flatChunk(5006, "minecraft:full", false))},
      {"root layout, version in Level", nbt::document(flatWithLevelVersion)},
      {"cut short", nbt::document(flat)},
  };
  cases[std::size(cases) - 1].doc.resize(cases[0].doc.size() / 2);
  struct Result {
    bool ok = false;
    std::string error;
    Chunk chunk;
  };
  auto decodeOne = [](const std::vector<char>& doc, Result& result) {
    NBT::Stream stream;
    stream.bytes = doc;
    result.ok = decodeChunk(stream, result.chunk).ok();
    result.error = stream.error;
  };
  auto expectSame = [](const Result& a, const Result& b) {
    EXPECT_EQ(a.ok, b.ok);
    EXPECT_EQ(a.error, b.error);
    EXPECT_EQ(a.chunk.dataVersion, b.chunk.dataVersion);
    EXPECT_EQ(a.chunk.palette, b.chunk.palette);
    EXPECT_EQ(a.chunk.legacyPalette, b.chunk.legacyPalette);
    EXPECT_EQ(a.chunk.heightmap, b.chunk.heightmap);
    EXPECT_EQ(a.chunk.bottom, b.chunk.bottom);
    EXPECT_EQ(a.chunk.x, b.chunk.x);
    ASSERT_EQ(a.chunk.height(), b.chunk.height());
    for (int y = 0; y < a.chunk.height(); ++y)
      for (int i = 0; i < 256; ++i)
        if (a.chunk.cell(i % 16, y, i / 16) != b.chunk.cell(i % 16, y, i / 16)) {
          ADD_FAILURE() << "cells differ at y " << y;
          return;
        }
  };
  for (const Case& before : cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " after " + before.name);
      Result alone;  // on a fresh thread, with nothing decoded before
      std::thread([&] { decodeOne(c.doc, alone); }).join();
      Result previous, after;
      decodeOne(before.doc, previous);
      decodeOne(c.doc, after);
      expectSame(alone, after);
    }
  }
  Result version;
  decodeOne(nbt::document(flatWithLevelVersion), version);
  EXPECT_EQ(version.chunk.dataVersion, 1500);
  palette.push_back("minecraft:air");  // the sections left out
  EXPECT_EQ(version.chunk.palette, palette);
}

// A render that leaves unfinished chunks out reads them only as far as their Status
// (ChunkReading::unfinished off): nothing of them is built, damaged block data that would
// fail them is never looked at, wherever the Status lies, and the data version still picks
// the family (a 1.14 chunk's status never leaves it out), whatever chunk came before.
TEST(ModernChunkDecode, ChunksLeftOutStopAtTheirStatus) {
  const std::vector<nbt::Node> sections = {flatSection(-4, {"minecraft:stone"}),
                                           flatSection(-3, {"a:1", "a:2"}, pack(filled(1), 4))};
  // 5 words fit no entry width: the chunk fails when its blocks are built.
  const std::vector<nbt::Node> damaged = {flatSection(-4, {"minecraft:stone", "a:1"}, std::vector<int64_t>(5, 0))};
  // As the game and other tools order them: the data version after the sections, the
  // Status before or after them.
  auto flat = [](const char* status, const std::vector<nbt::Node>& list, bool statusFirst) {
    Compound root;
    if (statusFirst) root.add("Status", nbt::String(status));
    root.add("yPos", nbt::Int(-4)).add("sections", nbt::List(NBT::Compound, list));
    if (!statusFirst) root.add("Status", nbt::String(status));
    root.add("Heightmaps", Compound{{"WORLD_SURFACE", nbt::LongArray(heights(20))}});
    root.add("DataVersion", nbt::Int(3955));
    return nbt::document(root);
  };
  // 4-bit entries take 256 words whether they span words or not.
  auto level = [](int32_t dataVersion, const char* status) {
    const Compound section{{"Y", nbt::Byte(1)}, {"Palette", names({"a:1", "a:2"})},
                           {"BlockStates", nbt::LongArray(pack(filled(1), 4))}};
    return nbt::document(Compound{
        {"Level", Compound{{"Status", nbt::String(status)}, {"Sections", nbt::List(NBT::Compound, {section})}}},
        {"DataVersion", nbt::Int(dataVersion)}});
  };
  struct Case { const char* name; std::vector<char> doc; int32_t dataVersion; bool leftOut; bool decodesInFull; };
  const Case cases[] = {
      {"Status before the sections", flat("minecraft:noise", sections, true), 3955, true, true},
      {"Status after the sections", flat("minecraft:noise", sections, false), 3955, true, true},
      {"damaged sections before the Status", flat("minecraft:features", damaged, false), 3955, true, false},
      {"damaged sections after the Status", flat("carvers", damaged, true), 3955, true, false},
      {"finished", flat("minecraft:full", sections, false), 3955, false, true},
      {"finished, damaged", flat("full", damaged, true), 3955, false, false},
      {"1.16 Level layout", level(2566, "features"), 2566, true, true},
      {"1.14 Level layout (drawn whatever its status)", level(1976, "features"), 1976, false, true},
  };
  ChunkReading leaveOut;
  leaveOut.light = false;
  leaveOut.unfinished = false;
  auto decode = [](const std::vector<char>& doc, Chunk& chunk, const ChunkReading& reading) {
    NBT::Stream stream;
    stream.bytes = doc;
    return decodeChunk(stream, chunk, nullptr, reading).ok();
  };
  for (const Case& c : cases) {
    Chunk full;
    ASSERT_EQ(decode(c.doc, full, ChunkReading{}), c.decodesInFull) << c.name;
    for (const Case& before : cases) {
      SCOPED_TRACE(std::string(c.name) + " after " + before.name);
      Chunk previous, chunk;
      decode(before.doc, previous, leaveOut);
      ASSERT_EQ(decode(c.doc, chunk, leaveOut), c.leftOut || c.decodesInFull);
      if (!c.leftOut && !c.decodesInFull) continue;
      EXPECT_EQ(chunk.dataVersion, c.dataVersion);
      EXPECT_EQ(chunk.unfinished, c.leftOut);
      if (c.leftOut) {
        EXPECT_TRUE(chunk.palette.empty());  // nothing built
        EXPECT_TRUE(chunk.biomes.empty());
        EXPECT_TRUE(full.unfinished || !c.decodesInFull);
      } else {
        EXPECT_EQ(chunk.palette, full.palette);
        EXPECT_EQ(chunk.heightmap, full.heightmap);
        EXPECT_EQ(chunk.height(), full.height());
      }
    }
  }
}

}  // namespace
