// World folders that are not what they seem, run through the real program: named pipes
// where files belong, link cycles and links out of the world, nested dimension names, an
// output inside the world, an image too large to write. Each run is bounded by an alarm in
// the child, so a program that hangs fails the test instead of stalling it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../core/world_fixture.h"
#include "test_files.h"

namespace {

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

Outcome run(const ScratchFolder& scratch, const std::vector<std::string>& args) {
  std::vector<std::string> all = {TERRALYN_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  const std::string out = scratch.path + "/stdout", err = scratch.path + "/stderr";
  pid_t pid = fork();
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    alarm(120);  // a hang ends as SIGALRM (status 142)
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Outcome outcome;
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = slurp(out);
  outcome.err = slurp(err);
  return outcome;
}

void writeLevel(const std::string& world) {
  writeBytes(world + "/level.dat",
             nbt::gzip(nbt::document(nbt::Compound{{"Data", nbt::Compound{{"LevelName", nbt::String("w")}}}})));
}

class HostileFolder : public testing::Test {
protected:
  void SetUp() override {
    world = scratch.folder("world");
    writeLevel(world);
    fixture::writeRegion(scratch.folder("world/region"), 0, 0, fixture::block(0, 0, 2, 2));
    colors = fixture::writeColors(scratch);
  }
  ScratchFolder scratch;
  std::string world, colors;
};

// A named pipe named like a region file, chunk file or level.dat hung the program.
TEST_F(HostileFolder, NamedPipesAreNeverOpened) {
  const std::string image = scratch.path + "/out.png";
  // Chunk (1, 1) is external: its record says the payload is in c.1.1.mcc, a pipe.
  RegionWriter region;
  for (auto [x, z] : fixture::block(0, 0, 2, 2)) region.add(x, z, fixture::stoneChunk(x, z));
  region.add(1, 1, {}, 128 + 2);
  region.write(world + "/region/r.0.0.mca");
  ASSERT_EQ(mkfifo((world + "/region/c.1.1.mcc").c_str(), 0600), 0);
  Outcome external = run(scratch, {"render", world, "-o", image, "--colors", colors, "-q"});
  EXPECT_EQ(external.status, 0) << external.err;
  EXPECT_NE(external.out.find("3 chunks rendered, 1 failed to decode"), std::string::npos) << external.out;

  // A pipe as a region file: named, counted, and the exit status says the map is incomplete.
  ASSERT_EQ(mkfifo((world + "/region/r.5.5.mca").c_str(), 0600), 0);
  Outcome pipeRegion = run(scratch, {"render", world, "-o", image, "--colors", colors, "-q"});
  EXPECT_EQ(pipeRegion.status, 1) << pipeRegion.err;
  EXPECT_NE(pipeRegion.out.find("1 region unreadable"), std::string::npos) << pipeRegion.out;
  EXPECT_NE(pipeRegion.err.find("r.5.5.mca: not a regular file"), std::string::npos) << pipeRegion.err;
  EXPECT_NE(pipeRegion.err.find("the map is incomplete"), std::string::npos) << pipeRegion.err;
  ::unlink((world + "/region/r.5.5.mca").c_str());

  // A pipe as level.dat: the world is still read, from its folders.
  ::unlink((world + "/level.dat").c_str());
  ASSERT_EQ(mkfifo((world + "/level.dat").c_str(), 0600), 0);
  Outcome level = run(scratch, {"info", world});
  EXPECT_EQ(level.status, 0) << level.err;
  Outcome levelRender = run(scratch, {"render", world, "-o", image, "--colors", colors, "-q"});
  EXPECT_EQ(levelRender.status, 0) << levelRender.err;
}

// Eight links to their own folder in a namespace took 23 s; a link to / listed the disk.
TEST_F(HostileFolder, LinkedFoldersAreWalkedOnceAndNeverOutOfTheWorld) {
  const std::string space = scratch.folder("world/dimensions/mymod");
  fixture::writeRegion(scratch.folder("world/dimensions/mymod/sky/islands/region"), 0, 0, fixture::block(0, 0, 2, 1));
  for (int i = 0; i < 8; ++i) ASSERT_EQ(::symlink(".", (space + "/loop" + std::to_string(i)).c_str()), 0);
  ASSERT_EQ(::symlink("/", (space + "/root").c_str()), 0);
  const std::string outside = scratch.folder("elsewhere/region");
  fixture::writeRegion(outside, 0, 0, fixture::block(0, 0, 2, 1));
  ASSERT_EQ(::symlink(scratch.path.c_str(), (world + "/dimensions/outside").c_str()), 0);
  Outcome info = run(scratch, {"info", world});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("mymod:sky/islands"), std::string::npos) << info.out;
  EXPECT_EQ(info.out.find("loop"), std::string::npos) << info.out;
  EXPECT_EQ(info.out.find("root"), std::string::npos) << info.out;
  EXPECT_EQ(info.out.find("outside"), std::string::npos) << info.out;

  // What info lists, render takes by that name.
  const std::string image = scratch.path + "/islands.png";
  Outcome nested = run(scratch, {"render", world, "-d", "mymod:sky/islands", "-o", image, "--colors", colors, "-q"});
  EXPECT_EQ(nested.status, 0) << nested.err;
  EXPECT_NE(nested.out.find("2 chunks rendered"), std::string::npos) << nested.out;
  for (const char* bad : {"mymod:../region", "mymod:sky//islands", "../x", "mymod:", ":sky", "a/b"}) {
    SCOPED_TRACE(bad);
    Outcome refused = run(scratch, {"render", world, "-d", bad, "-o", image, "--colors", colors, "-q"});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("not a dimension name"), std::string::npos) << refused.err;
  }
}

// -o pointing at a region file overwrote the world's file with a PNG.
TEST_F(HostileFolder, AnOutputInsideTheWorldIsRefused) {
  const std::string regionFile = world + "/region/r.0.0.mca";
  const std::string before = slurp(regionFile);
  ASSERT_EQ(::symlink(world.c_str(), (scratch.path + "/link").c_str()), 0);
  for (const std::string& output : {regionFile, world + "/map.png", world, scratch.path + "/link/region/x.png"}) {
    SCOPED_TRACE(output);
    Outcome refused = run(scratch, {"render", world, "-o", output, "--colors", colors, "-q"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("lies inside the world being rendered"), std::string::npos) << refused.err;
  }
  Outcome regions = run(scratch, {"render", world, "-t", "region", "-o", world + "/maps", "--colors", colors, "-q"});
  EXPECT_EQ(regions.status, 1);
  EXPECT_EQ(slurp(regionFile), before);
  struct stat info {};
  EXPECT_NE(::stat((world + "/maps").c_str(), &info), 0);
}

// Two far-apart regions started an image of 512,512 x 512,512 pixels that wrote for hours.
TEST_F(HostileFolder, AnImageTooLargeIsRefusedBeforeRendering) {
  fixture::writeRegion(world + "/region", 1000, 1000, fixture::block(0, 0, 2, 1));
  const std::string image = scratch.path + "/far.png";
  Outcome refused = run(scratch, {"render", world, "-o", image, "--colors", colors, "-q"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("512512 x 512512 pixels (262,669 megapixels), more than the limit of 4,096 "
                             "megapixels"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("r.0.0.mca and r.1000.1000.mca are 1000 regions apart west to east"), std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out.find("->"), std::string::npos) << refused.out;
  Outcome raised = run(scratch, {"render", world, "-t", "tiny_region", "-o", image, "--colors", colors, "-q",
                                 "--max-image-size", "2"});
  EXPECT_EQ(raised.status, 0) << raised.err;
}

}  // namespace
