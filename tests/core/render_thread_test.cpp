#include "core/render_thread.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>

#include "colors/block_color_table.h"
#include "png_reader.h"
#include "test_files.h"
#include "world/region.h"
#include "world_fixture.h"
#include "worlds.h"

namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// ---- ProgressThrottle (intervals far from the test's pace, so no timing decides a result)

TEST(ProgressThrottle, HoldsIncrementsUntilTheIntervalOrAFlush) {
  std::vector<int> forwarded;
  ProgressThrottle throttle([&](int n) { forwarded.push_back(n); }, 3600.0f);
  for (int i = 0; i < 1000; ++i) throttle.add(1);
  EXPECT_TRUE(forwarded.empty());
  throttle.flush();
  EXPECT_EQ(forwarded, std::vector<int>{1000});
  throttle.flush();  // nothing pending
  EXPECT_EQ(forwarded, std::vector<int>{1000});
}

TEST(ProgressThrottle, ForwardsAtOnceWhenTheIntervalHasPassed) {
  std::vector<int> forwarded;
  ProgressThrottle throttle([&](int n) { forwarded.push_back(n); }, 0.0f);
  throttle.add(3);
  throttle.add(4);
  EXPECT_EQ(forwarded, (std::vector<int>{3, 4}));
  throttle.flush();
  EXPECT_EQ(forwarded.size(), 2u);
}

TEST(ProgressThrottle, DestructionForwardsWhatIsPending) {
  std::vector<int> forwarded;
  {
    ProgressThrottle throttle([&](int n) { forwarded.push_back(n); }, 3600.0f);
    throttle.add(5);
    throttle.add(-2);
  }
  EXPECT_EQ(forwarded, std::vector<int>{3});
}

TEST(ProgressThrottle, SumsFromManyThreadsAddUp) {
  std::atomic<int> total{0};
  {
    ProgressThrottle throttle([&](int n) { total += n; }, 0.001f);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 5000; ++i) throttle.add(1);
      });
    for (auto& thread : threads) thread.join();
  }
  EXPECT_EQ(total.load(), 20000);
}

// ---- RenderThread

// Collects what a RenderThread tells its front end.
struct FrontEnd {
  explicit FrontEnd(RenderThread& thread) {
    thread.onTotalChunks([this](int n) { std::lock_guard l(mutex); total = n; });
    thread.onFinishedChunks([this](int n) { std::lock_guard l(mutex); finished += n; });
    thread.onTotalRender([this](int n) { std::lock_guard l(mutex); totalRender = n; });
    thread.onFinishedRender([this](int n) { std::lock_guard l(mutex); finishedRender += n; });
    thread.onResult([this](const RenderResult& r) { std::lock_guard l(mutex); results.push_back(r); });
    thread.onDone([this] {
      std::lock_guard l(mutex);
      ++done;
      changed.notify_all();
    });
  }
  void waitDone(int count) {
    std::unique_lock l(mutex);
    changed.wait(l, [&] { return done >= count; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  int total = 0, finished = 0, totalRender = 0, finishedRender = 0, done = 0;
  std::vector<RenderResult> results;
};

class RenderThreadTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder = scratch.folder("region");
    fixture::writeRegion(folder, 0, 0, fixture::block(0, 0, 4, 4));
    fixture::writeRegion(folder, 1, 0, fixture::block(0, 0, 1, 1));  // lone chunk: skipped
    colors = fixture::writeColors(scratch);
  }
  void TearDown() override { EXPECT_EQ(openRegionPermitsFree(), 128); }
  OptionMap options(const std::string& type) {
    return {{"threads", 2}, {"imageType", type}, {"colors", colors}};
  }

  ScratchFolder scratch;
  std::string folder, colors;
};

TEST_F(RenderThreadTest, CancelWhenIdleChangesNothing) {
  RenderThread thread;
  EXPECT_TRUE(thread.cancel());
  EXPECT_TRUE(thread.cancel());
}

TEST_F(RenderThreadTest, JobReportsTotalsProgressResultAndDone) {
  RenderThread thread;
  FrontEnd front(thread);
  thread.setOptions(options("image_direct"));
  std::string out = scratch.path + "/world.png";
  thread.start(folder, out);
  front.waitDone(1);
  std::lock_guard l(front.mutex);
  EXPECT_EQ(front.total, 16);  // the skipped region's chunk is not drawn, so not counted
  EXPECT_EQ(front.totalRender, 16);
  ASSERT_EQ(front.results.size(), 1u);
  const RenderResult& result = front.results[0];
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.outputPath, out);
  EXPECT_EQ(result.totalChunks, 16);
  EXPECT_EQ(result.chunksRendered, 16);
  EXPECT_EQ(result.chunksFailed, 0);
  EXPECT_EQ(result.regionsSkipped, 1);
  EXPECT_TRUE(exists(out));
}

TEST_F(RenderThreadTest, IncrementsAddUpOnceTheThreadIsGone) {
  auto thread = std::make_unique<RenderThread>();
  FrontEnd front(*thread);
  std::latch started{1};
  std::atomic<bool> first{true};
  thread->onTotalChunks([&](int) {
    if (first.exchange(false)) started.count_down();
  });
  thread->setOptions(options("image"));
  thread->start(folder, scratch.path + "/a.png");
  started.wait();  // a job not yet started would be dropped by the destructor
  thread.reset();  // waits for the job, including the throttles' last forwards
  EXPECT_EQ(front.done, 1);
  EXPECT_EQ(front.finished, 16);
  EXPECT_EQ(front.finishedRender, 16);
}

TEST_F(RenderThreadTest, CancelDuringRenderStillEndsWithDone) {
  RenderThread thread;
  FrontEnd front(thread);
  std::atomic<bool> cancelResult{false};
  std::atomic<bool> fired{false};
  // The totals are reported on the render thread during the counting pass.
  thread.onTotalChunks([&](int) {
    if (!fired.exchange(true)) cancelResult = thread.cancel();
  });
  thread.setOptions(options("image"));
  std::string out = scratch.path + "/cancelled.png";
  thread.start(folder, out);
  front.waitDone(1);
  EXPECT_TRUE(cancelResult.load());
  std::lock_guard l(front.mutex);
  ASSERT_EQ(front.results.size(), 1u);
  EXPECT_FALSE(front.results[0].ok);
  EXPECT_TRUE(front.results[0].cancelled);
  EXPECT_FALSE(front.results[0].error);
  EXPECT_FALSE(exists(out));
}

// Holds the job in its build (the thread's building callback waits) until the test
// releases it: what happens meanwhile reaches a job that has not started yet.
class HeldBuild {
public:
  explicit HeldBuild(RenderThread& thread) {
    thread.onJobBuilding([this] {
      std::unique_lock lock(mutex);
      released.wait(lock, [this] { return free; });
    });
  }
  ~HeldBuild() { release(); }  // never leaves the thread waiting, also after a failure
  void release() {
    {
      std::lock_guard lock(mutex);
      free = true;
    }
    released.notify_all();
  }

private:
  std::mutex mutex;
  std::condition_variable released;
  bool free = false;
};

// A cancel that comes while the job is being built (here: reading its colour file) is not
// lost: the job ends cancelled, without output, with its result and done callbacks.
TEST_F(RenderThreadTest, CancelWhileTheJobIsBuiltIsNotLost) {
  RenderThread thread;
  HeldBuild held(thread);
  FrontEnd front(thread);
  thread.setOptions(options("image"));
  const std::string out = scratch.path + "/never.png";
  thread.start(folder, out);
  EXPECT_FALSE(thread.cancel());  // a job is there, not yet running
  held.release();
  front.waitDone(1);
  std::lock_guard l(front.mutex);
  ASSERT_EQ(front.results.size(), 1u);
  EXPECT_TRUE(front.results[0].cancelled);
  EXPECT_FALSE(front.results[0].ok);
  EXPECT_FALSE(front.results[0].error) << front.results[0].error;
  EXPECT_EQ(front.finished, 0);
  EXPECT_FALSE(exists(out));
}

// A job keeps the options it was started with, even when they change while it is still
// being built; the next job takes the new ones.
TEST_F(RenderThreadTest, OptionsAreTakenWhenTheJobIsStarted) {
  RenderThread thread;
  HeldBuild held(thread);
  FrontEnd front(thread);
  thread.setOptions(options("tiny_region"));
  const std::string tiny = scratch.path + "/tiny.png", whole = scratch.path + "/whole.png";
  thread.start(folder, tiny);
  thread.setOptions(options("image"));
  thread.start(folder, whole);
  held.release();
  front.waitDone(2);
  {
    std::lock_guard l(front.mutex);
    ASSERT_EQ(front.results.size(), 2u);
    EXPECT_TRUE(front.results[0].ok) << front.results[0].error;
    EXPECT_TRUE(front.results[1].ok) << front.results[1].error;
  }
  auto tinyImage = readPng(tiny), wholeImage = readPng(whole);
  ASSERT_TRUE(tinyImage && wholeImage);
  EXPECT_EQ(tinyImage->width, 1u);  // one pixel per region: region (0, 0) alone is drawn
  EXPECT_EQ(wholeImage->width, 512u);
}

TEST_F(RenderThreadTest, JobsRunInOrderWithTheOptionsOfTheirStart) {
  RenderThread thread;
  FrontEnd front(thread);
  std::latch firstRunning{1}, release{1};
  std::atomic<int> totals{0};
  thread.onTotalChunks([&](int) {
    if (totals++ == 0) {
      firstRunning.count_down();
      release.wait();
    }
  });
  thread.setOptions(options("region"));
  std::string regionsOut = scratch.folder("regions");
  thread.start(folder, regionsOut);
  firstRunning.wait();  // the first job has read its options
  thread.setOptions(options("tiny_region"));
  std::string tiny = scratch.path + "/tiny.png";
  thread.start(folder, tiny);
  release.count_down();
  front.waitDone(2);
  std::lock_guard l(front.mutex);
  ASSERT_EQ(front.results.size(), 2u);
  EXPECT_EQ(front.results[0].outputPath, regionsOut);
  EXPECT_EQ(front.results[1].outputPath, tiny);
  EXPECT_TRUE(front.results[0].ok) << front.results[0].error;
  EXPECT_TRUE(front.results[1].ok) << front.results[1].error;
  EXPECT_TRUE(exists(regionsOut + "/r.0.0.png"));
  EXPECT_FALSE(exists(scratch.path + "/regions.png"));
  EXPECT_TRUE(exists(tiny));
}

TEST_F(RenderThreadTest, DestructionWaitsForTheRunningJob) {
  auto thread = std::make_unique<RenderThread>();
  FrontEnd front(*thread);
  std::latch running{1};
  std::atomic<bool> first{true};
  thread->onTotalChunks([&](int) {
    if (first.exchange(false)) running.count_down();
  });
  thread->setOptions(options("image"));
  thread->start(folder, scratch.path + "/a.png");
  running.wait();
  thread.reset();
  EXPECT_GE(front.done, 1);
  EXPECT_TRUE(exists(scratch.path + "/a.png"));
}

// Failures end the job with an error the front end can show; the thread serves the next job.
TEST_F(RenderThreadTest, FailedJobsReportTheirErrorAndTheThreadLivesOn) {
  std::string text = "1 = 808080\n2 = ff00#\n";
  std::string badColors = scratch.file("bad.conf", std::vector<char>(text.begin(), text.end()));
  std::string tooWide = scratch.folder("wide");
  // 100,001 regions of 512 pixels from the world's west edge to its east: 26,000 megapixels.
  fixture::writeRegion(tooWide, -50000, 0, fixture::block(0, 0, 2, 1));
  fixture::writeRegion(tooWide, 50000, 0, fixture::block(0, 0, 2, 1));
  // 10,000,001 regions of 512 pixels would be wider than the 2^31 - 1 pixels a PNG may
  // have; but they lie far beyond the game's world, and are left out.
  std::string beyond = scratch.folder("beyond");
  fixture::writeRegion(beyond, -5000000, 0, fixture::block(0, 0, 2, 1));
  fixture::writeRegion(beyond, 5000000, 0, fixture::block(0, 0, 2, 1));
  const std::string empty = scratch.folder("empty");
  struct Case {
    const char* name;
    OptionMap options;
    std::string folder, output;
    ErrorKind kind;
    std::string path, reason;
  };
  OptionMap raised = options("image");
  raised["maxImageMegapixels"] = std::numeric_limits<int>::max();
  const std::vector<Case> cases = {
      {"option of the wrong type", {{"threads", 2}, {"slice", true}}, folder, scratch.path + "/x.png",
       ErrorKind::BadData, "", "wrong type"},
      {"colour line that raises", {{"threads", 2}, {"colors", badColors}}, folder, scratch.path + "/x.png",
       ErrorKind::BadData, badColors, "line 2"},
      {"colour file missing", {{"threads", 2}, {"colors", scratch.path + "/none.conf"}}, folder,
       scratch.path + "/x.png", ErrorKind::NotFound, scratch.path + "/none.conf", "no such colour file"},
      {"output folder missing", options("image"), folder, scratch.path + "/missing/x.png", ErrorKind::WriteFailed,
       scratch.path + "/missing/x.png", "No such file or directory"},
      {"image too large", options("image"), tooWide, scratch.path + "/wide.png", ErrorKind::Unsupported,
       scratch.path + "/wide.png", "more than the limit of 4,096 megapixels"},
      {"regions beyond the world, with the limit raised", raised, beyond, scratch.path + "/wide.png",
       ErrorKind::NotFound, beyond,
       "nothing to render: 2 region files lie beyond the game's world (30,000,000 blocks from its centre)"},
      {"nothing in the folder", options("image"), empty, scratch.path + "/e.png", ErrorKind::NotFound, empty,
       "nothing to render"},
  };
  RenderThread thread;
  FrontEnd front(thread);
  int jobs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    thread.setOptions(c.options);
    thread.start(c.folder, c.output);
    front.waitDone(++jobs);
    std::lock_guard l(front.mutex);
    const RenderResult& result = front.results.back();
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.cancelled);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind(), c.kind) << result.error;
    EXPECT_EQ(result.error->path(), c.path);
    EXPECT_NE(result.error->reason().find(c.reason), std::string::npos) << result.error;
    EXPECT_FALSE(exists(c.output));
  }
  thread.setOptions(options("image"));
  thread.start(folder, scratch.path + "/fine.png");
  front.waitDone(++jobs);
  std::lock_guard l(front.mutex);
  EXPECT_TRUE(front.results.back().ok) << front.results.back().error;
}

// A map of biomes hands its legend to the front end as well as writing it beside the image:
// the same biomes in the same order, most drawn first, shares adding up to the whole. Real
// files: go-mc-1.18.1's overworld (biomes by name).
TEST(RenderThreadLegend, AMapOfBiomesHandsOverItsLegend) {
  REQUIRE_REAL_WORLDS();
  ScratchFolder scratch;
  RenderThread thread;
  FrontEnd front(thread);
  const std::string out = scratch.path + "/biomes.png";
  thread.setOptions({{"threads", 2}, {"imageType", std::string("image_direct")}, {"colors", defaultColorFile()},
                     {"mode", std::string("biome")}});
  thread.start(worldPath("go-mc-1.18.1/region"), out);
  front.waitDone(1);
  const RenderResult result = [&] {
    std::lock_guard l(front.mutex);
    return front.results.back();
  }();
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_FALSE(result.biomeLegend.empty());
  double total = 0;
  std::string names;
  for (std::size_t i = 0; i < result.biomeLegend.size(); ++i) {
    const LegendBiome& share = result.biomeLegend[i];
    total += share.percent;
    if (i > 0) EXPECT_LE(share.percent, result.biomeLegend[i - 1].percent);
    EXPECT_EQ(share.name.rfind("minecraft:", 0), 0u) << share.name;
    names += share.name + "\n";
  }
  EXPECT_NEAR(total, 100.0, 0.01);
  // The file names the same biomes, line for line.
  std::istringstream lines(slurp(out + ".biomes.txt"));
  std::string fileNames;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') fileNames += line.substr(line.rfind(' ') + 1) + "\n";
  EXPECT_EQ(fileNames, names);
  // Read back as it was handed over (shares to the two decimals written).
  EXPECT_EQ(result.biomeLegendFile, out + ".biomes.txt");
  std::vector<LegendBiome> read;
  std::string error;
  ASSERT_TRUE(readBiomeLegend(result.biomeLegendFile, read, error)) << error;
  ASSERT_EQ(read.size(), result.biomeLegend.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].name, result.biomeLegend[i].name);
    EXPECT_EQ(std::tie(read[i].r, read[i].g, read[i].b),
              std::tie(result.biomeLegend[i].r, result.biomeLegend[i].g, result.biomeLegend[i].b));
    EXPECT_NEAR(read[i].percent, result.biomeLegend[i].percent, 0.005);
  }

  // Other modes have none.
  thread.setOptions({{"threads", 2}, {"imageType", std::string("image_direct")}, {"colors", defaultColorFile()}});
  thread.start(worldPath("go-mc-1.18.1/region"), scratch.path + "/plain.png");
  front.waitDone(2);
  std::lock_guard l(front.mutex);
  EXPECT_TRUE(front.results.back().ok) << front.results.back().error;
  EXPECT_TRUE(front.results.back().biomeLegend.empty());
  EXPECT_TRUE(front.results.back().biomeLegendFile.empty());
}

// A legend file read back: the unknown biomes' line, and files that are not legends.
TEST(RenderThreadLegend, ReadsALegendFileBackAndRefusesOthers) {
  ScratchFolder scratch;
  const std::vector<LegendBiome> legend{{"minecraft:plains", 0x8d, 0xb3, 0x60, 61.25}, {"", 0, 0, 0, 38.75}};
  const std::string path = scratch.path + "/good.biomes.txt";
  const std::string text = biomeLegendText(legend);
  scratch.file("good.biomes.txt", std::vector<char>(text.begin(), text.end()));
  std::vector<LegendBiome> read;
  std::string error;
  ASSERT_TRUE(readBiomeLegend(path, read, error)) << error;
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].name, "minecraft:plains");
  EXPECT_EQ(read[0].g, 0xb3);
  EXPECT_DOUBLE_EQ(read[0].percent, 61.25);
  EXPECT_EQ(read[1].name, "");  // "(biomes the biome file does not know)"

  const struct {
    const char* name;
    std::string content;
  } bad[] = {
      {"an image", "\x89PNG\r\n"},
      {"no share", "8db360 minecraft:plains\n"},
      {"a colour that is not hex", "8dz360  61.25% minecraft:plains\n"},
      {"a share past 100", "8db360 161.25% minecraft:plains\n"},
      {"no name", "8db360  61.25%\n"},
  };
  for (const auto& entry : bad) {
    scratch.file("bad.biomes.txt", std::vector<char>(entry.content.begin(), entry.content.end()));
    error.clear();
    EXPECT_FALSE(readBiomeLegend(scratch.path + "/bad.biomes.txt", read, error)) << entry.name;
    EXPECT_NE(error.find("bad.biomes.txt"), std::string::npos) << entry.name << ": " << error;
    EXPECT_TRUE(read.empty()) << entry.name;
  }
  EXPECT_FALSE(readBiomeLegend(scratch.path + "/missing.biomes.txt", read, error));
}

}  // namespace
