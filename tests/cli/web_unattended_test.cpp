// The web command as a cron job or a cluster runs it, with nobody watching: the real program
// stopped by SIGTERM, SIGHUP or Ctrl-C, killed with SIGKILL at points the test picks, run
// twice into one folder at once; each time the map left behind is made whole, byte for byte
// the map a fresh run makes, by one ordinary run after. And what such a job reads: --json,
// exit statuses, honest words for a dimension with nothing to draw, --force, --help.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../core/world_fixture.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

// A running `terralyn web`, its output in files of the scratch folder.
class Child {
public:
  Child(const ScratchFolder& scratch, std::vector<std::string> args, const std::string& name = "run")
      : out(scratch.path + "/" + name + ".out"), err(scratch.path + "/" + name + ".err") {
    args.insert(args.begin(), {TERRALYN_BINARY, "web"});
    pid = fork();
    if (pid == 0) {
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid > 0 && !reaped) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  Outcome wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    reaped = true;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(out), slurp(err)};
  }
  bool running() const { return !reaped && ::waitpid(pid, nullptr, WNOHANG) == 0; }
  pid_t pid = -1;

private:
  std::string out, err;
  bool reaped = false;
};

Outcome web(const ScratchFolder& scratch, const std::vector<std::string>& args) { return Child(scratch, args).wait(); }

// Waits (at most 60 s, while the child runs) until `ready` holds; false if it never did.
bool waitFor(Child& child, const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    if (!child.running()) return ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

size_t count(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

std::map<std::string, std::string> filesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path().lexically_relative(folder).string()] = slurp(entry.path().string());
  return files;
}

std::set<std::string> differing(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : a)
    if (!b.count(name) || b.at(name) != bytes) names.insert(name);
  for (const auto& [name, bytes] : b)
    if (!a.count(name)) names.insert(name);
  return names;
}

// A pre-1.13 chunk with a stone floor at y 0, and block `top` above it at every fourth
// column (so two worlds of other `top` give other tiles); all air for top < 0.
std::vector<char> floorChunk(int32_t chunkX, int32_t chunkZ, int top) {
  std::vector<int8_t> blocks(4096, 0);
  std::vector<int32_t> heights(256, 0);
  if (top >= 0)
    for (int i = 0; i < 256; ++i) {
      blocks[size_t(i)] = 1;
      heights[size_t(i)] = 1;
      if (i % 4 == 0 && top > 0) {
        blocks[size_t(256 + i)] = int8_t(top);
        heights[size_t(i)] = 2;
      }
    }
  return fixture::legacyChunk(chunkX, chunkZ, blocks, heights);
}

// A world of `regions` full regions in a row (x 0 .. regions-1): enough work for a run to be
// caught part-way. Returns the world folder.
class UnattendedFixture {
public:
  explicit UnattendedFixture(int regions = 8) : regions(regions) {
    ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);  // map.js alike, whenever it is written
    world = scratch.folder("world");
    const std::string text = "1 = 808080\n2 = ff00ff\n3 = 00ff00\n";
    colors = scratch.file("colors.conf", std::vector<char>(text.begin(), text.end()));
    writeWorld(2);
  }
  ~UnattendedFixture() { ::unsetenv("SOURCE_DATE_EPOCH"); }

  void writeWorld(int top, uint32_t timestamp = 0) {
    const std::string folder = scratch.folder("world/region");
    for (int rx = 0; rx < regions; ++rx) {
      RegionWriter writer;
      for (int cz = 0; cz < 32; ++cz)
        for (int cx = 0; cx < 32; ++cx) writer.add(cx, cz, floorChunk(rx * 32 + cx, cz, top), 2, timestamp);
      writer.write(joinPath(folder, "r." + std::to_string(rx) + ".0.mca"));
    }
  }
  std::vector<std::string> args(const std::string& out) const {
    return {world, "-o", out, "--colors", colors, "-j", "1", "-q"};
  }
  std::map<std::string, std::string> fresh() {
    const std::string folder = scratch.path + "/fresh";
    fs::remove_all(folder);
    const Outcome outcome = web(scratch, args(folder));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return filesIn(folder);
  }
  int drawnInJournal(const std::string& out) const { return int(count(slurp(out + "/terralyn-web.journal"), "\"drawn\"")); }

  ScratchFolder scratch;
  int regions;
  std::string world, colors;
};

TEST(WebUnattended, SigtermSighupAndCtrlCCancelCleanly) {
  UnattendedFixture f;
  const std::string map = f.scratch.path + "/map";
  ASSERT_EQ(web(f.scratch, f.args(map)).status, 0);
  const std::string before = slurp(map + "/map.js"), manifest = slurp(map + "/terralyn-web.json");
  f.writeWorld(3, 100);  // every region changed: the next run redraws them all
  const auto fresh = f.fresh();
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    const int drawnBefore = f.drawnInJournal(map);  // the journal keeps the lines of the runs cancelled before
    Child run(f.scratch, f.args(map));
    ASSERT_TRUE(waitFor(run, [&] { return f.drawnInJournal(map) > drawnBefore; }));
    ::kill(run.pid, signal);
    const Outcome outcome = run.wait();
    EXPECT_EQ(outcome.status, 130) << outcome.err;
    EXPECT_NE(outcome.err.find("cancelled"), std::string::npos) << outcome.err;
    // The map being served is untouched and no temporary file is left.
    EXPECT_EQ(slurp(map + "/map.js"), before);
    EXPECT_EQ(slurp(map + "/terralyn-web.json"), manifest);
    for (const auto& [path, bytes] : filesIn(map)) EXPECT_EQ(path.find(".part"), std::string::npos) << path;
  }
  const Outcome next = web(f.scratch, f.args(map));
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.out.find("kept from a run that did not finish"), std::string::npos) << next.out;
  EXPECT_EQ(differing(filesIn(map), fresh), std::set<std::string>{});
}

TEST(WebUnattended, AMapKilledAtAnyPointIsMadeWholeByOneRun) {
  UnattendedFixture f;
  const auto fresh = f.fresh();
  struct Point {
    const char* name;
    std::function<bool(const std::string& map)> reached;
  };
  std::vector<Point> points = {
      {"as the first region is drawn", [&](const std::string& map) { return f.drawnInJournal(map) >= 1; }},
      {"half-way", [&](const std::string& map) { return f.drawnInJournal(map) >= f.regions / 2; }},
      {"in the pyramid", [&](const std::string& map) { return fs::exists(map + "/tiles/overworld/1"); }},
      {"once the markers are written", [&](const std::string& map) { return fs::exists(map + "/markers/overworld.js"); }},
      {"once the page is in place", [&](const std::string& map) { return fs::exists(map + "/index.html"); }},
      {"once map.js is written", [&](const std::string& map) { return fs::exists(map + "/map.js"); }},
  };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer build runs each program tens of times slower: there, the point that
  // replays a journal of drawn and undrawn regions stands for the rest.
  points = {points[1]};
#endif
  for (const bool incremental : {false, true}) {
    for (const auto& point : points) {
      SCOPED_TRACE(std::string(incremental ? "a re-render of a changed world, killed " : "a first run, killed ") + point.name);
      const std::string map = f.scratch.path + "/map";
      fs::remove_all(map);
      if (incremental) {
        f.writeWorld(2);
        ASSERT_EQ(web(f.scratch, f.args(map)).status, 0);
        f.writeWorld(3, 100);
      }
      const auto want = incremental ? f.fresh() : fresh;
      Child run(f.scratch, f.args(map));
      const bool reached = waitFor(run, [&] { return point.reached(map); });
      ::kill(run.pid, SIGKILL);
      const Outcome killed = run.wait();
      if (!reached || killed.status != 128 + SIGKILL) {
        // The run got past that point before the kill: nothing to learn from this one.
        std::printf("note: the run ended before it was killed %s\n", point.name);
        continue;
      }
      const Outcome next = web(f.scratch, f.args(map));
      ASSERT_EQ(next.status, 0) << next.err;
      EXPECT_EQ(differing(filesIn(map), want), std::set<std::string>{});
    }
    f.writeWorld(2);
  }
}

TEST(WebUnattended, ASecondRunIntoTheSameFolderIsRefusedNamingTheFirst) {
  UnattendedFixture f;
  const auto fresh = f.fresh();
  const std::string map = f.scratch.path + "/map";
  Child first(f.scratch, f.args(map), "first");
  ASSERT_TRUE(waitFor(first, [&] { return f.drawnInJournal(map) >= 1; }));
  std::vector<std::string> gray = f.args(map);
  gray.insert(gray.end(), {"--mode", "gray"});
  const Outcome second = web(f.scratch, gray);
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("process " + std::to_string(first.pid) + " on "), std::string::npos) << second.err;
  const Outcome outcome = first.wait();
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(differing(filesIn(map), fresh), std::set<std::string>{});
}

TEST(WebUnattended, JsonReportForceAndHelp) {
  UnattendedFixture f(2);
  const std::string map = f.scratch.path + "/map";
  std::vector<std::string> args = f.args(map);
  args.push_back("--json");
  const Outcome first = web(f.scratch, args);
  ASSERT_EQ(first.status, 0) << first.err;
  const auto report = nlohmann::json::parse(first.out);
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["regionsRendered"], 2);
  EXPECT_EQ(report["chunksRendered"], 2048);
  EXPECT_EQ(report["chunksUnfinished"], 0);
  const auto& overworld = report["dimensions"]["overworld"];
  EXPECT_EQ(overworld["regionsRendered"], 2);
  EXPECT_EQ(overworld["tilesWritten"], 3);  // two finest tiles and the one above them
  EXPECT_TRUE(overworld["nothingToDraw"].is_null());
  EXPECT_EQ(overworld["failures"]["badNbt"], 0);
  EXPECT_TRUE(report["failedChunks"].is_array());
  EXPECT_EQ(report["markers"]["count"], 0);  // no spawn, player or sign in this world
  EXPECT_EQ(report["markers"]["regionsRead"], 2);
  EXPECT_EQ(overworld["markerRegionsRead"], 2);

  args.push_back("--force");
  const auto forced = nlohmann::json::parse(web(f.scratch, args).out);
  EXPECT_EQ(forced["regionsRendered"], 2);
  EXPECT_EQ(forced["fullRender"], true);
  EXPECT_EQ(forced["markers"]["regionsRead"], 2);  // --force reads the signs again too
  args.pop_back();
  const auto again = nlohmann::json::parse(web(f.scratch, args).out);
  EXPECT_EQ(again["regionsRendered"], 0);
  EXPECT_EQ(again["markers"]["regionsRead"], 0);
  args.push_back("--no-markers");
  EXPECT_TRUE(nlohmann::json::parse(web(f.scratch, args).out)["markers"].is_null());

  const Outcome help = web(f.scratch, {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* flag : {"--force", "--json", "--verbose", "--shard", "--mode", "--relief", "--no-markers", "--no-players"})
    EXPECT_NE(help.out.find(flag), std::string::npos) << flag;
  // Whole-image options mean nothing for tiles.
  for (const char* flag : {"--max-image-size", "--crop", "--type"}) EXPECT_EQ(help.out.find(flag), std::string::npos) << flag;
}

// Everything `terralyn web` writes to a terminal (stdout and stderr both on a
// pseudo-terminal, as in an interactive shell), read until it exits.
Outcome webOnTerminal(const std::vector<std::string>& args) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return {};
  const std::string slave = ::ptsname(master);
  const pid_t pid = fork();
  if (pid == 0) {
    ::setsid();
    const int terminal = ::open(slave.c_str(), O_RDWR);
    dup2(terminal, 1);
    dup2(terminal, 2);
    std::vector<std::string> all = {TERRALYN_BINARY, "web"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Outcome outcome;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) outcome.out.append(buffer, size_t(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;  // EIO once the child and its terminal are gone
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

// On a terminal a bar shows the regions drawn, redrawn in place, and its line is ended
// before the summary, which starts a line of its own (it used to run on from the bar's
// last words).
TEST(WebUnattended, TheProgressBarOnATerminalEndsBeforeTheSummary) {
  UnattendedFixture f(2);
  const Outcome run = webOnTerminal({f.world, "-o", f.scratch.path + "/map", "--colors", f.colors, "-j", "1"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("\r\033[Kregions ["), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("] 2/2 "), std::string::npos) << run.out;
  const size_t summary = run.out.find("tiles written");
  ASSERT_NE(summary, std::string::npos) << run.out;
  const size_t lineStart = run.out.rfind('\n', summary);
  ASSERT_NE(lineStart, std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(lineStart + 1, summary - lineStart - 1), "3 ") << run.out;
}

TEST(WebUnattended, ADimensionWithNothingToDrawSaysWhyAndTheFolderIsTakenUpAfter) {
  UnattendedFixture f(1);
  f.writeWorld(-1);  // a void world: chunks of air only
  const std::string map = f.scratch.path + "/map";
  const Outcome empty = web(f.scratch, {f.world, "-o", map, "--colors", f.colors, "-d", "overworld", "-q"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.err.find("overworld: its 1024 chunks hold nothing to draw"), std::string::npos) << empty.err;
  // The failed first run left a folder the next run takes up (the game saved the chunks
  // again: new timestamps).
  f.writeWorld(2, 100);
  const Outcome next = web(f.scratch, f.args(map));
  EXPECT_EQ(next.status, 0) << next.err;
}

}  // namespace
