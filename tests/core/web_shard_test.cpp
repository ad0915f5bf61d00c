// A web map made by several jobs: shard specs, the share of regions each shard draws, and
// that N shards plus the merge give the very files one run gives, also where relief looks
// across the edges between two shards' regions; a shard that did not finish is reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/web_map.h"
#include "test_files.h"
#include "world_fixture.h"

namespace fs = std::filesystem;

namespace {

// A pre-1.13 chunk whose stone columns rise and fall (1 to 12 blocks, from a hash of the
// block's world position and `seed`), so relief shades it and a region's edge pixels
// depend on the columns across the edge.
std::vector<char> hillyChunk(int32_t chunkX, int32_t chunkZ, uint32_t seed) {
  std::vector<int8_t> blocks(4096, 0);
  std::vector<int32_t> heights(256, 0);
  for (int z = 0; z < 16; ++z)
    for (int x = 0; x < 16; ++x) {
      uint32_t h = uint32_t(chunkX * 16 + x) * 73856093u ^ uint32_t(chunkZ * 16 + z) * 19349663u ^ seed * 83492791u;
      h ^= h >> 13;
      const int height = 1 + int((h * 2654435761u) >> 28) % 12;
      for (int y = 0; y < height; ++y) blocks[std::size_t(y * 256 + z * 16 + x)] = 1;
      heights[std::size_t(z * 16 + x)] = height;
    }
  return fixture::legacyChunk(chunkX, chunkZ, blocks, heights);
}

// The chunks along a region's four edges: what relief across region edges reads.
std::vector<fixture::Local> rim() {
  std::vector<fixture::Local> chunks;
  for (int z = 0; z < 32; ++z)
    for (int x = 0; x < 32; ++x)
      if (x == 0 || x == 31 || z == 0 || z == 31) chunks.push_back({x, z});
  return chunks;
}

// Writes a hilly region; `reseeded` chunks get other hills and a later timestamp, as the
// game saves a chunk that changed.
void writeHillyRegion(const std::string& folder, int32_t rx, int32_t rz, const std::vector<fixture::Local>& chunks,
                      const std::set<fixture::Local>& reseeded = {}) {
  RegionWriter region;
  for (auto [x, z] : chunks) {
    const bool changed = reseeded.count({x, z}) > 0;
    region.add(x, z, hillyChunk(rx * 32 + x, rz * 32 + z, changed ? 7u : 1u), 2, changed ? 1000u : 0u);
  }
  region.write(joinPath(folder, "r." + std::to_string(rx) + "." + std::to_string(rz) + ".mca"));
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value) : name(name) {
    if (const char* was = std::getenv(name)) previous = was;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (previous) ::setenv(name, previous->c_str(), 1);
    else ::unsetenv(name);
  }

private:
  const char* name;
  std::optional<std::string> previous;
};

class ShardFixture {
public:
  ShardFixture() {
    regions = scratch.folder("world/region");
    colors = fixture::writeColors(scratch);
    assets = fs::path(scratch.file("assets/index.html", {'<', 'p', '>'})).parent_path().string();
    // A 3 x 3 block of regions around the origin (so shards meet along edges and at
    // corners) and one far away.
    for (int z = -1; z <= 1; ++z)
      for (int x = -1; x <= 1; ++x) writeHillyRegion(regions, x, z, rim());
    writeHillyRegion(regions, 4, 3, fixture::block(0, 0, 3, 3));
    // A region with a sign, for the markers the shards hand to the merge (two chunks side
    // by side: a region of lone chunks is not drawn).
    RegionWriter signs;
    signs.add(5, 5, fixture::signChunk(-32 + 5, 3 * 32 + 5, 2, 2, "Far sign"));
    signs.add(6, 5, fixture::stoneChunk(-32 + 6, 3 * 32 + 5));
    signs.write(joinPath(regions, "r.-1.3.mca"));
  }

  WebMapRequest request(const std::string& output) const {
    WebMapRequest request;
    request.options = {{"colors", colors}, {"threads", 2}, {"relief", 35}};
    request.worldName = "Shards";
    request.output = output;
    request.assets = assets;
    request.dimensions = webDimensions({{"DIM0", regions}});
    request.dimensions[0].spawn = std::array<int32_t, 3>{0, 64, 0};
    return request;
  }
  WebMapResult run(const WebMapRequest& request) {
    std::atomic<bool> running{true};
    return renderWebMap(request, &running);
  }
  WebMapResult shard(const std::string& output, int index, int count) {
    WebMapRequest r = request(output);
    r.shard = WebShard{index, count};
    return run(r);
  }
  WebMapResult merge(const std::string& output, bool allowMissing = false) {
    WebMapRequest r = request(output);
    r.pyramidOnly = true;
    r.allowMissing = allowMissing;
    return run(r);
  }

  ScratchFolder scratch;
  std::string regions, colors, assets;
};

// Every file below `folder` (tiles, page, map.js, manifest) with its bytes.
std::map<std::string, std::string> filesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path().lexically_relative(folder).string()] = slurp(entry.path().string());
  return files;
}

std::set<std::string> differing(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : a)
    if (!b.count(name) || b.at(name) != bytes) names.insert(name);
  for (const auto& [name, bytes] : b)
    if (!a.count(name)) names.insert(name);
  return names;
}

TEST(WebShard, SpecsFromTheFlagAndTheEnvironment) {
  struct Case {
    const char* spec;
    std::map<std::string, std::string> env;
    int index, count;  // -1: an error
    const char* message = "";  // a part of the error's text
  };
  const Case cases[] = {
      {"0/3", {}, 0, 3},
      {"2/3", {}, 2, 3},
      {"0/1", {}, 0, 1},
      {"auto/4", {{"JOB_COMPLETION_INDEX", "3"}}, 3, 4},
      {"auto/4", {{"SLURM_ARRAY_TASK_ID", "1"}}, 1, 4},
      {"auto/4", {{"JOB_COMPLETION_INDEX", "2"}, {"SLURM_ARRAY_TASK_ID", "0"}}, 2, 4},
      {"3/3", {}, -1, 3, "not below the shard count 3"},
      {"auto/3", {{"SLURM_ARRAY_TASK_ID", "3"}}, -1, 3, "--array=0-2"},
      {"auto/3", {}, -1, 3, "JOB_COMPLETION_INDEX"},
      {"auto/3", {{"JOB_COMPLETION_INDEX", ""}}, -1, 3, "whole number"},
      {"auto/3", {{"JOB_COMPLETION_INDEX", " 1"}}, -1, 3, "whole number"},
      {"-1/3", {}, -1, 3, "whole number"},
      {"1.0/3", {}, -1, 3, "whole number"},
      {"1/0", {}, -1, 0, "shard count"},
      {"1/3x", {}, -1, 0, "shard count"},
      {"1/100001", {}, -1, 0, "shard count"},
      {"1", {}, -1, 0, "I/N"},
      {"", {}, -1, 0, "I/N"},
      {"a/3", {}, -1, 0, "whole number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.spec) + (c.env.empty() ? "" : " with " + c.env.begin()->first));
    auto env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    if (c.index >= 0) {
      const WebShard shard = parseWebShard(c.spec, env);
      EXPECT_EQ(shard.index, c.index);
      EXPECT_EQ(shard.count, c.count);
    } else {
      try {
        parseWebShard(c.spec, env);
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
    }
  }
}

TEST(WebShard, SharesAreRunsInRowOrderOfAboutEqualChunks) {
  struct Case {
    const char* name;
    std::map<TileCoord, int> chunks;
    int count;
    std::vector<int> shards;  // in row order
  };
  const Case cases[] = {
      {"even", {{{0, 0}, 10}, {{1, 0}, 10}, {{0, 1}, 10}, {{1, 1}, 10}}, 2, {0, 0, 1, 1}},
      {"one heavy region", {{{0, 0}, 1000}, {{1, 0}, 10}, {{2, 0}, 10}, {{3, 0}, 10}}, 2, {0, 1, 1, 1}},
      {"more shards than regions", {{{0, 0}, 5}, {{1, 0}, 5}}, 4, {1, 3}},
      {"row order: z first", {{{5, -1}, 1}, {{-5, 0}, 1}, {{0, 0}, 1}}, 3, {0, 1, 2}},
      {"empty regions", {{{0, 0}, 0}, {{1, 0}, 0}, {{2, 0}, 0}}, 3, {0, 1, 2}},
      {"one shard", {{{0, 0}, 7}, {{9, 9}, 3}}, 1, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> got;
    for (const auto& [at, shard] : assignShards(c.chunks, c.count)) got.push_back(shard);
    EXPECT_EQ(got, c.shards);
  }
}

TEST(WebShard, ShardsAndTheMergeGiveTheFilesOfOneRun) {
  ShardFixture f;
  ScopedEnv epoch("SOURCE_DATE_EPOCH", "1700000000");
  const std::string whole = f.scratch.path + "/whole", sharded = f.scratch.path + "/sharded";
  f.run(f.request(whole));
  {
    SCOPED_TRACE("the world shows relief across region edges");
    ScratchFolder alone;
    const std::string folder = alone.folder("region");
    writeHillyRegion(folder, 0, 0, rim());
    WebMapRequest r = f.request(alone.path + "/map");
    r.dimensions = webDimensions({{"DIM0", folder}});
    f.run(r);
    EXPECT_NE(slurp(alone.path + "/map/tiles/overworld/0/0_0.png"), slurp(whole + "/tiles/overworld/0/0_0.png"));
  }
  // Out of order, as a scheduler may run them.
  int64_t rendered = 0;
  for (int index : {2, 0, 1}) {
    const WebMapResult result = f.shard(sharded, index, 3);
    EXPECT_GT(result.regionsRendered, 0);
    rendered += result.regionsRendered;
    EXPECT_TRUE(fs::exists(sharded + "/terralyn-web.shard-" + std::to_string(index) + "-of-3.json"));
    EXPECT_FALSE(fs::exists(sharded + "/map.js"));
    EXPECT_FALSE(fs::exists(sharded + "/tiles/overworld/1"));
  }
  EXPECT_EQ(rendered, 11);  // each region once
  EXPECT_TRUE(fs::exists(sharded + "/terralyn-markers.shard-0-of-3.json"));
  const WebMapResult merged = f.merge(sharded);
  EXPECT_EQ(merged.shardsMerged, 3);
  EXPECT_EQ(merged.regionsRendered, 0);
  EXPECT_EQ(merged.markerRegionsRead, 0);  // the shards read the signs as they drew
  EXPECT_FALSE(fs::exists(sharded + "/terralyn-web.shard-0-of-3.json"));  // taken into the manifest
  EXPECT_FALSE(fs::exists(sharded + "/terralyn-markers.shard-0-of-3.json"));

  const auto one = filesIn(whole), many = filesIn(sharded);
  EXPECT_EQ(differing(one, many), std::set<std::string>{});
  EXPECT_GT(one.size(), 15u);
  EXPECT_NE(one.at("markers/overworld.js").find("Far sign"), std::string::npos);

  SCOPED_TRACE("a normal run after the merge finds nothing to do");
  const WebMapResult again = f.run(f.request(sharded));
  EXPECT_FALSE(again.fullRender);
  EXPECT_EQ(again.regionsRendered, 0);
  EXPECT_EQ(differing(one, filesIn(sharded)), std::set<std::string>{});
}

// A map of biomes made by shards: each shard's record keeps its regions' counts, so the
// merged legend (in map.js) is the one run's, byte for byte.
TEST(WebShard, AMapOfBiomesMergesTheShardsLegends) {
  ShardFixture f;
  ScopedEnv epoch("SOURCE_DATE_EPOCH", "1700000000");
  // Each column of regions in a biome of its own (1 plains, 2 desert, 3 mountains, ...).
  for (int z = -1; z <= 1; ++z)
    for (int x = -1; x <= 1; ++x) fixture::writeRegion(f.regions, x, z, rim(), int8_t(2 + x));
  fixture::writeRegion(f.regions, 4, 3, fixture::block(0, 0, 3, 3), 6);
  auto biomeMap = [&](const std::string& output) {
    WebMapRequest r = f.request(output);
    r.options["mode"] = std::string("biome");
    return r;
  };
  const std::string whole = f.scratch.path + "/whole", sharded = f.scratch.path + "/sharded";
  f.run(biomeMap(whole));
  for (int index : {1, 2, 0}) {
    WebMapRequest r = biomeMap(sharded);
    r.shard = WebShard{index, 3};
    f.run(r);
  }
  WebMapRequest merge = biomeMap(sharded);
  merge.pyramidOnly = true;
  EXPECT_EQ(f.run(merge).shardsMerged, 3);
  EXPECT_EQ(differing(filesIn(whole), filesIn(sharded)), std::set<std::string>{});
  const std::string script = slurp(sharded + "/map.js");
  for (const char* biome : {"minecraft:plains", "minecraft:desert", "minecraft:mountains", "minecraft:swamp"})
    EXPECT_NE(script.find(std::string("\"biome\":\"") + biome + "\""), std::string::npos) << biome << " in " << script;
}

TEST(WebShard, AChangedEdgeRedrawsTheRegionAcrossIt) {
  ShardFixture f;
  ScopedEnv epoch("SOURCE_DATE_EPOCH", "1700000000");
  const std::string map = f.scratch.path + "/map", fresh = f.scratch.path + "/fresh";
  f.run(f.request(map));
  struct Step {
    const char* name;
    std::set<fixture::Local> reseeded;  // in region 0, 0
    int64_t rendered;
  };
  const Step steps[] = {
      {"inside: the region alone", {{10, 10}}, 1},
      {"on the east edge: and the region east of it", {{10, 10}, {31, 10}}, 2},
      {"the south-east corner: and the three regions around it", {{10, 10}, {31, 10}, {31, 31}}, 4},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    std::vector<fixture::Local> chunks = rim();
    chunks.push_back({10, 10});
    writeHillyRegion(f.regions, 0, 0, chunks, step.reseeded);
    EXPECT_EQ(f.run(f.request(map)).regionsRendered, step.rendered);
    fs::remove_all(fresh);
    f.run(f.request(fresh));
    EXPECT_EQ(differing(filesIn(map), filesIn(fresh)), std::set<std::string>{});
  }
}

TEST(WebShard, TheMergeReportsAShardThatDidNotFinish) {
  ShardFixture f;
  const std::string map = f.scratch.path + "/map";
  f.shard(map, 0, 3);
  f.shard(map, 2, 3);
  try {
    f.merge(map);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("shard 1 of 3"), std::string::npos) << text;
    // Only the shard that did not run: the others' regions all have their tiles.
    EXPECT_EQ(text.find("shard 0 of 3"), std::string::npos) << text;
    EXPECT_EQ(text.find("shard 2 of 3"), std::string::npos) << text;
    EXPECT_NE(text.find("r.0.0.mca"), std::string::npos) << text;
    EXPECT_NE(text.find("--allow-missing"), std::string::npos) << text;
  }
  // Nothing was made of it, and the records stay for the merge after the missing shard.
  EXPECT_FALSE(fs::exists(map + "/map.js"));
  EXPECT_TRUE(fs::exists(map + "/terralyn-web.shard-0-of-3.json"));
  EXPECT_TRUE(fs::exists(map + "/tiles/overworld/0/0_-1.png"));  // shard 0's

  {
    SCOPED_TRACE("with --allow-missing: a map of what is there, the rest drawn by the next run");
    const WebMapResult partial = f.merge(map, true);
    EXPECT_GT(partial.regionsMissing, 0);
    EXPECT_NE(partial.missing.find("shard 1 of 3"), std::string::npos);
    EXPECT_TRUE(fs::exists(map + "/map.js"));
    const WebMapResult next = f.run(f.request(map));
    EXPECT_EQ(next.regionsRendered, partial.regionsMissing);
  }
  {
    SCOPED_TRACE("no records and no map: everything is missing");
    ScratchFolder empty;
    EXPECT_THROW(f.merge(empty.path + "/map"), Error);
  }
  {
    SCOPED_TRACE("records of two shard counts");
    f.shard(map, 0, 2);
    f.shard(map, 1, 3);
    EXPECT_THROW(f.merge(map), Error);
  }
  {
    SCOPED_TRACE("a merge given other options than the shards");
    fs::remove(map + "/terralyn-web.shard-0-of-2.json");
    WebMapRequest r = f.request(map);
    r.pyramidOnly = true;
    r.options["relief"] = 0;
    try {
      f.run(r);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("relief 35 / 0"), std::string::npos) << e.what();
    }
  }
}

TEST(WebShard, ShardsShareAFolderThatHoldsNothingElse) {
  ShardFixture f;
  ScratchFolder other;
  // A folder of someone's files is refused, also to a shard.
  const std::string home = fs::path(other.file("home/tiles/notes.txt", {'n'})).parent_path().parent_path().string();
  EXPECT_THROW(f.shard(home, 0, 2), Error);
  EXPECT_EQ(slurp(home + "/tiles/notes.txt"), "n");
}

}  // namespace
