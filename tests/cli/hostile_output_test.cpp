// Outputs, resources and region headers that are not what they seem, run through the real
// program: an output path that is a named pipe, a link or a device; chunk folders linked
// into the world; a read-only output folder; a low limit of open files; region files
// beyond the game's world; a header whose every slot points at one zlib bomb; a world
// whose every chunk fails. Each run is bounded by an alarm in the child, so a program
// that hangs fails the test instead of stalling it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "../core/world_fixture.h"
#include "test_files.h"

namespace {

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

struct RunAs {
  rlim_t openFiles = 0;   // the child's limit of open files (ulimit -n); 0 leaves it
  bool unprivileged = false;  // run as nobody when the tests run as root (permissions hold then)
};

Outcome run(const ScratchFolder& scratch, const std::vector<std::string>& args, RunAs as = {}) {
  std::vector<std::string> all = {TERRALYN_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  const std::string out = scratch.path + "/stdout", err = scratch.path + "/stderr";
  pid_t pid = fork();
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(o, 1);
    dup2(e, 2);
    ::close(o);
    ::close(e);
    if (::chdir(scratch.path.c_str()) != 0) _exit(124);  // relative outputs land in the scratch folder
    if (as.unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(126);
    if (as.openFiles > 0) {
      rlimit limit{as.openFiles, as.openFiles};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
    }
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

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

mode_t typeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

class HostileOutput : public testing::Test {
protected:
  void SetUp() override {
    world = scratch.folder("world");
    writeBytes(world + "/level.dat",
               nbt::gzip(nbt::document(nbt::Compound{{"Data", nbt::Compound{{"LevelName", nbt::String("w")}}}})));
    fixture::writeRegion(scratch.folder("world/region"), 0, 0, fixture::block(0, 0, 2, 2));
    colors = fixture::writeColors(scratch);
  }
  ScratchFolder scratch;
  std::string world, colors;
};

// -o out/null, a node with /dev/null's numbers, became a 45 KB PNG; a named pipe or a link
// was replaced the same way. Only a regular file is written over, and what is there is named.
TEST_F(HostileOutput, OutputsThatAreNotFilesAreNeverReplaced) {
  const std::string target = scratch.file("target.png", {'o', 'l', 'd'});
  struct Case {
    const char* name;
    std::string path;
    bool (*make)(const std::string& path, const std::string& target);
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a named pipe", scratch.path + "/pipe.png", [](const std::string& p, const std::string&) { return ::mkfifo(p.c_str(), 0600) == 0; },
       {}, "is a named pipe, not a file"},
      {"a link to a file", scratch.path + "/link.png",
       [](const std::string& p, const std::string& t) { return ::symlink(t.c_str(), p.c_str()) == 0; }, {},
       "is a symbolic link, not a file"},
      {"a link to nothing", scratch.path + "/dangling.png",
       [](const std::string& p, const std::string&) { return ::symlink("/nonexistent/x.png", p.c_str()) == 0; }, {},
       "is a symbolic link, not a file"},
      // Only root may make a device node: the case is left out elsewhere.
      {"a device", scratch.path + "/null",
       [](const std::string& p, const std::string&) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
       {}, "is a character device, not a file"},
      {"a pipe named like the image a folder gets", scratch.path + "/images/w-overworld.png",
       [](const std::string& p, const std::string&) { return ::mkfifo(p.c_str(), 0600) == 0; }, {},
       "is a named pipe, not a file"},
      {"a file where region images need a folder", scratch.path + "/regions",
       [](const std::string& p, const std::string&) { return ::close(::creat(p.c_str(), 0644)) == 0; }, {"-t", "region"},
       "is a file, not a folder"},
      {"a named pipe where chunk images need a folder", scratch.path + "/chunks",
       [](const std::string& p, const std::string&) { return ::mkfifo(p.c_str(), 0600) == 0; }, {"-t", "chunk"},
       "is a named pipe, not a folder"},
  };
  scratch.folder("images");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.make(c.path, target)) {
      std::printf("left out: %s cannot be made here\n", c.name);
      continue;
    }
    const mode_t before = typeOf(c.path);
    const bool viaFolder = std::string(c.name).find("a folder gets") != std::string::npos;
    std::vector<std::string> args = {"render", world, "-o", viaFolder ? scratch.path + "/images" : c.path,
                                     "--colors", colors, "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome refused = run(scratch, args);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_TRUE(contains(refused.err, c.path + ": " + c.message)) << refused.err;
    EXPECT_EQ(typeOf(c.path), before) << "left as it was";
  }
  EXPECT_EQ(slurp(target), "old");

  // "-o -" wrote a file named "-": standard output is refused, and --help says so.
  Outcome dash = run(scratch, {"render", world, "-o", "-", "--colors", colors, "-q"});
  EXPECT_NE(dash.status, 0);
  EXPECT_TRUE(contains(dash.err, "is not standard output here")) << dash.err;
  EXPECT_NE(typeOf(scratch.path + "/-"), S_IFREG);
  Outcome help = run(scratch, {"render", "--help"});
  EXPECT_TRUE(contains(help.out, "Never standard output")) << help.out;
}

// With the output's r.0.0 folder a link to the world's region folder, 256 chunk images were
// written into the world. Nothing below the output folder is followed out of it.
TEST_F(HostileOutput, ChunkFoldersLinkedIntoTheWorldAreNeverFollowed) {
  const std::string out = scratch.folder("out");
  ASSERT_EQ(::symlink((world + "/region").c_str(), (out + "/r.0.0").c_str()), 0);
  Outcome linked = run(scratch, {"render", world, "-t", "chunk", "-o", out, "--colors", colors, "-q"});
  EXPECT_EQ(linked.status, 1);
  EXPECT_TRUE(contains(linked.err, out + "/r.0.0: cannot hold chunk images: it is a symbolic link")) << linked.err;
  std::vector<std::string> inWorld;
  for (const auto& entry : std::filesystem::directory_iterator(world + "/region"))
    inWorld.push_back(entry.path().filename().string());
  EXPECT_EQ(inWorld, std::vector<std::string>{"r.0.0.mca"});
}

// A read-only output folder was reported as "No such file or directory" (the chunk folders
// could not be made, which went unnoticed until their files could not be opened).
TEST_F(HostileOutput, AReadOnlyOutputFolderSaysPermissionDenied) {
  const std::string out = scratch.folder("readonly");
  // Readable by the unprivileged user the program runs as when the tests run as root.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.path))
    ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
  ::chmod(scratch.path.c_str(), 0755);
  ::chmod(out.c_str(), 0555);
  for (const char* type : {"chunk", "region", "image"}) {
    SCOPED_TRACE(type);
    const std::string target = std::string(type) == "image" ? out + "/map.png" : out;
    Outcome denied = run(scratch, {"render", world, "-t", type, "-o", target, "--colors", colors, "-q"}, {0, true});
    EXPECT_EQ(denied.status, 1) << denied.err;
    EXPECT_TRUE(contains(denied.err, "Permission denied")) << denied.err;
    EXPECT_FALSE(contains(denied.err, "No such file")) << denied.err;
  }
}

// Under ulimit -n 16 a 64-region render drew 2,426 of 11,408 chunks, said "0 regions
// skipped" and exited 0: the second open of each region failed for want of descriptors.
// Regions are opened within a budget the limit leaves: a low limit slows a render down.
TEST_F(HostileOutput, ALowLimitOfOpenFilesSlowsARenderDown) {
  for (int x = 1; x < 6; ++x)
    for (int z = 0; z < 5; ++z) fixture::writeRegion(world + "/region", x, z, fixture::block(0, 0, 2, 2));
  for (const char* type : {"image_direct", "region"}) {
    SCOPED_TRACE(type);
    const std::string out = std::string(type) == "region" ? scratch.path + "/regions" : scratch.path + "/low.png";
    Outcome low = run(scratch, {"render", world, "-t", type, "-o", out, "--colors", colors, "-q", "--threads", "2"},
                      {16, false});
    EXPECT_EQ(low.status, 0) << low.err;
    EXPECT_TRUE(contains(low.out, "104 chunks rendered, 0 failed")) << low.out;
    EXPECT_TRUE(contains(low.out, "0 regions skipped, 0 unfinished")) << low.out;
  }
}

// Regions r.0.0 and r.-2147483648.0 reported 4 chunks rendered but wrote 2 chunk images
// (the chunk's x was region x * 32 in 32 bits); r.2147483647.0 was filed under r.-2.0.
// Region files beyond the game's world are left out, with a note naming them.
TEST_F(HostileOutput, RegionsBeyondTheWorldAreLeftOutWithANote) {
  fixture::writeRegion(world + "/region", INT32_MIN, 0, fixture::block(0, 0, 2, 2));
  fixture::writeRegion(world + "/region", INT32_MAX, 0, fixture::block(0, 0, 2, 2));
  fixture::writeRegion(world + "/region", 58594, 0, fixture::block(0, 0, 2, 2));  // the first beyond the edge
  const std::string out = scratch.path + "/chunks";
  Outcome far = run(scratch, {"render", world, "-t", "chunk", "-o", out, "--colors", colors, "-q"});
  EXPECT_EQ(far.status, 0) << far.err;
  EXPECT_TRUE(contains(far.out, "4 chunks rendered")) << far.out;
  EXPECT_TRUE(contains(far.err, "3 region files lie beyond the game's world (30,000,000 blocks from its centre) and "
                                "are left out")) << far.err;
  std::vector<std::string> folders;
  for (const auto& entry : std::filesystem::directory_iterator(out)) folders.push_back(entry.path().filename().string());
  EXPECT_EQ(folders, std::vector<std::string>{"r.0.0"});

  // The last region at the edge is still drawn.
  fixture::writeRegion(world + "/region", 58593, 0, fixture::block(0, 0, 2, 2));
  Outcome edge = run(scratch, {"render", world, "-t", "chunk", "-o", out, "--colors", colors, "-q"});
  EXPECT_TRUE(contains(edge.out, "8 chunks rendered")) << edge.out;
}

// A header whose 1024 slots all point at one record of a zlib bomb inflated it once per slot
// (minutes of two cores; info never ended). Slots whose sectors overlap are refused as
// damaged, so the cost follows the file's bytes.
TEST_F(HostileOutput, ARecordSharedByEverySlotIsRefusedNotInflatedAgain) {
  const std::vector<char> bomb = nbt::zlib(nbt::document(
      nbt::Compound{{"DataVersion", nbt::Int(2975)}, {"junk", nbt::ByteArray(std::vector<int8_t>(16 << 20, 0))}}));
  RegionWriter shared;
  shared.add(0, 0, bomb);
  const auto sectors = uint8_t(shared.bytes()[3]);  // the count of the bomb's location entry
  for (int i = 1; i < 1024; ++i) shared.setLocation(i % 32, i / 32, shared.sectorOf(0, 0), sectors);
  const std::string folder = scratch.folder("bombs/region");
  shared.write(folder + "/r.0.0.mca");
  Outcome render = run(scratch, {"render", scratch.path + "/bombs", "-o", scratch.path + "/bombs.png", "--colors", colors, "-q"});
  EXPECT_EQ(render.status, 1) << render.err;
  EXPECT_TRUE(contains(render.out, "0 chunks rendered, 1024 failed to decode (1024 out of bounds)")) << render.out;
  EXPECT_TRUE(contains(render.err, "nothing could be drawn: all 1024 chunks failed (1024 out of bounds)")) << render.err;
  Outcome info = run(scratch, {"info", scratch.path + "/bombs"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(contains(info.out, "1024 chunks in")) << info.out;
}

// When every chunk failed, render wrote a transparent image and exited 0.
TEST_F(HostileOutput, AWorldWhoseEveryChunkFailsIsAnError) {
  RegionWriter broken;
  for (auto [x, z] : fixture::block(0, 0, 2, 2)) broken.add(x, z, {'n', 'o', 't', 'z'});
  broken.write(world + "/region/r.0.0.mca");
  Outcome failed = run(scratch, {"render", world, "-o", scratch.path + "/none.png", "--colors", colors, "-q"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(contains(failed.err, "nothing could be drawn: all 4 chunks failed (4 bad compression)")) << failed.err;
}

}  // namespace

// The web map's inputs and outputs, attacked the same way.
class HostileWeb : public HostileOutput {};

// `web` waited forever on a named pipe named like a region file: stamping it opened it
// with a blocking stream. It is read through the one regular-file check, named as
// unreadable, and the run fails with the rest of the map drawn.
TEST_F(HostileWeb, ANamedPipeNamedLikeARegionFileIsNamedNotWaitedFor) {
  ASSERT_EQ(::mkfifo((world + "/region/r.1.0.mca").c_str(), 0600), 0);
  const std::string map = scratch.path + "/map";
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "first run" : "second run: still a hole, tried again");
    Outcome web = run(scratch, {"web", world, "-o", map, "--colors", colors, "-q"});
    EXPECT_EQ(web.status, 1) << web.err;
    EXPECT_TRUE(contains(web.err, "r.1.0.mca")) << web.err;
    EXPECT_TRUE(contains(web.err, "1 region file could not be read (not a regular file)")) << web.err;
  }
  EXPECT_EQ(typeOf(map + "/tiles/overworld/0/0_0.png"), S_IFREG);
}

// When every chunk failed, `web` said "no region has chunks side by side".
TEST_F(HostileWeb, AWorldWhoseEveryChunkFailsSaysSoByReason) {
  RegionWriter broken;
  for (auto [x, z] : fixture::block(0, 0, 2, 2)) broken.add(x, z, {'n', 'o', 't', 'z'});
  broken.write(world + "/region/r.0.0.mca");
  Outcome web = run(scratch, {"web", world, "-o", scratch.path + "/map", "--colors", colors, "-q"});
  EXPECT_EQ(web.status, 1);
  EXPECT_TRUE(contains(web.err, "none of its chunks could be read (4 failed, 4 bad compression)")) << web.err;
}

// Arguments that looked like something else: an empty shard rendered the whole map, and an
// output path too long for the system was "not a folder".
TEST_F(HostileWeb, ArgumentsSayWhatIsWrongWithThem) {
  Outcome shard = run(scratch, {"web", world, "-o", scratch.path + "/map", "--colors", colors, "--shard", ""});
  EXPECT_EQ(shard.status, 1);
  EXPECT_TRUE(contains(shard.err, "not I/N")) << shard.err;
  EXPECT_FALSE(std::filesystem::exists(scratch.path + "/map/map.js"));

  const std::string tooLong = scratch.path + "/" + std::string(300, 'a') + "/map";
  Outcome path = run(scratch, {"web", world, "-o", tooLong, "--colors", colors, "-q"});
  EXPECT_EQ(path.status, 1);
  EXPECT_TRUE(contains(path.err, "File name too long")) << path.err;
  EXPECT_FALSE(contains(path.err, "is not a folder")) << path.err;
}
