#include "render/region_assembly.h"

#include <filesystem>
#include <mutex>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>

#include "base/error.h"
#include "render/relief.h"
#include "render_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr Color kClear(0, 0, 0, 0);
constexpr Color kRed(255, 0, 0, 255);

// A sink that remembers what reached it, in order.
class RecordingSink : public RegionSink {
public:
  void begin(const RegionLayout& layout) override { begun = layout.regions; }
  void region(std::shared_ptr<const RegionCanvas> canvas) override {
    std::lock_guard lock(mutex);
    delivered.emplace_back(canvas->x, canvas->z);
    kept.push_back(std::move(canvas));
  }
  void finish() override { finished = true; }

  std::mutex mutex;
  std::vector<CoordPair> begun, delivered;
  std::vector<std::shared_ptr<const RegionCanvas>> kept;
  bool finished = false;
};

// One job's assembly, driven the way the driver drives it: the regions planned, then each
// region's chunks rendered and the region finished, then the outputs finished.
class Assembly : public OutputFolder {
protected:
  void start(ImageType type, const std::string& output = "world.png", int relief = 0,
             std::shared_ptr<RegionSink> extra = nullptr) {
    settings.imageType = type;
    settings.outputPath = path(output);
    reports.clear();
    errors.clear();
    progress = std::make_unique<ProgressListeners>();
    progress->add([this](int n) { reports.push_back(n); });
    FinishSteps steps;
    if (relief > 0) steps.push_back(std::make_unique<Relief>(relief));
    outputSink = makeOutputSink(&settings, progress.get(), &running);
    std::vector<std::shared_ptr<RegionSink>> sinks{outputSink};
    if (extra) sinks.push_back(extra);
    assembly = std::make_unique<RegionAssembly>(&settings, &colors, std::move(steps), std::move(sinks), &running);
    assembly->onOutputError([this](int32_t x, int32_t z, std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        errors.push_back("Region " + std::to_string(x) + ", " + std::to_string(z) + ": " + e.what());
      }
    });
  }

  // Renders pattern chunks (tag i + 1 for the i-th chunk) into region (rx, rz) and
  // finishes the region.
  void region(int32_t rx, int32_t rz, std::vector<std::pair<int32_t, int32_t>> chunks) {
    auto region = assembly->regionRender(rx, rz);
    for (auto [cx, cz] : chunks) region->chunkRender(cx, cz).render(patternChunk(cx, cz, nextTag++, colors), pass);
    region->finish();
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
  std::atomic<bool> running{true};
  std::unique_ptr<ProgressListeners> progress;
  std::shared_ptr<RegionSink> outputSink;
  std::unique_ptr<RegionAssembly> assembly;
  std::vector<int> reports;
  std::vector<std::string> errors;
  RenderPass pass = composePasses({makePass("default", -1, -1)});
  uint8_t nextTag = 1;
};

// Image position (x, y) inside the 16 x 16 area at (left, top) shows the pattern with
// this tag.
Color inChunk(uint32_t x, uint32_t y, uint32_t left, uint32_t top, uint8_t tag) {
  if (x < left || x >= left + 16 || y < top || y >= top + 16) return kClear;
  return patternColor(int(x - left), int(y - top), tag);
}

TEST(RegionLayout, SortsIntoRowsAndFindsTheBox) {
  RegionLayout layout = RegionLayout::of({{2, 1}, {-3, 40}, {0, 0}, {2, -7}, {0, 0}});
  EXPECT_EQ(layout.regions, (std::vector<CoordPair>{{2, -7}, {0, 0}, {2, 1}, {-3, 40}}));
  EXPECT_EQ(std::tie(layout.minX, layout.minZ, layout.maxX, layout.maxZ), std::make_tuple(-3, -7, 2, 40));
  EXPECT_EQ(layout.width(), 6);
  EXPECT_EQ(layout.height(), 48);
  EXPECT_EQ(RegionLayout::of({}).width(), 0);
}

TEST_F(Assembly, ImagePlacesRegionsInTheirBoundingBox) {
  start(ImageType::Image);
  assembly->plan({{0, 0}, {2, 1}});
  region(0, 0, {{0, 0}, {31, 31}});  // tags 1, 2
  region(2, 1, {{69, 39}});          // tag 3: chunk (5, 7) of region (2, 1)
  EXPECT_EQ(reports, (std::vector<int>{2, 1}));
  assembly->finish();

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
  struct Case {
    const char* name;
    ImageType type;
    bool crop;
    uint32_t width, height;
    std::string origin;
  };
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
    settings.crop = c.crop;
    start(c.type);
    nextTag = 1;
    std::vector<CoordPair> planned{{-1, -1}, {0, 0}, {0, -1}};
    if (c.type == ImageType::TinyRegion) planned.emplace_back(-1, 0);
    assembly->plan(planned);
    region(-1, -1, {{-1, -1}});  // tag 1: the last chunk of region (-1, -1), blocks -16..-1
    region(0, -1, {});           // handed out, nothing drawn
    if (c.type == ImageType::TinyRegion) region(-1, 0, {});
    region(0, 0, {{1, 0}});      // tag 2: chunk (1, 0)
    assembly->finish();
    PngImage png = read("world.png");
    EXPECT_EQ(png.width, c.width);
    EXPECT_EQ(png.height, c.height);
    // Uncropped images are written as they always were, without the text.
    EXPECT_EQ(originOf(png), c.crop ? c.origin : "(none)");
    const auto origin = imageOriginOf(*outputSink);
    ASSERT_TRUE(origin);
    EXPECT_EQ(originText(*origin), c.origin);
    // A cropped image parks its rows beside itself until its box is known: nothing of that
    // may be left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    if (c.crop && (c.type == ImageType::Image || c.type == ImageType::ImageDirect)) {
      expectPixels(png, [](uint32_t x, uint32_t y) {
        const Color c = inChunk(x, y, 0, 0, 1);
        return c == kClear ? inChunk(x, y, 32, 16, 2) : c;
      });
    }
  }
  settings.crop = false;
}

TEST_F(Assembly, ImageWithNegativeRegions) {
  start(ImageType::Image);
  assembly->plan({{-1, -1}, {0, 0}});
  region(-1, -1, {{-1, -1}});  // last chunk of region (-1, -1)
  region(0, 0, {{0, 0}});
  assembly->finish();
  PngImage png = read("world.png");
  ASSERT_EQ(png.width, 1024u);
  ASSERT_EQ(png.height, 1024u);
  expectPixels(png, [](uint32_t x, uint32_t y) {
    Color c = inChunk(x, y, 496, 496, 1);
    return c == kClear ? inChunk(x, y, 512, 512, 2) : c;
  });
}

TEST_F(Assembly, DirectReportsChunksAsTheirRowsAreWritten) {
  start(ImageType::ImageDirect);
  assembly->plan({{-2, 3}, {-1, 3}});
  region(-2, 3, {{-64, 96}, {-33, 127}, {-40, 100}});  // tags 1, 2, 3
  EXPECT_TRUE(reports.empty());                        // its row is not complete yet
  region(-1, 3, {});                                   // handed out, no chunks
  EXPECT_EQ(reported(), 3);
  EXPECT_EQ(reports.size(), 32u + 32u);  // once per chunk row of each region
  assembly->finish();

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

// A row of regions is written as soon as it and the rows above it are complete, whatever
// order the regions arrive in, and the file appears under its name only at the end.
TEST_F(Assembly, WholeImageWritesRowsAsTheyComplete) {
  start(ImageType::ImageDirect);
  assembly->plan({{0, 0}, {1, 0}, {0, 2}});
  region(0, 2, {{0, 64}});
  EXPECT_TRUE(reports.empty());  // row 0 is not complete: nothing is written
  region(1, 0, {{32, 0}});
  EXPECT_TRUE(reports.empty());
  region(0, 0, {{0, 0}});
  // Rows 0, 1 (empty) and 2 are written now.
  EXPECT_EQ(reported(), 3);
  EXPECT_FALSE(fs::exists(path("world.png")));
  assembly->finish();
  PngImage png = read("world.png");
  ASSERT_EQ(png.width, 1024u);
  ASSERT_EQ(png.height, 1536u);
  expectPixels(png, [](uint32_t x, uint32_t y) {
    Color c = inChunk(x, y, 0, 1024, 1);
    if (c == kClear) c = inChunk(x, y, 512, 0, 2);
    if (c == kClear) c = inChunk(x, y, 0, 0, 3);
    return c;
  });
}

TEST_F(Assembly, RegionFileForNegativeRegion) {
  start(ImageType::Region, "");
  settings.outputPath = dir.string();
  assembly->plan({{-1, 2}});
  region(-1, 2, {{-20, 70}});
  EXPECT_EQ(reports, std::vector<int>{1});
  assembly->finish();  // writes nothing more for this type
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  PngImage png = read("r.-1.2.png");
  ASSERT_EQ(png.width, 512u);
  ASSERT_EQ(png.height, 512u);
  EXPECT_EQ(png.colorType, 6);
  EXPECT_EQ(png.bitDepth, 8);
  expectPixels(png, [](uint32_t x, uint32_t y) { return inChunk(x, y, 192, 96, 1); });
}

// The region images go into the output folder, which is made once a chunk is drawn.
// Without any chunk with block types it is not made, and the region image cannot be
// written: an error for that region, not for the others.
TEST_F(Assembly, RegionFilesAndTheirFolder) {
  start(ImageType::Region);
  settings.outputPath = path("made");
  assembly->plan({{0, 0}});
  region(0, 0, {{1, 1}});
  EXPECT_TRUE(fs::exists(path("made/r.0.0.png")));

  start(ImageType::Region);
  settings.outputPath = path("absent");
  assembly->plan({{0, 0}, {1, 0}});
  auto failed = assembly->regionRender(0, 0);
  failed->chunkRender(0, 0);  // its chunk failed to decode and was never rendered
  failed->finish();
  assembly->regionRender(1, 0)->finish();  // nothing read: no image
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Region 0, 0: ", 0), 0u) << errors[0];
  EXPECT_FALSE(fs::exists(path("absent")));
}

// Chunk files are grouped in folders of 16 x 16 chunks: folder r.(x >> 4).(z >> 4), file
// chunk.(x & 15).(z & 15).png, named by the chunk's own coordinates, so no two chunks
// share a file.
TEST_F(Assembly, ChunkFilesByTheirCoordinates) {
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
  start(ImageType::Chunk, "");
  settings.outputPath = dir.string();
  std::vector<CoordPair> regions;
  for (const auto& c : cases) regions.emplace_back(c.x >> 5, c.z >> 5);
  assembly->plan(regions);
  for (const auto& c : cases) region(c.x >> 5, c.z >> 5, {{c.x, c.z}});
  assembly->finish();
  uint8_t tag = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string error;
    auto image = readPng(path(c.file), &error);
    ASSERT_TRUE(image) << error;
    ASSERT_EQ(image->width, 16u);
    ASSERT_EQ(image->height, 16u);
    expectPixels(*image, [&](uint32_t x, uint32_t y) { return patternColor(int(x), int(y), tag); });
    ++tag;
  }
  EXPECT_EQ(reports, std::vector<int>(std::size(cases), 1));
  EXPECT_TRUE(errors.empty());
}

TEST_F(Assembly, ChunkFileInMissingFolderIsAnError) {
  start(ImageType::Chunk, "absent/deeper");
  assembly->plan({{0, 0}});
  region(0, 0, {{0, 0}});
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_TRUE(reports.empty());
}

TEST_F(Assembly, TinyChunkMarksEachChunk) {
  start(ImageType::TinyChunk);
  assembly->plan({{-1, 0}});
  auto r = assembly->regionRender(-1, 0);
  for (auto [cx, cz] : {std::pair{-32, 0}, std::pair{-1, 31}}) r->chunkRender(cx, cz).render(Chunk(), pass);
  r->finish();
  EXPECT_EQ(reports, std::vector<int>{2});
  assembly->finish();
  PngImage png = read("world.png");
  ASSERT_EQ(png.width, 32u);
  ASSERT_EQ(png.height, 32u);
  expectPixels(png, [](uint32_t x, uint32_t y) { return (x == 0 && y == 0) || (x == 31 && y == 31) ? kRed : kClear; });
}

TEST_F(Assembly, TinyRegionMarksEachRegionItDraws) {
  start(ImageType::TinyRegion);
  assembly->plan({{-1, -1}});
  auto r = assembly->regionRender(-1, -1);
  r->markRegion();
  r->finish();
  assembly->finish();
  PngImage png = read("world.png");
  ASSERT_EQ(png.width, 1u);
  ASSERT_EQ(png.height, 1u);
  EXPECT_EQ(png.at(0, 0), kRed);

  start(ImageType::TinyRegion, "two.png");
  assembly->plan({{3, -2}, {5, -1}, {4, -1}});
  for (auto [x, z] : {std::pair{3, -2}, std::pair{4, -1}}) {
    auto render = assembly->regionRender(x, z);
    render->markRegion();
    render->finish();
  }
  assembly->regionAbsent(5, -1);  // planned, but its file could not be read again
  assembly->finish();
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
    assembly->plan({{0, 0}, {1, 0}});
    region(0, 0, {});
    region(1, 0, {{32, 0}});
    assembly->finish();
    PngImage png = read("world.png");
    ASSERT_EQ(png.width, 1024u);
    ASSERT_EQ(png.height, 512u);
    uint8_t tag = uint8_t(nextTag - 1);
    expectPixels(png, [tag](uint32_t x, uint32_t y) { return inChunk(x, y, 512, 0, tag); });
  }
}

// A failed chunk draws nothing and leaves its area transparent.
TEST_F(Assembly, FailedChunkIsTransparent) {
  start(ImageType::Image);
  assembly->plan({{0, 0}});
  auto r = assembly->regionRender(0, 0);
  r->chunkRender(3, 3);  // never rendered
  r->chunkRender(0, 0).render(patternChunk(0, 0, 9, colors), pass);
  r->finish();
  EXPECT_EQ(reports, std::vector<int>{1});  // only drawn chunks count; the job takes the others off its total
  assembly->finish();
  expectPixels(read("world.png"), [](uint32_t x, uint32_t y) { return inChunk(x, y, 0, 0, 9); });
}

TEST_F(Assembly, NothingToWrite) {
  for (ImageType type : {ImageType::Image, ImageType::ImageDirect, ImageType::TinyChunk, ImageType::TinyRegion,
                         ImageType::Chunk, ImageType::Region}) {
    SCOPED_TRACE(int(type));
    start(type);
    assembly->plan({});
    assembly->finish();  // no region planned
    EXPECT_TRUE(fs::is_empty(dir));
  }
}

// Images wider than libpng writes fail when the regions are planned, before anything is
// drawn or any file exists, also when the region coordinates are as far apart as 32-bit
// numbers go.
TEST_F(Assembly, TooLargeImageFailsBeforeDrawing) {
  struct Case {
    ImageType type;
    int32_t x0, x1;
  };
  const Case cases[] = {
      {ImageType::Image, 0, 4194303},  // 2^22 regions of 512 pixels: one past the PNG limit of 2^31 - 1
      {ImageType::ImageDirect, -2097152, 2097152},
      {ImageType::TinyRegion, INT32_MIN, INT32_MAX},
      {ImageType::Image, INT32_MIN, INT32_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x0) + ".." + std::to_string(c.x1));
    start(c.type);
    try {
      assembly->plan({{c.x0, 0}, {c.x1, 0}});
      ADD_FAILURE() << "no exception";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Unsupported);
      EXPECT_NE(e.reason().find("larger than a PNG may be"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(dir));
  }
}

// With a step that reads across region edges, a region is finished only once every planned
// region around it is drawn; without one, as soon as it is drawn itself.
TEST_F(Assembly, RegionsWaitForTheirNeighbours) {
  for (int relief : {0, 50}) {
    SCOPED_TRACE(relief);
    auto sink = std::make_shared<RecordingSink>();
    start(ImageType::Region, "", relief, sink);
    settings.outputPath = dir.string();
    // Row 0: (0, 0), (1, 0); row 1: (0, 1); (5, 5) has no neighbours.
    assembly->plan({{0, 0}, {1, 0}, {0, 1}, {5, 5}});
    EXPECT_EQ(sink->begun, (std::vector<CoordPair>{{0, 0}, {1, 0}, {0, 1}, {5, 5}}));
    region(0, 0, {{0, 0}});
    if (relief) {
      EXPECT_TRUE(sink->delivered.empty());
    }
    region(1, 0, {{32, 0}});
    region(5, 5, {{160, 160}});
    if (relief) {
      EXPECT_EQ(sink->delivered, (std::vector<CoordPair>{{5, 5}}));
    }
    region(0, 1, {{0, 32}});
    if (relief)
      EXPECT_EQ(sink->delivered, (std::vector<CoordPair>{{5, 5}, {0, 0}, {1, 0}, {0, 1}}));
    else
      EXPECT_EQ(sink->delivered, (std::vector<CoordPair>{{0, 0}, {1, 0}, {5, 5}, {0, 1}}));
    assembly->finish();
    EXPECT_TRUE(sink->finished);
    EXPECT_EQ(reports.size(), 4u);  // each region's file
  }
}

// The assembly lets a canvas go once the region and every region around it went to the
// outputs, so that memory holds rows in progress, not the area.
TEST_F(Assembly, CanvasesAreLetGoOnceNoNeighbourNeedsThem) {
  start(ImageType::Region, "", 50);
  settings.outputPath = dir.string();
  assembly->plan({{0, 0}, {0, 1}, {0, 2}});
  auto first = assembly->regionRender(0, 0);
  first->chunkRender(0, 0).render(patternChunk(0, 0, 1, colors), pass);
  std::weak_ptr<RegionCanvas> canvas = first->canvas();
  first->finish();
  first.reset();
  region(0, 1, {{0, 32}});  // finishes (0, 0); (0, 1) waits for (0, 2)
  EXPECT_FALSE(canvas.expired()) << "(0, 1) still reads its neighbour's heights";
  region(0, 2, {{0, 64}});
  EXPECT_TRUE(canvas.expired());
}

// Before the driver hands out a region it waits until the regions some way before it (in
// row order) are delivered: without finishing across edges one and a half rows back, with it
// two and a half, since a region is delivered only once the regions around it are drawn. A
// cancelled render stops waiting.
TEST_F(Assembly, WaitForRoomHoldsBackRegionsFarAhead) {
  start(ImageType::Region, "");
  settings.outputPath = dir.string();
  assembly->plan({{0, 0}, {0, 1}, {0, 2}, {0, 3}});
  EXPECT_TRUE(assembly->waitForRoom(0, 0));
  EXPECT_TRUE(assembly->waitForRoom(0, 1));
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    EXPECT_TRUE(assembly->waitForRoom(0, 2));  // two rows of one region ahead: needs (0, 0) delivered
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  region(0, 0, {{0, 0}});
  waiter.join();
  EXPECT_TRUE(returned.load());

  std::thread cancelled([&] { EXPECT_FALSE(assembly->waitForRoom(0, 3)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  running = false;
  cancelled.join();
}

TEST_F(Assembly, WaitForRoomLeavesRoomForTheNeighboursOfWhatItWaitsFor) {
  start(ImageType::Region, "", 50);
  settings.outputPath = dir.string();
  std::vector<CoordPair> grid;
  for (int32_t z = 0; z < 4; ++z)
    for (int32_t x = 0; x < 4; ++x) grid.emplace_back(x, z);
  assembly->plan(grid);
  // Rows of 4: 2.5 rows and one region (11 regions) may be drawn before (0, 0) is delivered.
  for (std::size_t i = 0; i < 11; ++i) EXPECT_TRUE(assembly->waitForRoom(grid[i].first, grid[i].second)) << i;
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    EXPECT_TRUE(assembly->waitForRoom(3, 2));
    returned = true;
  });
  // (0, 0) is delivered once (1, 1), the sixth region, is drawn: well within the room.
  for (std::size_t i = 0; i < 5; ++i) {
    region(grid[i].first, grid[i].second, {});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(returned.load()) << i;
  }
  region(1, 1, {});
  waiter.join();
  EXPECT_TRUE(returned.load());
}

// Relief at a region's edge reads the neighbouring region's heights: a step up at the
// border between regions (0, 0) and (1, 0) shades the columns on both sides of it, the same
// in the region images as in the whole image.
TEST_F(Assembly, ReliefIsSeamlessAcrossRegions) {
  constexpr Color kStone(100, 100, 100, 255);
  colors.add({"test:stone"}, {}, kStone);
  // Ground at height 10 west of block x 512 and at 14 from there on.
  auto stepChunk = [](int32_t cx) {
    TestChunk t;
    t.chunk.x = cx;
    const uint16_t stone = t.type("test:stone", kStone);
    for (int z = 0; z < 16; ++z)
      for (int x = 0; x < 16; ++x) {
        const int h = cx * 16 + x < 512 ? 10 : 14;
        t.fill(x, z, 0, h - 1, stone);
        t.height(x, z, h);
      }
    return t.chunk;
  };
  auto draw = [&] {
    assembly->plan({{0, 0}, {1, 0}});
    for (int32_t rx : {0, 1}) {
      auto r = assembly->regionRender(rx, 0);
      const int32_t cx = rx == 0 ? 31 : 32;
      r->chunkRender(cx, 0).render(stepChunk(cx), pass);
      r->finish();
    }
    assembly->finish();
  };
  start(ImageType::ImageDirect, "world.png", 100);
  draw();
  start(ImageType::Region, "", 100);
  settings.outputPath = dir.string();
  draw();
  PngImage whole = read("world.png"), west = read("r.0.0.png"), east = read("r.1.0.png");

  // The surface rises eastward at the step: both columns beside it face west, into the light.
  const Color lit = whole.at(511, 5);
  EXPECT_GT(lit.r, kStone.r);
  EXPECT_EQ(whole.at(512, 5), lit);
  EXPECT_EQ(whole.at(510, 5), kStone);
  EXPECT_EQ(whole.at(513, 5), kStone);
  for (uint32_t z = 0; z < 16; ++z) {
    for (uint32_t x = 496; x < 512; ++x) ASSERT_EQ(west.at(x, z), whole.at(x, z)) << x << "," << z;
    for (uint32_t x = 512; x < 528; ++x) ASSERT_EQ(east.at(x - 512, z), whole.at(x, z)) << x << "," << z;
  }
}

}  // namespace
