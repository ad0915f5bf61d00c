// The saves folder as a list of worlds: display names, versions (old worlds included),
// last played order, icons, and folders that are no worlds or cannot be read.
#include "discovery/saved_worlds.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include "base/paths.h"
#include "nbt_writer.h"
#include "region_writer.h"
#include "world/level.h"
#include "worlds.h"

namespace {

struct Level {
  std::string name;
  std::optional<int64_t> lastPlayed;
  std::optional<std::string> versionName;  // Version.Name (1.9 on)
  std::optional<int32_t> storageVersion;   // Data.version
};

std::vector<char> levelDat(const Level& level) {
  nbt::Compound data{{"LevelName", nbt::String(level.name)}, {"RandomSeed", nbt::Long(7)}};
  if (level.lastPlayed) data.add("LastPlayed", nbt::Long(*level.lastPlayed));
  if (level.versionName) data.add("Version", nbt::Compound{{"Id", nbt::Int(3700)}, {"Name", nbt::String(*level.versionName)}});
  if (level.storageVersion) data.add("version", nbt::Int(*level.storageVersion));
  return nbt::gzip(nbt::document(nbt::Compound{{"Data", data}}));
}

TEST(SavedWorlds, NamesVersionsAndMostRecentFirst) {
  ScratchFolder saves;
  struct Case {
    const char* folder;
    Level level;
    const char* displayName;
    const char* version;
  };
  // Listed here out of order; the list comes back by LastPlayed, newest first.
  const Case cases[] = {
      {"old", {"Old Times", 1300000000000, std::nullopt, 19133}, "Old Times", "before 1.9"},
      {"newest", {"\xC2\xA7" "6Gold \xC2\xA7lLand", 1700000000000, "1.20.4", 19133}, "Gold Land", "1.20.4"},
      {"oldest", {"Beta", 1200000000000, std::nullopt, 19132}, "Beta", "before 1.2"},
      {"middle", {"", 1500000000000, "1.12.2", std::nullopt}, "middle", "1.12.2"},
      {"untimed", {"No Clock", std::nullopt, std::nullopt, std::nullopt}, "No Clock", "unknown"},
  };
  for (const Case& c : cases) saves.file(std::string(c.folder) + "/level.dat", levelDat(c.level));
  saves.file("newest/icon.png", {'x'});  // only looked for here; decoding is the viewer's
  saves.folder("not-a-world/region");
  saves.file("broken/level.dat", {'n', 'o', 't', ' ', 'g', 'z'});

  const SavedWorldList list = listSavedWorlds(saves.path);
  std::vector<std::string> order;
  for (const SavedWorld& world : list.worlds) order.push_back(world.folderName);
  EXPECT_EQ(order, (std::vector<std::string>{"newest", "middle", "old", "oldest", "untimed", "broken"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto world = std::find_if(list.worlds.begin(), list.worlds.end(),
                                    [&](const SavedWorld& w) { return w.folderName == c.folder; });
    ASSERT_NE(world, list.worlds.end());
    EXPECT_EQ(world->displayName, c.displayName);
    EXPECT_EQ(world->version, c.version);
    EXPECT_EQ(world->lastPlayed, c.level.lastPlayed);
    EXPECT_EQ(world->path, joinPath(saves.path, c.folder));
    EXPECT_TRUE(world->levelRead);
    EXPECT_EQ(world->iconPath.empty(), std::string(c.folder) != "newest");
  }
  // An unreadable level.dat keeps the world, by its folder's name, for its region files.
  EXPECT_FALSE(list.worlds.back().levelRead);
  EXPECT_EQ(list.worlds.back().displayName, "broken");
  EXPECT_EQ(list.worlds.back().version, "unknown");
  EXPECT_EQ(list.leftOut, (std::vector<std::string>{"not-a-world: no level.dat"}));
}

// Past the limit the worlds whose level.dat changed last are read; the rest are named.
TEST(SavedWorlds, ReadsAtMostTheLimitRecentlyChangedFirst) {
  ScratchFolder saves;
  for (int i = 0; i < 5; ++i) {
    const std::string path = saves.file("w" + std::to_string(i) + "/level.dat", levelDat({"World " + std::to_string(i), std::nullopt, std::nullopt, std::nullopt}));
    const utimbuf times{time_t(1000000 + i), time_t(1000000 + i)};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
  }
  const SavedWorldList list = listSavedWorlds(saves.path, 2);
  ASSERT_EQ(list.worlds.size(), 2u);
  EXPECT_EQ(list.worlds[0].displayName, "World 3");  // no LastPlayed: by name
  EXPECT_EQ(list.worlds[1].displayName, "World 4");
  EXPECT_EQ(list.leftOut.size(), 3u);
  EXPECT_EQ(list.leftOut.front(), "w2: more than 2 worlds");
}

TEST(SavedWorlds, AMissingSavesFolderIsAnEmptyList) {
  const SavedWorldList list = listSavedWorlds("/nonexistent/terralyn/saves");
  EXPECT_TRUE(list.worlds.empty());
  EXPECT_TRUE(list.leftOut.empty());
}

// Real files: 1.12.2 records Version.Name; the Forge world predates it (Anvil storage).
TEST(SavedWorlds, RealWorldsVersionsAndTimes) {
  REQUIRE_REAL_WORLDS();
  struct Case {
    const char* world;
    const char* version;
  };
  for (const Case& c : {Case{"substrate-1.12.2-survival", "1.12.2"}, Case{"hubtou-forge-modded-add", "before 1.9"},
                        Case{"minestom-1.21.11", "1.21.11"}}) {
    SCOPED_TRACE(c.world);
    LevelData level;
    ASSERT_TRUE(readLevelData(worldPath(c.world), level));
    EXPECT_EQ(gameVersionLabel(level.hasVersionName, level.versionName, level.storageVersion), c.version);
  }
}

}  // namespace
