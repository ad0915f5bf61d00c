// What a folder holds (world, dimension folder, region folder, nothing), decided the same
// way for both front ends, and the names derived from it.
#include "discovery/world_folder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/paths.h"
#include "nbt_writer.h"
#include "region_writer.h"
#include "test_files.h"

namespace {

std::vector<char> levelDat(const std::string& name) {
  return nbt::gzip(nbt::document(
      nbt::Compound{{"Data", nbt::Compound{{"LevelName", nbt::String(name)}, {"RandomSeed", nbt::Long(42)}}}}));
}

void writeRegion(const std::string& folder, int chunks) {
  RegionWriter writer;
  for (int i = 0; i < chunks; ++i) writer.add(i % 32, i / 32, {'x'});
  writer.write(joinPath(folder, "r.0.0.mca"));
}

using Kind = WorldFolder::Kind;

// A world (level name with formatting codes) with an overworld, a nether folder and a
// 26.1-style end; a copy without level.dat; a bare region folder; nothing.
class WorldFolders : public ::testing::Test {
protected:
  void SetUp() override {
    world = scratch.folder("saves/world");
    scratch.file("saves/world/level.dat", levelDat("\xC2\xA7" "6Gold\xC2\xA7r Land"));
    writeRegion(scratch.folder("saves/world/region"), 3);
    writeRegion(scratch.folder("saves/world/DIM-1/region"), 2);
    writeRegion(scratch.folder("saves/world/dimensions/minecraft/the_end/region"), 4);
    copy = scratch.folder("saves/copy");
    writeRegion(scratch.folder("saves/copy/region"), 5);
    regions = scratch.folder("loose");
    writeRegion(regions, 6);
    empty = scratch.folder("empty");
    // Region files beside level.dat, as some tools and old servers keep them.
    flat = scratch.folder("flat");
    scratch.file("flat/level.dat", levelDat("Flat"));
    writeRegion(flat, 7);
  }
  ScratchFolder scratch;
  std::string world, copy, regions, empty, flat;
};

TEST_F(WorldFolders, EachKindWithItsDimensionsAndName) {
  struct Case {
    const char* name;
    std::string path;
    Kind kind;
    std::vector<std::pair<std::string, int64_t>> dimensions;
    std::string displayName;
    int64_t seed;
  };
  const std::vector<Case> cases = {
      {"a world", world, Kind::World, {{"DIM0", 3}, {"DIM-1", 2}, {"minecraft:the_end", 4}}, "Gold Land", 42},
      {"a world given with a trailing separator", world + "/", Kind::World,
       {{"DIM0", 3}, {"DIM-1", 2}, {"minecraft:the_end", 4}}, "Gold Land", 42},
      {"a DIM folder: one dimension of the world around it", joinPath(world, "DIM-1"), Kind::DimensionFolder,
       {{"DIM-1", 2}}, "Gold Land", 42},
      {"a 26.1 dimension folder", joinPath(world, "dimensions", "minecraft", "the_end"), Kind::DimensionFolder,
       {{"minecraft:the_end", 4}}, "Gold Land", 42},
      {"a world without level.dat", copy, Kind::World, {{"DIM0", 5}}, "copy", 0},
      {"a region folder", regions, Kind::RegionFolder, {{"DIMUNKNOWN", 6}}, "loose", 0},
      {"a world's own region folder", joinPath(world, "region"), Kind::RegionFolder, {{"DIMUNKNOWN", 3}}, "region", 0},
      {"region files beside level.dat", flat, Kind::RegionFolder, {{"DIMUNKNOWN", 7}}, "Flat", 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WorldFolder folder = readWorldFolder(c.path);
    EXPECT_EQ(folder.kind, c.kind);
    EXPECT_FALSE(folder.problem);
    EXPECT_FALSE(folder.levelProblem);
    std::vector<std::pair<std::string, int64_t>> dimensions;
    for (const auto& d : folder.info.dimensions) dimensions.emplace_back(d.name, d.chunkCount);
    // The DIM folders come in the order the system lists them.
    std::sort(dimensions.begin(), dimensions.end());
    auto expected = c.dimensions;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dimensions, expected);
    EXPECT_EQ(folder.displayName, c.displayName);
    EXPECT_EQ(folder.info.seed, c.seed);
  }
}

TEST_F(WorldFolders, NothingReadableSaysWhy) {
  const std::string file = scratch.file("file.txt", {'x'});
  for (const std::string& path : {empty, file, joinPath(scratch.path, "missing"), std::string()}) {
    SCOPED_TRACE(path);
    const WorldFolder folder = readWorldFolder(path);
    EXPECT_EQ(folder.kind, Kind::Nothing);
    ASSERT_TRUE(folder.problem);
    EXPECT_EQ(folder.problem->kind(), ErrorKind::NotFound);
    EXPECT_EQ(folder.problem->path(), path);
    EXPECT_TRUE(folder.info.dimensions.empty());
  }
}

// A world's level.dat given instead of its folder opens the world; `path` says which
// folder was read.
TEST_F(WorldFolders, AFileOfAWorldOpensItsFolder) {
  const WorldFolder level = readWorldFolder(joinPath(world, "level.dat"));
  EXPECT_EQ(level.kind, Kind::World);
  EXPECT_EQ(level.path, world);
  EXPECT_EQ(level.worldPath, world);
  EXPECT_EQ(level.info.dimensions.size(), 3u);
  EXPECT_EQ(level.displayName, "Gold Land");
  // A region file is no folder, and says which to give.
  const WorldFolder region = readWorldFolder(joinPath(world, "region", "r.0.0.mca"));
  EXPECT_EQ(region.kind, Kind::Nothing);
  ASSERT_TRUE(region.problem);
  EXPECT_NE(region.problem->reason().find("give the folder that holds it"), std::string::npos) << region.problem->reason();
}

// A saves folder or a game folder is no world: it says to pick one, and where they are.
TEST_F(WorldFolders, AFolderOfWorldsSaysToPickOne) {
  const std::string saves = joinPath(scratch.path, "saves");
  const WorldFolder list = readWorldFolder(saves);
  EXPECT_EQ(list.kind, Kind::Nothing);
  EXPECT_EQ(list.worldsFolder, saves);
  ASSERT_TRUE(list.problem);
  EXPECT_EQ(list.problem->reason(), "a folder of worlds (world), not a world: pick one of them") << list.problem->reason();
  // The game folder around it, as .minecraft is.
  const std::string game = scratch.folder("game");
  writeRegion(scratch.folder("game/saves/one/region"), 1);
  scratch.file("game/saves/one/level.dat", levelDat("One"));
  const WorldFolder launcher = readWorldFolder(game);
  EXPECT_EQ(launcher.kind, Kind::Nothing);
  EXPECT_EQ(launcher.worldsFolder, joinPath(game, "saves"));
  ASSERT_TRUE(launcher.problem);
  EXPECT_EQ(launcher.problem->reason(), "a game folder: its worlds (one) are in " + joinPath(game, "saves") + ": pick one of them")
      << launcher.problem->reason();
  // An empty folder is just nothing.
  EXPECT_TRUE(readWorldFolder(empty).worldsFolder.empty());
}

TEST_F(WorldFolders, DamagedLevelDatIsAProblemButTheDimensionsStay) {
  scratch.file("saves/world/level.dat", {'n', 'o', 't', ' ', 'g', 'z'});
  const WorldFolder folder = readWorldFolder(world);
  EXPECT_EQ(folder.kind, Kind::World);
  ASSERT_TRUE(folder.levelProblem);
  EXPECT_EQ(folder.levelProblem->path(), joinPath(world, "level.dat"));
  EXPECT_EQ(folder.info.dimensions.size(), 3u);
  EXPECT_EQ(folder.displayName, "world");
}

TEST_F(WorldFolders, DimensionByNameOrAliasElseAnErrorListingThem) {
  const WorldFolder folder = readWorldFolder(world);
  EXPECT_EQ(folder.dimension("overworld").name, "DIM0");
  EXPECT_EQ(folder.dimension("nether").name, "DIM-1");
  EXPECT_EQ(folder.dimension("end").name, "minecraft:the_end");
  EXPECT_EQ(folder.dimension("DIM-1").regionFolder, joinPath(world, "DIM-1", "region"));
  try {
    folder.dimension("DIM7");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::NotFound);
    EXPECT_EQ(e.path(), world);
    EXPECT_EQ(e.reason().rfind("the world has no dimension \"DIM7\" with chunks (it has: ", 0), 0u) << e.reason();
    for (const char* name : {"DIM0", "DIM-1", "minecraft:the_end"})
      EXPECT_NE(e.reason().find(name), std::string::npos) << e.reason();
  }
  // A folder of one dimension renders it whatever name is asked for.
  EXPECT_EQ(readWorldFolder(regions).dimension("overworld").name, "DIMUNKNOWN");
  EXPECT_EQ(readWorldFolder(joinPath(world, "DIM-1")).dimension("overworld").name, "DIM-1");
}

TEST(OutputNames, FileNamePartsAreSafe) {
  struct Case { const char* name; std::string text, expected; };
  const Case cases[] = {
      {"plain", "My World", "My World"},
      {"formatting codes go", "\xC2\xA7" "6Gold\xC2\xA7l\xC2\xA7r Land", "Gold Land"},
      {"separators and colons become one _", "My/World: *test*", "My_World_test"},
      {"a namespaced dimension", "minecraft:the_nether", "minecraft_the_nether"},
      {"never a way up", "../../etc/passwd", "etc_passwd"},
      {"no two dots in a row", "a..b", "a.b"},
      {"dots and spaces trimmed", " .hidden. ", "hidden"},
      {"control characters go", "a\x1b[2Jb\nc", "a[2Jbc"},
      {"direction marks replaced", "abc\xE2\x80\xAEgnp.exe", "abc_gnp.exe"},
      {"letters of any script stay", "Wörld 世界", "Wörld 世界"},
      {"nothing left", "///", "world"},
      {"empty", "", "world"},
      {"modified UTF-8 NUL", std::string("a\xC0\x80" "b"), "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fileNamePart(c.text), c.expected);
  }
  EXPECT_EQ(fileNamePart(std::string(300, 'x')).size(), 80u);
  EXPECT_EQ(fileNamePart(std::string(200, '\xC3') ).size() <= 80, true);
}

// Dimensions in derived names as players say them, the same in both layouts; a data pack's
// dimension by its id; a bare region folder by the folder alone.
TEST(DerivedNames, DimensionsAsPlayersSayThem) {
  struct Case {
    const char* dimension;
    std::string expected;
  };
  const Case cases[] = {
      {"DIM0", "overworld"},           {"minecraft:overworld", "overworld"},
      {"DIM-1", "nether"},             {"minecraft:the_nether", "nether"},
      {"DIM1", "end"},                 {"minecraft:the_end", "end"},
      {"alpha:deep_caves", "alpha_deep_caves"}, {"minecraft:the_moon", "minecraft_the_moon"},
      {"DIM7", "DIM7"},                {"DIMUNKNOWN", ""},
      {"evil:../../x", "evil_._._x"},  // never a way up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dimension);
    EXPECT_EQ(dimensionFileName(c.dimension), c.expected);
  }
  EXPECT_EQ(imageFileName("\xC2\xA7" "6Gold", "minecraft:overworld"), "Gold-overworld.png");
  EXPECT_EQ(imageFileName("Gold", "DIM-1"), "Gold-nether.png");
  EXPECT_EQ(imageFileName("loose", "DIMUNKNOWN"), "loose.png");
  // A world that holds a dimension in both layouts keeps them apart by their ids.
  const std::vector<std::string> both = {"DIM0", "DIM-1", "minecraft:overworld"};
  EXPECT_EQ(dimensionFileName("DIM0", both), "DIM0");
  EXPECT_EQ(dimensionFileName("minecraft:overworld", both), "minecraft_overworld");
  EXPECT_EQ(dimensionFileName("DIM-1", both), "nether");
  EXPECT_EQ(imageFileName("Gold", "DIM0", both), "Gold-DIM0.png");
}

}  // namespace
