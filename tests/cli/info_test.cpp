// Runs the built terralyn program's info command and checks what it prints.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/paths.h"
#include "nbt_writer.h"
#include "region_writer.h"
#include "worlds.h"

namespace {

// An exitCode of -1 means that the shell could not be started or did not exit normally. Tests that
// expect 0 then fail on their first check.
struct ProgramRun {
  int exitCode = -1;
  std::string out, err;
};

// Wraps the text in single quotes, inside which the shell treats no character as special except
// the quote itself. Each quote in the text closes the string, adds an escaped quote and opens it
// again, so it's becomes 'it'\''s'. Spaces, $ and backslashes in world paths reach the program
// unchanged.
std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Goes through popen, which gives back a single stream: stdout is read from the pipe, while stderr
// is sent to a scratch file and read after the program has ended. Keeping the two apart lets tests
// check that a warning goes to stderr and leaves stdout alone.
ProgramRun runTerralyn(const std::vector<std::string>& args) {
  ScratchFolder scratch;
  const std::string errFile = joinPath(scratch.path, "stderr");
  std::string command = shellQuoted(TERRALYN_BINARY);
  // Each argument is quoted on its own, so an argument with spaces stays one argument.
  for (const std::string& arg : args) command += " " + shellQuoted(arg);
  command += " 2>" + shellQuoted(errFile);
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  // The loop ends when fread returns 0. Appending exactly n bytes keeps a NUL in the output, which
  // a C string would cut off.
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) run.out.append(buffer, n);
  // pclose waits for the command to end. The stderr file must not be read before this, since it
  // could still be incomplete.
  const int status = pclose(pipe);
  // pclose returns a wait status, not an exit code: an exit with 1 is usually stored as 256, so
  // the macros have to unpack it.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(errFile, std::ios::binary);
  std::stringstream text;
  // With an empty file this sets the stream's fail bit, but str() still gives an empty string,
  // which is what a run without warnings is compared with.
  text << err.rdbuf();
  run.err = text.str();
  return run;
}

// Builds a gzipped level.dat with just the fields that info prints at the top. It has no
// DataVersion, so the height range of such a world is reported as the default for an unknown data
// version. The name's bytes may be invalid UTF-8 on purpose.
std::vector<char> levelDat(const std::string& name, int64_t seed, int64_t time, int64_t dayTime,
                           const std::string& version) {
  return nbt::gzip(nbt::document(nbt::Compound{
      {"Data", nbt::Compound{{"LevelName", nbt::String(name)}, {"RandomSeed", nbt::Long(seed)},
                             {"Time", nbt::Long(time)}, {"DayTime", nbt::Long(dayTime)},
                             {"Version", nbt::Compound{{"Name", nbt::String(version)}}}}}}));
}

// Writes a region file whose chunks hold the single byte x instead of chunk data. They are counted
// as chunks, but no biome can be read from them, which is why the JSON test expects 3 unreadable
// chunks of 3.
void writeRegion(const std::string& path, int chunks) {
  RegionWriter writer;
  // The chunks lie in one row along x at z 0. A region is 32 chunks wide, so at most 32 of them
  // get a place of their own: number 32 would be back at x 0.
  for (int i = 0; i < chunks; ++i) writer.add(i % 32, 0, {'x'});
  writer.write(path);
}

TEST(InfoCommand, PrintsARealWorldAsText) {
  REQUIRE_REAL_WORLDS();
  // Level values of the 1.12.2 survival world, read with a separate small NBT reader:
  // day time 351 is day 0, sunrise; its four region files hold 652 chunks, fewer than the
  // biome sample, so every chunk is counted: a plains and desert world (byte biome ids
  // named through the shipped biome file).
  const std::string world = worldPath("substrate-1.12.2-survival");
  ProgramRun run = runTerralyn({"info", world});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The whole output is compared, so a change in spacing or order fails too. The biome shares run
  // from largest to smallest and add up to 100.0. The upper Y is the last usable level, 255,
  // whereas the JSON form gives the level after it, 256.
  EXPECT_EQ(run.out, "Name:      1.12.2-survival\n"
                     "Seed:      -423794681091025453\n"
                     "Days:      0\n"
                     "Day time:  Sunrise\n"
                     "Version:   1.12.2\n"
                     "Dimensions:\n"
                     "  DIM0: 652 chunks in " + joinPath(world, "region") + "\n"
                     "    Y 0 to 255, no ceiling, sky light (game default for data version 1343)\n"
                     "    Biomes (sample of 652 chunks of 652):\n"
                     "       32.7%  minecraft:plains\n"
                     "       29.3%  minecraft:desert\n"
                     "       12.6%  minecraft:savanna\n"
                     "        7.9%  minecraft:wooded_hills\n"
                     "        7.8%  minecraft:savanna_plateau\n"
                     "        3.9%  minecraft:river\n"
                     "        2.9%  minecraft:forest\n"
                     "        2.9%  minecraft:desert_hills\n");
}

TEST(InfoCommand, PrintsJsonWithExactSeedAndEscapedStrings) {
  ScratchFolder scratch;
  const std::string world = scratch.folder("world");
  // The name mixes JSON specials, a control character, UTF-8, and what the game's own
  // string encoding produces: NUL as C0 80 and U+1F600 as two encoded surrogates. A stray
  // 0xFF byte is not text at all. DEL and C1 controls (U+009B is a terminal's CSI) are
  // escaped too.
  const std::string name = std::string("a\"b\\c\nd\x01\xC3\xA9") + "\xC0\x80" + "\xED\xA0\xBD\xED\xB8\x80" + "\xFF" +
                           "\x7F\xC2\x9B";
  // INT64_MIN has no positive counterpart in 64 bits, so it catches a seed that is negated or
  // rounded on its way out. The day time is 24000 * 5 + 11000 = 131000 ticks: day 5, with 11000
  // left over for the phase, Sunset. Time is a very different number, so days worked out from the
  // wrong field would show.
  scratch.file("world/level.dat", levelDat(name, INT64_MIN, 123456789, 24000 * 5 + 11000, "1.14.4"));
  writeRegion(joinPath(scratch.folder("world/region"), "r.0.0.mca"), 3);
  ProgramRun run = runTerralyn({"info", "--json", world});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string regionFolder = joinPath(world, "region");
  EXPECT_EQ(run.out, "{\n"
                     "  \"name\": \"a\\\"b\\\\c\\nd\\u0001\xC3\xA9\\u0000\xF0\x9F\x98\x80\xEF\xBF\xBD\\u007f\\u009b\",\n"
                     "  \"seed\": -9223372036854775808,\n"
                     "  \"time\": 123456789,\n"
                     "  \"dayTime\": 131000,\n"
                     "  \"days\": 5,\n"
                     "  \"dayPhase\": \"Sunset\",\n"
                     "  \"version\": \"1.14.4\",\n"
                     "  \"dimensions\": [\n"
                     "    {\"name\": \"DIM0\", \"regionFolder\": \"" + regionFolder + "\", \"chunkCount\": 3, "
                     "\"minY\": 0, \"maxY\": 256, \"hasCeiling\": false, \"hasSkylight\": true, "
                     "\"typeSource\": \"game default for an unknown data version\",\n"
                     "     \"biomes\": {\"sampledChunks\": 3, \"chunks\": 3, \"unreadableChunks\": 3, \"columns\": 0, "
                     "\"noBiomeColumns\": 0, \"shares\": []}}\n"
                     "  ],\n"
                     "  \"notes\": []\n"
                     "}\n");
}

TEST(InfoCommand, TextOutputShowsControlCharactersAsReplacements) {
  ScratchFolder scratch;
  const std::string world = scratch.folder("world");
  // ESC followed by [2J tells a terminal to clear its screen, so a name printed raw would act on
  // the user's terminal.
  scratch.file("world/level.dat", levelDat("evil\x1B[2Jname", 1, 0, 0, "1.12.2"));
  writeRegion(joinPath(scratch.folder("world/region"), "r.0.0.mca"), 1);
  ProgramRun run = runTerralyn({"info", world});
  EXPECT_EQ(run.exitCode, 0);
  // Only the ESC byte is replaced, by EF BF BD (U+FFFD). The rest of the sequence stays as
  // ordinary visible text.
  EXPECT_NE(run.out.find("Name:      evil\xEF\xBF\xBD[2Jname\n"), std::string::npos) << run.out;
}

// A right-to-left override (U+202E) in a world name was printed raw: "harmless\u202Egnp.exe"
// shows as "harmlessexe.png". Direction marks are shown by their numbers, in the text and as
// \u escapes in JSON (the same value for a JSON reader).
TEST(InfoCommand, DirectionMarksInNamesAreShownByTheirNumbers) {
  ScratchFolder scratch;
  const std::string world = scratch.folder("world");
  // E2 80 AE is U+202E and E2 81 A6 is U+2066, an isolate mark, so two kinds of direction mark are
  // covered.
  scratch.file("world/level.dat", levelDat("harmless\xE2\x80\xAEgnp.exe\xE2\x81\xA6x", 1, 0, 0, "1.12.2"));
  writeRegion(joinPath(scratch.folder("world/region"), "r.0.0.mca"), 1);
  ProgramRun text = runTerralyn({"info", world});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("Name:      harmless<U+202E>gnp.exe<U+2066>x\n"), std::string::npos) << text.out;
  ProgramRun json = runTerralyn({"info", "--json", world});
  EXPECT_NE(json.out.find("\"name\": \"harmless\\u202egnp.exe\\u2066x\""), std::string::npos) << json.out;
}

// info FILE said "no such folder": a world's level.dat stands for its folder.
TEST(InfoCommand, LevelDatStandsForItsWorld) {
  ScratchFolder scratch;
  const std::string world = scratch.folder("world");
  scratch.file("world/level.dat", levelDat("Named", 7, 0, 0, "1.12.2"));
  writeRegion(joinPath(scratch.folder("world/region"), "r.0.0.mca"), 2);
  ProgramRun run = runTerralyn({"info", joinPath(world, "level.dat")});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("Name:      Named\n"), std::string::npos) << run.out;
  // The region path is built from the folder, so this shows that the file argument was turned into
  // its world and the dimensions were searched for there.
  EXPECT_NE(run.out.find(": 2 chunks in " + joinPath(world, "region")), std::string::npos) << run.out;
}

TEST(InfoCommand, RegionFolderIsShownAsOneUnknownDimension) {
  ScratchFolder scratch;
  const std::string folder = scratch.folder("region");
  writeRegion(joinPath(folder, "r.0.0.mca"), 4);
  writeRegion(joinPath(folder, "r.1.0.mca"), 2);
  ProgramRun run = runTerralyn({"info", "--json", folder});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The count is summed over both region files: 4 + 2 = 6.
  EXPECT_NE(run.out.find("{\"name\": \"DIMUNKNOWN\", \"regionFolder\": \"" + folder + "\", \"chunkCount\": 6, "),
            std::string::npos)
      << run.out;
  // The name key is kept with an empty value, so a reader of the JSON finds the same keys for a
  // region folder as for a world.
  EXPECT_NE(run.out.find("\"name\": \"\",\n"), std::string::npos) << "no level.dat: empty name";
}

TEST(InfoCommand, WorldWithDamagedLevelDatStillListsItsDimensions) {
  ScratchFolder scratch;
  const std::string world = scratch.folder("world");
  scratch.file("world/level.dat", {'n', 'o', 't', ' ', 'g', 'z', 'i', 'p'});
  // The only region folder is DIM-1, so the dimension has to be found from the folders alone, with
  // no help from level.dat.
  writeRegion(joinPath(scratch.folder("world/DIM-1/region"), "r.0.0.mca"), 5);
  ProgramRun run = runTerralyn({"info", world});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("  DIM-1: 5 chunks in "), std::string::npos) << run.out;
  // The problem is reported on stderr while the exit code stays 0, as the rest of the world can
  // still be listed.
  EXPECT_NE(run.err.find("level.dat: could not be read"), std::string::npos) << run.err;
}

// The version is the project's, as CMake sets it.
TEST(Program, ShowsItsVersion) {
  ProgramRun run = runTerralyn({"--version"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, std::string("terralyn ") + TERRALYN_PROJECT_VERSION + "\n");
}

// Each dimension's range and where it came from; a pack that cannot be used is a note.
TEST(InfoCommand, ShowsEachDimensionsRangeAndItsSource) {
  ScratchFolder scratch;
  const std::string world = scratch.folder("world");
  // The range starts at -64 and is 384 high, so it ends before -64 + 384 = 320. Text output shows
  // 319 as the last level, and JSON shows 320 as maxY.
  const nbt::Compound tall{{"min_y", nbt::Int(-64)}, {"height", nbt::Int(384)}, {"logical_height", nbt::Int(384)},
                           {"has_ceiling", nbt::Byte(0)}, {"has_skylight", nbt::Byte(1)}};
  // The two dimensions give their type in different ways: the overworld as an inline compound, the
  // nether as a name. The pack file/gone.zip is enabled but never written to the world, so it must
  // lead to a note.
  scratch.file("world/level.dat",
               nbt::gzip(nbt::document(nbt::Compound{{"Data", nbt::Compound{
                   {"DataVersion", nbt::Int(2730)},
                   {"DataPacks", nbt::Compound{{"Enabled", nbt::List(NBT::String, {nbt::String("vanilla"),
                                                                                      nbt::String("file/gone.zip")})}}},
                   {"WorldGenSettings", nbt::Compound{{"dimensions", nbt::Compound{
                       {"minecraft:overworld", nbt::Compound{{"type", tall}}},
                       {"minecraft:the_nether", nbt::Compound{{"type", nbt::String("minecraft:the_nether")}}}}}}}}}})));
  writeRegion(joinPath(scratch.folder("world/region"), "r.0.0.mca"), 2);
  writeRegion(joinPath(scratch.folder("world/DIM-1/region"), "r.0.0.mca"), 1);
  ProgramRun run = runTerralyn({"info", world});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("  DIM0: 2 chunks in " + joinPath(world, "region") +
                         "\n    Y -64 to 319, no ceiling, sky light (inline type in level.dat)\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\n    Y 0 to 255, ceiling, no sky light (built-in type minecraft:the_nether named in "
                         "level.dat)\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Note:      data pack \"file/gone.zip\": not found, left out\n"), std::string::npos) << run.out;
  ProgramRun json = runTerralyn({"info", "--json", world});
  EXPECT_NE(json.out.find("\"minY\": -64, \"maxY\": 320, \"hasCeiling\": false, \"hasSkylight\": true, "
                          "\"typeSource\": \"inline type in level.dat\",\n"),
            std::string::npos)
      << json.out;
  // The closing bracket is part of the match, so this is the only note: the enabled entry vanilla
  // must not cause one.
  EXPECT_NE(json.out.find("\"notes\": [\"data pack \\\"file/gone.zip\\\": not found, left out\"]"), std::string::npos)
      << json.out;
}

TEST(InfoCommand, FailsClearlyOnWhatIsNoWorld) {
  ScratchFolder scratch;
  const std::string empty = scratch.folder("empty");
  const std::string file = scratch.file("file.txt", {'x'});
  struct Case { const char* name; std::vector<std::string> args; const char* message; };
  // Both files hold the same single byte, so the different messages for file.txt and r.0.0.mca can
  // come only from the name. The message is a part of the expected stderr text, not all of it.
  const Case cases[] = {
      {"missing folder", {"info", joinPath(scratch.path, "missing")}, "no such folder"},
      {"a file", {"info", file}, "is a file, not a folder: give a world folder"},
      {"a region file", {"info", scratch.file("r.0.0.mca", {'x'})}, "is a region file, not a folder"},
      {"an empty folder", {"info", empty}, "not a world"},
      {"an empty folder, JSON", {"info", "--json", empty}, "not a world"},
  };
  for (const Case& c : cases) {
    // Names the case in each failure message, since all cases share the same check lines.
    SCOPED_TRACE(c.name);
    ProgramRun run = runTerralyn(c.args);
    EXPECT_NE(run.exitCode, 0);
    // Nothing may reach stdout on failure, in JSON mode either, so a script never reads half a
    // result.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  ProgramRun noFolder = runTerralyn({"info"});
  EXPECT_NE(noFolder.exitCode, 0);
}

}  // namespace
