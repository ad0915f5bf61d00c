// Dimension types as worlds declare them: inline in level.dat, by name through enabled
// data packs (zip files and folders), in 26.1's world_gen_settings.dat, and the game's
// defaults by data version; broken pieces are reported and the defaults stand in.
#include "world/dimension_type.h"
#include "world/data_packs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nbt_writer.h"
#include "region_writer.h"
#include "zip_writer.h"

namespace {

using nbt::Compound;

std::vector<char> gzipped(const Compound& root) { return nbt::gzip(nbt::document(root)); }

// Copies just the characters: the range ends before a string's closing zero, so a file written
// from it holds exactly the text. The cut-off JSON and the fake zip below depend on that.
std::vector<char> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// A level.dat with the data version, the enabled packs and WorldGenSettings.dimensions.
std::vector<char> levelDat(int32_t dataVersion, const std::vector<std::string>& packs, const Compound& dimensions) {
  // Each name is wrapped in a node because an NBT list holds nodes. The order of `packs` is kept,
  // and it matters: a pack later in the list overrides an earlier one that declares the same type.
  std::vector<nbt::Node> enabled;
  for (const auto& pack : packs) enabled.push_back(nbt::String(pack));
  return gzipped(Compound{{"Data", Compound{{"DataVersion", nbt::Int(dataVersion)},
                                            {"DataPacks", Compound{{"Enabled", nbt::List(NBT::String, enabled)},
                                                                   {"Disabled", nbt::List(NBT::String, {})}}},
                                            {"WorldGenSettings", Compound{{"seed", nbt::Long(1)},
                                                                          {"dimensions", dimensions}}}}}});
}

// A dimension entry that refers to its type by name instead of carrying it inline. The two "type"
// keys are unrelated: the one inside "generator" is the generator's, the outer one is the
// dimension type to look up. named("tall:tall_world") therefore leads to
// data/tall/dimension_type/tall_world.json in some pack.
Compound named(const std::string& type) {
  return Compound{{"generator", Compound{{"type", nbt::String("minecraft:noise")}}}, {"type", nbt::String(type)}};
}

// The range runs from -128 up to -128 + 512 = 384, and both numbers are multiples of 16, as the
// parser demands. The logical height equals the height, the largest value that still passes.
// "effects" is deliberately an object with a list in it: a field the reader has no use for must
// not make it refuse the type.
const char* kTallJson = R"({"ultrawarm": false, "natural": true, "min_y": -128, "height": 512,
  "logical_height": 512, "has_ceiling": false, "has_skylight": true, "effects": {"nested": [1, 2]}})";

TEST(DimensionTypes, InlineTypeInLevelDat) {
  // A 1.17 world made taller by a data pack keeps the overworld's type inline.
  ScratchFolder world;
  // The overworld's "type" is a compound and the nether's is a string, so one file takes both
  // paths. At data version 2730 the built-in overworld would span 0 to 256, so a minimum of -64
  // can only come from the inline type.
  world.file("level.dat", levelDat(2730, {"vanilla"},
                                   Compound{{"minecraft:overworld",
                                             Compound{{"type", Compound{{"min_y", nbt::Int(-64)},
                                                                        {"height", nbt::Int(384)},
                                                                        {"logical_height", nbt::Int(384)},
                                                                        {"has_ceiling", nbt::Byte(0)},
                                                                        {"has_skylight", nbt::Byte(1)},
                                                                        {"effects", nbt::String("minecraft:overworld")}}}}},
                                            {"minecraft:the_nether", named("minecraft:the_nether")}}));
  const WorldDimensionTypes types = readDimensionTypes(world.path);
  EXPECT_EQ(types.dataVersion, 2730);
  const DimensionType overworld = types.typeOf("minecraft:overworld");
  EXPECT_EQ(overworld.minY, -64);
  // maxY is the exclusive top: -64 + 384 = 320, so the highest block layer is 319.
  EXPECT_EQ(overworld.maxY(), 320);
  EXPECT_FALSE(overworld.followsDataVersion) << "a declared range holds for every chunk";
  EXPECT_EQ(overworld.rangeFor(2730).minY, -64);
  EXPECT_EQ(overworld.source, "inline type in level.dat");
  const DimensionType nether = types.typeOf("minecraft:the_nether");
  EXPECT_TRUE(nether.hasCeiling);
  EXPECT_FALSE(nether.hasSkylight);
  EXPECT_EQ(nether.source, "built-in type minecraft:the_nether named in level.dat");
  // The streamed message is evaluated only when the expectation fails, which here means the list
  // has an entry, so front() is never called on an empty vector.
  EXPECT_TRUE(types.problems.empty()) << types.problems.front();
}

TEST(DimensionTypes, NamedTypeFromADataPackZipLaterPacksWinning) {
  ScratchFolder world;
  writeZip(world.folder("datapacks") + "/tall.zip",
           {{"pack.mcmeta", R"({"pack": {"pack_format": 7, "description": "tall"}})"},
            {"data/tall/dimension_type/tall_world.json", kTallJson}});
  // A folder pack enabled after the zip overrides the built-in overworld type; the zip
  // comes later for the tall type and wins there.
  world.file("datapacks/low/data/minecraft/dimension_type/overworld.json",
             bytesOf(R"({"min_y": 0, "height": 128, "logical_height": 128, "has_ceiling": true, "has_skylight": true})"));
  // The folder pack declares the tall type too, only 16 high. It must lose to the zip because
  // "file/low" stands before "file/tall.zip" in the enabled list; with the two swapped, the sky
  // would come out 16 high.
  world.file("datapacks/low/data/tall/dimension_type/tall_world.json", bytesOf(R"({"min_y": 0, "height": 16})"));
  // An enabled name is "file/" plus the entry's name in datapacks, with the extension kept for a
  // zip. The dimension tall:sky and its type tall:tall_world have different names on purpose, so
  // looking the type up by the dimension's id would fail. The built-in overworld is 384 high at
  // this version, so 128 proves that the pack was used.
  world.file("level.dat", levelDat(2865, {"vanilla", "file/low", "file/tall.zip"},
                                   Compound{{"minecraft:overworld", named("minecraft:overworld")},
                                            {"tall:sky", named("tall:tall_world")}}));
  const WorldDimensionTypes types = readDimensionTypes(world.path);
  const DimensionType sky = types.typeOf("tall:sky");
  EXPECT_EQ(sky.minY, -128);
  EXPECT_EQ(sky.height, 512);
  EXPECT_EQ(sky.source, "type tall:tall_world from data pack file/tall.zip");
  const DimensionType overworld = types.typeOf("minecraft:overworld");
  EXPECT_EQ(overworld.height, 128);
  EXPECT_TRUE(overworld.hasCeiling);
  EXPECT_EQ(overworld.source, "type minecraft:overworld from data pack file/low");
  EXPECT_TRUE(types.problems.empty()) << types.problems.front();
}

// A pack zip of 100,000 entries cost a render minutes: libzip looks at the file once per
// entry when it opens an archive, and the zip was opened for every dimension looked up,
// once more for each time the pack was enabled (4,096 times never finished). Each zip is
// opened once, whatever asks for it and however often it is enabled, until it changes.
TEST(DimensionTypes, EachPackZipIsOpenedOncePerChange) {
  ScratchFolder world;
  const std::string zip = world.folder("datapacks") + "/tall.zip";
  std::vector<std::pair<std::string, std::string>> entries = {{"data/tall/dimension_type/tall_world.json", kTallJson}};
  for (int i = 0; i < 200; ++i) entries.push_back({"data/tall/functions/f" + std::to_string(i) + ".mcfunction", "say hi"});
  writeZip(zip, entries);
  // The same zip is enabled 64 times. The line below puts two names in front: "vanilla", and a zip
  // that is never written, which supplies the single expected problem.
  std::vector<std::string> enabled(64, "file/tall.zip");
  enabled.insert(enabled.begin(), {"vanilla", "file/other.zip"});
  world.file("level.dat", levelDat(2865, enabled,
                                   Compound{{"minecraft:overworld", named("minecraft:overworld")},
                                            {"minecraft:the_nether", named("minecraft:the_nether")},
                                            {"tall:sky", named("tall:tall_world")}}));
  // The counter runs on for the whole process and other tests open zips too, so only the
  // difference from this starting value means anything.
  const int64_t before = dataPackZipsOpened();
  // With three runs, three dimensions and 64 mentions, an open per lookup would come to 3 x 3 x 64
  // = 576. The expected count is 1, so the opened pack has to be shared between separate calls of
  // readDimensionTypes, not just within one.
  for (int run = 0; run < 3; ++run) {
    const WorldDimensionTypes types = readDimensionTypes(world.path);
    EXPECT_EQ(types.typeOf("tall:sky").height, 512);
    ASSERT_EQ(types.problems.size(), 1u);  // the missing pack, once
    EXPECT_NE(types.problems[0].find("file/other.zip"), std::string::npos) << types.problems[0];
  }
  EXPECT_EQ(dataPackZipsOpened() - before, 1);

  // A changed pack is read again.
  entries[0].second = R"({"min_y": 0, "height": 64})";
  // The new zip goes to the same path, so a result remembered by path alone would still answer
  // 512. The count may rise by only one, from 1 to 2, although the pack is still enabled 64 times.
  writeZip(zip, entries);
  EXPECT_EQ(readDimensionTypes(world.path).typeOf("tall:sky").height, 64);
  EXPECT_EQ(dataPackZipsOpened() - before, 2);
}

TEST(DimensionTypes, WorldGenSettingsFileOf26_1) {
  ScratchFolder world;
  world.file("level.dat", gzipped(Compound{{"Data", Compound{{"DataVersion", nbt::Int(4790)},
                                                            {"LevelName", nbt::String("26.1")}}}}));
  // The dimensions sit under a lower-case "data" here, with DataVersion beside it at the root,
  // whereas level.dat keeps everything under "Data". Neither file lists data packs, so the named
  // overworld has to resolve to the built-in type.
  world.file("data/minecraft/world_gen_settings.dat",
             gzipped(Compound{{"DataVersion", nbt::Int(4790)},
                              {"data", Compound{{"seed", nbt::Long(5)},
                                                {"dimensions", Compound{{"minecraft:overworld", named("minecraft:overworld")},
                                                                        {"minecraft:the_end", Compound{{"type", Compound{
                                                                            {"min_y", nbt::Int(0)}, {"height", nbt::Int(256)},
                                                                            {"has_skylight", nbt::Byte(0)}}}}}}}}}}));
  const WorldDimensionTypes types = readDimensionTypes(world.path);
  const DimensionType overworld = types.typeOf("minecraft:overworld");
  EXPECT_EQ(overworld.minY, -64);
  EXPECT_EQ(overworld.height, 384);
  EXPECT_EQ(overworld.source, "built-in type minecraft:overworld named in world_gen_settings.dat");
  EXPECT_EQ(types.typeOf("minecraft:the_end").source, "inline type in world_gen_settings.dat");
  EXPECT_FALSE(types.typeOf("minecraft:the_end").hasSkylight);
}

TEST(DimensionTypes, DefaultsByDataVersion) {
  struct Case { const char* name; int32_t dataVersion; std::string id; int32_t minY, height; bool ceiling, skylight; };
  // The last row passes an empty id, which is what dimensionIdOf returns for a name it does not
  // know, such as DIM7 below. Such a dimension gets the overworld's range for the data version.
  const Case cases[] = {
      {"1.12 overworld", 1343, "minecraft:overworld", 0, 256, false, true},
      {"1.12 nether", 1343, "minecraft:the_nether", 0, 256, true, false},
      {"1.12 end", 1343, "minecraft:the_end", 0, 256, false, false},
      {"1.18 overworld", 2865, "minecraft:overworld", -64, 384, false, true},
      {"1.18 nether", 2865, "minecraft:the_nether", 0, 256, true, false},
      {"a dimension of a mod", 2865, "", -64, 384, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder world;
    // Only the data version is written, with no dimensions at all, so every answer has to come
    // from the defaults and its source has to name that version.
    world.file("level.dat", gzipped(Compound{{"Data", Compound{{"DataVersion", nbt::Int(c.dataVersion)}}}}));
    const WorldDimensionTypes types = readDimensionTypes(world.path);
    const DimensionType type = types.typeOf(c.id);
    EXPECT_EQ(type.minY, c.minY);
    EXPECT_EQ(type.height, c.height);
    EXPECT_EQ(type.hasCeiling, c.ceiling);
    EXPECT_EQ(type.hasSkylight, c.skylight);
    EXPECT_NE(type.source.find("data version " + std::to_string(c.dataVersion)), std::string::npos) << type.source;
  }
  // The overworld's default follows each chunk's data version: a 1.18 world keeps its
  // older chunks at 0..256 until the game rewrites them.
  const DimensionType overworld = *builtInDimensionType("minecraft:overworld", 2865);
  // The overworld's range grows somewhere after 2730 and no later than 2844. Unlike the inline
  // type in the first test, which keeps -64 for version 2730, a built-in type answers by the
  // version of the chunk asked about.
  EXPECT_EQ(overworld.rangeFor(2730).minY, 0);
  EXPECT_EQ(overworld.rangeFor(2730).height, 256);
  EXPECT_EQ(overworld.rangeFor(2844).minY, -64);
  EXPECT_EQ(overworld.rangeFor(2844).height, 384);
  // The DIM names are Minecraft's dimension folders. An id that already has a namespace passes
  // through unchanged, and an unknown DIM number gives an empty string.
  EXPECT_EQ(dimensionIdOf("DIM-1"), "minecraft:the_nether");
  EXPECT_EQ(dimensionIdOf("DIM1"), "minecraft:the_end");
  EXPECT_EQ(dimensionIdOf("DIM0"), "minecraft:overworld");
  EXPECT_EQ(dimensionIdOf("cc:void"), "cc:void");
  EXPECT_EQ(dimensionIdOf("DIM7"), "");
}

// Every broken piece is named in problems, and the game's default stands in for it. A
// default standing in for a refused type says why in its source (it said "the world does
// not describe this dimension", which hid the pack at fault).
TEST(DimensionTypes, BrokenPiecesAreReportedAndDefaultsUsed) {
  struct Case { const char* name; std::vector<std::string> packs; std::string type; std::string problem; };
  const std::vector<Case> cases = {
      {"pack that is not a zip", {"file/broken.zip"}, "minecraft:overworld", "data pack \"file/broken.zip\": not a readable zip"},
      {"pack that is missing", {"file/gone"}, "minecraft:overworld", "data pack \"file/gone\": not found"},
      {"pack name with a path", {"file/../outside"}, "minecraft:overworld", "not a plain file name"},
      {"type file that is not JSON", {"file/bad"}, "bad:type", "type bad:type in data pack file/bad cannot be used (not a JSON object)"},
      {"type with impossible values", {"file/bad"}, "bad:odd", "height 100 is not a multiple of 16"},
      {"type name with a path", {"file/bad"}, "bad:../../x", "is not a resource name"},
      {"type in no pack", {"vanilla"}, "mod:unknown", "type mod:unknown is in no enabled data pack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder world;
    world.file("datapacks/broken.zip", bytesOf("PK not really a zip"));
    // This folder is where "file/../outside" would lead from datapacks. If the path were followed,
    // the overworld would be 16 high and the height check below would fail, so the row tests more
    // than the message.
    world.file("outside/data/minecraft/dimension_type/overworld.json", bytesOf(R"({"min_y": 0, "height": 16})"));
    world.file("datapacks/bad/data/bad/dimension_type/type.json", bytesOf("{\"min_y\": "));
    world.file("datapacks/bad/data/bad/dimension_type/odd.json", bytesOf(R"({"min_y": 0, "height": 100})"));
    // All fixtures are written for every row; only the enabled packs and the type name change. Two
    // dimensions share the type, so the fallback is checked for the overworld and for an id the
    // game does not know.
    world.file("level.dat", levelDat(2865, c.packs, Compound{{"minecraft:overworld", named(c.type)}, {"mod:sky", named(c.type)}}));
    const WorldDimensionTypes types = readDimensionTypes(world.path);
    ASSERT_FALSE(types.problems.empty());
    bool mentioned = false;
    // Any line may carry the expected text, so neither the order of the problems nor further
    // entries matter.
    for (const auto& line : types.problems) mentioned = mentioned || line.find(c.problem) != std::string::npos;
    EXPECT_TRUE(mentioned) << types.problems.front();
    const DimensionType overworld = types.typeOf("minecraft:overworld");
    EXPECT_EQ(overworld.minY, -64);
    EXPECT_EQ(overworld.height, 384);
    // The pack-level problems leave the type name to the built-in type; the others refuse it.
    const bool refused = c.type != "minecraft:overworld";
    for (const char* id : {"minecraft:overworld", "mod:sky"}) {
      const std::string source = types.typeOf(id).source;
      // Comparing two booleans checks both directions. For bad:odd the source must quote the
      // height problem; for the missing pack it must not, because the name minecraft:overworld
      // still resolves without that pack.
      EXPECT_EQ(source.find(c.problem) != std::string::npos, refused) << id << ": " << source;
      EXPECT_EQ(source.find("does not describe"), std::string::npos) << id << ": " << source;
    }
  }
}

TEST(DimensionTypes, DamagedSettingsFilesAreReported) {
  ScratchFolder world;
  // The gzip layer is complete and only the document inside ends early, right after the name
  // "Data". The failure therefore has to be noticed while parsing, not while inflating.
  std::vector<char> doc = nbt::gzip(std::vector<char>{10, 0, 0, 10, 0, 4, 'D', 'a', 't', 'a'});  // cut off
  world.file("level.dat", doc);
  const WorldDimensionTypes types = readDimensionTypes(world.path);
  ASSERT_EQ(types.problems.size(), 1u);
  EXPECT_NE(types.problems[0].find("level.dat is damaged"), std::string::npos) << types.problems[0];
  EXPECT_EQ(types.typeOf("minecraft:overworld").height, 256) << "unknown data version: the old default";

  ScratchFolder bare;  // no level.dat at all: nothing to report
  EXPECT_TRUE(readDimensionTypes(bare.path).problems.empty());
}

TEST(DimensionTypes, JsonTypes) {
  struct Case { const char* name; std::string json; bool ok; int32_t minY, height, logical; };
  // Fields left out take defaults: min_y 0, height 256 and logical height 256. The refused rows
  // each break one rule where they can: 2000 is 125 x 16 and 64 is 4 x 16, so only the range check
  // can reject that one, and 65 exceeds its height by just one. The zeros in refused rows are
  // never compared. The deeply nested row must come back as an ordinary refusal.
  const Case cases[] = {
      {"1.18 format", kTallJson, true, -128, 512, 512},
      {"1.16 format without min_y and height", R"({"logical_height": 128, "has_ceiling": true})", true, 0, 256, 128},
      {"booleans as numbers", R"({"has_ceiling": 1, "has_skylight": 0})", true, 0, 256, 256},
      {"not an object", "[1, 2]", false, 0, 0, 0},
      {"truncated", R"({"min_y": -64, "hei)", false, 0, 0, 0},
      {"min_y not a multiple of 16", R"({"min_y": -63, "height": 384})", false, 0, 0, 0},
      {"beyond the game's range", R"({"min_y": 2000, "height": 64})", false, 0, 0, 0},
      {"logical height above the height", R"({"height": 64, "logical_height": 65})", false, 0, 0, 0},
      {"nested a thousand deep", std::string(1000, '[') + std::string(1000, ']'), false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    const auto type = parseDimensionTypeJson(c.json, why);
    // An assertion rather than an expectation, because the lines below read the value on the
    // strength of it. A refusal must also fill in `why`, since that text is what a user gets to
    // see in the reported problems.
    ASSERT_EQ(type.has_value(), c.ok) << why;
    if (!type) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(type->minY, c.minY);
    EXPECT_EQ(type->height, c.height);
    EXPECT_EQ(type->logicalHeight, c.logical);
  }
}

}  // namespace
