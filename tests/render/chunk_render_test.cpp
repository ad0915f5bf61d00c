#include "render/chunk_render.h"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "render_fixture.h"
#include "test_colors.h"

namespace {

RenderPass defaultOnly() { return composePasses({makePass("default", -1, -1)}); }

RenderPass chain(const std::vector<std::string>& names, int slice = -1) {
  std::vector<RenderPass> passes;
  for (const auto& name : names) passes.push_back(makePass(name, slice, -1));
  return composePasses(passes);
}

class ChunkRenderTest : public ::testing::Test {
protected:
  // A render of chunk (x, z) into a fresh canvas of the type's side, keeping surface heights.
  ChunkRender make(ImageType type, int32_t x = 0, int32_t z = 0) {
    settings.imageType = type;
    int side = type == ImageType::TinyChunk ? RegionCanvas::kChunks : type == ImageType::TinyRegion ? 1 : 512;
    canvas = std::make_shared<RegionCanvas>(x >> 5, z >> 5, side, CanvasPlanes{.surface = true, .chunkNames = true});
    return ChunkRender(&settings, &colors, canvas, x, z);
  }
  Color pixel(int bx, int bz) const { return canvas->pixels[std::size_t(bz) * 512 + std::size_t(bx)]; }
  int16_t surface(int bx, int bz) const { return canvas->surface[std::size_t(bz) * 512 + std::size_t(bx)]; }

  RenderSettings settings;
  BlockColorTable colors;
  std::shared_ptr<RegionCanvas> canvas;
};

// Block types resolve through the table once per chunk: by name for palette chunks, by
// numeric key (with its fallback to the bare block id) for older ones; unknown blocks
// take entry 0.
TEST_F(ChunkRenderTest, TypeColorsFollowTheChunkFormat) {
  colors.add({}, {}, Color(1, 1, 1, 255));
  colors.add({"minecraft:stone"}, {1}, Color(2, 2, 2, 255));
  colors.add({}, {35, uint16_t(14 << 12 | 35)}, Color(3, 3, 3, 255));
  colors.add({}, {5}, Color(4, 4, 4, 255));

  Chunk named;
  named.dataVersion = 1444;
  named.palette = {"minecraft:air", "minecraft:stone"};
  named.legacyPalette = {5};  // ignored for this format
  ChunkScratch scratch;  // one for both chunks, as a worker keeps it
  ChunkRender a = make(ImageType::Image);
  a.render(named, defaultOnly(), scratch);
  EXPECT_EQ(scratch.typeColors, (std::vector<Color>{Color(1, 1, 1, 255), Color(2, 2, 2, 255)}));

  Chunk legacy;
  legacy.dataVersion = 1443;
  legacy.legacyPalette = {uint16_t(14 << 12 | 35), uint16_t(2 << 12 | 5), 1, 7};
  legacy.palette = {"minecraft:stone"};  // ignored for this format
  ChunkRender b = make(ImageType::Image);
  b.render(legacy, defaultOnly(), scratch);
  EXPECT_EQ(scratch.typeColors, (std::vector<Color>{Color(3, 3, 3, 255), Color(4, 4, 4, 255), Color(2, 2, 2, 255),
                                              Color(1, 1, 1, 255)}));
}

// A chunk draws its 16 x 16 columns into its own square of the region, at the place the
// region file gives it, and nothing else.
TEST_F(ChunkRenderTest, ChunkDrawsItsSquareOfTheCanvas) {
  for (ImageType type : {ImageType::Image, ImageType::ImageDirect, ImageType::Region, ImageType::Chunk}) {
    SCOPED_TRACE(int(type));
    ChunkRender render = make(type, 4, -9);  // slot (4, 23) of region (0, -1)
    render.render(patternChunk(4, -9, 7, colors), defaultOnly());
    const int left = 4 * 16, top = 23 * 16;
    for (int bz = 0; bz < 512; ++bz)
      for (int bx = 0; bx < 512; ++bx) {
        bool inside = bx >= left && bx < left + 16 && bz >= top && bz < top + 16;
        ASSERT_EQ(pixel(bx, bz), inside ? patternColor(bx - left, bz - top, 7) : Color(0, 0, 0, 0)) << bx << "," << bz;
      }
    EXPECT_EQ(canvas->drawnCount(), 1);
    EXPECT_EQ(canvas->drawn[RegionCanvas::slotOf(4, -9)], 1);
    EXPECT_EQ(canvas->chunkNames[RegionCanvas::slotOf(4, -9)], CoordPair(4, -9));
  }
}

// The surface plane holds the world Y of the block each pixel shows: the top, the slice, or
// the cave floor; columns that show nothing hold none.
TEST_F(ChunkRenderTest, SurfacePlaneHoldsTheDrawnHeight) {
  TestChunk t(Color(0, 0, 0, 0), 24);
  t.chunk.bottom = -64;
  const uint16_t stone = t.type("test:stone", Color(90, 90, 90, 255));
  const uint16_t air = t.type("test:cave_air", Color(0, 0, 0, 0));
  for (auto& name : t.chunk.palette) colors.add({name}, {}, t.typeColors[&name - t.chunk.palette.data()]);
  // Column (1, 0): stone from Y -64 to 80 with a cave at Y 10..12 (floor at Y 9).
  t.fill(1, 0, 0, 144, stone);
  t.fill(1, 0, 74, 76, air);
  t.height(1, 0, 145);
  // Column (2, 0): nothing at all.
  struct Case {
    const char* name;
    RenderPass pass;
    int16_t expected;
  };
  const Case cases[] = {
      {"top", chain({"default", "blend"}), 80},
      {"slice", chain({"default", "blend", "slice"}, 40), 40},
      {"cave", chain({"default", "blend", "cave"}), 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkRender render = make(ImageType::Image, 32, 0);
    render.render(t.chunk, c.pass);
    EXPECT_EQ(surface(1, 0), c.expected);
    EXPECT_EQ(surface(2, 0), RegionCanvas::kNoSurface);
  }
}

TEST_F(ChunkRenderTest, ChunkWithoutBlockTypesDrawsNothing) {
  for (ImageType type : {ImageType::Chunk, ImageType::Region, ImageType::Image, ImageType::ImageDirect}) {
    SCOPED_TRACE(int(type));
    Chunk empty;
    empty.dataVersion = 2000;
    empty.heightmap.assign(256, 64);
    ChunkRender render = make(type);
    render.render(empty, defaultOnly());
    EXPECT_EQ(canvas->drawnCount(), 0);
    EXPECT_TRUE(std::all_of(canvas->pixels.begin(), canvas->pixels.end(), [](Color c) { return c == Color(0, 0, 0, 0); }));
  }
}

TEST_F(ChunkRenderTest, TinyTypesIgnoreContent) {
  ChunkRender tiny = make(ImageType::TinyChunk, -1, 31);  // slot (31, 31)
  tiny.render(Chunk(), defaultOnly());
  EXPECT_EQ(canvas->pixels[31 * 32 + 31], Color(255, 0, 0, 255));
  EXPECT_EQ(canvas->drawnCount(), 1);

  ChunkRender none = make(ImageType::TinyRegion);
  ChunkScratch scratch;
  none.render(patternChunk(0, 0, 1, colors), defaultOnly(), scratch);
  EXPECT_EQ(canvas->pixels, std::vector<Color>{Color(0, 0, 0, 0)});
  EXPECT_TRUE(scratch.typeColors.empty());
}

// The deterministic test table gives each name its own opaque colour and entry 0 to
// everything it does not hold.
TEST(TestColors, HashColoursAreStableAndOpaque) {
  EXPECT_EQ(testColor("minecraft:stone"), testColor(std::string("minecraft:stone")));
  EXPECT_NE(testColor("minecraft:stone"), testColor("minecraft:dirt"));
  EXPECT_EQ(testColor(uint16_t(35)), testColor("35"));
  BlockColorTable table = testColorTable({"minecraft:stone"}, {35});
  EXPECT_EQ(table.colorAt(uint32_t(table.indexOfName("minecraft:stone"))), testColor("minecraft:stone"));
  EXPECT_EQ(table.colorAt(uint32_t(table.indexOfKey(35))), testColor(uint16_t(35)));
  EXPECT_EQ(table.colorAt(uint32_t(table.indexOfName("minecraft:dirt"))), kTestUnknownColor);
  EXPECT_EQ(testColor("minecraft:dirt").a, 255);
}

}  // namespace
