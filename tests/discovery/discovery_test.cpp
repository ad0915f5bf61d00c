/*
 * Checks how worlds are found on disk and summarised. The tests build small folder trees in a
 * ScratchFolder, fill them with level.dat files and region files from the helpers below, and
 * compare what the discovery functions return. Folder listings come back in the system's order, so
 * expected lists are either built from the same listing or compared after sorting. Tests that
 * depend on the game folder change the process environment, and ScopedEnv puts it back at the end
 * of the scope.
 */
#include "discovery/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "base/paths.h"
#include "base/platform.h"
#include "discovery/day_phase.h"
#include "nbt_writer.h"
#include "region_writer.h"
#include "world/region.h"
#include "worlds.h"

namespace {

// Sets an environment variable for the scope of a test and restores it afterwards.
class ScopedEnv {
public:
  // A null value unsets the variable for the scope. The name is kept as a pointer, so it must
  // outlive the object; the string literals passed here do.
  ScopedEnv(const char* name, const char* value) : name(name) {
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv(name)) previous = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { previous ? setenv(name, previous->c_str(), 1) : unsetenv(name); }

private:
  const char* name;
  // Empty means the variable was not set, which is different from set to an empty string: the
  // destructor then unsets it again.
  std::optional<std::string> previous;
};

// Builds a gzipped level.dat with its values under Data. A null version leaves the Version
// compound out, as a world without a recorded version has it.
std::vector<char> levelDat(const std::string& name, int64_t seed, int64_t time, int64_t dayTime, const char* version) {
  nbt::Compound data{{"LevelName", nbt::String(name)}, {"RandomSeed", nbt::Long(seed)},
                     {"Time", nbt::Long(time)}, {"DayTime", nbt::Long(dayTime)}};
  if (version) data.add("Version", nbt::Compound{{"Id", nbt::Int(1343)}, {"Name", nbt::String(version)}});
  return nbt::gzip(nbt::document(nbt::Compound{{"Data", data}}));
}

// A region file with `chunks` chunks.
void writeRegion(const std::string& path, int chunks) {
  RegionWriter writer;
  // Fills the 32 by 32 grid row by row: chunk 33 lands at x 1, z 1. 1024 chunks fill it exactly,
  // so that is the highest count that stays inside one region.
  for (int i = 0; i < chunks; ++i) writer.add(i % 32, i / 32, {'x'});
  writer.write(path);
}

// The directory names of `folder` in the order the system lists them, filtered.
std::vector<std::string> listedDirectories(const std::string& folder, bool (*keep)(const std::string&)) {
  std::vector<std::string> names;
  const auto entries = platform::listDirectory(folder);
  // A folder that cannot be listed gives no names, the same as an empty one.
  if (!entries) return names;
  for (const auto& entry : *entries)
    if (entry.isDirectory && keep(entry.name)) names.push_back(entry.name);
  return names;
}

// Pins both sides of the phase borders. Negative times divide towards zero and their remainder
// stays negative, which counts as Sunrise: -13000 is day 0 and Sunrise, where a wrapped remainder
// of 11000 would be Sunset. 2416972 + 72000 = 2488972 is day 103 with 16972 ticks left, so Night.
// INT64_MAX leaves 7807, so Day.
TEST(DayPhase, FollowsTheDayTable) {
  struct Case { int64_t dayTime; int64_t days; const char* phase; };
  const Case cases[] = {
      {0, 0, "Sunrise"},      {999, 0, "Sunrise"},  {1000, 0, "Day"},       {10999, 0, "Day"},
      {11000, 0, "Sunset"},   {12999, 0, "Sunset"}, {13000, 0, "Night"},    {22999, 0, "Night"},
      {23000, 0, "Sunrise"},  {24000, 1, "Sunrise"}, {-1, 0, "Sunrise"},    {-13000, 0, "Sunrise"},
      {-24001, -1, "Sunrise"}, {2416972 + 24000 * 3, 103, "Night"},
      {INT64_MAX, INT64_MAX / 24000, "Day"}, {INT64_MIN, INT64_MIN / 24000, "Sunrise"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dayTime);
    EXPECT_EQ(dayCount(c.dayTime), c.days);
    EXPECT_STREQ(dayPhase(c.dayTime), c.phase);
  }
}

// Three steps of fallback: APPDATA when set, then the platform's folder, then a bare relative
// .minecraft when HOME is missing too. The blocks keep one step's environment out of the next.
TEST(Discovery, GameFolderComesFromAppDataElseThePlatform) {
  {
    ScopedEnv appData("APPDATA", "/data/roaming");
    EXPECT_EQ(minecraftFolder(), joinPath("/data/roaming", ".minecraft"));
    EXPECT_EQ(savePath("My World"), joinPath("/data/roaming", ".minecraft", "saves", "My World"));
  }
  {
    ScopedEnv appData("APPDATA", nullptr);
    ScopedEnv home("HOME", "/home/player");
    EXPECT_EQ(getEnv("APPDATA"), "");
    // Compared with the platform's own answer because the default folder differs between systems.
    EXPECT_EQ(minecraftFolder(), platform::defaultGameFolder());
    EXPECT_FALSE(minecraftFolder().empty());
  }
  {
    ScopedEnv appData("APPDATA", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(minecraftFolder(), ".minecraft");
  }
}

TEST(Discovery, ListsTheSavesFolderDirectoriesOnly) {
  ScratchFolder scratch;
  ScopedEnv appData("APPDATA", scratch.path.c_str());
  EXPECT_TRUE(listSaves().empty()) << "no game folder yet";
  scratch.folder(".minecraft/saves/World A");
  scratch.folder(".minecraft/saves/World B");
  scratch.file(".minecraft/saves/notes.txt", {'x'});
  std::vector<std::string> saves = listSaves();
  // Compared before sorting, so this also pins that listSaves keeps the system's order; notes.txt
  // drops out because it is no directory.
  EXPECT_EQ(saves, listedDirectories(joinPath(scratch.path, ".minecraft", "saves"), [](const std::string&) { return true; }));
  std::sort(saves.begin(), saves.end());
  EXPECT_EQ(saves, (std::vector<std::string>{"World A", "World B"}));
}

// Only the exact name DIM0 maps to the region folder directly under the world; DIM0x shows that
// the prefix alone is not enough.
TEST(Discovery, RegionFolderOfADimension) {
  EXPECT_EQ(regionFolder("w", "DIM0"), joinPath("w", "region"));
  EXPECT_EQ(regionFolder("w", "DIM-1"), joinPath("w", "DIM-1", "region"));
  EXPECT_EQ(regionFolder("w", "DIM0x"), joinPath("w", "DIM0x", "region"));
}

// A folder counts by its name alone: DIM-1 has no region folder inside and DIMENSIONAL merely
// starts with DIM, yet both are listed. With region and DIM1 that makes the four; data and the
// lower-case dim2 stay out.
TEST(Discovery, DimensionsAreTheRegionFolderAndTheDimFolders) {
  ScratchFolder scratch;
  const std::string world = scratch.folder("world");
  scratch.folder("world/region");
  scratch.folder("world/DIM-1");
  scratch.folder("world/DIM1/region");
  scratch.folder("world/DIMENSIONAL");
  scratch.folder("world/data");
  scratch.folder("world/dim2");
  scratch.file("world/DIM7", {'x'});  // a file, not a dimension
  auto dimensions = listDimensions(world);
  std::vector<std::pair<std::string, std::string>> expected;
  // The region folder is reported under the name DIM0, the others under their own folder names.
  for (const std::string& name :
       listedDirectories(world, [](const std::string& n) { return n == "region" || n.rfind("DIM", 0) == 0; }))
    expected.emplace_back(regionFolder(world, name == "region" ? "DIM0" : name), name == "region" ? "DIM0" : name);
  EXPECT_EQ(dimensions, expected);
  EXPECT_EQ(dimensions.size(), 4u);
  EXPECT_TRUE(listDimensions(joinPath(world, "missing")).empty());
}

TEST(Discovery, AFileNamedRegionIsNoDimension) {
  ScratchFolder scratch;
  const std::string world = scratch.folder("world");
  scratch.file("world/region", {'x'});
  EXPECT_TRUE(listDimensions(world).empty());
}

// Expects 3 + 1024 = 1027: the .bak file is skipped for its ending, and the short file adds
// nothing without spoiling the total.
TEST(Discovery, CountsPresentChunksOfAllRegionFiles) {
  ScratchFolder scratch;
  const std::string folder = scratch.folder("region");
  writeRegion(joinPath(folder, "r.0.0.mca"), 3);
  writeRegion(joinPath(folder, "r.-1.0.mca"), 1024);
  writeRegion(joinPath(folder, "r.5.5.mca.bak"), 7);
  scratch.file("region/r.1.0.mca", std::vector<char>(100, 0));  // too short: counts 0
  // Taken before counting, so a permit kept by any of the opens shows as a lower number
  // afterwards.
  const int freeBefore = openRegionPermitsFree();
  EXPECT_EQ(countRegionFolder(folder), (std::pair<std::string, int64_t>{folder, 1027}));
  EXPECT_EQ(openRegionPermitsFree(), freeBefore) << "every permit is returned, also of the failed open";
  EXPECT_EQ(countRegionFolder(joinPath(folder, "missing")).second, 0);
}

TEST(Discovery, WorldInfoHoldsLevelValuesAndDimensionsWithChunks) {
  ScratchFolder scratch;
  const std::string world = scratch.folder("world");
  // The day time is 84000, more than three days, and must come back whole, not reduced to a time
  // within the day.
  scratch.file("world/level.dat", levelDat("Test \"World\"", -5, 100, 24000 * 3 + 12000, "1.14.4"));
  writeRegion(joinPath(scratch.folder("world/region"), "r.0.0.mca"), 2);
  writeRegion(joinPath(scratch.folder("world/DIM1/region"), "r.0.0.mca"), 5);
  writeRegion(joinPath(scratch.folder("world/DIM-1/region"), "r.3.3.mca"), 0);  // no chunks: left out
  scratch.folder("world/DIM2");  // no region folder: left out

  auto info = getWorldInfo(world);
  // Stops the test here when there is no world info, before the pointer-like result is read below.
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "Test \"World\"");
  EXPECT_EQ(info->seed, -5);
  EXPECT_EQ(info->time, 100);
  EXPECT_EQ(info->dayTime, 24000 * 3 + 12000);
  EXPECT_EQ(info->version, "1.14.4");
  std::vector<std::pair<std::string, int64_t>> dimensions;
  for (const auto& d : info->dimensions) {
    EXPECT_EQ(d.regionFolder, regionFolder(world, d.name));
    dimensions.emplace_back(d.name, d.chunkCount);
  }
  std::sort(dimensions.begin(), dimensions.end());
  EXPECT_EQ(dimensions, (std::vector<std::pair<std::string, int64_t>>{{"DIM0", 2}, {"DIM1", 5}}));
}

// Without a readable level.dat the values stay at their defaults but the dimensions are still
// found. An empty version means the file was not read; "N/A" means it was read but holds no
// Version.
TEST(Discovery, WorldWithoutUsableLevelDatKeepsDefaults) {
  struct Case { const char* name; std::optional<std::vector<char>> level; const char* version; };
  const std::vector<char> good = levelDat("Named", 7, 8, 9, nullptr);
  // The uncompressed case holds a valid document with a LevelName, so the empty name expected
  // below shows that it is the missing gzip layer that makes it unreadable.
  const Case cases[] = {
      {"missing level.dat", std::nullopt, ""},
      {"uncompressed level.dat", nbt::document(nbt::Compound{{"Data", nbt::Compound{{"LevelName", nbt::String("x")}}}}), ""},
      {"truncated level.dat", std::vector<char>(good.begin(), good.begin() + good.size() / 2), ""},
      {"level.dat without Version", good, "N/A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for every case, so that a level.dat written by one case cannot be found by the
    // next.
    ScratchFolder scratch;
    const std::string world = scratch.folder("world");
    if (c.level) scratch.file("world/level.dat", *c.level);
    writeRegion(joinPath(scratch.folder("world/region"), "r.0.0.mca"), 4);
    auto info = getWorldInfo(world);
    EXPECT_EQ(info->version, c.version);
    if (std::string(c.version).empty()) {
      EXPECT_EQ(info->name, "");
      EXPECT_EQ(info->seed, 0);
      EXPECT_EQ(info->dayTime, 0);
    }
    ASSERT_EQ(info->dimensions.size(), 1u);
    EXPECT_EQ(info->dimensions[0].name, "DIM0");
    EXPECT_EQ(info->dimensions[0].chunkCount, 4);
  }
}

// The 1.12 adventure map in the shared worlds has an overworld, a nether and an end. Its
// chunk counts are the sums of the per-file counts in PROVENANCE.md; its level values
// were read with a separate small NBT reader.
TEST(Discovery, RealWorldWithThreeDimensions) {
  REQUIRE_REAL_WORLDS();
  const std::string world = worldPath("climatic-islands-1.12-map");
  auto info = getWorldInfo(world);
  EXPECT_EQ(info->name, "Climatic Islands [ENG]");
  EXPECT_EQ(info->seed, 27594263);
  EXPECT_EQ(info->time, 2416972);
  EXPECT_EQ(info->dayTime, 193);
  EXPECT_EQ(info->version, "1.12.2");
  std::vector<std::tuple<std::string, std::string, int64_t>> dimensions;
  for (const auto& d : info->dimensions) dimensions.emplace_back(d.name, d.regionFolder, d.chunkCount);
  // Tuples sort by name first, and '-' comes before '0', so DIM-1 leads. The sums below are 294,
  // 1232 and 2960 chunks.
  std::sort(dimensions.begin(), dimensions.end());
  EXPECT_EQ(dimensions, (std::vector<std::tuple<std::string, std::string, int64_t>>{
                            {"DIM-1", joinPath(world, "DIM-1", "region"), 63 + 46 + 8 + 18 + 96 + 61 + 2},
                            {"DIM0", joinPath(world, "region"), 320 + 19 + 42 + 238 + 575 + 33 + 5},
                            {"DIM1", joinPath(world, "DIM1", "region"), 504 + 506 + 595 + 611 + 56 + 106 + 189 + 393}}));
}

TEST(Discovery, RealWorldSurvival) {
  REQUIRE_REAL_WORLDS();
  auto info = getWorldInfo(worldPath("substrate-1.12.2-survival"));
  EXPECT_EQ(info->name, "1.12.2-survival");
  // A negative seed of this size needs all of its 64-bit value kept; a detour through a double
  // would round it.
  EXPECT_EQ(info->seed, -423794681091025453);
  ASSERT_EQ(info->dimensions.size(), 1u);
  EXPECT_EQ(info->dimensions[0].name, "DIM0");
  EXPECT_EQ(info->dimensions[0].chunkCount, 114 + 36 + 382 + 120);
}

}  // namespace
