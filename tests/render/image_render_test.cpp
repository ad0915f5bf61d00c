#include "render/image_render.h"

#include <filesystem>
#include <numeric>

#include <gtest/gtest.h>

#include "base/error.h"
#include "render_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr Color kClear(0, 0, 0, 0);
constexpr Color kRed(255, 0, 0, 255);

// One job's assembly, driven the way the driver drives it: regions handed out in order,
// chunks rendered, regions finished, then the image finished.
class Assembly : public OutputFolder {
protected:
  void start(ImageType type, const std::string& output = "world.png") {
    settings.imageType = type;
    settings.outputPath = path(output);
    image = std::make_shared<ImageRender>(&settings, &colors);
    image->onProgress([this](int n) { reports.push_back(n); });
  }

  // Renders pattern chunks (tag i + 1 for the i-th chunk) into region (rx, rz) and
  // finishes the region.
  std::shared_ptr<RegionRender> region(int32_t rx, int32_t rz, std::vector<std::pair<int32_t, int32_t>> chunks) {
    auto region = image->regionRender(rx, rz);
    for (auto [cx, cz] : chunks) {
      auto chunk = region->chunkRender(cx, cz);
      chunk->render(patternChunk(cx, cz, nextTag++, colors), pass);
    }
    region->finish(rx, rz);
    return region;
  }

  PngImage read(const std::string& relative) {
    std::string error;
    auto png = readPng(path(relative), &error);
    EXPECT_TRUE(png) << error;
    return png.value_or(PngImage());
  }

  int reported() const { return std::accumulate(reports.begin(), reports.end(), 0); }

  RenderSettings settings;
  BlockColorTable colors;
  std::shared_ptr<ImageRender> image;
  std::vector<int> reports;
  RenderPass pass = composePasses({makePass("default", -1, -1)});
  uint8_t nextTag = 1;
};

// Image position (x, y) inside the 16 x 16 area at (left, top) shows the pattern with
// this tag.
Color inChunk(uint32_t x, uint32_t y, uint32_t left, uint32_t top, uint8_t tag) {
  if (x < left || x >= left + 16 || y < top || y >= top + 16) return kClear;
  return patternColor(int(x - left), int(y - top), tag);
}

TEST_F(Assembly, ImagePlacesRegionsInTheirBoundingBox) {
  start(ImageType::Image);
  region(0, 0, {{0, 0}, {31, 31}});  // tags 1, 2
  region(2, 1, {{69, 39}});          // tag 3: chunk (5, 7) of region (2, 1)
  EXPECT_EQ(reports, (std::vector<int>{2, 1}));
  image->finish();

  PngImage png = read("world.png");
  ASSERT_EQ(png.width, 1536u);
  ASSERT_EQ(png.height, 1024u);
  expectPixels(png, [](uint32_t x, uint32_t y) {
    Color c = inChunk(x, y, 0, 0, 1);
    if (c == kClear) c = inChunk(x, y, 496, 496, 2);
    if (c == kClear) c = inChunk(x, y, 1024 + 5 * 16, 512 + 7 * 16, 3);
    return c;
  });
}

std::string originOf(const PngImage& png) {
  for (const auto& [keyword, text] : png.text)
    if (keyword == kOriginKeyword) return text;
  return "(none)";
}

// Cropped, a whole-world image covers the chunks drawn, whatever the regions around them,
// and its top-left world coordinates are in the PNG; the job learns them either way.
TEST_F(Assembly, CropCoversTheChunksDrawnAndTheOriginIsWritten) {
  struct Case { const char* name; ImageType type; bool crop; uint32_t width, height; std::string origin; };
  const Case cases[] = {
      {"image, whole regions", ImageType::Image, false, 1024, 1024, "x=-512 z=-512 blocks-per-pixel=1"},
      {"direct, whole regions", ImageType::ImageDirect, false, 1024, 1024, "x=-512 z=-512 blocks-per-pixel=1"},
      {"image, cropped", ImageType::Image, true, 48, 32, "x=-16 z=-16 blocks-per-pixel=1"},
      {"direct, cropped", ImageType::ImageDirect, true, 48, 32, "x=-16 z=-16 blocks-per-pixel=1"},
      {"tiny chunks, cropped", ImageType::TinyChunk, true, 3, 2, "x=-16 z=-16 blocks-per-pixel=16"},
      {"tiny regions are whole regions", ImageType::TinyRegion, true, 2, 2, "x=-512 z=-512 blocks-per-pixel=512"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.type);
    settings.crop = c.crop;
    nextTag = 1;
    region(-1, -1, {{-1, -1}});      // tag 1: the last chunk of region (-1, -1), blocks -16..-1
    region(0, 0, {{1, 0}});          // tag 2: chunk (1, 0)
    region(0, -1, {});               // handed out, nothing drawn
    if (c.type == ImageType::TinyRegion) region(-1, 0, {});
    image->finish();
    PngImage png = read("world.png");
    EXPECT_EQ(png.width, c.width);
    EXPECT_EQ(png.height, c.height);
    // Uncropped images are written as they always were, without the text.
    EXPECT_EQ(originOf(png), c.crop ? c.origin : "(none)");
    ASSERT_TRUE(image->data->origin);
    EXPECT_EQ(originText(*image->data->origin), c.origin);
    if (c.crop && (c.type == ImageType::Image || c.type == ImageType::ImageDirect)) {
      expectPixels(png, [](uint32_t x, uint32_t y) {
        const Color c = inChunk(x, y, 0, 0, 1);
        return c == kClear ? inChunk(x, y, 32, 16, 2) : c;
      });
    }
  }
}

TEST_F(Assembly, ImageWithNegativeRegions) {
  start(ImageType::Image);
  region(-1, -1, {{-1, -1}});  // last chunk of region (-1, -1)
  region(0, 0, {{0, 0}});
  image->finish();
  PngImage png = read("world.png");
  ASSERT_EQ(png.width, 1024u);
  ASSERT_EQ(png.height, 1024u);
  expectPixels(png, [](uint32_t x, uint32_t y) {
    Color c = inChunk(x, y, 496, 496, 1);
    return c == kClear ? inChunk(x, y, 512, 512, 2) : c;
  });
}

TEST_F(Assembly, DirectReadsChunkBuffersAndReportsChunksAsWritten) {
  start(ImageType::ImageDirect);
  auto first = region(-2, 3, {{-64, 96}, {-33, 127}, {-40, 100}});  // tags 1, 2, 3
  region(-1, 3, {});                                                // handed out, no chunks
  EXPECT_TRUE(reports.empty());
  // The chunk buffers moved into the region, without copies.
  for (const auto& [position, chunk] : first->chunks) EXPECT_TRUE(chunk->data->pixels.empty());
  image->finish();
  EXPECT_EQ(reported(), 3);
  EXPECT_EQ(reports.size(), 32u + 32u);  // once per chunk row of each present region

  PngImage png = read("world.png");
  ASSERT_EQ(png.width, 1024u);
  ASSERT_EQ(png.height, 512u);
  expectPixels(png, [](uint32_t x, uint32_t y) {
    Color c = inChunk(x, y, 0, 0, 1);
    if (c == kClear) c = inChunk(x, y, 31 * 16, 31 * 16, 2);
    if (c == kClear) c = inChunk(x, y, 24 * 16, 4 * 16, 3);
    return c;
  });
}

TEST_F(Assembly, RegionFileForNegativeRegion) {
  start(ImageType::Region, "");
  settings.outputPath = dir.string();
  region(-1, 2, {{-20, 70}});
  EXPECT_EQ(reports, std::vector<int>{1});
  image->finish();  // writes nothing more for this type
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  PngImage png = read("r.-1.2.png");
  ASSERT_EQ(png.width, 512u);
  ASSERT_EQ(png.height, 512u);
  EXPECT_EQ(png.colorType, 6);
  EXPECT_EQ(png.bitDepth, 8);
  expectPixels(png, [](uint32_t x, uint32_t y) { return inChunk(x, y, 192, 96, 1); });
}

// Without any chunk with block types nobody created the output folder, so the region
// file cannot be written.
TEST_F(Assembly, RegionFileWithoutOutputFolderThrows) {
  start(ImageType::Region);
  settings.outputPath = path("absent");
  auto region = image->regionRender(0, 0);
  region->chunkRender(0, 0);  // its chunk failed to decode and was never rendered
  EXPECT_THROW(region->finish(0, 0), std::runtime_error);
}

TEST_F(Assembly, TinyChunkMarksEachChunk) {
  start(ImageType::TinyChunk);
  auto r = image->regionRender(-1, 0);
  for (auto [cx, cz] : {std::pair{-32, 0}, std::pair{-1, 31}}) r->chunkRender(cx, cz)->render(Chunk(), pass);
  r->finish(-1, 0);
  EXPECT_EQ(reports, std::vector<int>{2});
  image->finish();
  PngImage png = read("world.png");
  ASSERT_EQ(png.width, 32u);
  ASSERT_EQ(png.height, 32u);
  expectPixels(png, [](uint32_t x, uint32_t y) { return (x == 0 && y == 0) || (x == 31 && y == 31) ? kRed : kClear; });
}

TEST_F(Assembly, TinyRegionMarksEachRegionEvenWithoutChunks) {
  start(ImageType::TinyRegion);
  image->regionRender(-1, -1)->finish(-1, -1);
  image->finish();
  PngImage png = read("world.png");
  ASSERT_EQ(png.width, 1u);
  ASSERT_EQ(png.height, 1u);
  EXPECT_EQ(png.at(0, 0), kRed);

  start(ImageType::TinyRegion, "two.png");
  image->regionRender(3, -2)->finish(3, -2);
  image->regionRender(5, -1);  // handed out, never finished
  image->regionRender(4, -1)->finish(4, -1);
  image->finish();
  png = read("two.png");
  ASSERT_EQ(png.width, 3u);
  ASSERT_EQ(png.height, 2u);
  expectPixels(png, [](uint32_t x, uint32_t y) { return (x == 0 && y == 0) || (x == 1 && y == 1) ? kRed : kClear; });
  EXPECT_TRUE(reports.empty());
}

// A region handed out but finished without chunks is a transparent square.
TEST_F(Assembly, EmptyRegionIsTransparent) {
  for (ImageType type : {ImageType::Image, ImageType::ImageDirect}) {
    SCOPED_TRACE(int(type));
    start(type);
    region(0, 0, {});
    region(1, 0, {{32, 0}});
    image->finish();
    PngImage png = read("world.png");
    ASSERT_EQ(png.width, 1024u);
    ASSERT_EQ(png.height, 512u);
    uint8_t tag = uint8_t(nextTag - 1);
    expectPixels(png, [tag](uint32_t x, uint32_t y) { return inChunk(x, y, 512, 0, tag); });
  }
}

// A failed chunk keeps no pixels and leaves its area transparent.
TEST_F(Assembly, FailedChunkIsTransparent) {
  start(ImageType::Image);
  auto r = image->regionRender(0, 0);
  r->chunkRender(3, 3);  // never rendered
  r->chunkRender(0, 0)->render(patternChunk(0, 0, 9, colors), pass);
  r->finish(0, 0);
  EXPECT_EQ(reports, std::vector<int>{1});  // only drawn chunks count; the job takes the others off its total
  image->finish();
  expectPixels(read("world.png"), [](uint32_t x, uint32_t y) { return inChunk(x, y, 0, 0, 9); });
}

TEST_F(Assembly, NothingToWrite) {
  for (ImageType type : {ImageType::Image, ImageType::ImageDirect, ImageType::TinyChunk, ImageType::TinyRegion,
                         ImageType::Chunk, ImageType::Region}) {
    SCOPED_TRACE(int(type));
    start(type);
    image->finish();  // no region handed out
    EXPECT_TRUE(fs::is_empty(dir));
  }
  start(ImageType::Chunk);
  settings.outputPath = dir.string();
  region(0, 0, {{0, 0}});
  image->finish();  // only the chunk's own file exists
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir), fs::recursive_directory_iterator()), 2);
  EXPECT_TRUE(fs::exists(path("r.0.0/chunk.0.0.png")));
}

// Images wider than libpng accepts fail before any file exists, also when the region
// coordinates are as far apart as 32-bit numbers go.
TEST_F(Assembly, TooLargeImageCreatesNoFile) {
  struct Case {
    ImageType type;
    int32_t x0, x1;
  };
  const Case cases[] = {
      {ImageType::Image, 0, 1953},  // 1954 regions of 512 pixels: just over 1,000,000
      {ImageType::ImageDirect, -1000, 1000},
      {ImageType::TinyRegion, INT32_MIN, INT32_MAX},
      {ImageType::Image, INT32_MIN, INT32_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x0) + ".." + std::to_string(c.x1));
    start(c.type);
    image->regionRender(c.x0, 0)->finish(c.x0, 0);
    image->regionRender(c.x1, 0)->finish(c.x1, 0);
    try {
      image->finish();
      ADD_FAILURE() << "no exception";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Unsupported);
      EXPECT_NE(e.reason().find("larger than a PNG may be"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(path("world.png")));
  }
}

TEST_F(Assembly, BoundingBoxStartsAtFirstRegion) {
  start(ImageType::Image);
  EXPECT_EQ(image->data->maxX, 16);  // the initial box is not a region
  image->regionRender(-3, 40);
  EXPECT_EQ(std::tie(image->data->minX, image->data->minZ, image->data->maxX, image->data->maxZ),
            std::make_tuple(-3, 40, -3, 40));
  image->regionRender(2, -7);
  EXPECT_EQ(std::tie(image->data->minX, image->data->minZ, image->data->maxX, image->data->maxZ),
            std::make_tuple(-3, -7, 2, 40));
}

}  // namespace
