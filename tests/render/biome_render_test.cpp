// Biome colours in the render: tinted blocks take the tint of the biome at their own cell in
// every way a chunk saves biomes, fixed-tint blocks keep their colour, unknown biomes keep
// the reference tints and are counted, blending averages tints across chunk and region
// borders alike for every output, and the biome map draws each biome's map colour. The
// biome table is a small file written here, so changing the shipped one breaks nothing.
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "render/biome_blend.h"
#include "render/relief.h"
#include "render_fixture.h"

namespace {

namespace fs = std::filesystem;

// Two biomes with clearly different tints (references: grass 808080, foliage 406080, water
// 3f76e4) and map colours, numeric ids 1 and 2 in one scheme for every data version, and
// the tint lists by name and by pre-1.13 key (grass 2, oak leaves 18:0, water 9).
constexpr const char* kBiomeFile =
    "reference grass 808080\nreference foliage 406080\nreference water 3f76e4\n"
    "biome test:warm 0.9 0.9 c06040 20c040 20e0d0 ff0000\n"
    "biome test:cold 0.0 0.5 6080c0 80a0ff 3938c9 0000ff\n"
    "ids 0 99999\nid 1 test:warm\nid 2 test:cold\n"
    "tint grass test:grass_block 2\ntint foliage test:oak_leaves 18\ntint water test:water 9\n";

constexpr Color kGrass(100, 120, 80, 255), kLeaves(60, 100, 40, 255), kWaterBlock(40, 80, 200, 128),
    kBirch(90, 110, 70, 255), kStone(120, 120, 120, 255);

class BiomeRender : public OutputFolder {
protected:
  void SetUp() override {
    OutputFolder::SetUp();
    const std::string file = path("biomes.conf");
    std::ofstream(file) << kBiomeFile;
    std::string error;
    ASSERT_TRUE(table.load(file, error)) << error;
    warm = *table.biomeOfName("test:warm");
    cold = *table.biomeOfName("test:cold");
  }

  Color tinted(Color c, TintKind kind, BiomeIndex biome) const { return table.tint(c, kind, biome); }

  BiomeTable table;
  BiomeIndex warm = 0, cold = 0;
};

// How a chunk saves its biomes, one case per format family.
struct Family {
  const char* name;
  int32_t dataVersion;
  bool byName, columns;
};

// A chunk whose west half (x < 8) lies in test:warm and east half in test:cold, saved the
// family's way; `unknownEast` puts the east half in a biome the table does not know.
void setHalves(Chunk& chunk, const Family& family, bool unknownEast = false) {
  chunk.dataVersion = family.dataVersion;
  chunk.biomesByName = family.byName;
  chunk.biomeColumns = family.columns;
  const uint32_t west = family.byName ? 0 : 1, east = family.byName ? 1 : (unknownEast ? 77 : 2);
  if (family.byName) chunk.biomeNames = {"test:warm", unknownEast ? "test:nowhere" : "test:cold"};
  if (family.columns) {
    chunk.biomes.resize(256);
    for (int i = 0; i < 256; ++i) chunk.biomes[std::size_t(i)] = (i % 16) < 8 ? west : east;
  } else {
    chunk.biomes.resize(std::size_t(chunk.height() / 4) * 16);
    for (std::size_t i = 0; i < chunk.biomes.size(); ++i) chunk.biomes[i] = (i % 4) < 2 ? west : east;
  }
}

const Family kFamilies[] = {
    {"Names1_18", 2975, true, false},
    {"Ids1_15", 2230, false, false},
    {"Ids1_13", 1631, false, true},
    {"Keys1_12", 1343, false, true},
};

class TwoBiomes : public BiomeRender, public ::testing::WithParamInterface<Family> {};

// Rows of the chunk: z 0-3 grass, 4-7 oak leaves, 8-11 water, 12-15 birch leaves (not
// tinted), each one block at height 0. Every block takes the tint of its half's biome.
TEST_P(TwoBiomes, EachHalfTakesItsOwnTints) {
  const Family& family = GetParam();
  TestChunk t;
  uint16_t types[4];
  if (family.dataVersion < 1444) {
    // Numeric keys (data << 12 | id): grass 2, oak leaves 18, water 9, birch leaves 18:2.
    t.chunk.legacyPalette = {0, 2, 18, 9, 2 << 12 | 18};
    t.typeColors = {Color(0, 0, 0, 0), kGrass, kLeaves, kWaterBlock, kBirch};
    types[0] = 1, types[1] = 2, types[2] = 3, types[3] = 4;
  } else {
    types[0] = t.type("test:grass_block", kGrass);
    types[1] = t.type("test:oak_leaves", kLeaves);
    types[2] = t.type("test:water", kWaterBlock);
    types[3] = t.type("test:birch_leaves", kBirch);
  }
  for (int z = 0; z < 16; ++z)
    for (int x = 0; x < 16; ++x) {
      t.set(x, 0, z, types[z / 4]);
      t.height(x, z, 1);
    }
  setHalves(t.chunk, family);
  ChunkTints tints;
  tints.prepare(t.chunk, table, t.typeColors, true);
  const RenderPass pass = composePasses({makePass("default", -1, -1)});
  const Color plain[4] = {kGrass, kLeaves, kWaterBlock, kBirch};
  const TintKind kinds[4] = {TintKind::Grass, TintKind::Foliage, TintKind::Water, TintKind::None};
  for (int z = 0; z < 16; ++z)
    for (int x = 0; x < 16; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(z));
      const RenderPassData d = ChunkRender::evaluateColumn(t.chunk, t.typeColors, pass, x, z, nullptr, &tints);
      const BiomeIndex biome = x < 8 ? warm : cold;
      const int row = z / 4;
      Color expected = tinted(plain[row], kinds[row], biome);
      ASSERT_EQ(d.color, expected);
      EXPECT_EQ(d.tintKind, kinds[row]);
      EXPECT_EQ(tints.biomeAt(x, 0, z), biome);
    }
  // The two halves really differ, and birch leaves are the colour file's.
  EXPECT_NE(tinted(kGrass, TintKind::Grass, warm), tinted(kGrass, TintKind::Grass, cold));
  EXPECT_EQ(ChunkRender::evaluate(t.chunk, t.typeColors, pass, 3, 13), kBirch);
}

INSTANTIATE_TEST_SUITE_P(Families, TwoBiomes, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

// A worker keeps one scratch from chunk to chunk (block colours, water kinds, biome tints,
// column counts): every chunk must come out as if it were the worker's first, whatever
// format, palette size and biomes the chunk before it had. Chunks of each family, with
// palettes of different lengths, drawn in turn with one scratch in both orders, against
// each drawn with a fresh one: pixels, heights, biome planes and census alike.
TEST_F(BiomeRender, AChunkDrawsAsItsOwnAfterAnyOther) {
  BlockColorTable colors;
  colors.add({"test:grass_block"}, {2}, kGrass);
  colors.add({"test:oak_leaves"}, {18}, kLeaves);
  colors.add({"test:water"}, {9}, kWaterBlock);
  colors.add({"test:birch_leaves"}, {uint16_t(2 << 12 | 18)}, kBirch);
  colors.add({"test:stone"}, {1}, kStone);
  // Rows as in TwoBiomes, water two deep over stone, plus `unused` types no cell holds.
  auto build = [&](const Family& family, std::size_t unused) {
    TestChunk t;
    uint16_t types[5];
    if (family.dataVersion < 1444) {
      t.chunk.legacyPalette = {0, 2, 18, 9, 2 << 12 | 18, 1};
      for (std::size_t i = 0; i < unused; ++i) t.chunk.legacyPalette.push_back(uint16_t(100 + i));
      for (uint16_t i = 0; i < 5; ++i) types[i] = uint16_t(i + 1);
    } else {
      types[0] = t.type("test:grass_block", kGrass);
      types[1] = t.type("test:oak_leaves", kLeaves);
      types[2] = t.type("test:water", kWaterBlock);
      types[3] = t.type("test:birch_leaves", kBirch);
      types[4] = t.type("test:stone", kStone);
      for (std::size_t i = 0; i < unused; ++i) t.type("test:unused" + std::to_string(i), kStone);
    }
    for (int z = 0; z < 16; ++z)
      for (int x = 0; x < 16; ++x) {
        t.set(x, 0, z, z / 4 == 2 ? types[4] : types[z / 4]);
        if (z / 4 == 2) t.fill(x, z, 1, 2, types[2]);
        t.height(x, z, z / 4 == 2 ? 3 : 1);
      }
    setHalves(t.chunk, family, family.byName);  // the named family's east half unknown
    return t.chunk;
  };
  std::vector<Chunk> chunks;
  for (std::size_t i = 0; i < std::size(kFamilies); ++i) chunks.push_back(build(kFamilies[i], 40 - 12 * i));

  struct Drawn {
    std::vector<Color> pixels;
    std::vector<int16_t> surface;
    std::vector<uint16_t> biomeTint;
    std::vector<int64_t> census;
    int64_t unknown = 0;
  };
  const RenderPass pass = composePasses({makePass("default", -1, -1), makePass("blend", -1, -1)});
  auto draw = [&](const Chunk& chunk, ChunkScratch& scratch) {
    BiomeCensus census(table.size());
    RenderSettings settings;
    settings.imageType = ImageType::Image;
    settings.biomes.table = &table;
    settings.biomes.census = &census;
    auto canvas = std::make_shared<RegionCanvas>(0, 0, RegionCanvas::kBlocks,
                                                 CanvasPlanes{.surface = true, .biomes = true});
    ChunkRender(&settings, &colors, canvas, 0, 0).render(chunk, pass, scratch);
    return Drawn{canvas->pixels, canvas->surface, canvas->biomeTint, census.counts(), census.unknown()};
  };
  std::vector<Drawn> alone;
  for (const Chunk& chunk : chunks) {
    ChunkScratch fresh;
    alone.push_back(draw(chunk, fresh));
  }
  EXPECT_GT(alone[0].unknown, 0);  // the named chunk's unknown east half is counted
  for (bool reversed : {false, true}) {
    ChunkScratch kept;
    for (std::size_t n = 0; n < chunks.size(); ++n) {
      const std::size_t i = reversed ? chunks.size() - 1 - n : n;
      SCOPED_TRACE(std::string(kFamilies[i].name) + (reversed ? " (reversed)" : ""));
      const Drawn drawn = draw(chunks[i], kept);
      EXPECT_EQ(drawn.pixels, alone[i].pixels);
      EXPECT_EQ(drawn.surface, alone[i].surface);
      EXPECT_EQ(drawn.biomeTint, alone[i].biomeTint);
      EXPECT_EQ(drawn.census, alone[i].census);
      EXPECT_EQ(drawn.unknown, alone[i].unknown);
    }
  }
}

// Water over a grass floor: each is tinted by the biome of its own cell, so a floor in a
// cave biome below the water's biome comes out as the game shows it. The same column with
// the tinted colours baked into separate types, drawn without tints, must match exactly.
TEST_F(BiomeRender, WaterAndItsFloorTakeTheirOwnCellsBiomes) {
  auto build = [&](bool baked) {
    TestChunk t;
    const uint16_t grass = t.type("test:grass_block", baked ? tinted(kGrass, TintKind::Grass, cold) : kGrass);
    const uint16_t water = t.type("test:water", baked ? tinted(kWaterBlock, TintKind::Water, warm) : kWaterBlock);
    t.fill(0, 0, 0, 3, grass);   // floor cells y 0-3: biome layer 0 (cold)
    t.fill(0, 0, 4, 9, water);   // water y 4-9: layers 1 and 2 (warm)
    t.height(0, 0, 10);
    t.chunk.biomesByName = true;
    t.chunk.biomeNames = {"test:cold", "test:warm"};
    t.chunk.biomes.assign(std::size_t(t.chunk.height() / 4) * 16, 1);
    for (int i = 0; i < 16; ++i) t.chunk.biomes[std::size_t(i)] = 0;
    return t;
  };
  for (bool depth : {false, true}) {
    SCOPED_TRACE(depth ? "water depth" : "blend");
    PassSettings settings;
    settings.waterDepth = depth;
    const RenderPass pass = composePasses({makePass("default", settings), makePass("blend", settings)});
    TestChunk live = build(false), baked = build(true);
    ChunkTints tints;
    tints.prepare(live.chunk, table, live.typeColors, true);
    std::vector<uint8_t> water = {kNotWater, kNotWater, kWater};
    const RenderPassData d = ChunkRender::evaluateColumn(live.chunk, live.typeColors, pass, 0, 0, &water, &tints);
    EXPECT_EQ(d.color, ChunkRender::evaluate(baked.chunk, baked.typeColors, pass, 0, 0, &water));
    EXPECT_NE(d.color, ChunkRender::evaluate(live.chunk, live.typeColors, pass, 0, 0, &water));
    EXPECT_EQ(d.tintKind, TintKind::Water);  // the water leads the pixel
    EXPECT_GE(d.tintY, 4);
  }
}

// Which tinted block leads a pixel seen through translucent blocks: the topmost tinted one,
// unless what lies above it covers more than half of the pixel (blending rescales the whole
// pixel by that block's change of tint).
TEST_F(BiomeRender, TheTopmostTintedBlockUnderLightCoverLeadsThePixel) {
  struct Case {
    const char* name;
    Color cover;          // the top block (not tinted)
    const char* beneath;  // the tinted block below it
    TintKind expected;
  };
  const Case cases[] = {
      {"FaintGlassOverGrass", Color(200, 220, 230, 96), "test:grass_block", TintKind::Grass},
      {"HalfGlassOverWater", Color(200, 220, 230, 128), "test:water", TintKind::Water},
      {"IceOverWater", Color(146, 184, 254, 190), "test:water", TintKind::None},
      {"OpaqueOverGrass", Color(120, 120, 120, 255), "test:grass_block", TintKind::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestChunk t;
    const uint16_t cover = t.type("test:cover", c.cover);
    const uint16_t beneath = t.type(c.beneath, std::string(c.beneath) == "test:water" ? kWaterBlock : kGrass);
    const uint16_t floor = t.type("test:stone", kStone);
    t.set(0, 0, 0, floor);
    t.set(0, 1, 0, beneath);
    t.set(0, 2, 0, cover);
    t.height(0, 0, 3);
    setHalves(t.chunk, kFamilies[0]);
    ChunkTints tints;
    tints.prepare(t.chunk, table, t.typeColors, true);
    const RenderPass pass = composePasses({makePass("default", -1, -1), makePass("blend", -1, -1)});
    const RenderPassData d = ChunkRender::evaluateColumn(t.chunk, t.typeColors, pass, 0, 0, nullptr, &tints);
    EXPECT_EQ(d.tintKind, c.expected);
    if (c.expected != TintKind::None) EXPECT_EQ(d.tintY, 1);
  }
}

// Without tints, and in the gray and colour modes, passes draw as they always have.
TEST_F(BiomeRender, ModesThatReplaceColoursCarryNoTint) {
  TestChunk t;
  const uint16_t grass = t.type("test:grass_block", kGrass);
  t.set(0, 5, 0, grass);
  t.height(0, 0, 6);
  setHalves(t.chunk, kFamilies[0]);
  ChunkTints tints;
  tints.prepare(t.chunk, table, t.typeColors, true);
  for (const char* mode : {"gray", "color"}) {
    const RenderPass pass = composePasses({makePass("default", -1, -1), makePass(mode, -1, -1)});
    const RenderPassData d = ChunkRender::evaluateColumn(t.chunk, t.typeColors, pass, 0, 0, nullptr, &tints);
    EXPECT_EQ(d.tintKind, TintKind::None) << mode;
    EXPECT_EQ(d.color, ChunkRender::evaluate(t.chunk, t.typeColors, pass, 0, 0)) << mode;
  }
}

// The map of biomes: each column in its biome's map colour, transparent where nothing is.
TEST_F(BiomeRender, BiomeMapDrawsMapColours) {
  TestChunk t;
  const uint16_t stone = t.type("test:stone", kStone);
  for (int z = 0; z < 16; ++z)
    for (int x = 0; x < 16; ++x) {
      if (z == 15) continue;  // an empty row
      t.set(x, 7, z, stone);
      t.height(x, z, 8);
    }
  setHalves(t.chunk, kFamilies[1]);
  ChunkTints tints;
  tints.prepare(t.chunk, table, t.typeColors, false);
  const RenderPass pass = composePasses({makePass("default", -1, -1), makePass("biome", -1, -1)});
  for (int x : {0, 7, 8, 15}) {
    EXPECT_EQ(ChunkRender::evaluateColumn(t.chunk, t.typeColors, pass, x, 0, nullptr, &tints).color,
              x < 8 ? Color(255, 0, 0, 255) : Color(0, 0, 255, 255));
    EXPECT_EQ(ChunkRender::evaluateColumn(t.chunk, t.typeColors, pass, x, 15, nullptr, &tints).color.a, 0);
  }
}

// ---------------------------------------------------------------------------------------
// Whole chunks through the assembly

class BiomeAssembly : public BiomeRender {
protected:
  // Grass at height 0 everywhere; the chunk's biome is test:warm or test:cold, or one the
  // table does not know.
  Chunk grassChunk(int32_t cx, int32_t cz, const char* biome) {
    TestChunk t;
    t.chunk.x = cx;
    t.chunk.z = cz;
    const uint16_t grass = t.type("test:grass_block", kGrass);
    for (int z = 0; z < 16; ++z)
      for (int x = 0; x < 16; ++x) {
        t.set(x, 0, z, grass);
        t.height(x, z, 1);
      }
    t.chunk.dataVersion = 2975;
    t.chunk.biomesByName = true;
    t.chunk.biomeNames = {biome};
    t.chunk.biomes.assign(std::size_t(t.chunk.height() / 4) * 16, 0);
    return t.chunk;
  }

  // Chunks (cx, 0) in the given biomes, drawn into regions 0 and 1 and written as `type`.
  void draw(ImageType type, int blend, const std::vector<std::pair<int32_t, const char*>>& chunks,
            const std::string& output, int relief = 0) {
    RenderSettings settings;
    settings.imageType = type;
    settings.outputPath = path(output);
    settings.biomes.table = &table;
    settings.biomes.blend = blend;
    settings.biomes.census = census.get();
    colors.add({"test:grass_block"}, {}, kGrass);
    FinishSteps steps;
    if (blend > 0) steps.push_back(std::make_unique<BiomeBlend>(table, blend));
    if (relief > 0) steps.push_back(std::make_unique<Relief>(relief));
    ProgressListeners progress;
    std::atomic<bool> running{true};
    RegionAssembly assembly(&settings, &colors, std::move(steps), {makeOutputSink(&settings, &progress, &running)},
                            &running);
    assembly.plan({{0, 0}, {1, 0}});
    const RenderPass pass = composePasses({makePass("default", -1, -1)});
    for (int32_t rx : {0, 1}) {
      auto region = assembly.regionRender(rx, 0);
      for (const auto& [cx, biome] : chunks)
        if ((cx >> 5) == rx) region->chunkRender(cx, 0).render(grassChunk(cx, 0, biome), pass);
      region->finish();
    }
    assembly.finish();
  }

  PngImage read(const std::string& relative) {
    std::string error;
    auto png = readPng(path(relative), &error);
    EXPECT_TRUE(png) << error;
    return png.value_or(PngImage());
  }

  BlockColorTable colors;
  std::unique_ptr<BiomeCensus> census = std::make_unique<BiomeCensus>(2);
};

// Chunk 30 warm, 31 cold, 32 warm: a chunk border at block x 496 and a region border at
// 512. Blended, a pixel takes the average of the tints over the 5 x 5 columns around it;
// the region tiles and the whole image agree pixel for pixel.
TEST_F(BiomeAssembly, BlendingIsTheSameAcrossChunkAndRegionBordersInEveryOutput) {
  const std::vector<std::pair<int32_t, const char*>> chunks = {{30, "test:warm"}, {31, "test:cold"}, {32, "test:warm"}};
  draw(ImageType::ImageDirect, 2, chunks, "direct.png");
  draw(ImageType::Image, 2, chunks, "whole.png");
  fs::create_directories(path("tiles"));
  draw(ImageType::Region, 2, chunks, "tiles");
  const PngImage direct = read("direct.png"), whole = read("whole.png");
  const PngImage west = read("tiles/r.0.0.png"), east = read("tiles/r.1.0.png");

  const Rgb warmGrass = table.tintColor(warm, TintKind::Grass), coldGrass = table.tintColor(cold, TintKind::Grass);
  // Over a window of five columns per row: `w` warm ones and 5 - w cold ones.
  auto expected = [&](int w, BiomeIndex own) {
    Rgb blended;
    for (int c = 0; c < 3; ++c) blended[c] = uint8_t((warmGrass[c] * w + coldGrass[c] * (5 - w) + 2) / 5);
    return BiomeBlend::rescale(tinted(kGrass, TintKind::Grass, own), table.tintColor(own, TintKind::Grass), blended);
  };
  struct Case {
    uint32_t x;  // block x
    Color color;
  };
  const Case cases[] = {
      {480, tinted(kGrass, TintKind::Grass, warm)},  // nothing drawn west of it: all warm
      {493, tinted(kGrass, TintKind::Grass, warm)},       // 491-495: all warm
      {494, expected(4, warm)},
      {495, expected(3, warm)},
      {496, expected(2, cold)},
      {497, expected(1, cold)},
      {498, tinted(kGrass, TintKind::Grass, cold)},
      {510, expected(1, cold)},
      {511, expected(2, cold)},  // region border
      {512, expected(3, warm)},
      {513, expected(4, warm)},
      {514, tinted(kGrass, TintKind::Grass, warm)},
  };
  for (const Case& c : cases)
    for (uint32_t z : {0u, 7u, 15u}) {
      SCOPED_TRACE("x " + std::to_string(c.x) + " z " + std::to_string(z));
      EXPECT_EQ(direct.at(c.x, z), c.color);
    }
  for (uint32_t z = 0; z < 16; ++z)
    for (uint32_t x = 480; x < 528; ++x) {
      ASSERT_EQ(whole.at(x, z), direct.at(x, z)) << x << "," << z;
      ASSERT_EQ(x < 512 ? west.at(x, z) : east.at(x - 512, z), direct.at(x, z)) << x << "," << z;
    }
  // The chunks' own biomes were counted: two warm chunks, one cold, three times over.
  EXPECT_EQ(census->counts(), (std::vector<int64_t>{3 * 512, 3 * 256}));
  EXPECT_EQ(census->unknown(), 0);
}

// Blend 0 is sharp: the tints change at the border and nowhere else; an unknown biome keeps
// the colour file's colour and is counted; relief still shades after blending.
TEST_F(BiomeAssembly, SharpBordersUnknownBiomesAndRelief) {
  draw(ImageType::ImageDirect, 0, {{30, "test:warm"}, {31, "test:cold"}, {32, "test:nowhere"}}, "sharp.png");
  const PngImage sharp = read("sharp.png");
  EXPECT_EQ(sharp.at(495, 3), tinted(kGrass, TintKind::Grass, warm));
  EXPECT_EQ(sharp.at(496, 3), tinted(kGrass, TintKind::Grass, cold));
  EXPECT_EQ(sharp.at(511, 3), tinted(kGrass, TintKind::Grass, cold));
  EXPECT_EQ(sharp.at(512, 3), kGrass);
  EXPECT_EQ(census->unknown(), 256);

  // Flat ground: relief leaves every pixel as the blend made it.
  census = std::make_unique<BiomeCensus>(2);
  const std::vector<std::pair<int32_t, const char*>> chunks = {{30, "test:warm"}, {31, "test:cold"}};
  draw(ImageType::ImageDirect, 3, chunks, "blend.png");
  draw(ImageType::ImageDirect, 3, chunks, "relief.png", 100);
  const PngImage blended = read("blend.png"), shaded = read("relief.png");
  for (uint32_t x = 480; x < 512; ++x) ASSERT_EQ(blended.at(x, 4), shaded.at(x, 4)) << x;
  // An unknown neighbour adds nothing to the average: the cold pixel beside it stays cold.
  census = std::make_unique<BiomeCensus>(2);
  draw(ImageType::ImageDirect, 2, {{31, "test:cold"}, {32, "test:nowhere"}}, "unknown.png");
  EXPECT_EQ(read("unknown.png").at(511, 2), tinted(kGrass, TintKind::Grass, cold));
}

}  // namespace
