// Players of a world: playerdata/<uuid>.dat with the dimension as a string (1.16 on) or a
// number (before), the single player in level.dat, players/<name>.dat of old worlds, and
// names from usercache.json beside the world, in its parent, or nowhere.
#include <gtest/gtest.h>

#include "base/paths.h"
#include "nbt_writer.h"
#include "region_writer.h"
#include "world/player_data.h"

namespace {

using nbt::Compound;

// Checks how players are gathered from a world folder. Apart from one test that calls the number
// mapping directly, the tests build a small world in a scratch folder, run readPlayers on it and
// check both halves of the result: the players found and the notes about what could not be read.
// Player files are built as NBT compounds and gzipped, while the user cache is written as plain
// JSON text. Each read starts from what is on disk at that moment, so a test can add a file and
// read again to see what it changes.
constexpr const char* kSteve = "069a79f4-44e9-4726-a5be-fca90e38aaf5";
constexpr const char* kAlex = "ec561538-f3fd-461d-aff5-086b22154bce";

// The order x, y, z matters: the tests read the parsed position back by index, 0 for x and 2 for
// z.
nbt::Node pos(double x, double y, double z) {
  return nbt::List(NBT::Double, {nbt::Double(x), nbt::Double(y), nbt::Double(z)});
}

std::vector<char> gz(const Compound& root) { return nbt::gzip(nbt::document(root)); }

// Copies the characters alone, without a terminating zero, so the file holds exactly the JSON
// given.
std::vector<char> text(const std::string& s) { return {s.begin(), s.end()}; }

// The result points into read.players, so it is valid only as long as that PlayersRead lives; it
// is null when no player has the UUID. Looking up by UUID keeps the tests independent of the order
// in which players are listed.
const PlayerRecord* find(const PlayersRead& read, const std::string& uuid) {
  for (const auto& player : read.players)
    if (player.uuid == uuid) return &player;
  return nullptr;
}

TEST(PlayerData, DimensionAsStringOrNumber) {
  ScratchFolder scratch;
  // 1.16 on: a string, and the last death. Before: a number.
  scratch.file(std::string("world/playerdata/") + kSteve + ".dat",
               gz(Compound{{"Pos", pos(10.5, 64.0, -3.2)},
                           {"Dimension", nbt::String("minecraft:the_nether")},
                           {"LastDeathLocation", Compound{{"dimension", nbt::String("minecraft:the_end")},
                                                          {"pos", nbt::IntArray({100, 50, -20})}}}}));
  scratch.file(std::string("world/playerdata/") + kAlex + ".dat",
               gz(Compound{{"Dimension", nbt::Int(1)}, {"Pos", pos(-0.5, 70, 0.5)}}));
  // Same UUID but another extension. Were it read too, there would be a third player, or Alex
  // would be in the overworld (0) instead of the end (1).
  scratch.file("world/playerdata/" + std::string(kAlex) + ".dat_old", gz(Compound{{"Dimension", nbt::Int(0)}}));
  scratch.file("world/playerdata/notes.dat", gz(Compound{}));  // not named by a UUID: not a player

  const PlayersRead read = readPlayers(joinPath(scratch.path, "world"));
  // Files that are passed over and a missing user cache are normal, so they leave no note.
  EXPECT_TRUE(read.notes.empty());
  ASSERT_EQ(read.players.size(), 2u);
  const PlayerRecord* steve = find(read, kSteve);
  // ASSERT rather than EXPECT, since the lines below dereference the pointer.
  ASSERT_TRUE(steve);
  EXPECT_EQ(steve->dimension, "minecraft:the_nether");
  ASSERT_TRUE(steve->position);
  EXPECT_DOUBLE_EQ((*steve->position)[0], 10.5);
  EXPECT_DOUBLE_EQ((*steve->position)[2], -3.2);
  ASSERT_TRUE(steve->lastDeath);
  EXPECT_EQ(steve->lastDeath->dimension, "minecraft:the_end");
  EXPECT_EQ(steve->lastDeath->x, 100);
  EXPECT_EQ(steve->lastDeath->z, -20);
  const PlayerRecord* alex = find(read, kAlex);
  ASSERT_TRUE(alex);
  EXPECT_EQ(alex->dimension, "minecraft:the_end");
  EXPECT_FALSE(alex->lastDeath);
  EXPECT_TRUE(alex->name.empty());  // no usercache.json anywhere
  EXPECT_EQ(shortUuid(alex->uuid), "ec561538");
}

// Numbers of the game's own dimensions become their string names (1 is covered by Alex above); 7
// is none of them and becomes a DIM name with the number appended.
TEST(PlayerData, NumericDimensionsOfMods) {
  EXPECT_EQ(dimensionOfNumber(0), "minecraft:overworld");
  EXPECT_EQ(dimensionOfNumber(-1), "minecraft:the_nether");
  EXPECT_EQ(dimensionOfNumber(7), "DIM7");
}

// The four ints, written as eight hex digits each, join to kSteve once dashes are put in. The
// third exceeds the int32_t maximum, so it needs the cast: narrowing a constant that does not fit
// is an error inside braces.
TEST(PlayerData, SinglePlayerInLevelDatComesFirstAndOnce) {
  ScratchFolder scratch;
  // The UUID as four ints (1.16 on): 069a79f4 44e94726 a5befca9 0e38aaf5.
  const Compound player{{"UUID", nbt::IntArray({0x069a79f4, 0x44e94726, int32_t(0xa5befca9), 0x0e38aaf5})},
                        {"Dimension", nbt::String("minecraft:overworld")},
                        {"Pos", pos(1, 2, 3)}};
  scratch.file("world/level.dat", gz(Compound{{"Data", Compound{{"LevelName", nbt::String("w")}, {"Player", player}}}}));
  // An older copy of the same player in playerdata/ is not listed again.
  scratch.file(std::string("world/playerdata/") + kSteve + ".dat",
               gz(Compound{{"Dimension", nbt::String("minecraft:the_end")}, {"Pos", pos(9, 9, 9)}}));
  const PlayersRead read = readPlayers(joinPath(scratch.path, "world"));
  ASSERT_EQ(read.players.size(), 1u);
  EXPECT_EQ(read.players[0].uuid, kSteve);
  // The two copies differ in dimension and position, so these values show that the one in
  // level.dat was kept: overworld and y 2, not the end and y 9.
  EXPECT_EQ(read.players[0].dimension, "minecraft:overworld");
  EXPECT_EQ((*read.players[0].position)[1], 2);
}

TEST(PlayerData, OldWorldsNameTheirPlayerFiles) {
  ScratchFolder scratch;
  scratch.file("world/players/Notch.dat",
               gz(Compound{{"Dimension", nbt::Int(-1)}, {"Pos", pos(5, 40, 5)},
                           {"UUIDMost", nbt::Long(0)}}));  // half a UUID: none is made up
  const PlayersRead read = readPlayers(joinPath(scratch.path, "world"));
  ASSERT_EQ(read.players.size(), 1u);
  EXPECT_EQ(read.players[0].name, "Notch");
  // The name comes from the file name, and the UUID stays empty because UUIDMost has no matching
  // lower half.
  EXPECT_EQ(read.players[0].uuid, "");
  EXPECT_EQ(read.players[0].dimension, "minecraft:the_nether");
}

TEST(PlayerData, NamesFromTheUserCacheBesideTheWorldOrInItsParent) {
  ScratchFolder scratch;
  scratch.file(std::string("server/world/playerdata/") + kSteve + ".dat",
               gz(Compound{{"Dimension", nbt::String("minecraft:overworld")}, {"Pos", pos(0, 0, 0)}}));
  scratch.file(std::string("server/world/playerdata/") + kAlex + ".dat",
               gz(Compound{{"Dimension", nbt::String("minecraft:overworld")}, {"Pos", pos(0, 0, 0)},
                           {"bukkit", Compound{{"lastKnownName", nbt::String("AlexOnServer")}}}}));
  const std::string world = joinPath(scratch.path, "server", "world");
  {
    const PlayersRead read = readPlayers(world);
    EXPECT_EQ(find(read, kSteve)->name, "");
    EXPECT_EQ(find(read, kAlex)->name, "AlexOnServer");  // the server's own record
  }
  // The server keeps usercache.json in its folder, the world's parent; UUIDs in any case.
  scratch.file("server/usercache.json",
               text(std::string("[{\"name\":\"Steve\",\"uuid\":\"") + "069A79F4-44E9-4726-A5BE-FCA90E38AAF5" +
                    "\",\"expiresOn\":\"2030-01-01 00:00:00 +0000\"}, {\"name\":\"Alex\",\"uuid\":\"" + kAlex + "\"}]"));
  {
    const PlayersRead read = readPlayers(world);
    EXPECT_TRUE(read.notes.empty());
    // The cache spells this UUID in capitals and the file name in lower case, so the match must
    // ignore case.
    EXPECT_EQ(find(read, kSteve)->name, "Steve");
    // The cache's name takes precedence over the lastKnownName that was used in the first read.
    EXPECT_EQ(find(read, kAlex)->name, "Alex");
  }
  // One beside the world wins over the parent's.
  scratch.file("server/world/usercache.json",
               text(std::string("[{\"name\":\"Steve2\",\"uuid\":\"") + kSteve + "\"}]"));
  // The temporary PlayersRead lives until the end of the full expression, so the pointer from find
  // is still valid during the comparison.
  EXPECT_EQ(find(readPlayers(world), kSteve)->name, "Steve2");
}

TEST(PlayerData, DamagedFilesAreNotesAndTheRestIsRead) {
  ScratchFolder scratch;
  scratch.file(std::string("world/playerdata/") + kSteve + ".dat", {'n', 'o', 't', ' ', 'g', 'z'});
  std::vector<char> cut = gz(Compound{{"Dimension", nbt::String("minecraft:overworld")}, {"Pos", pos(0, 0, 0)}});
  // Half the bytes keep the gzip header but lose the end of the stream, so this file fails later
  // than the one that is not gzip at all.
  cut.resize(cut.size() / 2);
  scratch.file(std::string("world/playerdata/") + "aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa.dat", cut);
  scratch.file(std::string("world/playerdata/") + kAlex + ".dat",
               gz(Compound{{"Dimension", nbt::String("minecraft:overworld")}, {"Pos", pos(1, 1, 1)}}));
  // Valid JSON, but an object where a list is expected.
  scratch.file("world/usercache.json", text("{\"not\": \"a list\"}"));
  const PlayersRead read = readPlayers(joinPath(scratch.path, "world"));
  ASSERT_EQ(read.players.size(), 1u);
  EXPECT_EQ(read.players[0].uuid, kAlex);
  // One note for each damaged file: two player files and the user cache. Each must contain the
  // scratch path, so that it says where the trouble is.
  ASSERT_EQ(read.notes.size(), 3u);
  for (const std::string& note : read.notes) EXPECT_NE(note.find(scratch.path), std::string::npos) << note;
}

TEST(PlayerData, PlayerCountIsBounded) {
  ScratchFolder scratch;
  for (int i = 0; i < 5; ++i) {
    // 36 characters and the terminating zero. Seven zeros and one digit fill the first group of
    // eight, so i must stay below 10.
    char uuid[37];
    std::snprintf(uuid, sizeof uuid, "0000000%d-0000-0000-0000-000000000000", i);
    scratch.file(std::string("world/playerdata/") + uuid + ".dat",
                 gz(Compound{{"Dimension", nbt::String("minecraft:overworld")}, {"Pos", pos(i, 0, 0)}}));
  }
  // Five files against a limit of 3: three players are kept, and a single note covers the surplus.
  // Which three is left open.
  const PlayersRead read = readPlayers(joinPath(scratch.path, "world"), 3);
  EXPECT_EQ(read.players.size(), 3u);
  ASSERT_EQ(read.notes.size(), 1u);
  EXPECT_NE(read.notes[0].find("more than 3 players"), std::string::npos);
}

}  // namespace
