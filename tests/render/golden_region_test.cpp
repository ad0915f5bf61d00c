// Renders whole real region files and checks the PNG, read back with an independent
// decoder, against the chunks as the decoder saw them: every pixel must be the test
// colour of the top block that its decoded column holds, at the place the chunk's
// coordinates give it.

#include <filesystem>

#include <gtest/gtest.h>

#include "render_fixture.h"
#include "test_colors.h"
#include "world/chunk_decode.h"
#include "world/region.h"
#include "worlds.h"

namespace {

namespace fs = std::filesystem;

struct GoldenRegion {
  const char* name;
  const char* folder;  // relative to the shared worlds
  int32_t x, z;
  int minChunks;       // present chunks that must decode
};

std::ostream& operator<<(std::ostream& out, const GoldenRegion& r) { return out << r.name; }

// prismarine-1.13.2 r.-1.-1: palette format (DataVersion 1631) with 5-bit block states
// spanning words, and negative region coordinates. substrate-1.12.2-survival r.0.0:
// numeric block keys (DataVersion 1343), looked up by key.
const GoldenRegion kRegions[] = {
    {"Palette113", "prismarine-1.13.2", -1, -1, 1},
    {"Legacy1122", "substrate-1.12.2-survival/region", 0, 0, 100},
};

class GoldenRegionTest : public OutputFolder, public ::testing::WithParamInterface<GoldenRegion> {};

TEST_P(GoldenRegionTest, PixelsShowTheTopBlocks) {
  REQUIRE_REAL_WORLDS();
  const GoldenRegion& g = GetParam();
  std::string folder = worldPath(g.folder);
  AnvilRegion region(g.x, g.z);
  if (!region.open(folder)) GTEST_SKIP() << "region file not available in " << folder;

  std::vector<Chunk> chunks;
  for (auto it = region.begin(); it != region.end(); ++it) {
    auto data = *it;
    ASSERT_TRUE(data);
    NBT::Stream stream;
    Chunk chunk;
    ASSERT_TRUE(decompressChunk(*data, stream)) << data->x << "," << data->z;
    ASSERT_TRUE(decodeChunk(stream, chunk)) << data->x << "," << data->z << ": " << stream.error;
    // The chunk's own position agrees with its place in the region file.
    ASSERT_EQ(chunk.x, data->x);
    ASSERT_EQ(chunk.z, data->z);
    chunks.push_back(std::move(chunk));
  }
  region.close();
  ASSERT_GE(int(chunks.size()), g.minChunks);

  BlockColorTable colors = testColorTable({});
  for (const auto& chunk : chunks) addTestColors(colors, chunk);

  RenderSettings settings{ImageType::Region, dir.string()};
  ProgressListeners progress;
  std::atomic<bool> running{true};
  RegionAssembly assembly(&settings, &colors, {}, {makeOutputSink(&settings, &progress, &running)}, &running);
  assembly.plan({{g.x, g.z}});
  auto regionRender = assembly.regionRender(g.x, g.z);
  RenderPass pass = composePasses({makePass("default", -1, -1)});
  for (const auto& chunk : chunks) regionRender->chunkRender(chunk.x, chunk.z).render(chunk, pass);
  regionRender->finish();
  assembly.finish();

  std::string error;
  auto png = readPng(path("r." + std::to_string(g.x) + "." + std::to_string(g.z) + ".png"), &error);
  ASSERT_TRUE(png) << error;
  ASSERT_EQ(png->width, 512u);
  ASSERT_EQ(png->height, 512u);

  std::vector<bool> covered(512 * 512, false);
  int solidColumns = 0;
  for (const auto& chunk : chunks) {
    uint32_t left = uint32_t(chunk.x & 31) * 16, top = uint32_t(chunk.z & 31) * 16;
    for (int z = 0; z < 16; ++z)
      for (int x = 0; x < 16; ++x) {
        SCOPED_TRACE("chunk " + std::to_string(chunk.x) + "," + std::to_string(chunk.z) + " column " +
                     std::to_string(x) + "," + std::to_string(z));
        int h = chunk.heightAt(x, z);
        Color expected(0, 0, 0, 0);
        if (h > 0) {
          uint32_t type = chunk.cell(x, h - 1, z) & Chunk::kIndexMask;
          if (chunk.format() == 1) {
            ASSERT_LT(type, chunk.legacyPalette.size());
            expected = testColor(chunk.legacyPalette[type]);
          } else {
            ASSERT_LT(type, chunk.palette.size());
            expected = testColor(chunk.palette[type]);
          }
          ++solidColumns;
        }
        ASSERT_EQ(png->at(left + x, top + z), expected);
        covered[(top + z) * 512 + left + x] = true;
      }
  }
  // Most columns of a real world have ground, and everything outside the chunks is clear.
  EXPECT_GT(solidColumns, int(chunks.size()) * 128);
  for (uint32_t y = 0; y < 512; ++y)
    for (uint32_t x = 0; x < 512; ++x)
      if (!covered[y * 512 + x]) ASSERT_EQ(png->at(x, y), Color(0, 0, 0, 0)) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(RealWorlds, GoldenRegionTest, ::testing::ValuesIn(kRegions),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
