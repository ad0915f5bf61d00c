// The biome count of `terralyn info`: the biome at each column's top block, over a sample
// of chunks spread over all regions, with unknown biomes listed as such. Worlds are built
// in code: pre-1.13 chunks with byte columns and 1.18 chunks with section palettes.
#include "core/biome_survey.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "nbt_writer.h"
#include "region_writer.h"

namespace {

using nbt::Compound;

// A stone floor at y 0 (top block there) under one biome id per column: `west` for x
// below 8, `east` for the rest.
std::vector<char> legacyChunk(int32_t cx, int32_t cz, int west, int east) {
  std::vector<int8_t> blocks(4096, 0), biomes(256);
  for (int i = 0; i < 256; ++i) blocks[i] = 1;
  for (int i = 0; i < 256; ++i) biomes[i] = static_cast<int8_t>(i % 16 < 8 ? west : east);
  Compound level{{"xPos", nbt::Int(cx)},
                 {"zPos", nbt::Int(cz)},
                 {"Sections", nbt::List(NBT::Compound, {Compound{{"Y", nbt::Byte(0)}, {"Blocks", nbt::ByteArray(blocks)}}})},
                 {"HeightMap", nbt::IntArray(std::vector<int32_t>(256, 1))},
                 {"Biomes", nbt::ByteArray(biomes)}};
  return nbt::zlib(nbt::document(Compound{{"DataVersion", nbt::Int(1343)}, {"Level", level}}));
}

// A 1.18 chunk: stone in section -4 (Y -64..-49) only, lying in `below` there and in
// `above` from section -3 up, so the top block's cell decides.
std::vector<char> modernChunk(int32_t cx, int32_t cz, const std::string& below, const std::string& above,
                              const std::string& status = "minecraft:full") {
  std::vector<nbt::Node> sections;
  for (int y = -4; y < 20; ++y)
    sections.push_back(Compound{
        {"Y", nbt::Byte(static_cast<int8_t>(y))},
        {"block_states", Compound{{"palette", nbt::List(NBT::Compound, {Compound{{"Name", nbt::String(y == -4 ? "minecraft:stone" : "minecraft:air")}}})}}},
        {"biomes", Compound{{"palette", nbt::List(NBT::String, {nbt::String(y == -4 ? below : above)})}}}});
  return nbt::zlib(nbt::document(Compound{{"DataVersion", nbt::Int(3955)}, {"xPos", nbt::Int(cx)}, {"zPos", nbt::Int(cz)},
                                          {"yPos", nbt::Int(-4)}, {"Status", nbt::String(status)},
                                          {"sections", nbt::List(NBT::Compound, sections)}}));
}

// Numeric ids 1 and 6 as plains and swamp, for chunks up to 1.12.
BiomeTable smallTable(const ScratchFolder& scratch) {
  const std::string path = joinPath(scratch.path, "biomes.conf");
  std::ofstream(path) << "reference grass 91bd59\nreference foliage 77ab2f\nreference water 3f76e4\n"
                         "biome minecraft:plains 0.8 0.4 91bd59 77ab2f 3f76e4 8db360\n"
                         "biome minecraft:swamp 0.8 0.9 6a7039 6a7039 617b64 07f9b2\n"
                         "ids 0 1343\nid 1 minecraft:plains\nid 6 minecraft:swamp\n";
  BiomeTable table;
  std::string error;
  EXPECT_TRUE(table.load(path, error)) << error;
  return table;
}

std::string summary(const BiomeSurvey& survey) {
  std::string text;
  for (const BiomeShare& share : survey.biomes)
    text += share.name + (share.known ? "" : "?") + "=" + std::to_string(share.columns) + " ";
  return text;
}

TEST(BiomeSurvey, CountsTheBiomeOfEachColumnsTopBlock) {
  ScratchFolder scratch;
  const BiomeTable table = smallTable(scratch);
  RegionWriter region;
  region.add(0, 0, legacyChunk(0, 0, 1, 6));    // 128 plains, 128 swamp
  region.add(1, 0, legacyChunk(1, 0, 1, 1));    // 256 plains
  region.add(2, 0, legacyChunk(2, 0, 200, -1)); // 128 of an unknown id, 128 never given a biome (255)
  region.add(3, 0, {'x', 'y'});                 // damaged
  region.write(joinPath(scratch.path, "r.0.0.mca"));

  const BiomeSurvey survey = surveyBiomes(scratch.path, std::nullopt, &table);
  EXPECT_EQ(survey.chunks, 4);
  EXPECT_EQ(survey.sampled, 4);
  EXPECT_EQ(survey.unreadable, 1);
  EXPECT_EQ(survey.columns, 768u);
  EXPECT_EQ(survey.noBiome, 128u);
  EXPECT_EQ(summary(survey), "minecraft:plains=384 id 200?=128 minecraft:swamp=128 ");  // ties by name

  // Without a biome table the ids are listed as numbers, unknown.
  EXPECT_EQ(summary(surveyBiomes(scratch.path, std::nullopt, nullptr)), "id 1?=384 id 200?=128 id 6?=128 ");
}

TEST(BiomeSurvey, ModernChunksCountTheCellOfTheTopBlockAndLeaveOutUnfinishedOnes) {
  ScratchFolder scratch;
  const BiomeTable table = smallTable(scratch);
  RegionWriter region;
  region.add(0, 0, modernChunk(0, 0, "minecraft:swamp", "minecraft:plains"));
  region.add(1, 0, modernChunk(1, 0, "mod:glowing_marsh", "minecraft:plains"));
  region.add(2, 0, modernChunk(2, 0, "minecraft:plains", "minecraft:swamp", "minecraft:noise"));  // not drawn
  region.write(joinPath(scratch.path, "r.0.0.mca"));

  const BiomeSurvey survey = surveyBiomes(scratch.path, std::nullopt, &table);
  EXPECT_EQ(survey.sampled, 3);
  EXPECT_EQ(survey.columns, 512u);
  EXPECT_EQ(summary(survey), "minecraft:swamp=256 mod:glowing_marsh?=256 ");
}

// A world far larger than the sample is read at most `maxChunks` chunks, spread over all
// regions instead of the first ones.
TEST(BiomeSurvey, TheSampleIsBoundedAndSpreadOverTheRegions) {
  ScratchFolder scratch;
  const BiomeTable table = smallTable(scratch);
  for (int rx = 0; rx < 4; ++rx) {
    RegionWriter region;
    for (int i = 0; i < 100; ++i) {
      const int biome = rx % 2 ? 6 : 1;  // regions alternate plains and swamp
      region.add(i % 32, i / 32, legacyChunk(rx * 32 + i % 32, i / 32, biome, biome));
    }
    region.write(joinPath(scratch.path, "r." + std::to_string(rx) + ".0.mca"));
  }
  const BiomeSurvey survey = surveyBiomes(scratch.path, std::nullopt, &table, 40);
  EXPECT_EQ(survey.chunks, 400);
  EXPECT_EQ(survey.sampled, 40);
  EXPECT_EQ(survey.columns, 40u * 256);
  EXPECT_EQ(summary(survey), "minecraft:plains=5120 minecraft:swamp=5120 ");

  const BiomeSurvey none = surveyBiomes(joinPath(scratch.path, "missing"), std::nullopt, &table);
  EXPECT_EQ(none.chunks, 0);
  EXPECT_TRUE(none.biomes.empty());
}

}  // namespace
