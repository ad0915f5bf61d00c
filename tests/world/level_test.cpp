// level.dat: the values of real worlds, and documents built to show what is read and what
// is skipped.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "nbt_writer.h"
#include "world/level.h"
#include "worlds.h"

namespace {

using nbt::Compound;

struct RealLevel {
  const char* world;
  const char* levelName;
  int64_t randomSeed;
  int64_t time;
  int64_t dayTime;
  const char* versionName;
};

// Values checked once against an independent dump of each file. Worlds saved by 1.16 to
// 1.21 keep the seed in "Data" -> "WorldGenSettings"; 26.1 keeps it, and the day time, in
// data/minecraft/world_gen_settings.dat and world_clocks.dat. The Forge world predates
// "Version".
const RealLevel kRealLevels[] = {
    {"substrate-1.12.2-survival", "1.12.2-survival", -423794681091025453, 351, 351, "1.12.2"},
    {"substrate-1.12.2-debug", "1.12.2-debug", -5408227053674716089, 250, 6000, "1.12.2"},
    {"climatic-islands-1.12-map", "Climatic Islands [ENG]", 27594263, 2416972, 193, "1.12.2"},
    {"go-mc-1.18.1", "World", 8611159317257361621, 16, 16, "1.18.1"},
    {"hubtou-forge-modded-add", "world", -9172260618821841600, 6400, 2134, "N/A"},
    {"minestom-1.21.11", "Minestom World", 7441392057728865235, 2941, 2941, "1.21.11"},
    // The name carries formatting codes (section sign, UTF-8) that must pass unchanged.
    {"v26-good-phantom", "\xC2\xA7lGood Phantom \xC2\xA7" "7by Team Scripted", -8638025858201934849, 388532110, 18000,
     "26.1.2"},
};

class RealLevelDat : public testing::TestWithParam<RealLevel> {};

TEST_P(RealLevelDat, ReadsTheWorldsValues) {
  REQUIRE_REAL_WORLDS();
  const RealLevel& expected = GetParam();
  LevelData data;
  ASSERT_TRUE(readLevelData(worldPath(expected.world), data));
  EXPECT_EQ(data.levelName, expected.levelName);
  EXPECT_EQ(data.randomSeed, expected.randomSeed);
  EXPECT_EQ(data.time, expected.time);
  EXPECT_EQ(data.dayTime, expected.dayTime);
  EXPECT_EQ(data.versionName, expected.versionName);
}

INSTANTIATE_TEST_SUITE_P(Worlds, RealLevelDat, testing::ValuesIn(kRealLevels),
                         [](const testing::TestParamInfo<RealLevel>& info) {
                           std::string name = info.param.world;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

class LevelDat : public testing::Test {
protected:
  std::filesystem::path world = std::filesystem::path(testing::TempDir()) /
                                ("terralyn_level_" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(world); }
  void TearDown() override { std::filesystem::remove_all(world); }

  void writeLevel(const std::vector<char>& bytes) {
    std::ofstream(world / "level.dat", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Reads into a record that already holds sentinel values, so that a failed read can be
  // seen to leave it alone.
  bool read(LevelData& out) {
    out.levelName = "untouched";
    out.randomSeed = 99;
    return readLevelData(world.string(), out);
  }
};

TEST_F(LevelDat, TakesOnlyTheVersionNameAndReadsOnAfterIt) {
  writeLevel(nbt::gzip(nbt::document(Compound{{"Data", Compound{
      {"LevelName", nbt::String("Demo")},
      {"Player", Compound{{"Name", nbt::String("not a version")}, {"Time", nbt::Long(5)}}},
      {"Name", nbt::String("not a version either")},
      {"Version", Compound{{"Id", nbt::Int(1343)}, {"Name", nbt::String("1.12.2")}, {"Snapshot", nbt::Byte(0)}}},
      {"RandomSeed", nbt::Long(-1)},
      {"Time", nbt::Long(1LL << 40)},
      {"DayTime", nbt::Long(13000)}}}})));
  LevelData data;
  ASSERT_TRUE(read(data));
  EXPECT_EQ(data.levelName, "Demo");
  EXPECT_EQ(data.versionName, "1.12.2");
  EXPECT_EQ(data.randomSeed, -1);
  EXPECT_EQ(data.time, 1LL << 40);
  EXPECT_EQ(data.dayTime, 13000);
}

TEST_F(LevelDat, MissingValuesKeepTheirDefaults) {
  writeLevel(nbt::gzip(nbt::document(Compound{{"Data", Compound{{"LevelName", nbt::String("Old")}}}})));
  LevelData data;
  ASSERT_TRUE(read(data));
  EXPECT_EQ(data.levelName, "Old");
  EXPECT_EQ(data.randomSeed, 0);
  EXPECT_EQ(data.versionName, "N/A");
}

TEST_F(LevelDat, ValuesOfAnotherTypeAreIgnored) {
  // A "Version" that is not a compound must not switch the reader into version mode: the
  // player compound after it would then be read and its "Name" taken as the version.
  writeLevel(nbt::gzip(nbt::document(Compound{{"Data", Compound{
      {"RandomSeed", nbt::Int(7)},
      {"LevelName", nbt::Int(3)},
      {"Version", nbt::String("1.0")},
      {"Player", Compound{{"Name", nbt::String("Steve")}}},
      {"Time", nbt::Long(42)}}}})));
  LevelData data;
  ASSERT_TRUE(read(data));
  EXPECT_EQ(data.randomSeed, 0);
  EXPECT_EQ(data.levelName, "");
  EXPECT_EQ(data.versionName, "N/A");
  EXPECT_EQ(data.time, 42);
}

TEST_F(LevelDat, SpawnInEitherLayout) {
  struct Case {
    const char* name;
    Compound data;
    std::optional<LevelData::Spawn> spawn;
  };
  const std::vector<Case> cases = {
      {"SpawnX, Y and Z", {{"SpawnX", nbt::Int(-40)}, {"SpawnY", nbt::Int(70)}, {"SpawnZ", nbt::Int(12)}}, {{-40, 70, 12, ""}}},
      {"one of them missing", {{"SpawnX", nbt::Int(1)}, {"SpawnZ", nbt::Int(2)}}, std::nullopt},
      {"of another type", {{"SpawnX", nbt::Long(1)}, {"SpawnY", nbt::Int(2)}, {"SpawnZ", nbt::Int(3)}}, std::nullopt},
      // 1.21.9 on: a compound with the position as an int array; a player's "pos" elsewhere
      // is not the spawn.
      {"spawn compound",
       {{"Player", Compound{{"pos", nbt::IntArray({9, 9, 9})}}},
        {"spawn", Compound{{"dimension", nbt::String("minecraft:overworld")}, {"pos", nbt::IntArray({5, -60, -300})}}}},
       {{5, -60, -300, ""}}},
      // ... which may lie in another dimension.
      {"spawn in the nether",
       {{"spawn", Compound{{"pos", nbt::IntArray({1, 2, 3})}, {"dimension", nbt::String("minecraft:the_nether")}}}},
       {{1, 2, 3, "minecraft:the_nether"}}},
      {"spawn compound with a short pos", {{"spawn", Compound{{"pos", nbt::IntArray({5, 6})}}}}, std::nullopt},
      {"none", {{"LevelName", nbt::String("x")}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeLevel(nbt::gzip(nbt::document(Compound{{"Data", c.data}})));
    LevelData data;
    ASSERT_TRUE(read(data));
    ASSERT_EQ(data.spawn.has_value(), c.spawn.has_value());
    if (c.spawn) {
      EXPECT_EQ(data.spawn->x, c.spawn->x);
      EXPECT_EQ(data.spawn->y, c.spawn->y);
      EXPECT_EQ(data.spawn->z, c.spawn->z);
      EXPECT_EQ(data.spawn->dimension, c.spawn->dimension);
    }
  }
}

TEST_F(LevelDat, UnreadableFilesLeaveTheRecordAlone) {
  const auto doc = nbt::document(Compound{{"Data", Compound{{"LevelName", nbt::String("X")}, {"Time", nbt::Long(1)}}}});
  struct Case {
    const char* name;
    std::vector<char> bytes;
  };
  const Case cases[] = {
      {"uncompressed NBT", doc},
      {"zlib instead of gzip", nbt::zlib(doc)},
      // LevelName is read before the cut, but a failed parse yields nothing.
      {"truncated after LevelName", nbt::gzip(std::vector<char>(doc.begin(), doc.end() - 10))},
      {"empty file", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeLevel(c.bytes);
    LevelData data;
    EXPECT_FALSE(read(data));
    EXPECT_EQ(data.levelName, "untouched");
    EXPECT_EQ(data.randomSeed, 99);
  }
  std::filesystem::remove(world / "level.dat");
  LevelData data;
  EXPECT_FALSE(read(data));
  EXPECT_EQ(data.levelName, "untouched");
}

}  // namespace
