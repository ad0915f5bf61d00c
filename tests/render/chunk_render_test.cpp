#include "render/chunk_render.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "render_fixture.h"
#include "test_colors.h"

namespace {

namespace fs = std::filesystem;

RenderPass defaultOnly() { return composePasses({makePass("default", -1, -1)}); }

class ChunkRenderTest : public OutputFolder {
protected:
  ChunkRender make(ImageType type) {
    settings.imageType = type;
    settings.outputPath = dir.string();
    return ChunkRender(&settings, &colors, &progress);
  }
  int reported() {
    int total = 0;
    for (int n : reports) total += n;
    return total;
  }

  RenderSettings settings;
  BlockColorTable colors;
  ProgressListeners progress;
  std::vector<int> reports;
  void SetUp() override {
    OutputFolder::SetUp();
    progress.add([this](int n) { reports.push_back(n); });
  }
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
  ChunkRender a = make(ImageType::Image);
  a.render(named, defaultOnly());
  EXPECT_EQ(a.data->typeColors, (std::vector<Color>{Color(1, 1, 1, 255), Color(2, 2, 2, 255)}));

  Chunk legacy;
  legacy.dataVersion = 1443;
  legacy.legacyPalette = {uint16_t(14 << 12 | 35), uint16_t(2 << 12 | 5), 1, 7};
  legacy.palette = {"minecraft:stone"};  // ignored for this format
  ChunkRender b = make(ImageType::Image);
  b.render(legacy, defaultOnly());
  EXPECT_EQ(b.data->typeColors, (std::vector<Color>{Color(3, 3, 3, 255), Color(4, 4, 4, 255), Color(2, 2, 2, 255),
                                                    Color(1, 1, 1, 255)}));
}

TEST_F(ChunkRenderTest, PixelsAreRowsOfColumns) {
  for (ImageType type : {ImageType::Image, ImageType::ImageDirect, ImageType::Region}) {
    SCOPED_TRACE(int(type));
    Chunk chunk = patternChunk(4, -9, 7, colors);
    ChunkRender render = make(type);
    render.render(chunk, defaultOnly());
    ASSERT_EQ(render.data->pixels.size(), 256u);
    for (int z = 0; z < 16; ++z)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(render.data->pixels[z * 16 + x], patternColor(x, z, 7));
  }
  EXPECT_TRUE(reports.empty());  // these types report when their region is finished
}

// The region image is written into the output folder, which the chunks create.
TEST_F(ChunkRenderTest, RegionTypeCreatesOutputFolder) {
  fs::path out = dir / "regions";
  settings.outputPath = out.string();
  settings.imageType = ImageType::Region;
  ChunkRender render(&settings, &colors, &progress);
  render.render(patternChunk(0, 0, 1, colors), defaultOnly());
  EXPECT_TRUE(fs::is_directory(out));
}

TEST_F(ChunkRenderTest, ChunkWithoutBlockTypesProducesNothing) {
  for (ImageType type : {ImageType::Chunk, ImageType::Region, ImageType::Image, ImageType::ImageDirect}) {
    SCOPED_TRACE(int(type));
    Chunk empty;
    empty.dataVersion = 2000;
    empty.heightmap.assign(256, 64);
    ChunkRender render = make(type);
    render.render(empty, defaultOnly());
    EXPECT_TRUE(render.data->pixels.empty());
  }
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_TRUE(reports.empty());
}

// Chunk files are grouped in folders of 16 x 16 chunks: folder r.(x >> 4).(z >> 4), file
// chunk.(x & 15).(z & 15).png, so no two chunks share a file.
TEST_F(ChunkRenderTest, ChunkFilesByRegion) {
  struct Case {
    int32_t x, z;
    const char* file;
  };
  const Case cases[] = {
      {-1, 33, "r.-1.2/chunk.15.1.png"},
      {15, 33, "r.0.2/chunk.15.1.png"},
      {-32, -33, "r.-2.-3/chunk.0.15.png"},
      {0, 0, "r.0.0/chunk.0.0.png"},
  };
  uint8_t tag = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ChunkRender render = make(ImageType::Chunk);
    render.render(patternChunk(c.x, c.z, tag, colors), defaultOnly());
    std::string error;
    auto image = readPng(path(c.file), &error);
    ASSERT_TRUE(image) << error;
    ASSERT_EQ(image->width, 16u);
    ASSERT_EQ(image->height, 16u);
    expectPixels(*image, [&](uint32_t x, uint32_t y) { return patternColor(int(x), int(y), tag); });
    EXPECT_TRUE(render.data->pixels.empty());  // computed while writing, not kept
    ++tag;
  }
  EXPECT_EQ(reports, std::vector<int>(std::size(cases), 1));
}

TEST_F(ChunkRenderTest, ChunkFileInMissingFolderThrows) {
  settings.imageType = ImageType::Chunk;
  settings.outputPath = path("absent/deeper");
  ChunkRender render(&settings, &colors, &progress);
  EXPECT_THROW(render.render(patternChunk(0, 0, 1, colors), defaultOnly()), std::runtime_error);
  EXPECT_TRUE(reports.empty());
}

TEST_F(ChunkRenderTest, TinyTypesIgnoreContent) {
  ChunkRender tiny = make(ImageType::TinyChunk);
  tiny.render(Chunk(), defaultOnly());
  EXPECT_EQ(tiny.data->pixels, std::vector<Color>{Color(255, 0, 0, 255)});

  ChunkRender none = make(ImageType::TinyRegion);
  none.render(patternChunk(0, 0, 1, colors), defaultOnly());
  EXPECT_TRUE(none.data->pixels.empty());
  EXPECT_TRUE(none.data->typeColors.empty());
  EXPECT_TRUE(reports.empty());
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
