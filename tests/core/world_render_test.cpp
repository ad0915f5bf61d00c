#include "core/world_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/platform.h"
#include "png_reader.h"
#include "world/region.h"
#include "world_fixture.h"

namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Everything a render reported through its six lists.
struct Recorder {
  std::mutex mutex;
  std::vector<int> totals, totalRenders;
  int finishedChunks = 0, finishedRender = 0, chunksFlushed = 0, renderFlushed = 0;
  std::function<void()> onFinishedChunk;  // optional hook, called outside the recorder lock

  void attach(WorldRender& world) {
    world.onTotalChunks([this](int n) { std::lock_guard l(mutex); totals.push_back(n); });
    world.onTotalRender([this](int n) { std::lock_guard l(mutex); totalRenders.push_back(n); });
    world.onFinishedChunks([this](int n) {
      {
        std::lock_guard l(mutex);
        finishedChunks += n;
      }
      if (onFinishedChunk) onFinishedChunk();
    });
    world.onFinishedRender([this](int n) { std::lock_guard l(mutex); finishedRender += n; });
    world.onChunksFlushed([this] { std::lock_guard l(mutex); ++chunksFlushed; });
    world.onRenderFlushed([this] { std::lock_guard l(mutex); ++renderFlushed; });
  }
};

OptionMap options(std::initializer_list<std::pair<const std::string, Any>> entries) { return OptionMap(entries); }

// ---- construction: options and pass selection

struct PassCase {
  const char* name;
  OptionMap options;
  std::vector<std::string> passes;
};

// A world folder whose level.dat gives only a data version: the game's default types.
std::string worldOfVersion(const ScratchFolder& scratch, int32_t dataVersion) {
  const std::string folder = scratch.folder("world" + std::to_string(dataVersion));
  scratch.file("world" + std::to_string(dataVersion) + "/level.dat",
               nbt::gzip(nbt::document(nbt::Compound{{"Data", nbt::Compound{{"DataVersion", nbt::Int(dataVersion)}}}})));
  return folder;
}

TEST(WorldRenderOptions, SelectsPassesInOrder) {
  ScratchFolder scratch;
  const Any old = worldOfVersion(scratch, 1343), tall = worldOfVersion(scratch, 2865);
  const Any overworld = std::string("DIM0"), nether = std::string("DIM-1");
  const std::vector<PassCase> cases = {
      {"empty", {}, {"default", "blend"}},
      {"slice 0", {{"slice", 0}}, {"default", "blend", "slice"}},
      {"slice 255", {{"slice", 255}}, {"default", "blend", "slice"}},
      // The slice must lie in the dimension's build range; -1 lies below 0..256.
      {"slice 256 in a 0..256 world", {{"slice", 256}, {"world", old}, {"dimension", overworld}}, {"default", "blend"}},
      {"slice -1 in a 0..256 world", {{"slice", -1}, {"world", old}, {"dimension", overworld}}, {"default", "blend"}},
      {"slice 256 in a -64..320 world", {{"slice", 256}, {"world", tall}, {"dimension", overworld}},
       {"default", "blend", "slice"}},
      {"slice 319", {{"slice", 319}, {"world", tall}, {"dimension", overworld}}, {"default", "blend", "slice"}},
      {"slice 320", {{"slice", 320}, {"world", tall}, {"dimension", overworld}}, {"default", "blend"}},
      {"slice -1 in a -64..320 world", {{"slice", -1}, {"world", tall}, {"dimension", overworld}},
       {"default", "blend", "slice"}},
      {"slice -64", {{"slice", -64}, {"world", tall}, {"dimension", overworld}}, {"default", "blend", "slice"}},
      {"slice -65", {{"slice", -65}, {"world", tall}, {"dimension", overworld}}, {"default", "blend"}},
      // Under a ceiling the cave rule is the default; "roof" draws the roof.
      {"nether", {{"world", old}, {"dimension", nether}}, {"default", "blend", "cave"}},
      {"nether with the roof", {{"world", tall}, {"dimension", nether}, {"roof", true}}, {"default", "blend"}},
      {"nether in gray", {{"world", tall}, {"dimension", nether}, {"mode", std::string("gray")}},
       {"default", "blend", "cave", "gray"}},
      {"roof without a ceiling", {{"world", tall}, {"dimension", overworld}, {"roof", true}}, {"default", "blend"}},
      {"cave and roof: cave", {{"world", old}, {"dimension", nether}, {"roof", true}, {"cave", true}},
       {"default", "blend", "cave"}},
      {"heightline 0", {{"heightline", 0}}, {"default", "blend"}},
      {"heightline 1", {{"heightline", 1}}, {"default", "blend", "heightline"}},
      {"heightline 255", {{"heightline", 255}}, {"default", "blend", "heightline"}},
      {"heightline 256", {{"heightline", 256}}, {"default", "blend"}},
      {"gray ignores shading",
       {{"mode", std::string("gray")}, {"night", true}, {"heightgradient", true}, {"heightline", 8}},
       {"default", "blend", "gray"}},
      {"color keeps opaque and cave",
       {{"mode", std::string("color")}, {"opaque", true}, {"cave", true}},
       {"default", "opaque", "cave", "color"}},
      {"default mode shading order",
       {{"heightgradient", true}, {"heightline", 16}, {"night", true}, {"slice", 64}, {"cave", true}},
       {"default", "blend", "slice", "cave", "heightmap", "heightline", "night"}},
      {"unknown mode is default", {{"mode", std::string("Gray")}, {"night", true}}, {"default", "blend", "night"}},
      // A map of biomes keeps the cuts and leaves the default mode's shading out.
      {"biome map",
       {{"mode", std::string("biome")}, {"night", true}, {"heightline", 8}, {"cave", true}, {"biomes", true}},
       {"default", "blend", "cave", "biome"}},
  };
  std::atomic<bool> running{false};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OptionMap map = c.options;
    map["threads"] = 1;
    WorldRender world(&running, map);
    EXPECT_EQ(world.passNames(), c.passes);
    EXPECT_TRUE(world.pass);
  }
}

TEST(WorldRenderOptions, ImageTypeWorkersAndDefaults) {
  std::atomic<bool> running{false};
  {
    WorldRender world(&running, {});
    EXPECT_EQ(world.settings.imageType, ImageType::Image);
    EXPECT_EQ(world.pool.workerCount(), std::max(1u, platform::hardwareThreads()));
    EXPECT_EQ(world.colors.size(), 0u);
    EXPECT_FALSE(world.drawUnfinished);
    EXPECT_TRUE(world.settings.outputPath.empty());
  }
  const std::vector<std::pair<std::string, ImageType>> types = {
      {"chunk", ImageType::Chunk},       {"region", ImageType::Region},
      {"map", ImageType::Region},        {"Region", ImageType::Image},
      {"image", ImageType::Image},       {"image_direct", ImageType::ImageDirect},
      {"direct", ImageType::ImageDirect}, {"tiny_chunk", ImageType::TinyChunk},
      {"tiny_region", ImageType::TinyRegion}, {"", ImageType::Image}};
  for (const auto& [name, type] : types) {
    SCOPED_TRACE(name);
    WorldRender world(&running, options({{"threads", 1}, {"imageType", name}}));
    EXPECT_EQ(world.settings.imageType, type);
  }
  for (auto [threads, workers] : {std::pair{0, 1}, {-4, 1}, {3, 3}, {64, 64}}) {
    SCOPED_TRACE(threads);
    WorldRender world(&running, options({{"threads", threads}}));
    EXPECT_EQ(world.pool.workerCount(), static_cast<std::size_t>(workers));
  }
  WorldRender unfinished(&running, options({{"threads", 1}, {"unfinished", true}}));
  EXPECT_TRUE(unfinished.drawUnfinished);
}

TEST(WorldRenderOptions, WrongTypesThrowBadCast) {
  std::atomic<bool> running{false};
  const std::vector<std::pair<std::string, Any>> wrong = {
      {"slice", true}, {"night", 1}, {"threads", std::string("2")}, {"imageType", 1}, {"unfinished", 0},
      {"roof", 1},     {"crop", 1},  {"world", 1},                  {"shadeMin", std::string("0")}};
  for (const auto& [key, value] : wrong) {
    SCOPED_TRACE(key);
    OptionMap map{{"threads", 2}};
    map[key] = value;
    try {
      WorldRender world(&running, map);
      ADD_FAILURE() << "no exception";
    } catch (const std::bad_cast& error) {
      EXPECT_STREQ(error.what(), "bad cast");
    }
  }
}

TEST(WorldRenderOptions, ShadeRangeNeedsBothEndsInOrder) {
  std::atomic<bool> running{false};
  for (const OptionMap& map : {OptionMap{{"shadeMin", 0}}, OptionMap{{"shadeMax", 0}},
                               OptionMap{{"shadeMin", 10}, {"shadeMax", 10}}}) {
    EXPECT_THROW(WorldRender(&running, map), std::invalid_argument);
  }
  EXPECT_NO_THROW(WorldRender(&running, OptionMap{{"threads", 1}, {"shadeMin", -64}, {"shadeMax", 320}}));
}

// A colour file that cannot be used fails the job while it is built, before anything is
// rendered or written, with the file and the reason.
TEST(WorldRenderOptions, ColourFiles) {
  ScratchFolder scratch;
  std::atomic<bool> running{false};
  WorldRender loaded(&running, options({{"threads", 1}, {"colors", fixture::writeColors(scratch)}}));
  EXPECT_EQ(loaded.colors.size(), 1u);

  auto text = [&](const char* name, const std::string& content) {
    return scratch.file(name, std::vector<char>(content.begin(), content.end()));
  };
  struct Case { const char* name; std::string path; ErrorKind kind; };
  const Case cases[] = {
      {"missing", scratch.path + "/absent.conf", ErrorKind::NotFound},
      {"a folder", scratch.folder("folder.conf"), ErrorKind::Unreadable},
      {"no colour line", text("empty.conf", "# nothing here\n\n"), ErrorKind::BadData},
      // A decimal colour token that starts with a letter.
      {"a bad line", text("bad.conf", "1 = 808080\n2 = ff00#\n"), ErrorKind::BadData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      WorldRender world(&running, options({{"threads", 1}, {"colors", c.path}}));
      ADD_FAILURE() << "no exception";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), c.kind) << error.what();
      EXPECT_EQ(error.path(), c.path);
    }
  }
}

// ---- the driver

class WorldRenderDriver : public ::testing::Test {
protected:
  void TearDown() override { EXPECT_EQ(openRegionPermitsFree(), 128); }

  std::string regions() { return scratch.folder("region"); }
  std::unique_ptr<WorldRender> make(OptionMap map) {
    map["colors"] = fixture::writeColors(scratch);
    auto world = std::make_unique<WorldRender>(&running, map);
    recorder.attach(*world);
    return world;
  }

  ScratchFolder scratch;
  std::atomic<bool> running{false};
  Recorder recorder;
};

TEST_F(WorldRenderDriver, SkipsRegionsWithoutSideBySideChunks) {
  struct Case {
    const char* name;
    std::vector<fixture::Local> chunks;
    bool rendered;
  };
  const std::vector<Case> cases = {
      {"gap of one column", {{0, 0}, {2, 0}}, false},
      {"neighbours across the x edge do not count", {{31, 5}, {0, 5}}, false},
      {"neighbours across the z edge do not count", {{4, 31}, {4, 0}}, false},
      {"single chunk", {{7, 7}}, false},
      {"diagonal", {{3, 3}, {4, 4}}, false},
      {"side by side along z", {{5, 5}, {5, 6}}, true},
      {"side by side along x", {{30, 31}, {31, 31}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder world;
    std::string folder = world.folder("region");
    fixture::writeRegion(folder, 0, 0, c.chunks);
    Recorder seen;
    OptionMap map{{"threads", 2}, {"imageType", std::string("region")}, {"colors", fixture::writeColors(world)}};
    WorldRender render(&running, map);
    seen.attach(render);
    std::string out = world.folder("out");
    render.render(folder, out);
    int count = static_cast<int>(c.chunks.size());
    // The totals count what will be drawn, once: a skipped region stays out of them.
    EXPECT_EQ(seen.totals, std::vector<int>{c.rendered ? count : 0});
    EXPECT_EQ(seen.finishedChunks, c.rendered ? count : 0);
    EXPECT_EQ(seen.finishedRender, c.rendered ? count : 0);
    EXPECT_EQ(render.stats.regionsSkipped.load(), c.rendered ? 0 : 1);
    EXPECT_EQ(render.stats.chunksRendered.load(), c.rendered ? count : 0);
    EXPECT_EQ(exists(out + "/r.0.0.png"), c.rendered);
    EXPECT_EQ(render.skipRegions.count({0, 0}), c.rendered ? 0u : 1u);
  }
}

TEST_F(WorldRenderDriver, CountsTheTotalsOnceFromTheHeadersAndRendersImage) {
  std::string folder = regions();
  fixture::writeRegion(folder, 0, 0, fixture::block(0, 0, 2, 2));   // 4 chunks
  fixture::writeRegion(folder, -1, 0, fixture::block(30, 0, 2, 3));  // 6 chunks
  fixture::writeRegion(folder, 0, -1, fixture::block(0, 31, 2, 1));  // 2 chunks
  auto world = make({{"threads", 2}, {"imageType", std::string("image_direct")}});
  std::string out = scratch.path + "/world.png";
  world->render(folder, out);
  // All three regions' chunks in one report, before any is read: the goal never moves.
  EXPECT_EQ(recorder.totals, (std::vector<int>{12}));
  EXPECT_EQ(recorder.totalRenders, recorder.totals);
  EXPECT_EQ(recorder.finishedChunks, 12);
  EXPECT_EQ(recorder.finishedRender, 12);
  EXPECT_EQ(recorder.chunksFlushed, 1);
  EXPECT_EQ(recorder.renderFlushed, 1);
  EXPECT_TRUE(world->outputComplete);
  EXPECT_FALSE(running.load());

  // Regions -1..0 across, -1..0 down: 1024 x 1024. Region (0, 0) chunk (1, 1) is stone.
  std::string imageError;
  auto image = readPng(out, &imageError);
  ASSERT_TRUE(image) << imageError;
  EXPECT_EQ(image->width, 1024u);
  EXPECT_EQ(image->height, 1024u);
  EXPECT_EQ(image->at(512 + 16 + 3, 512 + 16 + 3).a, 255);
  EXPECT_EQ(image->at(512 + 64, 512 + 64).a, 0);  // chunk (4, 4) of region (0, 0) is absent
}

// A chunk that fails counts as done: the totals stay as the headers gave them (a goal that
// shrank made bars jump back), and the bars still end full.
TEST_F(WorldRenderDriver, FailedChunksCountAsDoneAndTheTotalsStay) {
  std::string folder = regions();
  RegionWriter region;
  region.add(0, 0, fixture::stoneChunk(0, 0));
  region.add(1, 0, fixture::stoneChunk(1, 0));
  region.add(2, 0, {'x', 'y'}, 3);                        // compression the reader does not handle
  region.add(3, 0, {'n', 'o', 't', 'z'}, 2);               // does not inflate
  region.addRecord(4, 0, chunkRecord(0, 2, {}));           // damaged record: length 0
  region.write(folder + "/r.0.0.mca");
  auto world = make({{"threads", 1}, {"imageType", std::string("region")}});
  std::string out = scratch.folder("out");
  world->render(folder, out);
  EXPECT_EQ(recorder.totals, (std::vector<int>{5}));
  EXPECT_EQ(recorder.totalRenders, recorder.totals);
  EXPECT_EQ(recorder.finishedChunks, 5);
  EXPECT_EQ(recorder.finishedRender, 5);
  EXPECT_EQ(world->stats.chunksRendered.load(), 2);
  EXPECT_EQ(world->stats.chunksFailed.load(), 3);
  EXPECT_TRUE(exists(out + "/r.0.0.png"));  // the region is still assembled
  EXPECT_FALSE(world->outputError());
}

// A region that could be read when the render counted it, but not when it came to draw it,
// was left out in silence (exit 0; a web map then called it up to date). Every open that
// fails is counted as unreadable, named, and its chunks count as done.
TEST_F(WorldRenderDriver, ARegionThatCannotBeOpenedAgainIsNamedAndCounted) {
  struct Case {
    const char* name;
    void (*change)(const std::string& file);
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"replaced by a named pipe",
       [](const std::string& file) { ASSERT_EQ(::unlink(file.c_str()), 0); ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "not a regular file"},
      {"removed", [](const std::string& file) { ASSERT_EQ(::unlink(file.c_str()), 0); },
       "removed or emptied during the render"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder world;
    const std::string folder = world.folder("region");
    fixture::writeRegion(folder, 0, 0, fixture::block(0, 0, 2, 2));
    fixture::writeRegion(folder, 1, 0, fixture::block(0, 0, 2, 2));
    Recorder seen;
    WorldRender render(&running, options({{"threads", 2}, {"imageType", std::string("region")},
                                          {"colors", fixture::writeColors(world)}}));
    seen.attach(render);
    // The totals come once both headers are read: r.1.0 changes then.
    render.onTotalChunks([&](int total) {
      if (total == 8) c.change(folder + "/r.1.0.mca");
    });
    render.render(folder, world.folder("out"));
    EXPECT_EQ(render.stats.regionsUnreadable.load(), 1);
    EXPECT_EQ(render.stats.chunksRendered.load(), 4);
    const std::optional<Error> failure = render.regionFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), ErrorKind::Unreadable);
    EXPECT_EQ(failure->path(), folder + "/r.1.0.mca");
    EXPECT_NE(failure->reason().find(c.reason), std::string::npos) << failure->reason();
    EXPECT_EQ(seen.totals.back(), 8);
    EXPECT_EQ(seen.finishedChunks, 8) << "its chunks count as done";
  }
}

TEST_F(WorldRenderDriver, OneWorkerFullRegionAssemblesAfterAllChunks) {
  std::string folder = regions();
  fixture::writeRegion(folder, 0, 0, fixture::block(0, 0, 32, 32));
  auto world = make({{"threads", 1}, {"imageType", std::string("region")}});
  std::string out = scratch.folder("out");
  world->render(folder, out);
  EXPECT_EQ(recorder.finishedChunks, 1024);
  EXPECT_EQ(recorder.finishedRender, 1024);
  std::string imageError;
  auto image = readPng(out + "/r.0.0.png", &imageError);
  ASSERT_TRUE(image) << imageError;
  for (uint32_t y = 0; y < 512; y += 16)
    for (uint32_t x = 0; x < 512; x += 16) ASSERT_EQ(image->at(x + 5, y + 9).a, 255) << x << "," << y;
}

// A neighbour of the chosen region whose chunks all lie too far from it to lend anything to
// its edges has no chunk to draw; it must still count as drawn, or the chosen region,
// which is finished once its neighbours are, would never be delivered.
TEST_F(WorldRenderDriver, ContextRegionWithNothingNearTheChosenOnesIsStillDone) {
  std::string folder = regions();
  fixture::writeRegion(folder, 0, 0, fixture::block(0, 0, 32, 2));
  fixture::writeRegion(folder, 1, 0, fixture::block(20, 10, 2, 2));  // far from region (0, 0)
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    auto world = make({{"threads", threads}, {"imageType", std::string("region")}, {"relief", 1}});
    world->onlyRegions.emplace();
    world->onlyRegions->insert({0, 0});
    std::string out = scratch.folder("out" + std::to_string(threads));
    world->render(folder, out);
    EXPECT_TRUE(world->outputComplete);
    EXPECT_EQ(world->stats.chunksRendered.load(), 64);
    EXPECT_TRUE(exists(out + "/r.0.0.png"));
    EXPECT_FALSE(exists(out + "/r.1.0.png"));
  }
}

// A web map draws a folder in bands, each a render of a few regions: each looked at every
// file of the folder, so a folder of many files cost files times bands. A render of chosen
// regions looks at those and the ones beside them only; a bad file far away is not its own.
TEST_F(WorldRenderDriver, ChosenRegionsLookOnlyAtThemselvesAndTheirNeighbours) {
  std::string folder = regions();
  fixture::writeRegion(folder, 0, 0, fixture::block(0, 0, 2, 2));
  fixture::writeRegion(folder, 1, 0, fixture::block(0, 0, 2, 2));
  // Named pipes, no region files: far away, and beside.
  ASSERT_EQ(::mkfifo((folder + "/r.9.9.mca").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((folder + "/r.1.1.mca").c_str(), 0600), 0);
  auto world = make({{"threads", 1}, {"imageType", std::string("region")}});
  world->onlyRegions.emplace();
  world->onlyRegions->insert({0, 0});
  std::string out = scratch.folder("out");
  world->render(folder, out);
  EXPECT_TRUE(exists(out + "/r.0.0.png"));
  EXPECT_EQ(world->stats.regionsUnreadable.load(), 0);
  // Chosen, the same file is named.
  auto chosen = make({{"threads", 1}, {"imageType", std::string("region")}});
  chosen->onlyRegions.emplace();
  chosen->onlyRegions->insert({9, 9});
  chosen->render(folder, scratch.folder("out2"));
  EXPECT_EQ(chosen->stats.regionsUnreadable.load(), 1);
  EXPECT_EQ(chosen->unreadableRegions(), (std::vector<CoordPair>{{9, 9}}));
}

TEST_F(WorldRenderDriver, TinyRegionReportsWholeRegions) {
  std::string folder = regions();
  fixture::writeRegion(folder, 0, 0, fixture::block(0, 0, 3, 1));
  fixture::writeRegion(folder, 1, 0, fixture::block(0, 0, 1, 2));
  std::vector<int> increments;
  auto world = make({{"threads", 2}, {"imageType", std::string("tiny_region")}});
  world->onFinishedChunks([&](int n) {
    std::lock_guard lock(recorder.mutex);
    increments.push_back(n);
  });
  world->render(folder, scratch.path + "/tiny.png");
  std::sort(increments.begin(), increments.end());
  EXPECT_EQ(increments, (std::vector<int>{2, 3}));
  std::string imageError;
  auto image = readPng(scratch.path + "/tiny.png", &imageError);
  ASSERT_TRUE(image) << imageError;
  EXPECT_EQ(image->width, 2u);
}

// A nether of a 1.12 world (no dimension types recorded: the vanilla nether, with a
// ceiling and no sky light): bedrock at Y 0 (the chunk's first block type), netherrack up to
// Y 40, a cavern to Y 100, netherrack again under a bedrock roof at Y 127, and a heightmap
// of zeros as the game writes there. `leaveOutAir`: the sections that are all air (Y 48 to
// 95) are left out, as the game saves them.
std::vector<char> netherChunk(int32_t x, int32_t z, bool leaveOutAir = false) {
  std::vector<nbt::Node> sections;
  for (int8_t s = 0; s < 8; ++s) {
    std::vector<int8_t> blocks(4096, 0);
    for (int i = 0; i < 4096; ++i) {
      const int y = s * 16 + i / 256;
      blocks[size_t(i)] = (y == 127 || y == 0) ? 7 : (y <= 40 || y > 100) ? 87 : 0;
    }
    if (leaveOutAir && std::all_of(blocks.begin(), blocks.end(), [](int8_t b) { return b == 0; })) continue;
    sections.push_back(nbt::Compound{{"Y", nbt::Byte(s)}, {"Blocks", nbt::ByteArray(blocks)}});
  }
  nbt::Compound level{{"xPos", nbt::Int(x)}, {"zPos", nbt::Int(z)}, {"Sections", nbt::List(NBT::Compound, sections)},
                      {"HeightMap", nbt::IntArray(std::vector<int32_t>(256, 0))}};
  return nbt::zlib(nbt::document(nbt::Compound{{"DataVersion", nbt::Int(1343)}, {"Level", level}}));
}

// Air see-through, netherrack red, bedrock gray (an unlisted block would take the first colour).
const char* const kNetherColors = "0 = 00000000\n87 = a02020\n7 = 303030\n";

// The same chunks in the nether and in the overworld, with every section saved and with the
// all-air ones left out: a left-out section is air for every pass, so both draw alike.
TEST_F(WorldRenderDriver, LeftOutSectionsAreAirForEveryPass) {
  const std::string world = worldOfVersion(scratch, 1343);
  const std::string text = kNetherColors;
  const std::string colors = scratch.file("nether.conf", std::vector<char>(text.begin(), text.end()));
  const Color netherrack(0xa0, 0x20, 0x20, 255), bedrock(0x30, 0x30, 0x30, 255), air(0, 0, 0, 0);
  struct Case { const char* name; const char* dimension; OptionMap options; Color expected; };
  const std::vector<Case> cases = {
      {"nether: the cave rule draws the cavern floor", "DIM-1", {}, netherrack},
      {"nether with --roof: the roof", "DIM-1", {{"roof", true}}, bedrock},
      {"overworld with --cave: the cavern floor", "DIM0", {{"cave", true}}, netherrack},
      {"overworld, slice in a left-out section: air", "DIM0", {{"slice", 70}}, air},
      {"overworld, slice in a saved section: its block", "DIM0", {{"slice", 30}}, netherrack},
  };
  for (bool leaveOutAir : {false, true}) {
    // The nether holds the chunks that leave sections out, the overworld the whole ones,
    // then the other way round.
    for (const std::string& dim : {std::string("/DIM-1/region"), std::string("/region")}) {
      RegionWriter region;
      const bool leave = (dim == "/DIM-1/region") == leaveOutAir;
      region.add(0, 0, netherChunk(0, 0, leave));
      region.add(1, 0, netherChunk(1, 0, leave));
      std::filesystem::create_directories(world + dim);
      region.write(world + dim + "/r.0.0.mca");
    }
    for (const Case& c : cases) {
      const bool left = (std::string(c.dimension) == "DIM-1") == leaveOutAir;
      SCOPED_TRACE(std::string(c.name) + (left ? ", sections left out" : ", every section saved"));
      OptionMap map = c.options;
      map["threads"] = 1;
      map["imageType"] = std::string("image_direct");
      map["colors"] = colors;
      map["world"] = world;
      map["dimension"] = std::string(c.dimension);
      WorldRender render(&running, map);
      const std::string out = scratch.path + "/out.png";
      render.render(world + (std::string(c.dimension) == "DIM-1" ? "/DIM-1/region" : "/region"), out);
      std::string error;
      auto image = readPng(out, &error);
      ASSERT_TRUE(image) << error;
      EXPECT_EQ(image->at(5, 5), c.expected);
      EXPECT_EQ(image->at(21, 9), c.expected);
    }
  }
}

TEST_F(WorldRenderDriver, UnderACeilingTheCavernFloorIsDrawnUnlessTheRoofIsAsked) {
  const std::string world = worldOfVersion(scratch, 1343);
  const std::string folder = scratch.folder("world1343/DIM-1/region");
  RegionWriter region;
  region.add(0, 0, netherChunk(0, 0));
  region.add(1, 0, netherChunk(1, 0));
  region.write(folder + "/r.0.0.mca");
  const std::string text = kNetherColors;
  const std::string colors = scratch.file("nether.conf", std::vector<char>(text.begin(), text.end()));
  struct Case { const char* name; bool roof; Color expected; };
  for (const Case& c : {Case{"cave rule by default", false, Color(0xa0, 0x20, 0x20, 255)},
                        Case{"the roof when asked", true, Color(0x30, 0x30, 0x30, 255)}}) {
    SCOPED_TRACE(c.name);
    OptionMap map{{"threads", 1}, {"imageType", std::string("image_direct")}, {"colors", colors},
                  {"world", world}, {"dimension", std::string("DIM-1")}, {"roof", c.roof}};
    WorldRender render(&running, map);
    const std::string out = scratch.path + "/nether.png";
    render.render(folder, out);
    EXPECT_TRUE(render.dimensionType().hasCeiling);
    std::string error;
    auto image = readPng(out, &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->at(5, 5), c.expected);
    EXPECT_EQ(image->at(21, 9), c.expected);
  }
}

TEST_F(WorldRenderDriver, MissingFolderRendersNothing) {
  auto world = make({{"threads", 2}});
  world->render(scratch.path + "/nowhere", scratch.path + "/none.png");
  EXPECT_EQ(recorder.totals, std::vector<int>{0});  // nothing to do, said once
  EXPECT_EQ(recorder.chunksFlushed, 1);
  EXPECT_FALSE(exists(scratch.path + "/none.png"));
}

TEST_F(WorldRenderDriver, UnwritableImageLeavesRenderWithTheError) {
  std::string folder = regions();
  fixture::writeRegion(folder, 0, 0, fixture::block(0, 0, 2, 2));
  auto world = make({{"threads", 2}, {"imageType", std::string("image")}});
  try {
    world->render(folder, scratch.path + "/no/such/folder/out.png");
    ADD_FAILURE() << "no exception";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::WriteFailed);
    EXPECT_EQ(error.path(), scratch.path + "/no/such/folder/out.png");
  }
  EXPECT_FALSE(running.load());
  EXPECT_FALSE(world->outputComplete);
}

TEST_F(WorldRenderDriver, UnwritableChunkAndRegionImagesAreOutputErrors) {
  std::string folder = regions();
  fixture::writeRegion(folder, 0, 0, fixture::block(0, 0, 2, 2));
  for (const char* type : {"region", "chunk"}) {
    SCOPED_TRACE(type);
    Recorder seen;
    WorldRender world(&running, options({{"threads", 2}, {"imageType", std::string(type)},
                                         {"colors", fixture::writeColors(scratch)}}));
    seen.attach(world);
    world.render(folder, scratch.path + "/no/such/folder");
    const std::optional<Error> error = world.outputError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ErrorKind::WriteFailed);
    EXPECT_NE(error->path().find(scratch.path + "/no/such/folder"), std::string::npos) << error->what();
  }
}

TEST_F(WorldRenderDriver, CancelledBeforeStartRunsCompletely) {
  std::string folder = regions();
  fixture::writeRegion(folder, 0, 0, fixture::block(0, 0, 4, 4));
  auto world = make({{"threads", 2}, {"imageType", std::string("image")}});
  running = false;  // a cancel while the job was only queued
  world->render(folder, scratch.path + "/out.png");
  EXPECT_TRUE(world->outputComplete);
  EXPECT_TRUE(exists(scratch.path + "/out.png"));
}

// Cancellation at each stage: the render still ends, flushes chunk progress, writes no final
// image, and leaves no region file open (checked in TearDown).
enum class Stage { Counting, Scheduling, ChunkTasks, BeforeFinish };

class WorldRenderCancel : public WorldRenderDriver, public ::testing::WithParamInterface<Stage> {};

TEST_P(WorldRenderCancel, EndsCleanly) {
  std::string folder = regions();
  // Region (-1, 0) is skipped (a lone chunk) and counts toward nothing.
  fixture::writeRegion(folder, -1, 0, {{3, 3}});
  for (int x = 0; x < 6; ++x) fixture::writeRegion(folder, x, 0, fixture::block(0, 0, 8, 8));
  auto world = make({{"threads", 2}, {"imageType", std::string("image_direct")}});
  std::atomic<bool> fired{false};
  auto cancelOnce = [&] {
    if (!fired.exchange(true)) running.exchange(false);
  };
  switch (GetParam()) {
    case Stage::Counting: world->onTotalChunks([&](int) { cancelOnce(); }); break;
    case Stage::Scheduling:
      // The last total comes at the very end of the counting walk, before any region is
      // handed out.
      world->onTotalChunks([&](int total) {
        if (total == 6 * 64) cancelOnce();
      });
      break;
    case Stage::ChunkTasks:
      world->onFinishedChunks([&, driver = std::this_thread::get_id()](int) {
        if (std::this_thread::get_id() != driver) cancelOnce();
      });
      break;
    case Stage::BeforeFinish: world->onChunksFlushed([&] { cancelOnce(); }); break;
  }
  std::string out = scratch.path + "/out.png";
  world->render(folder, out);
  EXPECT_TRUE(fired.load());
  EXPECT_FALSE(running.load());
  EXPECT_FALSE(world->outputComplete);
  EXPECT_FALSE(exists(out));
  EXPECT_EQ(recorder.chunksFlushed, 1);
  EXPECT_EQ(recorder.renderFlushed, 0);
  EXPECT_LE(recorder.finishedChunks, 6 * 64);
  if (GetParam() == Stage::Counting || GetParam() == Stage::Scheduling) EXPECT_EQ(world->stats.chunksRendered.load(), 0);
  if (GetParam() == Stage::ChunkTasks) EXPECT_LT(world->stats.chunksRendered.load(), 6 * 64);
  if (GetParam() == Stage::BeforeFinish) EXPECT_EQ(world->stats.chunksRendered.load(), 6 * 64);
}

INSTANTIATE_TEST_SUITE_P(Stages, WorldRenderCancel,
                         ::testing::Values(Stage::Counting, Stage::Scheduling, Stage::ChunkTasks, Stage::BeforeFinish),
                         [](const auto& info) {
                           switch (info.param) {
                             case Stage::Counting: return "Counting";
                             case Stage::Scheduling: return "Scheduling";
                             case Stage::ChunkTasks: return "ChunkTasks";
                             default: return "BeforeFinish";
                           }
                         });

}  // namespace

// A viewer gets each region's pixels once its chunks are done, for every type that keeps them,
// placed where the chunks lie (negative regions too); nothing for the one-pixel types or for
// one image per chunk, whose pixels go straight to their files.
TEST_F(WorldRenderDriver, RegionPixelsReachListenersForEveryDrawingType) {
  const std::vector<std::pair<std::string, bool>> types = {
      {"image_direct", true}, {"image", true}, {"region", true}, {"chunk", false}, {"tiny_chunk", false}, {"tiny_region", false}};
  for (const auto& [type, delivered] : types) {
    SCOPED_TRACE(type);
    ScratchFolder local;
    const std::string folder = local.folder("region");
    fixture::writeRegion(folder, -1, 0, {{30, 2}, {31, 2}});
    fixture::writeRegion(folder, 0, 0, {{0, 0}, {1, 0}});
    auto world = make({{"threads", 2}, {"imageType", type}});
    std::mutex mutex;
    std::map<CoordPair, std::vector<Color>> seen;
    world->onRegionPixels([&](const RegionPixels& region) {
      std::lock_guard lock(mutex);
      seen[{region.x, region.z}] = region.pixels;
    });
    const std::string out = type == "region" || type == "chunk" ? local.folder("out") : local.path + "/out.png";
    world->render(folder, out);
    ASSERT_FALSE(world->outputError()) << world->outputError();
    if (!delivered) {
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_EQ(seen.size(), 2u);
    const auto& west = seen.at({-1, 0});
    const auto& east = seen.at({0, 0});
    ASSERT_EQ(west.size(), 512u * 512u);
    EXPECT_EQ(west[(2 * 16 + 5) * 512 + 30 * 16 + 3].a, 255);  // chunk (30, 2), block (3, 5)
    EXPECT_EQ(west[(2 * 16 + 5) * 512 + 29 * 16 + 3].a, 0);    // chunk (29, 2) is absent
    EXPECT_EQ(east[5 * 512 + 16 + 3].a, 255);
    EXPECT_EQ(east[5 * 512 + 2 * 16 + 3].a, 0);
  }
}
