// Whole real worlds of 1.21 and 26.1 rendered by the real program, end to end.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "png_reader.h"
#include "region_writer.h"
#include "test_colors.h"
#include "world/chunk_decode.h"
#include "world/region.h"
#include "worlds.h"

namespace {

// A colour file giving every block name of the region its test colour.
std::string colorFileFor(const ScratchFolder& scratch, const std::string& folder, int rx, int rz) {
  // The region is opened here only to collect names and is closed again before the caller renders.
  // If the folder cannot be opened the set stays empty, so the colour file gets no lines.
  AnvilRegion region(rx, rz);
  std::set<std::string> names;
  if (region.open(folder)) {
    for (auto it = region.begin(); it != region.end(); ++it) {
      auto data = *it;
      NBT::Stream stream;
      Chunk chunk;
      if (data && decompressChunk(*data, stream) && decodeChunk(stream, chunk))
        names.insert(chunk.palette.begin(), chunk.palette.end());
    }
  }
  region.close();
  std::string text;
  // The set is sorted and holds each name once, so every block gets exactly one line however many
  // chunks use it.
  for (const auto& name : names) {
    const Color c = testColor(name);
    // Two digits per channel with alpha last, so (200, 30, 60, 255) becomes c81e3cff. With byte
    // channels that is eight digits and a closing null, 9 of the 16 bytes.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", c.r, c.g, c.b, c.a);
    text += name + " = " + hex + "\n";
  }
  return scratch.file("colors.conf", std::vector<char>(text.begin(), text.end()));
}

// Returns stdout and stderr as one text, because the tests search it without caring which stream a
// message used. The arguments go through the shell unquoted, so paths must not contain spaces.
std::string run(const ScratchFolder& scratch, const std::string& args) {
  const std::string out = scratch.path + "/stdout";
  const int status = std::system((std::string(TERRALYN_BINARY) + " render " + args + " > " + out + " 2>&1").c_str());
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  return (status == 0 ? "" : "exit status " + std::to_string(status) + ": ") + text.str();
}

struct WorldCase {
  const char* name;
  const char* world;
  const char* dimension;
  const char* regionFolder;  // relative to the world
  int rx, rz;
  const char* summary;  // full chunks rendered, proto-chunks left out (counts from PROVENANCE.md)
};

// The first field becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
const WorldCase kWorlds[] = {
    {"Minestom_1_21_11", "minestom-1.21.11", "overworld", "region", 1, 1,
     "203 chunks rendered, 0 failed to decode, 0 regions skipped, 373 unfinished left out"},
    {"GoodPhantom_26_1_nether", "v26-good-phantom", "nether", "dimensions/minecraft/the_nether/region", -1, -1,
     "35 chunks rendered, 0 failed to decode, 0 regions skipped, 253 unfinished left out"},
};

// Each top block is checked against its colour in the test colour file, so biome tints
// (tested with the render passes) are off.
class ModernRenderCommand : public testing::TestWithParam<WorldCase> {};

// Checks the render twice: the printed summary against known counts, then the image against the
// same region read here with the project's own decoder.
TEST_P(ModernRenderCommand, RendersTheWholeWorld) {
  REQUIRE_REAL_WORLDS();
  const WorldCase& c = GetParam();
  ScratchFolder scratch;
  const std::string world = worldPath(c.world);
  const std::string regions = world + "/" + c.regionFolder;
  const std::string colors = colorFileFor(scratch, regions, c.rx, c.rz);
  const std::string image = scratch.path + "/world.png";
  const std::string output =
      run(scratch, world + " -d " + c.dimension + " -o " + image + " --opaque --no-relief --no-biomes --threads 2 --colors " +
                       colors);
  // Not fatal, so a wrong count still lets the pixel check run and show more.
  EXPECT_NE(output.find(c.summary), std::string::npos) << output;

  std::string error;
  auto png = readPng(image, &error);
  ASSERT_TRUE(png) << error << output;
  // One region is 32 chunks of 16 blocks, 512 pixels a side, so the image must cover just the
  // region the case names.
  ASSERT_EQ(png->width, 512u);
  ASSERT_EQ(png->height, 512u);

  // Every column of every full chunk shows its top block's colour.
  AnvilRegion region(c.rx, c.rz);
  ASSERT_TRUE(region.open(regions));
  int columns = 0;
  for (auto it = region.begin(); it != region.end(); ++it) {
    auto data = *it;
    NBT::Stream stream;
    Chunk chunk;
    ASSERT_TRUE(data && decompressChunk(*data, stream) && decodeChunk(stream, chunk));
    // Unfinished chunks are left out of the render, so their pixels have nothing to be compared
    // with.
    if (chunk.unfinished) continue;
    // Takes the region's first chunk away before scaling: in region -1, chunk -30 is -30 + 32 = 2,
    // which starts at pixel 32.
    const int px = (chunk.x - c.rx * 32) * 16, pz = (chunk.z - c.rz * 32) * 16;
    for (int z = 0; z < 16; ++z) {
      for (int x = 0; x < 16; ++x) {
        const int h = chunk.heightAt(x, z);
        // The height is one above the top block, hence the h - 1 below. A column of height 0 has
        // no top block to compare.
        if (h <= 0) continue;
        const std::string& name = chunk.palette.at(chunk.cell(x, h - 1, z) & Chunk::kIndexMask);
        ASSERT_EQ(png->at(static_cast<uint32_t>(px + x), static_cast<uint32_t>(pz + z)), testColor(name))
            << name << " at chunk " << chunk.x << ", " << chunk.z << " column " << x << ", " << z;
        ++columns;
      }
    }
  }
  region.close();
  // Without this, a region whose chunks were all skipped would pass with no pixel compared.
  EXPECT_GT(columns, 0);
}

INSTANTIATE_TEST_SUITE_P(Worlds, ModernRenderCommand, testing::ValuesIn(kWorlds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
