// The web map job on small worlds built in code: the folder it writes, the pyramid, and
// the incremental rules (unchanged, one region changed, a region removed, options changed,
// a damaged manifest, a cancelled run, empty region files, a manifest larger than the world
// needs, a run failing over a damaged map.js, a map of biomes' legend), and the outputs it
// refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "core/web_manifest.h"
#include "core/web_map.h"
#include "image/tile_file.h"
#include "test_files.h"
#include "world_fixture.h"

namespace fs = std::filesystem;

namespace {

class WebMapFixture {
public:
  WebMapFixture() {
    regions = scratch.folder("world/region");
    colors = fixture::writeColors(scratch);
    assets = fs::path(scratch.file("assets/index.html", {'<', 'p', '>'})).parent_path().string();
    scratch.file("assets/leaflet/LICENSE", {'B', 'S', 'D'});
    output = scratch.path + "/map";
  }

  WebMapRequest request(TileFormat format = TileFormat::Png) const {
    WebMapRequest request;
    request.options = {{"colors", colors}, {"threads", 2}};
    request.worldName = "Test <world>";
    request.output = output;
    request.assets = assets;
    request.format = format;
    request.dimensions = webDimensions({{"DIM0", regions}});
    request.dimensions[0].spawn = std::array<int32_t, 3>{5, 64, -7};
    return request;
  }

  WebMapResult run(const WebMapRequest& request) {
    std::atomic<bool> running{true};
    return renderWebMap(request, &running);
  }
  WebMapResult run() { return run(request()); }

  // Every file under tiles/ by its path below the map folder, with its inode: a file
  // written again (temporary name, then rename) gets a new one.
  std::map<std::string, ino_t> tileFiles() const {
    std::map<std::string, ino_t> files;
    for (const auto& entry : fs::recursive_directory_iterator(output + "/tiles")) {
      if (!entry.is_regular_file()) continue;
      struct stat info {};
      ::stat(entry.path().c_str(), &info);
      files[entry.path().lexically_relative(output).string()] = info.st_ino;
    }
    return files;
  }

  nlohmann::json mapScript() const {
    const std::string text = slurp(output + "/map.js");
    const std::string prefix = "window.terralynMap = ";
    EXPECT_EQ(text.rfind(prefix, 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 2), ";\n");
    return nlohmann::json::parse(text.substr(prefix.size(), text.size() - prefix.size() - 2));
  }

  ScratchFolder scratch;
  std::string regions, colors, assets, output;
};

std::set<std::string> changedFiles(const std::map<std::string, ino_t>& before, const std::map<std::string, ino_t>& after) {
  std::set<std::string> changed;
  for (const auto& [path, inode] : after) {
    auto it = before.find(path);
    if (it == before.end() || it->second != inode) changed.insert(path);
  }
  return changed;
}

std::set<std::string> names(const std::map<std::string, ino_t>& files) {
  std::set<std::string> out;
  for (const auto& [path, inode] : files) out.insert(path);
  return out;
}

TEST(WebMap, FirstRunWritesThePyramidThePageAndTheDescription) {
  WebMapFixture f;
  for (auto [x, z] : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {-1, -1}, {3, 2}})
    fixture::writeRegion(f.regions, x, z, fixture::block(0, 0, 4, 4));
  const WebMapResult result = f.run();
  EXPECT_TRUE(result.fullRender);
  EXPECT_EQ(result.regionsRendered, 4);
  EXPECT_EQ(result.chunksRendered, 64);
  // Level 0: the four regions; level 1: their parents; level 2: the origin's two.
  const std::set<std::string> expected = {
      "tiles/overworld/0/-1_-1.png", "tiles/overworld/0/0_0.png",   "tiles/overworld/0/1_0.png",
      "tiles/overworld/0/3_2.png",   "tiles/overworld/1/-1_-1.png", "tiles/overworld/1/0_0.png",
      "tiles/overworld/1/1_1.png",   "tiles/overworld/2/-1_-1.png", "tiles/overworld/2/0_0.png"};
  EXPECT_EQ(names(f.tileFiles()), expected);
  EXPECT_EQ(result.tilesWritten, 9);
  EXPECT_TRUE(fs::is_regular_file(f.output + "/index.html"));
  EXPECT_EQ(slurp(f.output + "/leaflet/LICENSE"), "BSD");
  EXPECT_GT(result.folderBytes, 0u);

  const auto map = f.mapScript();
  EXPECT_EQ(map["format"], 1);
  EXPECT_EQ(map["world"], "Test <world>");
  EXPECT_EQ(map["tileSize"], 512);
  EXPECT_EQ(map["tileFormat"], "png");
  ASSERT_EQ(map["dimensions"].size(), 1u);
  const auto& dimension = map["dimensions"][0];
  EXPECT_EQ(dimension["id"], "minecraft:overworld");
  EXPECT_EQ(dimension["slug"], "overworld");
  EXPECT_EQ(dimension["spawn"], nlohmann::json({{"x", 5}, {"y", 64}, {"z", -7}}));
  EXPECT_EQ(dimension["bounds"], nlohmann::json({{"minX", -512}, {"minZ", -512}, {"maxX", 2048}, {"maxZ", 1536}}));
  EXPECT_EQ(dimension["levels"][0]["tiles"], nlohmann::json::parse("[[-1,-1],[0,0],[1,0],[3,2]]"));
  EXPECT_EQ(dimension["levels"][2]["tiles"], nlohmann::json::parse("[[-1,-1],[0,0]]"));

  // The region's 4 x 4 chunks fill the tile's top-left 64 x 64 pixels; at level 1 they are
  // 32 x 32 pixels of the same colour.
  const auto finest = readTile(f.output + "/tiles/overworld/0/0_0.png", 512, TileFormat::Png);
  const auto coarser = readTile(f.output + "/tiles/overworld/1/0_0.png", 512, TileFormat::Png);
  ASSERT_TRUE(finest && coarser);
  const Pixel stone = (*finest)[0];
  EXPECT_EQ(stone[3], 255);
  EXPECT_EQ((*finest)[63 * 512 + 63], stone);
  EXPECT_EQ((*finest)[64], Pixel(0, 0, 0, 0));
  EXPECT_EQ((*coarser)[31 * 512 + 31], stone);
  EXPECT_EQ((*coarser)[32], Pixel(0, 0, 0, 0));
}

TEST(WebMap, ReRendersOnlyWhatChanged) {
  WebMapFixture f;
  for (auto [x, z] : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {-1, -1}, {3, 2}})
    fixture::writeRegion(f.regions, x, z, fixture::block(0, 0, 4, 4));
  f.run();
  auto before = f.tileFiles();
  const std::string manifest = slurp(f.output + "/terralyn-web.json");

  {
    SCOPED_TRACE("nothing changed");
    const WebMapResult result = f.run();
    EXPECT_FALSE(result.fullRender);
    EXPECT_EQ(result.regionsRendered, 0);
    EXPECT_EQ(result.regionsReused, 4);
    EXPECT_EQ(result.tilesWritten, 0);
    EXPECT_EQ(changedFiles(before, f.tileFiles()), std::set<std::string>{});
    EXPECT_EQ(slurp(f.output + "/terralyn-web.json"), manifest);
  }
  {
    SCOPED_TRACE("one region changed: its tile and the tiles above it");
    fixture::writeRegion(f.regions, 3, 2, fixture::block(0, 0, 8, 8));
    const WebMapResult result = f.run();
    EXPECT_EQ(result.regionsRendered, 1);
    const auto after = f.tileFiles();
    EXPECT_EQ(changedFiles(before, after),
              (std::set<std::string>{"tiles/overworld/0/3_2.png", "tiles/overworld/1/1_1.png", "tiles/overworld/2/0_0.png"}));
    before = after;
  }
  {
    SCOPED_TRACE("a region removed: its tiles go, the levels shrink");
    fs::remove(f.regions + "/r.-1.-1.mca");
    const WebMapResult result = f.run();
    EXPECT_EQ(result.regionsRendered, 0);
    EXPECT_EQ(result.tilesRemoved, 3);
    const auto after = f.tileFiles();
    EXPECT_EQ(names(after),
              (std::set<std::string>{"tiles/overworld/0/0_0.png", "tiles/overworld/0/1_0.png", "tiles/overworld/0/3_2.png",
                                     "tiles/overworld/1/0_0.png", "tiles/overworld/1/1_1.png", "tiles/overworld/2/0_0.png"}));
    // The origin's level-2 tile lost its only other neighbour, but its own children did
    // not change.
    EXPECT_EQ(changedFiles(before, after), std::set<std::string>{});
    EXPECT_EQ(f.mapScript()["dimensions"][0]["levels"].size(), 3u);
    before = after;
  }
  {
    SCOPED_TRACE("options changed: everything again");
    WebMapRequest request = f.request();
    request.options["mode"] = std::string("color");
    const WebMapResult result = f.run(request);
    EXPECT_TRUE(result.fullRender);
    EXPECT_EQ(result.regionsRendered, 3);
    EXPECT_EQ(changedFiles(before, f.tileFiles()), names(before));
    before = f.tileFiles();
  }
  {
    SCOPED_TRACE("a damaged manifest: everything again");
    writeBytes(f.output + "/terralyn-web.json", {'{', '"'});
    WebMapRequest request = f.request();
    request.options["mode"] = std::string("color");
    const WebMapResult result = f.run(request);
    EXPECT_TRUE(result.fullRender);
    EXPECT_EQ(result.regionsRendered, 3);
    EXPECT_EQ(changedFiles(before, f.tileFiles()), names(before));
  }
}

// A map of biomes: its page's legend covers the whole map, from each region's count kept
// in the manifest, after a re-run that draws only the region that changed and after a
// region is removed. Other modes have none.
TEST(WebMap, AMapOfBiomesKeepsItsLegendWhole) {
  WebMapFixture f;
  WebMapRequest request = f.request();
  request.options["mode"] = std::string("biome");
  // Numeric biomes of pre-1.13 chunks: 1 plains, 2 desert, 4 forest, 6 swamp.
  fixture::writeRegion(f.regions, 0, 0, fixture::block(0, 0, 4, 4), 1);  // 16 chunks
  fixture::writeRegion(f.regions, 2, 0, fixture::block(0, 0, 2, 2), 2);  // 4
  fixture::writeRegion(f.regions, 3, 2, fixture::block(0, 0, 2, 2), 4);  // 4
  auto legend = [&] {
    std::vector<std::pair<std::string, double>> rows;
    const auto entries = f.mapScript()["dimensions"][0]["legend"];
    if (entries.is_null()) return rows;
    for (const auto& row : entries) rows.push_back({row["biome"], row["percent"]});
    return rows;
  };
  using Rows = std::vector<std::pair<std::string, double>>;

  f.run(request);
  EXPECT_EQ(legend(), (Rows{{"minecraft:plains", 66.67}, {"minecraft:desert", 16.67}, {"minecraft:forest", 16.67}}));
  EXPECT_EQ(f.mapScript()["dimensions"][0]["legend"][0]["color"], "#8db360");  // plains on a map of biomes
  {
    SCOPED_TRACE("one region changed: only it is drawn, the legend still holds the others");
    fixture::writeRegion(f.regions, 3, 2, fixture::block(0, 0, 4, 4), 6);
    const WebMapResult result = f.run(request);
    EXPECT_EQ(result.regionsRendered, 1);
    EXPECT_EQ(legend(), (Rows{{"minecraft:plains", 44.44}, {"minecraft:swamp", 44.44}, {"minecraft:desert", 11.11}}));
  }
  {
    SCOPED_TRACE("a region removed: its biomes leave the legend");
    fs::remove(f.regions + "/r.2.0.mca");
    const WebMapResult result = f.run(request);
    EXPECT_EQ(result.regionsRendered, 0);
    EXPECT_EQ(legend(), (Rows{{"minecraft:plains", 50}, {"minecraft:swamp", 50}}));
  }
  {
    SCOPED_TRACE("a map's count kept without a region's biomes (an older map) draws that region again");
    auto manifest = nlohmann::json::parse(slurp(f.output + "/terralyn-web.json"));
    for (auto& region : manifest["dimensions"]["overworld"]["regions"])
      if (region["x"] == 0) region.erase("biomes");
    const std::string text = manifest.dump(1);
    writeBytes(f.output + "/terralyn-web.json", std::vector<char>(text.begin(), text.end()));
    EXPECT_EQ(f.run(request).regionsRendered, 1);
    EXPECT_EQ(legend(), (Rows{{"minecraft:plains", 50}, {"minecraft:swamp", 50}}));
  }
  SCOPED_TRACE("the default mode: no legend");
  f.run();
  EXPECT_TRUE(f.mapScript()["dimensions"][0]["legend"].is_null());
}

TEST(WebMap, ATileThatWentMissingIsMadeAgain) {
  WebMapFixture f;
  fixture::writeRegion(f.regions, 0, 0, fixture::block(0, 0, 2, 2));
  fixture::writeRegion(f.regions, 2, 0, fixture::block(0, 0, 2, 2));
  f.run();
  fs::remove(f.output + "/tiles/overworld/0/2_0.png");
  fs::remove(f.output + "/tiles/overworld/1/0_0.png");
  const WebMapResult result = f.run();
  EXPECT_EQ(result.regionsRendered, 1);
  EXPECT_TRUE(fs::exists(f.output + "/tiles/overworld/0/2_0.png"));
  EXPECT_TRUE(fs::exists(f.output + "/tiles/overworld/1/0_0.png"));
}

TEST(WebMap, ACancelledRunLeavesThePreviousMap) {
  WebMapFixture f;
  fixture::writeRegion(f.regions, 0, 0, fixture::block(0, 0, 4, 4));
  f.run();
  const std::string map = slurp(f.output + "/map.js"), manifest = slurp(f.output + "/terralyn-web.json");
  fixture::writeRegion(f.regions, 5, 5, fixture::block(0, 0, 4, 4));
  // What a run stopped half-way leaves: a tile map.js does not list, a temporary file.
  f.scratch.file("map/tiles/overworld/0/5_5.png", {'x'});
  f.scratch.file("map/tiles/overworld/0/.terralyn-1-1.part", {'x'});
  std::atomic<bool> running{false};
  const WebMapResult result = renderWebMap(f.request(), &running);
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(slurp(f.output + "/map.js"), map);
  EXPECT_EQ(slurp(f.output + "/terralyn-web.json"), manifest);
  EXPECT_EQ(names(f.tileFiles()), std::set<std::string>{"tiles/overworld/0/0_0.png"});
  // The next run finishes the job.
  EXPECT_EQ(f.run().regionsRendered, 1);
  EXPECT_EQ(f.mapScript()["dimensions"][0]["levels"][0]["tiles"].size(), 2u);
}

TEST(WebMap, WebpTiles) {
  WebMapFixture f;
  fixture::writeRegion(f.regions, 0, 0, fixture::block(0, 0, 4, 4));
  fixture::writeRegion(f.regions, 1, 1, fixture::block(0, 0, 4, 4));
  const WebMapResult result = f.run(f.request(TileFormat::Webp));
  EXPECT_EQ(result.tilesWritten, 3);
  EXPECT_EQ(f.mapScript()["tileFormat"], "webp");
  EXPECT_TRUE(readTile(f.output + "/tiles/overworld/1/0_0.webp", 512, TileFormat::Webp));
  // Back to PNG: another format is another option, so every tile is made again.
  const WebMapResult again = f.run(f.request(TileFormat::Png));
  EXPECT_TRUE(again.fullRender);
  EXPECT_EQ(names(f.tileFiles()), (std::set<std::string>{"tiles/overworld/0/0_0.png", "tiles/overworld/0/1_1.png",
                                                          "tiles/overworld/1/0_0.png"}));
}

TEST(WebMap, RefusesOutputsItWouldHarm) {
  WebMapFixture f;
  fixture::writeRegion(f.regions, 0, 0, fixture::block(0, 0, 4, 4));
  {
    SCOPED_TRACE("a file");
    WebMapRequest request = f.request();
    request.output = f.scratch.file("plain.txt", {'x'});
    EXPECT_THROW(f.run(request), Error);
    EXPECT_EQ(slurp(request.output), "x");
  }
  {
    SCOPED_TRACE("a folder holding other things");
    WebMapRequest request = f.request();
    request.output = fs::path(f.scratch.file("home/tiles/notes.txt", {'n'})).parent_path().parent_path().string();
    EXPECT_THROW(f.run(request), Error);
    EXPECT_EQ(slurp(request.output + "/tiles/notes.txt"), "n");
    EXPECT_FALSE(fs::exists(request.output + "/index.html"));
  }
  {
    SCOPED_TRACE("inside the world");
    WebMapRequest request = f.request();
    request.world = f.scratch.path + "/world";
    request.output = f.scratch.path + "/world/map";
    EXPECT_THROW(f.run(request), Error);
    EXPECT_FALSE(fs::exists(request.output));
  }
  {
    SCOPED_TRACE("a link where the tiles' folder belongs");
    f.run();
    const std::string elsewhere = f.scratch.folder("elsewhere");
    fs::remove_all(f.output + "/tiles");
    fs::create_directory_symlink(elsewhere, f.output + "/tiles");
    EXPECT_THROW(f.run(), Error);
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}

TEST(WebMap, DimensionIdsNamesAndSlugs) {
  const auto dimensions = webDimensions({{"mymod:deep/caves", "a"},
                                         {"DIM1", "b"},
                                         {"Mymod:Deep/Caves", "c"},
                                         {"minecraft:overworld", "d"},
                                         {"DIM-1", "e"},
                                         {"_odd", "f"}});
  std::vector<std::string> slugs, ids;
  for (const auto& d : dimensions) {
    slugs.push_back(d.slug);
    ids.push_back(d.id);
  }
  EXPECT_EQ(slugs, (std::vector<std::string>{"overworld", "nether", "end", "mymod-deep-caves", "mymod-deep-caves-2", "d_odd"}));
  EXPECT_EQ(ids, (std::vector<std::string>{"minecraft:overworld", "minecraft:the_nether", "minecraft:the_end",
                                           "mymod:deep/caves", "Mymod:Deep/Caves", "_odd"}));
  EXPECT_EQ(dimensions[1].displayName, "The Nether");
  EXPECT_EQ(dimensions[1].regionFolder, "e");
}

// A run that failed after starting on a folder whose map.js was damaged took the tiles
// with it: nothing said which were the map's. They stay until a run publishes others.
TEST(WebMap, AFailedRunKeepsTheTilesWhenMapJsIsDamaged) {
  WebMapFixture f;
  fixture::writeRegion(f.regions, 0, 0, fixture::block(0, 0, 4, 4));
  fixture::writeRegion(f.regions, 1, 1, fixture::block(0, 0, 4, 4));
  f.run();
  const std::set<std::string> tiles = names(f.tileFiles());
  ASSERT_EQ(tiles.size(), 3u);
  for (const char* damage : {"", "window.terralynMap = {\"format\": 1, \"dimensions\": [", "garbage"}) {
    SCOPED_TRACE(damage);
    writeBytes(f.output + "/map.js", std::vector<char>(damage, damage + std::strlen(damage)));
    WebMapRequest request = f.request();
    request.options["colors"] = f.scratch.path + "/no-such-colors.conf";  // fails once the folder is taken
    EXPECT_THROW(f.run(request), Error);
    EXPECT_EQ(names(f.tileFiles()), tiles);
  }
}

// Empty region files (the game leaves them behind) were drawn again on every run: their
// stamp needs a header. They hold no region, so they are not part of the map at all.
TEST(WebMap, EmptyRegionFilesAreNotDrawnAgain) {
  WebMapFixture f;
  fixture::writeRegion(f.regions, 0, 0, fixture::block(0, 0, 4, 4));
  for (const char* name : {"r.1.0.mca", "r.5.5.mca", "r.-3.2.mca"}) writeBytes(f.regions + "/" + name, {});
  EXPECT_EQ(f.run().regionsRendered, 1);
  const WebMapResult again = f.run();
  EXPECT_EQ(again.regionsRendered, 0);
  EXPECT_EQ(again.regionsReused, 1);
  const nlohmann::json manifest = nlohmann::json::parse(slurp(f.output + "/terralyn-web.json"));
  EXPECT_EQ(manifest["dimensions"]["overworld"]["regions"].size(), 1u);
}

// A 150 MB manifest cost 3.5 GB to read. A record is refused when it is larger than a map
// of the world's region files can need, and it is read without building a document.
TEST(WebMap, AManifestLargerThanTheWorldNeedsIsNotRead) {
  WebMapFixture f;
  fixture::writeRegion(f.regions, 0, 0, fixture::block(0, 0, 4, 4));
  f.run();
  nlohmann::json manifest = nlohmann::json::parse(slurp(f.output + "/terralyn-web.json"));
  nlohmann::json& regions = manifest["dimensions"]["overworld"]["regions"];
  const nlohmann::json real = regions[0];
  for (int i = 1; i <= 6000; ++i) {
    nlohmann::json fake = real;
    fake["x"] = 1000 + i;
    regions.push_back(fake);
  }
  const std::string text = manifest.dump(1);
  ASSERT_GT(text.size(), webRecordLimit(1));
  writeBytes(f.output + "/terralyn-web.json", std::vector<char>(text.begin(), text.end()));
  const WebMapResult result = f.run();
  EXPECT_TRUE(result.fullRender);
  EXPECT_EQ(result.regionsRendered, 1);
  // Within the bound, the same record is read whole.
  EXPECT_TRUE(readWebManifest(f.output + "/terralyn-web.json", webRecordLimit(6001)));
}

// Records the stream reader refuses, each as a whole: one region twice, a field missing or
// twice or of the wrong type, too many edges, a shard's record without what it drew.
TEST(WebMap, DamagedManifestsAreRefusedWhole) {
  WebMapFixture f;
  fixture::writeRegion(f.regions, 0, 0, fixture::block(0, 0, 4, 4));
  f.run();
  const std::string path = f.output + "/terralyn-web.json";
  const nlohmann::json good = nlohmann::json::parse(slurp(path));
  ASSERT_TRUE(readWebManifest(path, webRecordLimit(1)));
  const std::vector<std::pair<const char*, std::function<void(nlohmann::json&)>>> cases = {
      {"a region twice", [](nlohmann::json& m) { m["dimensions"]["overworld"]["regions"].push_back(m["dimensions"]["overworld"]["regions"][0]); }},
      {"no header", [](nlohmann::json& m) { m["dimensions"]["overworld"]["regions"][0].erase("header"); }},
      {"x as text", [](nlohmann::json& m) { m["dimensions"]["overworld"]["regions"][0]["x"] = "0"; }},
      {"x beyond 32 bits", [](nlohmann::json& m) { m["dimensions"]["overworld"]["regions"][0]["x"] = 1ll << 40; }},
      {"nine edges", [](nlohmann::json& m) { m["dimensions"]["overworld"]["regions"][0]["edges"].push_back("0"); }},
      {"seven edges", [](nlohmann::json& m) { m["dimensions"]["overworld"]["regions"][0]["edges"].erase(0); }},
      {"no options", [](nlohmann::json& m) { m["dimensions"]["overworld"].erase("options"); }},
      {"another format", [](nlohmann::json& m) { m["format"] = 1; }},
      {"a shard without what it drew", [](nlohmann::json& m) { m["shard"] = 0; m["shards"] = 2; }},
      {"a shard beyond the count", [](nlohmann::json& m) { m["shard"] = 2; m["shards"] = 2; }},
  };
  for (const auto& [name, damage] : cases) {
    SCOPED_TRACE(name);
    nlohmann::json damaged = good;
    damage(damaged);
    const std::string text = damaged.dump();
    writeBytes(path, std::vector<char>(text.begin(), text.end()));
    EXPECT_FALSE(readWebManifest(path, webRecordLimit(1)));
  }
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  writeBytes(path, std::vector<char>(deep.begin(), deep.end()));
  EXPECT_FALSE(readWebManifest(path, webRecordLimit(1)));
}

}  // namespace
