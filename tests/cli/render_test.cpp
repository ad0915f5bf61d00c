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

// What one finished run left behind. The two streams are kept apart because several tests check
// that a message is on the right one, or that stderr is empty.
struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// True for files and folders alike, since stat succeeds on both; a path that cannot be reached
// counts as missing.
bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Starts the program with its output going to files in `scratch`; returns the child's id.
pid_t spawn(const ScratchFolder& scratch, const std::vector<std::string>& args) {
  // The program's path comes first because it serves both as the file to execute and as argv[0].
  // No shell is involved, so arguments may hold spaces or special characters.
  std::vector<std::string> all = {TERRALYN_BINARY, "render"};
  all.insert(all.end(), args.begin(), args.end());
  std::string out = scratch.path + "/stdout", err = scratch.path + "/stderr";
  // Returns without waiting, which lets a test signal the program while it runs. Each spawned
  // child must be passed to finish(), which reaps it.
  pid_t pid = fork();
  if (pid == 0) {
    // The file names are the same for every run, so truncating removes the previous run's text.
    // For the same reason two runs must not overlap in one scratch folder.
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    // The pointers refer to the strings in `all`, which must stay unchanged until execv. The
    // closing null marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit ends the child at once, without flushing buffers or
    // running exit handlers copied from the test process; 127 is the status a shell gives for a
    // command it cannot find.
    _exit(127);
  }
  return pid;
}

// Waits before reading, so both files are complete. A child killed by a signal is reported as a
// shell would, for example SIGTERM (15) as 143.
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

// Writes the smallest level.dat that gives the world a name: a gzipped compound with
// Data.LevelName. The world folder must exist already. The temporary stream closes at the end of
// its statement, so the file is complete on return.
void writeLevel(const std::string& world, const std::string& name) {
  auto bytes = nbt::gzip(nbt::document(nbt::Compound{{"Data", nbt::Compound{{"LevelName", nbt::String(name)}}}}));
  std::ofstream(world + "/level.dat", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Gives each test a fresh world with two dimensions. They hold different numbers of chunks, 4 * 4
// = 16 in the overworld and 2 * 1 = 2 in the nether, so the count in the report shows which one
// was rendered.
class RenderCommand : public ::testing::Test {
protected:
  void SetUp() override {
    // The level name contains characters that do not belong in a file name, so that derived output
    // names exercise their replacement.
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
  // Derived from "My/World: *test*": the slash becomes an underscore, the run of colon, space and
  // star becomes a single one, and the star at the end is dropped. The dimension's name follows.
  std::string file = out + "My_World_test-overworld.png";
  std::string imageError;
  auto image = readPng(file, &imageError);
  ASSERT_TRUE(image) << imageError << " " << run.out << run.err;
  // All 16 chunks lie in one region, and without --crop the image covers whole regions: 32 * 16 =
  // 512 pixels.
  EXPECT_EQ(image->width, 512u);
  EXPECT_NE(run.out.find("16 chunks rendered, 0 failed to decode, 0 regions skipped"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(file), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");  // no progress display without a terminal
}

// Covers the ways to name what is rendered: a world, its level.dat or a region folder, with the
// dimension given by name or by folder. The wrong choices must each give their own message.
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
      {"folder without regions", {scratch.folder("nothing")}, "f.png", 1, "No region files"},
      {"the world's level.dat", {world + "/level.dat"}, "l.png", 0, "16 chunks rendered"},
      {"a saves folder", {scratch.path + "/saves"}, "s.png", 1, "a folder of worlds (demo), not a world: pick one of them"},
      {"not a dimension name", {world, "-d", "../x"}, "x.png", -1, "not a dimension name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    std::string output = scratch.path + "/" + c.output;
    // Every row gets valid colours, so a failing row fails because of its world or dimension and
    // not for lack of a colour file.
    args.insert(args.end(), {"-o", output, "--colors", colors});
    Outcome run = render(scratch, args);
    if (c.status == -1) {
      EXPECT_NE(run.status, 0);
    } else {
      EXPECT_EQ(run.status, c.status) << run.out << run.err;
    }
    // Reports go to stdout and errors to stderr, so both are searched and one table can hold both
    // kinds of row.
    EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << run.out << run.err;
    // The image must exist exactly when the row expects success. A row that expects failure
    // therefore needs an output name that no successful row uses.
    EXPECT_EQ(exists(output), c.status == 0);
  }
}

// Each pair is an option with a value outside what it accepts. For --shade-range that includes
// equal ends (64:64) and reversed ends (10:5); for --slice both neighbours of the range 0 to 255
// are tried.
TEST_F(RenderCommand, RejectsBadValues) {
  const std::vector<std::vector<std::string>> cases = {
      {"--type", "poster"},     {"--mode", "sepia"},   {"--slice", "320"},  {"--slice", "-1"},
      {"--heightline", "0"},    {"--threads", "0"},    {"--threads", "x"},  {"--colors", "/no/such/file"},
      {"--heightline", "1e9"},  {"--shade-range", "64:64"}, {"--shade-range", "0"}, {"--shade-range", "a:b"},
      {"--shade-range", "10:5"}, {"--slice", "256"},    {"--biome-blend", "8"}, {"--biome-blend", "-1"},
  };
  for (const auto& extra : cases) {
    SCOPED_TRACE(extra[0] + " " + extra[1]);
    // All rows can share one output name because none of them may create it.
    std::vector<std::string> args = {world, "-o", scratch.path + "/bad.png"};
    args.insert(args.end(), extra.begin(), extra.end());
    Outcome run = render(scratch, args);
    EXPECT_NE(run.status, 0);
    // The message must name the option at fault, so the user can tell which of several to correct.
    EXPECT_NE(run.err.find(extra[0]), std::string::npos) << run.err;
    EXPECT_FALSE(exists(scratch.path + "/bad.png"));
  }
  // A world path that does not exist must fail as well, with no option involved.
  Outcome missing = render(scratch, {scratch.path + "/nowhere", "-o", scratch.path + "/bad.png"});
  EXPECT_NE(missing.status, 0);
}

// Biome colours are on by default and --no-biomes turns them off; the stone of this world
// takes no tint, so all three images are the same bytes. A map of biomes writes its legend
// beside the image, or into the folder of region images, and the JSON report counts the
// columns of unknown biomes.
TEST_F(RenderCommand, BiomeColoursAndTheBiomeMap) {
  for (const auto& [name, flags] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"on.png", {}}, {"off.png", {"--no-biomes"}}, {"sharp.png", {"--biome-blend", "0"}}}) {
    std::vector<std::string> args = {world, "-o", scratch.path + "/" + name, "--colors", colors, "-q"};
    args.insert(args.end(), flags.begin(), flags.end());
    Outcome run = render(scratch, args);
    // Fatal, because the comparisons below would otherwise read images that were never written.
    ASSERT_EQ(run.status, 0) << name << run.err;
  }
  EXPECT_EQ(slurp(scratch.path + "/on.png"), slurp(scratch.path + "/off.png"));
  EXPECT_EQ(slurp(scratch.path + "/on.png"), slurp(scratch.path + "/sharp.png"));

  Outcome map = render(scratch, {world, "-o", scratch.path + "/biomes.png", "--colors", colors, "--mode", "biome",
                                 "--json", "-q"});
  ASSERT_EQ(map.status, 0) << map.err;
  EXPECT_NE(map.out.find("\"columnsUnknownBiome\": 0"), std::string::npos) << map.out;
  // The legend's name is the whole image name with .biomes.txt added, so it keeps the .png in the
  // middle.
  const std::string legend = slurp(scratch.path + "/biomes.png.biomes.txt");
  // rfind with position 0 matches only at the very start, so this checks what the text begins
  // with.
  ASSERT_EQ(legend.rfind("# Biomes of the map", 0), 0u) << legend;
  // Every other line: RRGGBB, the share, the name.
  std::istringstream lines(legend);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Position 6 for the first other character means exactly six lowercase hex digits lead the
    // line. A seventh would give 7, and an uppercase one would stop the count early.
    EXPECT_EQ(line.find_first_not_of("0123456789abcdef"), 6u) << line;
    EXPECT_NE(line.find("% "), std::string::npos) << line;
  }
  // With --type region the output path is a folder, so the legend has a fixed name inside it
  // instead of one derived from an image.
  Outcome regions = render(scratch, {world, "-o", scratch.path + "/map", "--type", "region", "--colors", colors,
                                     "--mode", "biome", "-q"});
  ASSERT_EQ(regions.status, 0) << regions.err;
  EXPECT_TRUE(exists(scratch.path + "/map/biomes.txt"));
  EXPECT_TRUE(exists(scratch.path + "/map/r.0.0.png"));
}

// Combines many options in two runs to check that they work together and that missing parent
// folders are created. The look of the pixels is not checked here.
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
  // One pixel per chunk, so a region of 32 chunks is 32 pixels wide.
  EXPECT_EQ(tiny->width, 32u);

  // A file where a folder is needed: the output cannot be created.
  std::string blocker = scratch.file("blocker", {'x'});
  // A regular file cannot hold out.png, so creating the output fails even for a user with every
  // permission.
  Outcome blocked = render(scratch, {world, "-o", blocker + "/out.png", "--colors", colors});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_NE(blocked.err.find("output"), std::string::npos) << blocked.err;
}

// Errors reach the user as "terralyn: <path>: <reason>" with status 1, before anything is
// written: an image rendered before keeps its content.
TEST_F(RenderCommand, ErrorsNameThePathAndKeepEarlierOutput) {
  const std::string image = scratch.path + "/map.png";
  // This first render must succeed, since its image is the earlier output that the failing runs
  // below may not touch.
  ASSERT_EQ(render(scratch, {world, "-o", image, "--colors", colors}).status, 0);
  const std::string before = slurp(image);
  const std::string comments = scratch.file("comments.conf", {'#', ' ', 'x', '\n'});
  const std::string notColours = scratch.file("not.conf", {'a', ' ', '=', ' ', 'z', 'z', 'z', '\n'});
  // A named pipe used to block the program until something wrote to it.
  const std::string pipe = scratch.path + "/colors.fifo";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  struct Case { const char* name; std::vector<std::string> args; std::string message; };
  // The loop adds no colour file of its own, so each row brings one. The last row's is valid,
  // which leaves the missing dimension as its only error.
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
    // The error must be the first thing on stderr, so no other text may come before it.
    EXPECT_EQ(run.err.rfind("terralyn: " + c.message, 0), 0u) << run.err;
    // Compares the whole file, so truncating or rewriting the image before the error was found
    // would show.
    EXPECT_EQ(slurp(image), before);
  }
}

// True once `pid` catches `signal` (its handler is installed), read from /proc.
bool catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The SigCgt line is a hexadecimal mask in which signal n has bit n - 1. SIGTERM is 15, so its
  // bit is 14 and a mask of 4000 means it is caught.
  while (std::getline(status, line))
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  // Also the answer when the file cannot be opened, so a caller that polls keeps trying until its
  // own limit.
  return false;
}

// Ctrl-C, a hang-up and a polite kill cancel the job: status 130, no image, no temporary file.
TEST_F(RenderCommand, InterruptCancelsAndExitsNonZero) {
  // Enough chunks that the job is still running when the signal comes.
  const std::string big = scratch.folder("big/region");
  // Eight full regions of 32 * 32 chunks, 8192 in all.
  for (int r = 0; r < 8; ++r) fixture::writeRegion(big, r, 0, fixture::block(0, 0, 32, 32));
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const std::string image = scratch.path + "/i" + std::to_string(signal) + ".png";
    // A single worker thread makes the job last longer, and a separate image per signal keeps the
    // three runs from affecting each other's check.
    pid_t pid = spawn(scratch, {big, "-o", image, "--colors", colors, "--quiet", "-j", "1"});
    // Sent once the handler is in place; a job that ended first is still reported cancelled.
    for (int tries = 0; tries < 20000 && !catches(pid, signal); ++tries) usleep(500);
    // The wait above ends after 20000 tries of 500 microseconds, about ten seconds, and the signal
    // is sent in any case. The child has not been waited for yet, so its id cannot have passed to
    // another process even if it has already ended.
    kill(pid, signal);
    Outcome run = finish(scratch, pid);
    // Killed without a handler, SIGTERM would give 143 and SIGHUP 129. SIGINT would give 128 + 2 =
    // 130 all the same, so for that one the message checked next is what shows a handled cancel.
    EXPECT_EQ(run.status, 130) << run.out << run.err;
    EXPECT_NE(run.err.find("cancelled"), std::string::npos) << run.err;
    EXPECT_FALSE(exists(image));
  }
  // The three images were to go directly into this folder, so a temporary file left beside one of
  // them would be listed here.
  for (const auto& name : platform::listDirectory(scratch.path).value_or(std::vector<platform::DirectoryEntry>{}))
    EXPECT_EQ(name.name.find(".part"), std::string::npos) << name.name;
}

// A region with four drawable chunks and one damaged record of each kind the reader and
// decoders tell apart: the report counts them by kind, --verbose lists each with its region
// file and chunk, --json carries both.
TEST_F(RenderCommand, ReportsFailedChunksByKind) {
  const std::string folder = scratch.folder("damaged/region");
  RegionWriter region;
  // Region -1 starts at chunk -32, so the chunk stored in column x of the region is chunk -32 + x
  // of the world.
  for (auto [x, z] : fixture::block(2, 1, 2, 2)) region.add(x, z, fixture::stoneChunk(-32 + x, z));
  // The valid chunk that three of the damaged records are made from. Its own position is -27, 5 in
  // all of them, yet the reports must give -26 and -24 for columns 6 and 8: the position comes
  // from the slot in the region.
  const std::vector<char> good = fixture::stoneChunk(-27, 5);
  region.add(5, 5, std::vector<char>(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)));  // truncated
  // The first two bytes are the zlib header, so byte 2 opens the first deflate block. 0xFF sets
  // both bits of the block type, the value 3 that deflate reserves, while the header stays valid.
  std::vector<char> corrupt = good;
  corrupt[2] = char(0xFF);  // no such deflate block type
  region.add(6, 5, corrupt);
  region.add(7, 5, nbt::zlib({'n', 'o', 't'}));  // inflates, but to no compound
  region.add(8, 5, good, 5);                     // compression 5 is none the game writes
  // The record claims 6000 bytes, but a sector of a region file has 4096.
  region.addRecord(9, 5, chunkRecord(6000, 2, {'x'}));  // longer than its one sector
  region.write(folder + "/r.-1.0.mca");
  const std::string file = folder + "/r.-1.0.mca";

  Outcome plain = render(scratch, {folder, "-o", scratch.path + "/plain.png", "--colors", colors});
  // Damaged chunks do not make the run fail: the good ones are drawn, the others counted, and the
  // status stays 0.
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  EXPECT_NE(plain.out.find("4 chunks rendered, 5 failed to decode (1 truncated, 1 bad compression, 1 bad NBT, "
                           "1 unknown format, 1 out of bounds), 0 regions skipped, 0 unfinished left out"),
            std::string::npos)
      << plain.out;
  EXPECT_EQ(plain.out.find("failed: "), std::string::npos) << "chunks are listed with --verbose only";

  Outcome verbose = render(scratch, {folder, "-o", scratch.path + "/verbose.png", "--colors", colors, "--verbose"});
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  // Each line is checked up to the colon after its kind. The detail that follows may change
  // wording without breaking the test.
  for (const std::string& line : {"failed: " + file + " chunk -27, 5: truncated: ",
                                  "failed: " + file + " chunk -26, 5: bad compression: ",
                                  "failed: " + file + " chunk -25, 5: bad NBT: ",
                                  "failed: " + file + " chunk -24, 5: unknown format: ",
                                  "failed: " + file + " chunk -23, 5: out of bounds: "})
    EXPECT_NE(verbose.out.find(line), std::string::npos) << line << "\n" << verbose.out;

  Outcome json = render(scratch, {folder, "-o", scratch.path + "/json.png", "--colors", colors, "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // The JSON must start the output, with no report line before it, so that another program can
  // parse it.
  EXPECT_EQ(json.out.rfind("{", 0), 0u) << json.out;
  // The failures are listed here without --verbose. The origin is the region's first block, -32 *
  // 16 = -512, as this run is not cropped.
  for (const std::string& part :
       {std::string("\"chunksRendered\": 4"), std::string("\"chunksFailed\": 5"),
        std::string("\"failures\": {\"truncated\": 1, \"badCompression\": 1, \"badNbt\": 1, \"unknownFormat\": 1, "
                    "\"outOfBounds\": 1}"),
        "{\"regionFile\": \"" + file + "\", \"x\": -27, \"z\": 5, \"reason\": \"truncated\", \"detail\": ",
        "{\"regionFile\": \"" + file + "\", \"x\": -23, \"z\": 5, \"reason\": \"outOfBounds\", \"detail\": ",
        std::string("\"origin\": {\"x\": -512, \"z\": 0, \"blocksPerPixel\": 1}")})
    EXPECT_NE(json.out.find(part), std::string::npos) << part << "\n" << json.out;
}

// Returns the first text entry with the keyword. "(none)" stands for a missing entry, so a table
// row can expect its absence like any other value.
std::string pngText(const PngImage& image, const std::string& keyword) {
  for (const auto& [key, text] : image.text)
    if (key == keyword) return text;
  return "(none)";
}

// --crop shrinks a whole-world image to the chunks drawn and records where it starts.
TEST_F(RenderCommand, CropCoversTheChunksDrawn) {
  const std::string folder = scratch.folder("far/region");
  fixture::writeRegion(folder, -1, 0, fixture::block(2, 1, 3, 2));  // chunks -30..-28, 1..2
  fixture::writeRegion(folder, 0, 1, fixture::block(0, 0, 2, 1));   // chunks 0..1, 32
  struct Case { const char* name; std::vector<std::string> flags; uint32_t width, height; std::string origin; };
  // Whole regions are two by two, 1024 pixels a side. The chunks drawn span -30 to 1 across and 1
  // to 32 down, 32 each way, so the crop is 512 pixels and starts at block -30 * 16 = -480, 1 * 16
  // = 16. At one pixel per chunk the size drops to 32, but the origin stays in blocks.
  const Case cases[] = {
      {"whole regions", {}, 1024, 1024, "(none)"},
      {"cropped", {"--crop"}, 32 * 16, 32 * 16, "x=-480 z=16 blocks-per-pixel=1"},
      {"cropped, one pixel per chunk", {"--crop", "--type", "tiny_chunk"}, 32, 32, "x=-480 z=16 blocks-per-pixel=16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = scratch.path + "/crop.png";
    std::vector<std::string> args = {folder, "-o", output, "--colors", colors};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome run = render(scratch, args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string error;
    auto image = readPng(output, &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(pngText(*image, "Terralyn origin"), c.origin);
  }
  // The corners of the cropped image are the corner chunks' stone.
  Outcome run = render(scratch, {folder, "-o", scratch.path + "/c.png", "--colors", colors, "--crop"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto image = readPng(scratch.path + "/c.png");
  ASSERT_TRUE(image);
  // Index 3 is alpha, which is 0 where nothing was drawn because --opaque is not given. Pixel 511
  // lies in the image's chunk 31, which is -30 + 31 = 1 across and 1 + 31 = 32 down.
  EXPECT_NE(image->at(0, 0)[3], 0) << "chunk -30, 1";
  EXPECT_NE(image->at(511, 511)[3], 0) << "chunk 1, 32";
  EXPECT_EQ(image->at(511, 0)[3], 0) << "nothing drawn at chunk 1, 1";
}

// --dimension all renders every dimension with chunks, each output named by the one rule.
TEST_F(RenderCommand, AllDimensionsGoIntoOneFolder) {
  struct Case { const char* name; std::vector<std::string> flags; std::vector<std::string> outputs; };
  const Case cases[] = {
      {"images", {}, {"My_World_test-overworld.png", "My_World_test-nether.png"}},
      {"region images", {"--type", "region"}, {"My_World_test-overworld/r.0.0.png", "My_World_test-nether/r.-1.0.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The number of flags, 0 or 2, gives each row its own folder, so one row's files cannot
    // satisfy the other's checks.
    const std::string folder = scratch.path + "/all-" + std::to_string(c.flags.size()) + "/";
    std::vector<std::string> args = {world, "-d", "all", "-o", folder, "--colors", colors};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Outcome run = render(scratch, args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // With region images the derived name becomes a subfolder per dimension, which keeps equally
    // named region files of two dimensions apart.
    for (const std::string& output : c.outputs) EXPECT_TRUE(exists(folder + output)) << output;
    // Both counts must appear, one from each dimension's report.
    EXPECT_NE(run.out.find("16 chunks rendered"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("2 chunks rendered"), std::string::npos) << run.out;
  }
  Outcome json = render(scratch, {world, "-d", "all", "-o", scratch.path + "/j", "--colors", colors, "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // Several dimensions give an array with one object each, where a single render gives a bare
  // object. The dimension is named by its folder, DIM-1.
  EXPECT_EQ(json.out.rfind("[\n{", 0), 0u) << json.out;
  EXPECT_NE(json.out.find("\"dimension\": \"DIM-1\""), std::string::npos) << json.out;

  // One file cannot hold the images of two dimensions, so a path ending in .png is refused
  // together with "all".
  Outcome file = render(scratch, {world, "-d", "all", "-o", scratch.path + "/one.png", "--colors", colors});
  EXPECT_EQ(file.status, 1);
  EXPECT_NE(file.err.find("give a folder"), std::string::npos) << file.err;
}

}  // namespace
