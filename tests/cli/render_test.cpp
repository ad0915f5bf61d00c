// The render command, run as the real program: exit status, messages, output files.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../core/world_fixture.h"
#include "base/platform.h"
#include "png_reader.h"
#include "test_files.h"

namespace {

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Starts the program with its output going to files in `scratch`; returns the child's id.
pid_t spawn(const ScratchFolder& scratch, const std::vector<std::string>& args) {
  std::vector<std::string> all = {TERRALYN_BINARY, "render"};
  all.insert(all.end(), args.begin(), args.end());
  std::string out = scratch.path + "/stdout", err = scratch.path + "/stderr";
  pid_t pid = fork();
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

Outcome finish(const ScratchFolder& scratch, pid_t pid) {
  Outcome run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = slurp(scratch.path + "/stdout");
  run.err = slurp(scratch.path + "/stderr");
  return run;
}

Outcome render(const ScratchFolder& scratch, const std::vector<std::string>& args) {
  return finish(scratch, spawn(scratch, args));
}

void writeLevel(const std::string& world, const std::string& name) {
  auto bytes = nbt::gzip(nbt::document(nbt::Compound{{"Data", nbt::Compound{{"LevelName", nbt::String(name)}}}}));
  std::ofstream(world + "/level.dat", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class RenderCommand : public ::testing::Test {
protected:
  void SetUp() override {
    world = scratch.folder("saves/demo");
    writeLevel(world, "My/World: *test*");
    fixture::writeRegion(scratch.folder("saves/demo/region"), 0, 0, fixture::block(0, 0, 4, 4));
    fixture::writeRegion(scratch.folder("saves/demo/DIM-1/region"), -1, 0, fixture::block(0, 0, 2, 1));
    colors = fixture::writeColors(scratch);
  }
  ScratchFolder scratch;
  std::string world, colors;
};

TEST_F(RenderCommand, RendersTheOverworldIntoANamedFileInAFolder) {
  std::string out = scratch.path + "/out/";  // does not exist yet: created, and a name is derived
  Outcome run = render(scratch, {world, "-o", out, "--colors", colors});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string file = out + "My_World_test-DIM0.png";
  std::string imageError;
  auto image = readPng(file, &imageError);
  ASSERT_TRUE(image) << imageError << " " << run.out << run.err;
  EXPECT_EQ(image->width, 512u);
  EXPECT_NE(run.out.find("16 chunks rendered, 0 failed to decode, 0 regions skipped"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(file), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");  // no progress display without a terminal
}

TEST_F(RenderCommand, DimensionsAndRegionFolders) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string output;
    int status;  // -1: any failure (rejected by the argument checks)
    std::string message;
  };
  const std::vector<Case> cases = {
      {"nether by name", {world, "--dimension", "nether"}, "n.png", 0, "2 chunks rendered"},
      {"nether by folder", {world, "-d", "DIM-1"}, "n.png", 0, "2 chunks rendered"},
      {"overworld", {world, "-d", "overworld"}, "o.png", 0, "16 chunks rendered"},
      {"region folder as is", {world + "/region"}, "r.png", 0, "16 chunks rendered"},
      {"dimension without chunks", {world, "-d", "end"}, "e.png", 1, "no dimension \"end\""},
      {"folder without regions", {scratch.path + "/saves"}, "s.png", 1, "No region files"},
      {"not a dimension name", {world, "-d", "../x"}, "x.png", -1, "not a dimension name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    std::string output = scratch.path + "/" + c.output;
    args.insert(args.end(), {"-o", output, "--colors", colors});
    Outcome run = render(scratch, args);
    if (c.status == -1) {
      EXPECT_NE(run.status, 0);
    } else {
      EXPECT_EQ(run.status, c.status) << run.out << run.err;
    }
    EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << run.out << run.err;
    EXPECT_EQ(exists(output), c.status == 0);
  }
}

TEST_F(RenderCommand, RejectsBadValues) {
  const std::vector<std::vector<std::string>> cases = {
      {"--type", "poster"},     {"--mode", "sepia"},   {"--slice", "320"},  {"--slice", "-1"},
      {"--heightline", "0"},    {"--threads", "0"},    {"--threads", "x"},  {"--colors", "/no/such/file"},
      {"--heightline", "1e9"},  {"--shade-range", "64:64"}, {"--shade-range", "0"}, {"--shade-range", "a:b"},
      {"--shade-range", "10:5"}, {"--slice", "256"},
  };
  for (const auto& extra : cases) {
    SCOPED_TRACE(extra[0] + " " + extra[1]);
    std::vector<std::string> args = {world, "-o", scratch.path + "/bad.png"};
    args.insert(args.end(), extra.begin(), extra.end());
    Outcome run = render(scratch, args);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(extra[0]), std::string::npos) << run.err;
    EXPECT_FALSE(exists(scratch.path + "/bad.png"));
  }
  Outcome missing = render(scratch, {scratch.path + "/nowhere", "-o", scratch.path + "/bad.png"});
  EXPECT_NE(missing.status, 0);
}

TEST_F(RenderCommand, OutputKindsAndFolders) {
  Outcome regions = render(scratch, {world, "-o", scratch.path + "/a/b/regions", "--type", "region", "--colors", colors,
                                 "--mode", "gray", "--opaque", "--cave", "--threads", "2"});
  EXPECT_EQ(regions.status, 0) << regions.err;
  EXPECT_TRUE(exists(scratch.path + "/a/b/regions/r.0.0.png"));

  Outcome nested = render(scratch, {world, "-o", scratch.path + "/c/d/tiny.png", "--type", "tiny_chunk", "--colors",
                                colors, "--heightgradient", "--night", "--heightline", "8", "--slice", "60"});
  EXPECT_EQ(nested.status, 0) << nested.err;
  std::string tinyError;
  auto tiny = readPng(scratch.path + "/c/d/tiny.png", &tinyError);
  ASSERT_TRUE(tiny) << tinyError;
  EXPECT_EQ(tiny->width, 32u);

  // A file where a folder is needed: the output cannot be created.
  std::string blocker = scratch.file("blocker", {'x'});
  Outcome blocked = render(scratch, {world, "-o", blocker + "/out.png", "--colors", colors});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_NE(blocked.err.find("output"), std::string::npos) << blocked.err;
}

// Errors reach the user as "terralyn: <path>: <reason>" with status 1, before anything is
// written: an image rendered before keeps its content.
TEST_F(RenderCommand, ErrorsNameThePathAndKeepEarlierOutput) {
  const std::string image = scratch.path + "/map.png";
  ASSERT_EQ(render(scratch, {world, "-o", image, "--colors", colors}).status, 0);
  const std::string before = slurp(image);
  const std::string comments = scratch.file("comments.conf", {'#', ' ', 'x', '\n'});
  const std::string notColours = scratch.file("not.conf", {'a', ' ', '=', ' ', 'z', 'z', 'z', '\n'});
  // A named pipe used to block the program until something wrote to it.
  const std::string pipe = scratch.path + "/colors.fifo";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  struct Case { const char* name; std::vector<std::string> args; std::string message; };
  const std::vector<Case> cases = {
      {"colour file without colours", {"--colors", comments}, comments + ": holds no colour lines"},
      {"colour file that is a named pipe", {"--colors", pipe}, pipe + ": is not a regular file"},
      {"colour file with a bad line", {"--colors", notColours}, notColours + ": line 1 \"a = zzz\""},
      {"no such dimension", {"--colors", colors, "-d", "end"}, world + ": the world has no dimension \"end\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {world, "-o", image};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome run = render(scratch, args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.err.rfind("terralyn: " + c.message, 0), 0u) << run.err;
    EXPECT_EQ(slurp(image), before);
  }
}

// True once `pid` catches `signal` (its handler is installed), read from /proc.
bool catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  return false;
}

// Ctrl-C, a hang-up and a polite kill cancel the job: status 130, no image, no temporary file.
TEST_F(RenderCommand, InterruptCancelsAndExitsNonZero) {
  // Enough chunks that the job is still running when the signal comes.
  const std::string big = scratch.folder("big/region");
  for (int r = 0; r < 8; ++r) fixture::writeRegion(big, r, 0, fixture::block(0, 0, 32, 32));
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const std::string image = scratch.path + "/i" + std::to_string(signal) + ".png";
    pid_t pid = spawn(scratch, {big, "-o", image, "--colors", colors, "--quiet", "-j", "1"});
    // Sent once the handler is in place; a job that ended first is still reported cancelled.
    for (int tries = 0; tries < 20000 && !catches(pid, signal); ++tries) usleep(500);
    kill(pid, signal);
    Outcome run = finish(scratch, pid);
    EXPECT_EQ(run.status, 130) << run.out << run.err;
    EXPECT_NE(run.err.find("cancelled"), std::string::npos) << run.err;
    EXPECT_FALSE(exists(image));
  }
  for (const auto& name : platform::listDirectory(scratch.path).value_or(std::vector<platform::DirectoryEntry>{}))
    EXPECT_EQ(name.name.find(".part"), std::string::npos) << name.name;
}

}  // namespace
