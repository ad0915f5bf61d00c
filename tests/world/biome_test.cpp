// Biomes read from chunks of every format family, built with the NBT writer: ids per
// column (bytes before 1.13, ints after), ids per 4x4x4 cell (1.15 to 1.17), section
// palettes of names (1.18 on, with the 26.x entry forms), and damaged biome data, which
// never costs the chunk its blocks.
#include "world/chunk_decode.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nbt_writer.h"
#include "world/chunk_biomes.h"
#include "world/dimension_type.h"

namespace {

using nbt::Compound;

// Biome ids of the numeric schemes: plains, swamp, snowy tundra.
constexpr int kPlains = 1, kSwamp = 6, kSnowy = 12;

// Packs entries the padded way: floor(64 / bits) entries per word from the low bits up.
std::vector<int64_t> pack(const std::vector<uint32_t>& values, unsigned bits) {
  const size_t perWord = 64 / bits;
  std::vector<int64_t> words((values.size() + perWord - 1) / perWord, 0);
  for (size_t i = 0; i < values.size(); ++i)
    words[i / perWord] |= static_cast<int64_t>(uint64_t(values[i]) << ((i % perWord) * bits));
  return words;
}

nbt::Node stringList(const std::vector<std::string>& names) {
  std::vector<nbt::Node> entries;
  for (const std::string& name : names) entries.push_back(nbt::String(name));
  return nbt::List(NBT::String, entries);
}

// A stone section of the "Level" layouts: numeric ids before 1.13, else a one-name palette
// with 4-bit states (the same words spanning or padded).
Compound levelSection(int32_t dataVersion, int8_t y) {
  if (dataVersion < 1444)
    return Compound{{"Y", nbt::Byte(y)}, {"Blocks", nbt::ByteArray(std::vector<int8_t>(4096, 1))}};
  return Compound{{"Y", nbt::Byte(y)},
                  {"Palette", nbt::List(NBT::Compound, {Compound{{"Name", nbt::String("minecraft:stone")}}})},
                  {"BlockStates", nbt::LongArray(std::vector<int64_t>(256, 0))}};
}

// A "Level" chunk with stone in section 0 and, when given, a "Biomes" tag.
std::vector<char> levelChunk(int32_t dataVersion, const std::optional<nbt::Node>& biomes) {
  Compound level{{"xPos", nbt::Int(0)}, {"zPos", nbt::Int(0)},
                 {"Sections", nbt::List(NBT::Compound, {levelSection(dataVersion, 0)})}};
  if (biomes) level.add("Biomes", *biomes);
  return nbt::document(Compound{{"DataVersion", nbt::Int(dataVersion)}, {"Level", level}});
}

// The biomes compound of a 1.18 section: a palette (any list) and, when given, data.
Compound sectionBiomes(const nbt::Node& palette, const std::vector<int64_t>& data = {}) {
  Compound biomes{{"palette", palette}};
  if (!data.empty()) biomes.add("data", nbt::LongArray(data));
  return biomes;
}

// A 1.18 chunk from Y -64 to 320: stone sections -4..19, each with the biomes `biomesOf`
// gives it (nullopt: none saved).
std::vector<char> rootChunk(int32_t dataVersion, const std::function<std::optional<nbt::Node>(int)>& biomesOf) {
  std::vector<nbt::Node> sections;
  for (int y = -4; y < 20; ++y) {
    Compound section{{"Y", nbt::Byte(static_cast<int8_t>(y))},
                     {"block_states", Compound{{"palette", nbt::List(NBT::Compound, {Compound{{"Name", nbt::String("minecraft:stone")}}})}}}};
    if (std::optional<nbt::Node> biomes = biomesOf(y)) section.add("biomes", *biomes);
    sections.push_back(section);
  }
  return nbt::document(Compound{{"DataVersion", nbt::Int(dataVersion)}, {"xPos", nbt::Int(0)}, {"zPos", nbt::Int(0)},
                                {"yPos", nbt::Int(-4)}, {"Status", nbt::String("minecraft:full")},
                                {"sections", nbt::List(NBT::Compound, sections)}});
}

struct Decoded {
  bool ok = false;
  std::string error;
  Chunk chunk;
};

Decoded decode(const std::vector<char>& document, const DimensionType* dimension = nullptr) {
  Decoded result;
  NBT::Stream stream;
  stream.bytes = document;
  result.ok = decodeChunk(stream, result.chunk, dimension).ok();
  result.error = stream.error;
  return result;
}

// The biome at world Y, in words: "id 6", a name, or "none".
std::string biomeText(const Chunk& chunk, int x, int worldY, int z) {
  const uint32_t biome = chunk.biomeAt(x, worldY - chunk.bottom, z);
  if (biome == Chunk::kNoBiome) return "none";
  if (!chunk.biomesByName) return "id " + std::to_string(biome);
  return biome < chunk.biomeNames.size() ? chunk.biomeNames[biome] : "index past the names";
}

// Column biomes: plains in the west half (x below 8), swamp in the east half.
std::vector<int32_t> halves(size_t count, int west, int east, int topFromLayer = -1, int top = 0) {
  std::vector<int32_t> ids(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t x = count == 256 ? i % 16 : (i % 4) * 4;
    ids[i] = x < 8 ? west : east;
    if (topFromLayer >= 0 && count != 256 && int(i / 16) >= topFromLayer) ids[i] = top;
  }
  return ids;
}

std::vector<int8_t> bytesOf(const std::vector<int32_t>& ids) { return std::vector<int8_t>(ids.begin(), ids.end()); }

// 1.18 sections: plains and swamp halves below Y 0 (cells x 0-1 and 2-3 at 1 bit), snowy
// plains alone from Y 0 up (no data).
std::optional<nbt::Node> halvesBelowZero(int y, const std::function<nbt::Node(std::vector<std::string>)>& palette) {
  if (y >= 0) return sectionBiomes(palette({"minecraft:snowy_plains"}));
  std::vector<uint32_t> cells(64);
  for (size_t i = 0; i < 64; ++i) cells[i] = (i % 4) < 2 ? 0 : 1;
  return sectionBiomes(palette({"minecraft:plains", "minecraft:swamp"}), pack(cells, 1));
}

nbt::Node compoundEntries(const std::vector<std::string>& names) {
  std::vector<nbt::Node> entries;
  for (const std::string& name : names) entries.push_back(Compound{{"Name", nbt::String(name)}});
  return nbt::List(NBT::Compound, entries);
}

// A list that mixes plain names and compounds, as 26.3 writes them: names wrapped as {"": name}.
nbt::Node mixedEntries(const std::vector<std::string>& names) {
  std::vector<nbt::Node> entries;
  for (size_t i = 0; i < names.size(); ++i)
    entries.push_back(i % 2 ? Compound{{"Name", nbt::String(names[i])}} : Compound{{"", nbt::String(names[i])}});
  return nbt::List(NBT::Compound, entries);
}

TEST(ChunkBiomes, HalvesInTwoBiomesReadAtTheirPlaceInEveryFamily) {
  struct Case {
    const char* name;
    std::vector<char> document;
    bool columns, byName;
    // The expected biome at (x, world Y, z).
    std::function<std::string(int, int, int)> expected;
  };
  auto numericHalves = [](int x, int, int) { return "id " + std::to_string(x < 8 ? kPlains : kSwamp); };
  // 3-D ids: the halves up to Y 63, snowy from layer 16 (Y 64) up.
  auto numericCells = [](int x, int y, int) {
    return "id " + std::to_string(y >= 64 ? kSnowy : x < 8 ? kPlains : kSwamp);
  };
  auto namedCells = [](int x, int y, int) -> std::string {
    if (y >= 0) return "minecraft:snowy_plains";
    return x < 8 ? "minecraft:plains" : "minecraft:swamp";
  };
  const std::vector<int32_t> cells = halves(1024, kPlains, kSwamp, 16, kSnowy);
  const Case cases[] = {
      {"1.8 without a data version: byte columns", levelChunk(0, nbt::ByteArray(bytesOf(halves(256, kPlains, kSwamp)))),
       true, false, numericHalves},
      {"1.12: byte columns", levelChunk(1343, nbt::ByteArray(bytesOf(halves(256, kPlains, kSwamp)))), true, false,
       numericHalves},
      {"1.13: int columns", levelChunk(1631, nbt::IntArray(halves(256, kPlains, kSwamp))), true, false, numericHalves},
      {"1.14: int columns", levelChunk(1976, nbt::IntArray(halves(256, kPlains, kSwamp))), true, false, numericHalves},
      {"19w36a (1.15 snapshot): int cells", levelChunk(2203, nbt::IntArray(cells)), false, false, numericCells},
      {"1.15: int cells", levelChunk(2230, nbt::IntArray(cells)), false, false, numericCells},
      {"1.16: int cells, padded states", levelChunk(2566, nbt::IntArray(cells)), false, false, numericCells},
      {"1.17: int cells, padded states", levelChunk(2730, nbt::IntArray(cells)), false, false, numericCells},
      {"1.18 snapshot 21w43a: section palettes", rootChunk(2844, [](int y) { return halvesBelowZero(y, stringList); }),
       false, true, namedCells},
      {"1.21: section palettes", rootChunk(3955, [](int y) { return halvesBelowZero(y, stringList); }), false, true,
       namedCells},
      {"26.3: compound palette entries", rootChunk(5006, [](int y) { return halvesBelowZero(y, compoundEntries); }),
       false, true, namedCells},
      {"26.3: mixed palette entries", rootChunk(5006, [](int y) { return halvesBelowZero(y, mixedEntries); }), false,
       true, namedCells},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = decode(c.document);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.chunk.biomeColumns, c.columns);
    EXPECT_EQ(d.chunk.biomesByName, c.byName);
    for (int y : {-64, -1, 0, 5, 63, 64, 255, 319})
      for (int z : {0, 9, 15})
        for (int x : {0, 3, 4, 7, 8, 11, 12, 15}) {
          if (y < d.chunk.bottom) continue;
          ASSERT_EQ(biomeText(d.chunk, x, y, z), c.expected(x, y, z)) << "x " << x << " Y " << y << " z " << z;
        }
    // Cells past the saved height read the top ones, below the bottom the lowest ones.
    EXPECT_EQ(d.chunk.biomeAt(15, 100000, 0), d.chunk.biomeAt(15, d.chunk.height() - 1, 0));
    EXPECT_EQ(d.chunk.biomeAt(15, -5, 0), d.chunk.biomeAt(15, 0, 0));
    // Names are listed once, in the order the cells first use them.
    if (c.byName) {
      EXPECT_EQ(d.chunk.biomeNames,
                (std::vector<std::string>{"minecraft:plains", "minecraft:swamp", "minecraft:snowy_plains"}));
    }
  }
}

TEST(ChunkBiomes, NoneSavedOrMarkedUnknownReadsNoBiome) {
  std::vector<int32_t> marked = halves(256, kPlains, kSwamp);
  marked[0] = -1;  // a bad int id
  std::vector<int8_t> bytes = bytesOf(halves(256, kPlains, kSwamp));
  bytes[0] = static_cast<int8_t>(255);    // the game's "not generated yet"
  bytes[1] = static_cast<int8_t>(200);    // unsigned: id 200, not -56
  struct Case { const char* name; std::vector<char> document; std::string at00, at10; };
  const Case cases[] = {
      {"1.12 without Biomes", levelChunk(1343, std::nullopt), "none", "none"},
      {"1.12 marker 255, unsigned bytes", levelChunk(1343, nbt::ByteArray(bytes)), "none", "id 200"},
      {"1.13 without Biomes", levelChunk(1631, std::nullopt), "none", "none"},
      {"1.13 negative id", levelChunk(1631, nbt::IntArray(marked)), "none", "id 1"},
      {"1.15 without Biomes", levelChunk(2230, std::nullopt), "none", "none"},
      {"1.17 without Biomes", levelChunk(2730, std::nullopt), "none", "none"},
      {"1.18 without biomes in any section", rootChunk(3955, [](int) { return std::nullopt; }), "none", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = decode(c.document);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(biomeText(d.chunk, 0, 0, 0), c.at00);
    EXPECT_EQ(biomeText(d.chunk, 1, 0, 0), c.at10);
    EXPECT_EQ(d.chunk.cell(0, 0, 0) & Chunk::kIndexMask, d.chunk.cell(5, 5, 5) & Chunk::kIndexMask);  // blocks read
  }
}

// The width of a section's biome data is the one its length gives, not its palette's: the
// palette only settles lengths two widths share (3 and 4 bits take 4 words).
TEST(ChunkBiomes, SectionDataWidthComesFromItsLength) {
  struct Case { const char* name; size_t paletteSize; unsigned bits; };
  const Case cases[] = {
      {"2 names at 1 bit (1 word)", 2, 1},     {"2 names at 2 bits (2 words)", 2, 2},
      {"2 names at 3 bits (4 words)", 2, 3},   {"9 names at 4 bits (4 words, shared with 3)", 9, 4},
      {"2 names at 5 bits (6 words)", 2, 5},   {"40 names at 6 bits (7 words)", 40, 6},
      {"3 names at 64 bits (64 words)", 3, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    for (size_t i = 0; i < c.paletteSize; ++i) names.push_back("test:b" + std::to_string(i));
    std::vector<uint32_t> cells(64);
    for (size_t i = 0; i < 64; ++i) cells[i] = static_cast<uint32_t>((i * 7) % c.paletteSize);
    const Decoded d = decode(rootChunk(3955, [&](int y) -> std::optional<nbt::Node> {
      if (y != 0) return std::nullopt;
      return sectionBiomes(stringList(names), pack(cells, c.bits));
    }));
    ASSERT_TRUE(d.ok) << d.error;
    for (size_t i = 0; i < 64; ++i) {
      const int x = int(i % 4) * 4, z = int(i / 4 % 4) * 4, y = int(i / 16) * 4;
      ASSERT_EQ(biomeText(d.chunk, x + 1, y + 2, z + 3), names[cells[i]]) << "cell " << i;
    }
    EXPECT_EQ(biomeText(d.chunk, 0, -1, 0), "none");  // section -1 saved none
  }
}

TEST(ChunkBiomes, SectionsWithoutBiomesOrMissingFromTheListReadNoBiome) {
  // Sections -4..19 are listed; 5 has no biomes compound. A second chunk lists only 0..3:
  // the rest of the range has no section at all.
  const Decoded gap = decode(rootChunk(3955, [](int y) -> std::optional<nbt::Node> {
    if (y == 5) return std::nullopt;
    return sectionBiomes(stringList({"minecraft:desert"}));
  }));
  ASSERT_TRUE(gap.ok) << gap.error;
  EXPECT_EQ(biomeText(gap.chunk, 2, 5 * 16 + 3, 2), "none");
  EXPECT_EQ(biomeText(gap.chunk, 2, 4 * 16 + 15, 2), "minecraft:desert");
  EXPECT_EQ(biomeText(gap.chunk, 2, 6 * 16, 2), "minecraft:desert");

  std::vector<nbt::Node> sections;
  for (int y = 0; y < 4; ++y)
    sections.push_back(Compound{{"Y", nbt::Byte(static_cast<int8_t>(y))},
                                {"block_states", Compound{{"palette", stringList({"minecraft:stone"})}}},
                                {"biomes", sectionBiomes(stringList({"minecraft:forest"}))}});
  const DimensionType overworld = *builtInDimensionType("minecraft:overworld", 3955);
  const Decoded missing =
      decode(nbt::document(Compound{{"DataVersion", nbt::Int(5006)}, {"yPos", nbt::Int(-4)},
                                    {"sections", nbt::List(NBT::Compound, sections)}}),
             &overworld);
  ASSERT_TRUE(missing.ok) << missing.error;
  ASSERT_EQ(missing.chunk.height(), 384);
  EXPECT_EQ(biomeText(missing.chunk, 0, -64, 0), "none");
  EXPECT_EQ(biomeText(missing.chunk, 0, 0, 0), "minecraft:forest");
  EXPECT_EQ(biomeText(missing.chunk, 0, 63, 0), "minecraft:forest");
  EXPECT_EQ(biomeText(missing.chunk, 0, 64, 0), "none");
  EXPECT_EQ(biomeText(missing.chunk, 0, 319, 0), "none");
}

// 1.17 worlds made taller by a data pack save one id per cell of their whole height; the
// array must cover the dimension's range, as the game reads it.
TEST(ChunkBiomes, CellArraysFollowTheDimensionsHeight) {
  DimensionType tall;
  tall.minY = -64;
  tall.height = tall.logicalHeight = 384;
  const DimensionType vanilla = *builtInDimensionType("minecraft:overworld", 2730);
  std::vector<int32_t> tallCells(1536, kPlains);
  for (size_t i = 0; i < 16 * 16; ++i) tallCells[i] = kSwamp;  // Y -64..-1
  struct Case { const char* name; std::vector<int32_t> ids; const DimensionType* dimension; std::string below0, at0; };
  const Case cases[] = {
      {"1536 cells in a -64..320 dimension", tallCells, &tall, "id 6", "id 1"},
      {"1024 cells in a -64..320 dimension: the wrong height", std::vector<int32_t>(1024, kPlains), &tall, "none", "none"},
      {"1536 cells in a 0..256 dimension: the wrong height", tallCells, &vanilla, "none", "none"},
      {"1536 cells, dimension unknown: read from the chunk's bottom", tallCells, nullptr, "", "id 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = decode(levelChunk(2730, nbt::IntArray(c.ids)), c.dimension);
    ASSERT_TRUE(d.ok) << d.error;
    if (!c.below0.empty()) {
      EXPECT_EQ(biomeText(d.chunk, 3, -10, 3), c.below0);
    }
    EXPECT_EQ(biomeText(d.chunk, 3, 0, 3), c.at0);
  }
}

// Biome data is small and never worth a chunk: whatever is wrong with it, the blocks are
// drawn, the damaged part reads kNoBiome, and nothing grows with a claimed size.
TEST(ChunkBiomes, DamagedBiomeDataKeepsTheChunk) {
  std::vector<std::string> many;
  for (int i = 0; i < 100000; ++i) many.push_back("test:biome_" + std::to_string(i));
  std::vector<uint32_t> pastPalette(64, 1);
  pastPalette[0] = 0;
  std::vector<uint32_t> highIndex(64, 0);
  highIndex[1] = 70;  // an entry past the 64 kept
  struct Case {
    const char* name;
    std::vector<char> document;
    std::string at000;  // cell (0, 0, 0) of the section or column
    std::string at100;  // the next cell along x (x 4 for cells, 1 for columns)
  };
  auto atZero = [](nbt::Node biomes) {
    return [biomes](int y) -> std::optional<nbt::Node> {
      if (y != 0) return std::nullopt;
      return biomes;
    };
  };
  const Case cases[] = {
      {"byte columns of 255", levelChunk(1343, nbt::ByteArray(std::vector<int8_t>(255, 1))), "none", "none"},
      {"byte columns of 257", levelChunk(1343, nbt::ByteArray(std::vector<int8_t>(257, 1))), "none", "none"},
      {"byte columns empty", levelChunk(1343, nbt::ByteArray({})), "none", "none"},
      {"Biomes of another type", levelChunk(1631, nbt::List(NBT::Int, {nbt::Int(1)})), "none", "none"},
      {"int columns of 1024 before 1.15", levelChunk(1976, nbt::IntArray(std::vector<int32_t>(1024, 1))), "none", "none"},
      {"int cells of 256 from 1.15", levelChunk(2230, nbt::IntArray(std::vector<int32_t>(256, 1))), "none", "none"},
      {"int cells of 1000 (not whole sections)", levelChunk(2730, nbt::IntArray(std::vector<int32_t>(1000, 1))), "none", "none"},
      {"int cells of 1536 before 1.16 (always 256 blocks)", levelChunk(2230, nbt::IntArray(std::vector<int32_t>(1536, 1))), "none", "none"},
      {"int cells for 257 sections", levelChunk(2730, nbt::IntArray(std::vector<int32_t>(64 * 257, 1))), "none", "none"},
      {"byte cells from 1.15", levelChunk(2730, nbt::ByteArray(std::vector<int8_t>(1024, 1))), "none", "none"},
      {"section data of 3 words (fits no width)",
       rootChunk(3955, atZero(sectionBiomes(stringList({"a:a", "a:b"}), std::vector<int64_t>(3, 0)))), "none", "none"},
      {"section data of 65 words", rootChunk(3955, atZero(sectionBiomes(stringList({"a:a", "a:b"}), std::vector<int64_t>(65, 0)))),
       "none", "none"},
      {"section data of 100000 words",
       rootChunk(3955, atZero(sectionBiomes(stringList({"a:a"}), std::vector<int64_t>(100000, 0)))), "none", "none"},
      {"index past the palette", rootChunk(3955, atZero(sectionBiomes(stringList({"a:a"}), pack(pastPalette, 1)))), "a:a",
       "none"},
      {"palette of 100000 names, one used past the 64 kept",
       rootChunk(3955, atZero(sectionBiomes(stringList(many), pack(highIndex, 17)))), "test:biome_0", "none"},
      {"empty palette without data", rootChunk(3955, atZero(sectionBiomes(stringList({})))), "none", "none"},
      {"empty palette with data", rootChunk(3955, atZero(sectionBiomes(stringList({}), pack(pastPalette, 1)))), "none", "none"},
      {"palette of ints", rootChunk(3955, atZero(sectionBiomes(nbt::List(NBT::Int, {nbt::Int(1), nbt::Int(2)})))), "none",
       "none"},
      {"compound entry without a name, then a name",
       rootChunk(3955, atZero(sectionBiomes(nbt::List(NBT::Compound, {Compound{{"Id", nbt::Int(3)}}, Compound{{"Name", nbt::String("a:b")}}}),
                                            pack(pastPalette, 1)))),
       "none", "a:b"},
      {"an empty name", rootChunk(3955, atZero(sectionBiomes(stringList({""})))), "none", "none"},
      {"biomes of another type", rootChunk(3955, atZero(nbt::List(NBT::String, {nbt::String("a:a")}))), "none", "none"},
      {"data of another type",
       rootChunk(3955, atZero(Compound{{"palette", stringList({"a:a", "a:b"})}, {"data", nbt::IntArray({1, 2})}})), "a:a",
       "a:a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = decode(c.document);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_LE(d.chunk.biomeNames.size(), 64u);
    const bool columns = d.chunk.biomeColumns;
    EXPECT_EQ(biomeText(d.chunk, 0, 0, 0), c.at000);
    EXPECT_EQ(biomeText(d.chunk, columns ? 1 : 4, 0, 0), c.at100);
    // The stone is there whatever the biomes: palette index of stone at the bottom section.
    const std::string stone = d.chunk.format() == 1 ? "" : "minecraft:stone";
    if (!stone.empty()) {
      EXPECT_EQ(d.chunk.palette.at(d.chunk.cell(3, 0 - d.chunk.bottom, 3) & Chunk::kIndexMask), stone);
    }
  }
}

// A worker decodes chunk after chunk into one Chunk: biomes and their names must not leak
// from the chunk before.
TEST(ChunkBiomes, AResetChunkReadsBiomesAsAFreshOne) {
  const std::vector<char> named = rootChunk(3955, [](int y) { return halvesBelowZero(y, stringList); });
  const std::vector<char> numeric = levelChunk(1631, nbt::IntArray(halves(256, kPlains, kSwamp)));
  const std::vector<char> none = rootChunk(3955, [](int) { return std::nullopt; });
  Chunk reused;
  for (const std::vector<char>* document : {&named, &numeric, &named, &none, &named}) {
    const Decoded fresh = decode(*document);
    reused.reset();
    NBT::Stream stream;
    stream.bytes = *document;
    ASSERT_TRUE(decodeChunk(stream, reused).ok()) << stream.error;
    EXPECT_EQ(reused.biomes, fresh.chunk.biomes);
    EXPECT_EQ(reused.biomeNames, fresh.chunk.biomeNames);
    EXPECT_EQ(reused.biomesByName, fresh.chunk.biomesByName);
    EXPECT_EQ(reused.biomeColumns, fresh.chunk.biomeColumns);
  }
}

}  // namespace
