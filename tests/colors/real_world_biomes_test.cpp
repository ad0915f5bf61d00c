// Biomes of real game chunks, read in place from the shared worlds folder (PROVENANCE.md
// there says where each file comes from), against the shipped biome file: every format
// family decodes biomes, and the biome file knows every id and name they use.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "colors/biome_table.h"
#include "world/chunk_decode.h"
#include "world/dimension_type.h"
#include "world/region.h"
#include "world/region_folder.h"
#include "worlds.h"

namespace {

enum class Saved { Columns, Cells, Names };

struct BiomeRegion {
  const char* path;       // relative to the worlds folder
  const char* dimension;  // the dimension's type
  Saved saved;            // how its chunks save biomes
};

// Two or more files of each family, old and new versions of each.
const BiomeRegion kRegions[] = {
    {"prismarine-1.8.9/r.-1.0.mca", "minecraft:overworld", Saved::Columns},  // no data version
    {"substrate-1.12.2-survival/region/r.0.-1.mca", "minecraft:overworld", Saved::Columns},
    {"climatic-islands-1.12-map/region/r.0.-2.mca", "minecraft:overworld", Saved::Columns},
    {"climatic-islands-1.12-map/DIM-1/region/r.0.-2.mca", "minecraft:the_nether", Saved::Columns},
    {"climatic-islands-1.12-map/DIM1/region/r.1.0.mca", "minecraft:the_end", Saved::Columns},
    {"prismarine-1.13.2/r.-1.-1.mca", "minecraft:overworld", Saved::Columns},
    {"prismarine-1.14.4/r.0.-1.mca", "minecraft:overworld", Saved::Columns},
    {"querz-nbt-1.15-single-chunk/r.0.0.mca", "minecraft:overworld", Saved::Cells},
    {"prismarine-1.16/r.0.-1.mca", "minecraft:overworld", Saved::Cells},
    {"prismarine-1.17.1/r.0.0.mca", "minecraft:overworld", Saved::Cells},
    {"querz-nbt-1.17.1-single-chunk/r.-3.-2.mca", "minecraft:overworld", Saved::Cells},
    {"querz-nbt-1.18-snapshot/r.-1.-1.mca", "minecraft:overworld", Saved::Names},
    {"go-mc-1.18.1/region/r.0.0.mca", "minecraft:overworld", Saved::Names},
    {"prismarine-1.19.4/r.0.0.mca", "minecraft:overworld", Saved::Names},
    {"bluenbt-1.20.1/r.0.0.mca", "minecraft:overworld", Saved::Names},
    {"prismarine-1.21.1/r.0.0.mca", "minecraft:overworld", Saved::Names},
    {"minestom-1.21.11/region/r.1.1.mca", "minecraft:overworld", Saved::Names},
    {"v26-good-phantom/dimensions/minecraft/overworld/region/r.-4.3.mca", "minecraft:overworld", Saved::Names},
    {"v26-good-phantom/dimensions/minecraft/the_nether/region/r.-1.-1.mca", "minecraft:the_nether", Saved::Names},
};

class RealWorldBiomes : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(table.load(TERRALYN_SHIPPED_BIOMES, error)) << error;
  }
  static BiomeTable table;
};
BiomeTable RealWorldBiomes::table;

TEST_F(RealWorldBiomes, EveryFamilyDecodesBiomesTheBiomeFileKnows) {
  REQUIRE_REAL_WORLDS();
  for (const BiomeRegion& real : kRegions) {
    SCOPED_TRACE(real.path);
    const std::filesystem::path path = worldPath(real.path);
    int32_t rx = 0, rz = 0;
    ASSERT_TRUE(parseRegionFileName(path.filename().string(), rx, rz));
    AnvilRegion region(rx, rz);
    ASSERT_TRUE(region.open(path.parent_path().string()));
    int32_t withBiomes = 0;
    std::map<std::string, int32_t> unknown;  // biome in words -> cells
    Chunk chunk;
    for (auto it = region.begin(); it != region.end(); ++it) {
      std::shared_ptr<ChunkData> data = *it;
      ASSERT_TRUE(data);
      chunk.reset();
      ChunkFailure kind{};
      // The dimension's type as of the chunk's version: peeked by a first decode.
      Chunk probe;
      ASSERT_TRUE(loadChunk(*data, probe, nullptr, kind).ok()) << data->x << " " << data->z;
      const std::optional<DimensionType> type = builtInDimensionType(real.dimension, probe.dataVersion);
      ASSERT_TRUE(type);
      ASSERT_TRUE(loadChunk(*data, chunk, &*type, kind).ok()) << data->x << " " << data->z;
      if (chunk.biomes.empty()) continue;
      ++withBiomes;
      EXPECT_EQ(chunk.biomeColumns, real.saved == Saved::Columns);
      EXPECT_EQ(chunk.biomesByName, real.saved == Saved::Names);
      for (uint32_t biome : chunk.biomes) {
        if (biome == Chunk::kNoBiome) continue;
        if (chunk.biomesByName) {
          ASSERT_LT(biome, chunk.biomeNames.size());
          if (!table.biomeOfName(chunk.biomeNames[biome])) ++unknown[chunk.biomeNames[biome]];
        } else if (!table.biomeOfId(static_cast<int32_t>(biome), chunk.dataVersion)) {
          ++unknown["id " + std::to_string(biome) + " at data version " + std::to_string(chunk.dataVersion)];
        }
      }
    }
    // Nearly every chunk saves biomes (3 of the 1.13.2 file's proto-chunks have none yet).
    EXPECT_GE(withBiomes, region.chunkCount - 3);
    for (const auto& [biome, cells] : unknown) ADD_FAILURE() << "unknown biome " << biome << " in " << cells << " cells";
  }
}

}  // namespace
