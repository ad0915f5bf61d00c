// A world's markers collected for the front ends: spawn and players from the world's files,
// signs and banners by a scan of the region files or handed out by a render as it draws.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "core/markers.h"
#include "core/markers_json.h"
#include "core/world_render.h"
#include "world_fixture.h"
#include "worlds.h"

namespace {

using nbt::Compound;

// A world: level.dat with its spawn and single player, one other player, and two regions
// with a sign each beside stone chunks.
struct MarkerWorld {
  // Members are initialised in the order they are declared, so the scratch folder has to come
  // first: the two paths below are made inside it. It is also destroyed last.
  ScratchFolder scratch;
  std::string world = scratch.folder("world");
  std::string region = scratch.folder("world/region");

  MarkerWorld() {
    // The two signed longs are the halves of one UUID, high half first: 069a79f444e94726 and
    // a5befca90e38aaf5 read back as 069a79f4-44e9-4726-a5be-fca90e38aaf5. The low half has its top
    // bit set, so it is written unsigned and cast, which makes it a negative long.
    const Compound player{{"UUIDMost", nbt::Long(0x069a79f444e94726)},
                          {"UUIDLeast", nbt::Long(int64_t(0xa5befca90e38aaf5ULL))},
                          {"Dimension", nbt::Int(0)},
                          {"Pos", nbt::List(NBT::Double, {nbt::Double(-0.5), nbt::Double(64), nbt::Double(7.9)})}};
    scratch.file("world/level.dat",
                 nbt::gzip(nbt::document(Compound{{"Data", Compound{{"LevelName", nbt::String("Markers")},
                                                                    {"SpawnX", nbt::Int(8)}, {"SpawnY", nbt::Int(65)},
                                                                    {"SpawnZ", nbt::Int(-8)}, {"Player", player}}}})));
    // The compound holds no UUID, so the file's name is the only place this player's can come
    // from. The same UUID in usercache.json leads to the name Alex; the player in level.dat has no
    // entry there.
    scratch.file("world/playerdata/ec561538-f3fd-461d-aff5-086b22154bce.dat",
                 nbt::gzip(nbt::document(Compound{{"Dimension", nbt::Int(-1)},
                                                  {"Pos", nbt::List(NBT::Double, {nbt::Double(1), nbt::Double(2), nbt::Double(3)})}})));
    const std::string cache = "[{\"name\":\"Alex\",\"uuid\":\"ec561538-f3fd-461d-aff5-086b22154bce\"}]";
    scratch.file("world/usercache.json", std::vector<char>(cache.begin(), cache.end()));
    RegionWriter first;
    // The writer takes a chunk's place within the region, the fixture its place in the world. They
    // agree in region (0, 0); in r.1.0.mca place 0 is world chunk 1 * 32 + 0 = 32.
    first.add(0, 0, fixture::signChunk(0, 0, 3, 4, "Home"));
    // A render skips a region with a lone chunk, as RenderThreadTest shows, so each region gets a
    // second chunk; without it the render tests below could get no signs.
    first.add(1, 0, fixture::stoneChunk(1, 0));
    first.write(joinPath(region, "r.0.0.mca"));
    RegionWriter second;
    second.add(0, 0, fixture::signChunk(32, 0, 15, 15, "East"));
    second.add(0, 1, fixture::stoneChunk(32, 1));
    second.write(joinPath(region, "r.1.0.mca"));
  }
};

TEST(Markers, SpawnAndPlayersOfTheWorld) {
  MarkerWorld w;
  std::vector<Marker> markers;
  std::vector<std::string> notes;
  readWorldMarkers(w.world, {}, markers, notes);
  EXPECT_TRUE(notes.empty());
  // The checks below go by index, so the order has to be settled first.
  sortMarkers(markers);
  ASSERT_EQ(markers.size(), 3u);
  EXPECT_EQ(markers[0].kind, MarkerKind::Spawn);
  EXPECT_EQ(markers[0].dimension, "minecraft:overworld");
  EXPECT_EQ((std::array<int, 3>{markers[0].x, markers[0].y, markers[0].z}), (std::array<int, 3>{8, 65, -8}));
  EXPECT_EQ(markers[1].kind, MarkerKind::Player);
  EXPECT_EQ(markers[1].uuid, "069a79f4-44e9-4726-a5be-fca90e38aaf5");
  EXPECT_EQ(markers[1].text, "069a79f4");  // no name known: the short UUID
  // Positions are rounded down, not towards zero: -0.5 lies in block -1 and 7.9 in block 7.
  // Truncating would put the player in block 0, one too far east.
  EXPECT_EQ((std::array<int, 3>{markers[1].x, markers[1].y, markers[1].z}), (std::array<int, 3>{-1, 64, 7}));
  EXPECT_EQ(markers[2].kind, MarkerKind::Player);  // saved as -1 before 1.16
  EXPECT_EQ(markers[2].dimension, "minecraft:the_nether");
  EXPECT_EQ(markers[2].text, "Alex");

  // Without players nothing of theirs is read.
  markers.clear();
  MarkerChoice noPlayers;
  noPlayers.players = false;
  readWorldMarkers(w.world, noPlayers, markers, notes);
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_EQ(markers[0].kind, MarkerKind::Spawn);
}

TEST(Markers, ScanReadsEverySignOfTheFolder) {
  MarkerWorld w;
  std::vector<std::string> notes;
  std::vector<Marker> markers = scanBlockMarkers(w.region, "minecraft:overworld", 2, notes);
  sortMarkers(markers);
  EXPECT_TRUE(notes.empty());
  ASSERT_EQ(markers.size(), 2u);
  EXPECT_EQ(markers[0].text, "Home");
  EXPECT_EQ((std::array<int, 3>{markers[0].x, markers[0].y, markers[0].z}), (std::array<int, 3>{3, 1, 4}));
  EXPECT_EQ(markers[1].text, "East");
  // Chunk 32 starts at block 512, and the sign stands at 15 within it: 527.
  EXPECT_EQ(markers[1].x, 32 * 16 + 15);

  // The limits keep what fits and say what was left out.
  notes.clear();
  MarkerLimits one;
  // With two signs in the folder, a limit of one keeps one and leaves one for the note. Which of
  // them is kept is not checked.
  one.maxMarkers = 1;
  EXPECT_EQ(scanBlockMarkers(w.region, "minecraft:overworld", 1, notes, one).size(), 1u);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("1 signs and banners left out"), std::string::npos) << notes[0];
}

TEST(Markers, DamagedChunksAreNotes) {
  MarkerWorld w;
  RegionWriter broken;
  // A zlib stream has 8 in the low four bits of its first byte; 'n' is 0x6e, with 14 there, so
  // these bytes cannot be unpacked.
  broken.add(0, 0, {'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'});
  // Region -1 covers chunks -32 to -1, so place 1 in the file is chunk -32 + 1 = -31.
  broken.add(1, 0, fixture::signChunk(-31, 0, 0, 0, "Survivor"));
  broken.write(joinPath(w.region, "r.-1.0.mca"));
  std::vector<std::string> notes;
  const std::vector<Marker> markers = scanBlockMarkers(w.region, "minecraft:overworld", 2, notes);
  // Home, East and Survivor: a damaged chunk costs neither its neighbour in the same file nor the
  // other regions.
  EXPECT_EQ(markers.size(), 3u);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("1 chunk could not be read"), std::string::npos) << notes[0];
}

TEST(Markers, ARenderHandsOutEachRegionsSigns) {
  MarkerWorld w;
  std::atomic<bool> running{true};
  OptionMap options;
  options["threads"] = 2;
  options["imageType"] = std::string("image");
  options["colors"] = fixture::writeColors(w.scratch);
  WorldRender render(&running, options);
  std::mutex mutex;
  std::vector<std::pair<std::pair<int, int>, std::vector<BlockMarker>>> regions;
  // The callback may run on the render's workers, hence the lock. The list is read without it
  // further down, which relies on every call having ended when render() returns.
  render.onRegionMarkers([&](const RegionBlockMarkers& region) {
    std::lock_guard lock(mutex);
    regions.push_back({{region.x, region.z}, region.markers});
  });
  render.render(w.region, joinPath(w.scratch.path, "out.png"));
  // Regions may finish in any order, so they are sorted by coordinates: (0, 0) with Home, then (1,
  // 0) with East.
  std::sort(regions.begin(), regions.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The list keeps every call, so a region handed out twice would fail here too.
  ASSERT_EQ(regions.size(), 2u);
  ASSERT_EQ(regions[0].second.size(), 1u);
  EXPECT_EQ(regions[0].second[0].text, "Home");
  ASSERT_EQ(regions[1].second.size(), 1u);
  EXPECT_EQ(regions[1].second[0].text, "East");
}

// What a render hands out is what reading the region file gives, in the same order
// (whichever worker drew which chunk), so the web map can take a drawn region's signs from
// its render; a region with a chunk that could not be decoded says its list may be short.
TEST(Markers, ARenderHandsOutTheSignsAReadOfTheFileGives) {
  MarkerWorld w;
  RegionWriter many;  // a sign in each of 100 chunks, written in scattered order
  for (int i = 0; i < 100; ++i) {
    // 37 is odd and so shares no factor with 1024: the 100 indices all differ and no sign replaces
    // another. For i = 1 the index is 37, which is column 5, row 1, world chunk (64 + 5, 1).
    const int index = (i * 37) % 1024;
    many.add(index % 32, index / 32, fixture::signChunk(64 + index % 32, index / 32, i % 16, (i * 7) % 16, "Sign " + std::to_string(i)));
  }
  many.write(joinPath(w.region, "r.2.0.mca"));
  RegionWriter broken;
  broken.add(0, 0, {'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'});
  broken.add(1, 0, fixture::signChunk(-31, 0, 0, 0, "Survivor"));
  broken.add(2, 0, fixture::stoneChunk(-30, 0));
  broken.write(joinPath(w.region, "r.-1.0.mca"));

  std::atomic<bool> running{true};
  OptionMap options;
  options["threads"] = 3;
  options["imageType"] = std::string("image");
  options["colors"] = fixture::writeColors(w.scratch);
  WorldRender render(&running, options);
  std::mutex mutex;
  std::map<std::pair<int, int>, RegionBlockMarkers> regions;
  render.onRegionMarkers([&](const RegionBlockMarkers& region) {
    std::lock_guard lock(mutex);
    regions[{region.x, region.z}] = region;
  });
  render.render(w.region, joinPath(w.scratch.path, "out.png"));
  // Regions -1, 0, 1 and 2, all in row 0. The map is keyed by coordinates, so this counts
  // different regions, not calls.
  ASSERT_EQ(regions.size(), 4u);
  for (const auto& [at, region] : regions) {
    SCOPED_TRACE("region " + std::to_string(at.first) + "," + std::to_string(at.second));
    const RegionMarkers read = readRegionMarkers(w.region, at.first, at.second, "minecraft:overworld");
    // Only the texts are compared, as the two sides hold different marker types. Each sign in
    // r.2.0.mca has its own number, so a change of order shows.
    std::vector<std::string> fromRender, fromFile;
    for (const BlockMarker& marker : region.markers) fromRender.push_back(marker.text);
    for (const Marker& marker : read.markers) fromFile.push_back(marker.text);
    // In the region with the damaged chunk only the two signals of a short list are checked, not
    // the lists themselves.
    if (at.first == -1) {
      EXPECT_FALSE(region.whole);
      EXPECT_EQ(read.unreadableChunks, 1);
      continue;
    }
    EXPECT_TRUE(region.whole);
    EXPECT_EQ(fromRender, fromFile);
  }
  // Two lists that lack the same signs would pass the comparison above; the count rules that out.
  EXPECT_EQ(regions.at({2, 0}).markers.size(), 100u);
}

// Real worlds: the four test signs of a Forge world from before 1.9, the 1.12 map's End
// sign, and single players kept in level.dat by 1.12 (UUIDMost/UUIDLeast) and 1.18.
TEST(Markers, RealWorlds) {
  REQUIRE_REAL_WORLDS();
  std::vector<std::string> notes;
  std::vector<Marker> forge = scanBlockMarkers(worldPath("hubtou-forge-modded-add"), "DIMUNKNOWN", 2, notes);
  sortMarkers(forge);
  std::vector<std::string> texts;
  // A sign has four lines, but the texts expected here hold just the ones with writing, joined by
  // newlines. The z in front ties each text to its sign.
  for (const Marker& marker : forge) texts.push_back(std::to_string(marker.z) + ":" + marker.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"2:line 1", "4:line 1\nline 2", "6:line 1\nline 2\nline 3",
                                             "9:Wall sign\nLine 4"}));
  const std::vector<Marker> end =
      scanBlockMarkers(worldPath("climatic-islands-1.12-map/DIM1/region"), "minecraft:the_end", 2, notes);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].text, "The\nGreat\nChorus");
  EXPECT_EQ((std::array<int, 3>{end[0].x, end[0].y, end[0].z}), (std::array<int, 3>{40, 49, -118}));
  EXPECT_TRUE(notes.empty());

  struct Player {
    const char* world;
    const char* uuid;
    std::array<int, 3> at;
  };
  for (const Player& expected : {Player{"substrate-1.12.2-survival", "255f02ac-43a1-4168-99b3-ea5702b4b22d", {115, 71, -111}},
                                 Player{"go-mc-1.18.1", "58f6356e-b30c-4811-8bfc-d72a9ee99e73", {-9, 72, -1}}}) {
    SCOPED_TRACE(expected.world);
    std::vector<Marker> markers;
    readWorldMarkers(worldPath(expected.world), {}, markers, notes);
    ASSERT_EQ(markers.size(), 2u);
    // Nothing is sorted here, so this relies on readWorldMarkers giving the spawn before the
    // player.
    EXPECT_EQ(markers[1].kind, MarkerKind::Player);
    EXPECT_EQ(markers[1].uuid, expected.uuid);
    EXPECT_EQ(markers[1].dimension, "minecraft:overworld");
    EXPECT_EQ((std::array<int, 3>{markers[1].x, markers[1].y, markers[1].z}), expected.at);
  }
}

TEST(Markers, JsonOfEachKind) {
  Marker sign;
  sign.kind = MarkerKind::Sign;
  sign.dimension = "minecraft:overworld";
  sign.x = -1;
  sign.y = 64;
  sign.z = 2;
  // Quotes and newlines are escaped as JSON needs; the angle brackets pass through unchanged.
  sign.text = "Line \"one\"\n<b>two</b>";
  sign.hanging = true;
  EXPECT_EQ(markerJson(sign), "{\"kind\": \"sign\", \"dimension\": \"minecraft:overworld\", \"x\": -1, \"y\": 64, "
                              "\"z\": 2, \"text\": \"Line \\\"one\\\"\\n<b>two</b>\", \"hanging\": true}");
  Marker player;
  player.kind = MarkerKind::Player;
  player.dimension = "DIM7";
  player.text = player.name = "Alex";
  player.uuid = "ec561538-f3fd-461d-aff5-086b22154bce";
  // The extra members are given without a comma and land before the closing brace. The position
  // was never set and comes out as zeros, and a player has no "hanging" member.
  EXPECT_EQ(markerJson(player, "\"extra\": 1"),
            "{\"kind\": \"player\", \"dimension\": \"DIM7\", \"x\": 0, \"y\": 0, \"z\": 0, \"text\": \"Alex\", "
            "\"name\": \"Alex\", \"uuid\": \"ec561538-f3fd-461d-aff5-086b22154bce\", \"extra\": 1}");
}

}  // namespace
