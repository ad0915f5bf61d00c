// A web map left by a run that did not finish, or being written by another run: the lock
// that keeps two runs out of one folder (and names the other), folders holding only
// Terralyn's own leftovers taken up again, and a cancelled run's finished tiles counted by
// the next run, which then makes exactly the map a fresh run makes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "core/web_map.h"
#include "test_files.h"
#include "world_fixture.h"

namespace fs = std::filesystem;

namespace {

class ResumeFixture {
public:
  ResumeFixture() {
    ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);  // map.js alike, whenever it is written
    regions = scratch.folder("world/region");
    colors = fixture::writeColors(scratch);
    assets = fs::path(scratch.file("assets/index.html", {'<', 'p', '>'})).parent_path().string();
    scratch.file("assets/leaflet/LICENSE", {'B', 'S', 'D'});
    output = scratch.path + "/map";
  }
  ~ResumeFixture() { ::unsetenv("SOURCE_DATE_EPOCH"); }

  WebMapRequest request(const std::string& out) const {
    WebMapRequest request;
    request.options = {{"colors", colors}, {"threads", 1}};
    if (!mode.empty()) request.options["mode"] = mode;
    request.worldName = "Resume";
    request.output = out;
    request.assets = assets;
    request.dimensions = webDimensions({{"DIM0", regions}});
    return request;
  }
  WebMapResult run(const std::string& out) {
    std::atomic<bool> running{true};
    return renderWebMap(request(out), &running);
  }
  // The map a fresh run makes of the world as it is now.
  std::map<std::string, std::string> fresh() {
    const std::string folder = scratch.path + "/fresh";
    fs::remove_all(folder);
    run(folder);
    return filesIn(folder);
  }

  static std::map<std::string, std::string> filesIn(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) files[entry.path().lexically_relative(folder).string()] = slurp(entry.path().string());
    return files;
  }

  ScratchFolder scratch;
  std::string regions, colors, assets, output;
  std::string mode;  // the render mode, when not the default
};

// The files that are not the same in both (missing from one, or other bytes), by name.
std::set<std::string> differing(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : a)
    if (!b.count(name) || b.at(name) != bytes) names.insert(name);
  for (const auto& [name, bytes] : b)
    if (!a.count(name)) names.insert(name);
  return names;
}

// Holds a lock file of a map folder as another process would, with its words in it.
class HeldLock {
public:
  HeldLock(const std::string& path, int how, const std::string& words) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(::flock(fd, how | LOCK_NB), 0) << path;
    if (!words.empty()) EXPECT_EQ(::pwrite(fd, words.data(), words.size(), 0), ssize_t(words.size()));
  }
  ~HeldLock() { ::close(fd); }

private:
  int fd = -1;
};

std::string errorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(WebResume, ARunRefusesAFolderAnotherRunIsWriting) {
  ResumeFixture f;
  fixture::writeRegion(f.regions, 0, 0, fixture::block(0, 0, 4, 4));
  fixture::writeRegion(f.regions, 3, 0, fixture::block(0, 0, 4, 4));
  fs::create_directories(f.output);
  {
    HeldLock other(f.output + "/.terralyn-web.lock", LOCK_EX, "process 4242 on farhost, a whole-map run, since now\n");
    const std::string text = errorOf([&] { f.run(f.output); });
    EXPECT_NE(text.find("process 4242 on farhost"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(f.output + "/tiles")) << "nothing is written before the lock is held";
    WebMapRequest shard = f.request(f.output);
    shard.shard = WebShard{0, 2};
    std::atomic<bool> running{true};
    EXPECT_NE(errorOf([&] { renderWebMap(shard, &running); }).find("process 4242"), std::string::npos);
  }
  {
    SCOPED_TRACE("a shard at work keeps out whole runs, merges and a second copy of itself, not the other shards");
    const std::string shared = f.scratch.folder("shared");
    HeldLock folder(shared + "/.terralyn-web.lock", LOCK_SH, "");
    HeldLock own(shared + "/.terralyn-web.shard-1-of-2.lock", LOCK_EX, "process 77 on node7, shard 1 of 2, since now\n");
    EXPECT_NE(errorOf([&] { f.run(shared); }).find("process 77 on node7, shard 1 of 2"), std::string::npos);
    WebMapRequest request = f.request(shared);
    std::atomic<bool> running{true};
    request.shard = WebShard{1, 2};
    EXPECT_NE(errorOf([&] { renderWebMap(request, &running); }).find("process 77"), std::string::npos);
    request.shard = WebShard{0, 2};
    EXPECT_EQ(errorOf([&] { renderWebMap(request, &running); }), "(no error)");
    request.shard.reset();
    request.pyramidOnly = true;
    EXPECT_NE(errorOf([&] { renderWebMap(request, &running); }).find("process 77"), std::string::npos);
  }
  // Once the other runs are gone the lock is free: a run that died leaves none behind.
  EXPECT_EQ(errorOf([&] { f.run(f.output); }), "(no error)");
  EXPECT_EQ(differing(f.filesIn(f.output), f.fresh()), std::set<std::string>{});
}

TEST(WebResume, AFolderOfItsOwnLeftoversIsTakenUpAgain) {
  ResumeFixture f;
  fixture::writeRegion(f.regions, 0, 0, fixture::block(0, 0, 4, 4));
  fixture::writeRegion(f.regions, 1, 1, fixture::block(0, 0, 4, 4));
  const auto fresh = f.fresh();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // below the map folder, with their bytes
  };
  const std::vector<Case> cases = {
      {"a tile and a temporary file", {{"tiles/overworld/0/0_0.png", "x"}, {"tiles/overworld/1/.terralyn-9-ab.part", "y"}}},
      {"the viewer's files, and no map.js yet", {{"index.html", "<p>"}, {"leaflet/LICENSE", "BSD"}}},
      {"a journal cut short and a lock", {{"terralyn-web.journal", "{\"plan\": \"overworld\", \"opt"}, {".terralyn-web.lock", ""}}},
      {"what shards at work leave", {{"terralyn-web.shard-0-of-2.journal", ""}, {".terralyn-web.shard-0-of-2.lock", ""},
                                     {"tiles/overworld/0/1_1.png", "x"}}},
      {"empty folders of tiles", {{"tiles/overworld/0/.terralyn-1-1.part", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(f.output);
    for (const auto& [path, bytes] : c.files) f.scratch.file("map/" + path, std::vector<char>(bytes.begin(), bytes.end()));
    EXPECT_EQ(errorOf([&] { f.run(f.output); }), "(no error)");
    EXPECT_EQ(differing(f.filesIn(f.output), fresh), std::set<std::string>{});
  }
  for (const char* foreign : {"notes.txt", "tiles/overworld/0/notes.txt", "leaflet/extra.js"}) {
    SCOPED_TRACE(std::string("and one foreign file: ") + foreign);
    fs::remove_all(f.output);
    f.scratch.file("map/tiles/overworld/0/0_0.png", {'x'});
    f.scratch.file(std::string("map/") + foreign, {'n'});
    EXPECT_NE(errorOf([&] { f.run(f.output); }).find("holds no web map"), std::string::npos);
    EXPECT_EQ(slurp(f.output + "/" + foreign), "n");
  }
}

// Also for a map of biomes, whose legend needs the counts of the regions the cancelled run
// drew: its journal keeps them.
class WebResumeCancelled : public testing::TestWithParam<const char*> {};

TEST_P(WebResumeCancelled, ACancelledRunLeavesItsFinishedTilesToTheNextRun) {
  ResumeFixture f;
  f.mode = GetParam();
  for (int x = 0; x < 6; ++x)
    for (int z = 0; z < 2; ++z) fixture::writeRegion(f.regions, x, z, fixture::block(0, 0, 32, 32), int8_t(1 + x % 3));
  const auto fresh = f.fresh();
  // Cancelled once the journal counts two regions drawn: as the last tile of a band
  // lands, or a moment later.
  std::atomic<bool> running{true};
  std::thread watch([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (running && std::chrono::steady_clock::now() < deadline) {
      const std::string journal = slurp(f.output + "/terralyn-web.journal");
      size_t drawn = 0;
      for (size_t at = journal.find("\"tile\":true"); at != std::string::npos; at = journal.find("\"tile\":true", at + 1))
        ++drawn;
      if (drawn >= 2) running = false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const WebMapResult cancelled = renderWebMap(f.request(f.output), &running);
  running = false;
  watch.join();
  ASSERT_TRUE(cancelled.cancelled) << "the run ended before it was cancelled; the world is too small for this machine";
  EXPECT_FALSE(fs::exists(f.output + "/map.js"));
  int kept = 0;
  for (const auto& [path, bytes] : f.filesIn(f.output)) {
    EXPECT_EQ(path.find(".part"), std::string::npos) << path;
    if (path.rfind("tiles/overworld/0/", 0) == 0) {
      ++kept;
      EXPECT_EQ(bytes, fresh.at(path)) << path;
    }
  }
  EXPECT_GE(kept, 2);
  const WebMapResult next = f.run(f.output);
  EXPECT_EQ(next.regionsRendered, 12 - kept);
  EXPECT_EQ(next.regionsResumed, kept);
  EXPECT_EQ(differing(f.filesIn(f.output), fresh), std::set<std::string>{});
  EXPECT_FALSE(fs::exists(f.output + "/terralyn-web.journal"));
}

INSTANTIATE_TEST_SUITE_P(WebResume, WebResumeCancelled, testing::Values("", "biome"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param ? info.param : "default");
                         });

}  // namespace
