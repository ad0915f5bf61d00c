// Where worlds since 1.16 keep their seed and day time: "Data" -> "WorldGenSettings" in
// level.dat (1.16 to 1.21), and the saved-data files of 26.1 on.
#include <gtest/gtest.h>

#include "nbt_writer.h"
#include "region_writer.h"
#include "world/level.h"
#include "world/saved_data.h"

namespace {

using nbt::Compound;

// Wraps the fields in a root compound under "Data" and gzips the result, so each test lists only
// the fields it cares about.
std::vector<char> levelDat(const Compound& data) { return nbt::gzip(nbt::document(Compound{{"Data", data}})); }

TEST(ModernLevel, SeedFromWorldGenSettingsNotFromItsDimensions) {
  ScratchFolder world;
  // 1.16 worlds also store a seed in each dimension's generator; only the top one counts.
  world.file("level.dat", levelDat(Compound{
      {"WorldGenSettings", Compound{{"bonus_chest", nbt::Byte(0)},
                                    {"dimensions", Compound{{"minecraft:overworld", Compound{
                                        {"generator", Compound{{"seed", nbt::Long(111)}}}}}}},
                                    {"seed", nbt::Long(-8638025858201934849)},
                                    {"generate_features", nbt::Byte(1)}}},
      {"LevelName", nbt::String("after the settings")},
      {"DayTime", nbt::Long(6000)}}));
  LevelData data;
  ASSERT_TRUE(readLevelData(world.path, data));
  // The seed is odd and far beyond 2^53, so a detour through double or a 32-bit integer would
  // change it. A result of 111 would mean the nested generator seed was taken.
  EXPECT_EQ(data.randomSeed, -8638025858201934849);
  EXPECT_EQ(data.levelName, "after the settings");
  EXPECT_EQ(data.dayTime, 6000);
}

TEST(ModernLevel, SavedDataFilesOverrideLevelDat) {
  ScratchFolder world;
  // Holds no seed and no DayTime, so the values expected for those below can only come from the
  // two saved-data files, while Time can only come from here.
  world.file("level.dat", levelDat(Compound{{"LevelName", nbt::String("26.1")}, {"Time", nbt::Long(77)}}));
  world.file("data/minecraft/world_gen_settings.dat",
             nbt::gzip(nbt::document(Compound{{"data", Compound{{"dimensions", Compound{{"seed", nbt::Long(5)}}},
                                                                {"seed", nbt::Long(-42)}}},
                                              {"DataVersion", nbt::Int(4790)}})));
  // The End's clock is listed first, so the overworld's has to be picked by name. Its 30000 ticks
  // are more than one 24000-tick day and must come back whole, not as 6000.
  world.file("data/minecraft/world_clocks.dat",
             nbt::gzip(nbt::document(Compound{{"data", Compound{
                 {"minecraft:the_end", Compound{{"paused", nbt::Byte(1)}, {"total_ticks", nbt::Long(9)}}},
                 {"minecraft:overworld", Compound{{"total_ticks", nbt::Long(30000)}}}}}})));
  LevelData data;
  ASSERT_TRUE(readLevelData(world.path, data));
  EXPECT_EQ(data.randomSeed, -42);
  EXPECT_EQ(data.dayTime, 30000);
  EXPECT_EQ(data.time, 77);
}

TEST(ModernLevel, DamagedSavedDataKeepsWhatLevelDatSaid) {
  const std::vector<char> doc = nbt::document(Compound{{"data", Compound{{"seed", nbt::Long(-42)}}}});
  struct Case { const char* name; std::vector<char> bytes; };
  // Each case breaks one thing. In "cut off" the gzip stream is intact but the NBT inside lacks
  // its two closing end tags and the last byte of the seed.
  const Case cases[] = {
      {"not gzip", doc},
      {"cut off", nbt::gzip(std::vector<char>(doc.begin(), doc.end() - 3))},
      {"seed of another type", nbt::gzip(nbt::document(Compound{{"data", Compound{{"seed", nbt::Int(-42)}}}}))},
      {"seed outside data", nbt::gzip(nbt::document(Compound{{"seed", nbt::Long(-42)}}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder world;
    world.file("level.dat", levelDat(Compound{{"RandomSeed", nbt::Long(12)}}));
    world.file("data/minecraft/world_gen_settings.dat", c.bytes);
    LevelData data;
    // A bad settings file must not fail the whole read, and the seed 12 from level.dat has to
    // survive it.
    ASSERT_TRUE(readLevelData(world.path, data));
    EXPECT_EQ(data.randomSeed, 12);
  }
}

}  // namespace
