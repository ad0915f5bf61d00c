// The web command, run as the real program on a world built in code; its output checked
// against the folder contract by tests/web/layout.js and shown in headless Chromium by
// tests/web/viewer_test.js (both skip, or fail under CI, without Node.js or Chromium).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "../core/world_fixture.h"
#include "png_reader.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// A normal exit gives its own code, while a program ended by a signal gives 128 plus the signal
// number, so a crash by SIGSEGV (11) reads as 139 and can't pass for success.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Output goes to two files rather than pipes, so the parent can simply wait and then read: no full
// pipe can block the child. Each call truncates the same two files, so runs sharing one scratch
// folder must follow one another; the Outcome keeps its own copy of the text.
Outcome runProgram(const ScratchFolder& scratch, std::vector<std::string> argv) {
  const std::string out = scratch.path + "/stdout", err = scratch.path + "/stderr";
  pid_t pid = fork();
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    // The pointers lead into the strings of argv, which must stay unchanged until the exec; the
    // closing null ends the list, as execvp requires.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when the exec failed. The child is still a copy of the test process, so it
    // leaves by _exit, which runs no exit handlers and flushes no copied stdio buffers. runNode
    // reads 127 as a program that is not installed.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(out), slurp(err)};
}

// The caller gives only what follows the command name, since the program and "web" are put in
// front here.
Outcome web(const ScratchFolder& scratch, std::vector<std::string> args) {
  args.insert(args.begin(), {TERRALYN_BINARY, "web"});
  return runProgram(scratch, args);
}

// A pre-1.13 chunk with a stone floor at y 0; at `marker` (local x, z) block id 2 instead.
std::vector<char> floorChunk(int32_t chunkX, int32_t chunkZ, std::optional<std::pair<int, int>> marker) {
  // One section of 16 x 16 x 16 blocks, indexed y * 256 + z * 16 + x, so the first 256 entries are
  // the layer at y 0.
  std::vector<int8_t> blocks(4096, 0);
  for (int i = 0; i < 256; ++i) blocks[i] = 1;
  // Local (4, 14) gives 14 * 16 + 4 = 228. The marker replaces the floor block, so the surface
  // stays flat and only the block id differs.
  if (marker) blocks[marker->second * 16 + marker->first] = 2;
  // Data and the two light arrays hold half a byte per block, hence 2048 bytes for 4096 blocks. A
  // byte of -1 has all its bits set, which is full sky light, 15, for both of its blocks.
  nbt::Compound section{{"Y", nbt::Byte(0)},
                        {"Blocks", nbt::ByteArray(blocks)},
                        {"Data", nbt::ByteArray(std::vector<int8_t>(2048, 0))},
                        {"BlockLight", nbt::ByteArray(std::vector<int8_t>(2048, 0))},
                        {"SkyLight", nbt::ByteArray(std::vector<int8_t>(2048, -1))}};
  nbt::Compound level{{"xPos", nbt::Int(chunkX)},
                      {"zPos", nbt::Int(chunkZ)},
                      {"Sections", nbt::List(NBT::Compound, {section})},
                      {"HeightMap", nbt::IntArray(std::vector<int32_t>(256, 1))}};
  return nbt::zlib(nbt::document(nbt::Compound{{"DataVersion", nbt::Int(1343)}, {"Level", level}}));
}

std::string regionFileName(int x, int z) { return "r." + std::to_string(x) + "." + std::to_string(z) + ".mca"; }

// The slug must equal one that makeWorld passes to its region lambda, and it also names the
// dimension's folder under tiles. The coordinates are those of the world and may be negative.
struct Marker {
  std::string slug;
  int x, z;  // block
};

// A world of two dimensions: the overworld around the origin and two regions east, the
// nether in one region; each with one marker block. Returns the world folder.
std::string makeWorld(const ScratchFolder& scratch, const std::vector<Marker>& markers) {
  const std::string world = scratch.folder("world");
  // `chunks` is the side of a square at the region's low corner: 12 writes 144 chunks. A marker
  // outside that square is silently never placed.
  auto region = [&](const std::string& folder, const std::string& slug, int rx, int rz, int chunks) {
    RegionWriter writer;
    for (int cz = 0; cz < chunks; ++cz)
      for (int cx = 0; cx < chunks; ++cx) {
        const int chunkX = rx * 32 + cx, chunkZ = rz * 32 + cz;
        std::optional<std::pair<int, int>> marker;
        // The shift rounds down for negative coordinates too: z -400 lies in chunk -25 at local z
        // 0. When two markers share a chunk, the later one wins.
        for (const auto& m : markers)
          if (m.slug == slug && (m.x >> 4) == chunkX && (m.z >> 4) == chunkZ) marker = {{m.x & 15, m.z & 15}};
        // The writer takes the position within the region, while the chunk itself records its
        // position in the world.
        writer.add(cx, cz, floorChunk(chunkX, chunkZ, marker));
      }
    writer.write(joinPath(scratch.folder(folder), regionFileName(rx, rz)));
  };
  // These five regions and the one of the nether are the 6 regions the tests count, so a change
  // here changes the expected totals.
  for (auto [x, z] : std::vector<std::pair<int, int>>{{-1, -1}, {0, -1}, {-1, 0}, {0, 0}, {2, 1}})
    region("world/region", "overworld", x, z, 12);
  region("world/DIM-1/region", "nether", 0, 0, 6);
  // The level name holds angle brackets, which a page has to escape to show them as text.
  const auto level = nbt::gzip(nbt::document(nbt::Compound{
      {"Data", nbt::Compound{{"LevelName", nbt::String("Web <test>")},
                             {"SpawnX", nbt::Int(40)},
                             {"SpawnY", nbt::Int(64)},
                             {"SpawnZ", nbt::Int(-20)}}}}));
  scratch.file("world/level.dat", level);
  return world;
}

// Runs a Node.js test program; GTEST_SKIP when it reports that it cannot run here (77)
// outside CI.
void runNode(const ScratchFolder& scratch, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"node"};
  argv.insert(argv.end(), args.begin(), args.end());
  const Outcome outcome = runProgram(scratch, argv);
  // The skip returns from this function alone, so a caller with more steps must check IsSkipped
  // itself. Under CI the status falls through to the assertion below and fails the test.
  if (outcome.status == 127 && !std::getenv("CI")) GTEST_SKIP() << "node is not installed";
  if (outcome.status == 77 && !std::getenv("CI")) GTEST_SKIP() << outcome.out << outcome.err;
  ASSERT_EQ(outcome.status, 0) << args[0] << "\n" << outcome.out << outcome.err;
}

TEST(WebCommand, RendersAWorldTheViewerShows) {
  ScratchFolder scratch;
  // Under the nether's ceiling the cave rule shades by depth, not by block, so only the
  // overworld's markers stand out in their own colour.
  const std::vector<Marker> markers = {{"overworld", 100, -400}, {"overworld", 1100, 600}, {"nether", 20, 30}};
  const std::string world = makeWorld(scratch, markers);
  // The ids are the two that floorChunk writes: the floor is gray and a marker magenta.
  const std::string text = "1 = 808080\n2 = ff00ff\n";
  const std::string colors = scratch.file("colors.conf", std::vector<char>(text.begin(), text.end()));
  const std::string out = scratch.path + "/map";
  const Outcome first = web(scratch, {world, "-o", out, "--colors", colors, "-j", "2"});
  ASSERT_EQ(first.status, 0) << first.err;
  // Six of the 15 are the finest tiles, one per region; the others belong to the coarser levels.
  EXPECT_NE(first.out.find("15 tiles written"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("6 regions rendered, 0 unchanged (full render)"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find(" KiB, "), std::string::npos) << first.out;

  // The markers as the viewer test takes them, in the colour they were drawn.
  std::string json = "[";
  for (const auto& m : markers) {
    // A finest tile covers 512 x 512 blocks at one pixel each. Block (100, -400) falls in region
    // (0, -1), so its tile is 0_-1.png, and its pixel is (100, 112), because -400 & 511 is 112.
    const int rx = m.x >> 9, rz = m.z >> 9;
    const auto tile = readPng(out + "/tiles/" + m.slug + "/0/" + std::to_string(rx) + "_" + std::to_string(rz) + ".png");
    ASSERT_TRUE(tile) << m.slug << " " << m.x << "," << m.z;
    const auto colour = tile->at(uint32_t(m.x & 511), uint32_t(m.z & 511));
    EXPECT_EQ(colour[3], 255);
    // The pixel to the east is plain floor, so an equal colour means the marker is invisible. That
    // is accepted only in the nether, and such a marker is left out of the JSON. A marker must not
    // sit on the last column of its tile, or this neighbour would lie outside it.
    if (colour == tile->at(uint32_t(m.x & 511) + 1, uint32_t(m.z & 511))) {
      EXPECT_EQ(m.slug, "nether") << "the marker at " << m.x << "," << m.z << " does not stand out";
      continue;
    }
    // Testing the text instead of the loop position keeps the commas right when markers were
    // skipped.
    if (json.size() > 1) json += ",";
    json += "{\"slug\":\"" + m.slug + "\",\"x\":" + std::to_string(m.x) + ",\"z\":" + std::to_string(m.z) +
            ",\"rgb\":[" + std::to_string(colour[0]) + "," + std::to_string(colour[1]) + "," +
            std::to_string(colour[2]) + "]}";
  }
  json += "]";
  const std::string markerFile = scratch.file("markers.json", std::vector<char>(json.begin(), json.end()));

  // The same world, folder and colours as before, so nothing is left to draw; the absent -j shows
  // that the number of jobs doesn't count as a change.
  const Outcome second = web(scratch, {world, "-o", out, "--colors", colors, "-q"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("0 tiles written, 0 removed; 0 regions rendered, 6 unchanged;"), std::string::npos)
      << second.out;

  runNode(scratch, {TERRALYN_SOURCE_DIR "/tests/web/layout.js", out});
  // A skip or a fatal failure inside runNode ends only that call, so without this check the viewer
  // test would still run.
  if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) return;
  // The picture is kept in the build folder for a person to look at.
  runNode(scratch, {TERRALYN_SOURCE_DIR "/tests/web/viewer_test.js", "--folder", out, "--markers", markerFile,
                    "--screenshot", fs::current_path().string() + "/web-command-viewer.png"});
}

// A map of biomes: map.js gives the legend of the whole map, and the page shows it; a map
// in the default mode has none.
TEST(WebCommand, AMapOfBiomesShowsItsLegend) {
  ScratchFolder scratch;
  const std::string world = scratch.folder("world");
  const std::string regions = scratch.folder("world/region");
  // The two squares hold 36 and 9 chunks, 45 in all, which gives the 80.0 and 20.0 percent
  // expected in the legend.
  fixture::writeRegion(regions, 0, 0, fixture::block(0, 0, 6, 6), 1);  // plains
  fixture::writeRegion(regions, 1, 0, fixture::block(0, 0, 3, 3), 2);  // desert
  scratch.file("world/level.dat", nbt::gzip(nbt::document(nbt::Compound{
                                      {"Data", nbt::Compound{{"LevelName", nbt::String("Biomes")}}}})));
  const std::string colors = fixture::writeColors(scratch);
  const std::string biomes = scratch.path + "/biomes", plain = scratch.path + "/plain";
  const Outcome map = web(scratch, {world, "-o", biomes, "--colors", colors, "--mode", "biome", "-q"});
  ASSERT_EQ(map.status, 0) << map.err;
  const std::string script = slurp(biomes + "/map.js");
  // The text is matched up to the closing bracket, so a further biome, another order or another
  // rounding fails the test.
  EXPECT_NE(script.find("\"legend\":[{\"biome\":\"minecraft:plains\",\"color\":\"#8db360\",\"percent\":80.0},"
                        "{\"biome\":\"minecraft:desert\",\"color\":\"#fa9418\",\"percent\":20.0}]"),
            std::string::npos)
      << script;
  const Outcome other = web(scratch, {world, "-o", plain, "--colors", colors, "-q"});
  ASSERT_EQ(other.status, 0) << other.err;
  // The key stays in map.js with a null value when the map has no legend.
  EXPECT_NE(slurp(plain + "/map.js").find("\"legend\":null"), std::string::npos);

  runNode(scratch, {TERRALYN_SOURCE_DIR "/tests/web/layout.js", biomes});
  if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) return;
  runNode(scratch, {TERRALYN_SOURCE_DIR "/tests/web/legend_test.js", "--folder", biomes, "--biome", "Plains",
                    "--color", "#8db360"});
  if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) return;
  runNode(scratch, {TERRALYN_SOURCE_DIR "/tests/web/legend_test.js", "--folder", plain, "--none", "yes"});
}

TEST(WebCommand, ShardsThenAMergeMakeTheMap) {
  ScratchFolder scratch;
  const std::string world = makeWorld(scratch, {});
  const std::string out = scratch.path + "/map";
  // As a Slurm job array would run them, then the merge: the options are the same everywhere.
  for (const char* index : {"1", "0"}) {
    ::setenv("SLURM_ARRAY_TASK_ID", index, 1);
    // The child inherits the variable from this process. It is unset before the assertions, which
    // may return early, so that the "auto/3" case of the next test finds it absent. Index 1 runs
    // before 0, so the shards can't rely on their order.
    const Outcome shard = web(scratch, {world, "-o", out, "--shard", "auto/2", "-q"});
    ::unsetenv("SLURM_ARRAY_TASK_ID");
    ASSERT_EQ(shard.status, 0) << shard.err;
    EXPECT_NE(shard.out.find(std::string("shard ") + index + " of 2: "), std::string::npos) << shard.out;
  }
  // The merge works in the folder both shards wrote to and must find a record from each of them.
  const Outcome merge = web(scratch, {world, "-o", out, "--pyramid-only", "-q"});
  ASSERT_EQ(merge.status, 0) << merge.err;
  EXPECT_NE(merge.out.find("2 shard records merged"), std::string::npos) << merge.out;
  runNode(scratch, {TERRALYN_SOURCE_DIR "/tests/web/layout.js", out});
}

TEST(WebCommand, RefusesBadOutputsAndArguments) {
  ScratchFolder scratch;
  const std::string world = makeWorld(scratch, {});
  const std::string file = scratch.file("a-file", {'x'});
  // scratch.file returns the path of the new file, so its parent is the folder that already holds
  // something foreign.
  const std::string foreign = fs::path(scratch.file("foreign/keep.txt", {'k'})).parent_path().string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  };
  // Indexes count from 0, so 3/3 is one past the last, and the message names the valid range 0-2.
  // Many cases share the output folder "m", which must still have no map.js after all of them.
  const std::vector<Case> cases = {
      {"output is a file", {world, "-o", file}, "is not a folder"},
      {"output holds other things", {world, "-o", foreign}, "holds no web map"},
      {"output inside the world", {world, "-o", world + "/map"}, "inside the world"},
      {"unknown tile format", {world, "-o", scratch.path + "/m", "--tile-format", "gif"}, "gif"},
      {"unknown dimension", {world, "-o", scratch.path + "/m", "-d", "moon"}, "moon"},
      {"slice outside the range", {world, "-o", scratch.path + "/m", "--slice", "999"}, "outside the build range"},
      {"shard index past the count", {world, "-o", scratch.path + "/m", "--shard", "3/3"}, "--array=0-2"},
      {"shard spec not I/N", {world, "-o", scratch.path + "/m", "--shard", "two"}, "I/N"},
      {"shard from an empty environment", {world, "-o", scratch.path + "/m", "--shard", "auto/3"},
       "SLURM_ARRAY_TASK_ID"},
      {"shard and merge at once", {world, "-o", scratch.path + "/m", "--shard", "0/2", "--pyramid-only"}, "excludes"},
      {"allow-missing without the merge", {world, "-o", scratch.path + "/m", "--allow-missing"}, "requires"},
      {"merge with nothing to merge", {world, "-o", scratch.path + "/m", "--pyramid-only"}, "no shard records"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = web(scratch, c.args);
    EXPECT_NE(outcome.status, 0);
    // Both streams are searched, so a case doesn't depend on which one carries the message.
    EXPECT_NE((outcome.out + outcome.err).find(c.message), std::string::npos) << outcome.out << outcome.err;
  }
  // A refusal must also leave things as they were: the existing files keep their bytes and no map
  // appears inside the world.
  EXPECT_EQ(slurp(file), "x");
  EXPECT_EQ(slurp(foreign + "/keep.txt"), "k");
  EXPECT_FALSE(fs::exists(world + "/map"));
  EXPECT_FALSE(fs::exists(scratch.path + "/m/map.js"));
}

}  // namespace
