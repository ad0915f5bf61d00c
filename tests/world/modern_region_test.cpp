// Region records of newer worlds: chunks too big for the region file live in
// c.<chunkX>.<chunkZ>.mcc beside it.
#include <gtest/gtest.h>

#include "region_writer.h"
#include "world/region.h"
#include "worlds.h"

namespace {

std::vector<char> bytesOf(const std::string& text) { return std::vector<char>(text.begin(), text.end()); }

TEST(ModernRegion, ExternalChunksAreReadFromTheirOwnFile) {
  ScratchFolder scratch;
  RegionWriter writer;
  // Region (-1, 2): local (1, 3) is chunk (-31, 67). The record holds only its compression
  // byte, as the game writes it.
  writer.add(1, 3, {}, 2 + 128);
  writer.add(2, 3, {}, 4 + 128);  // no .mcc beside it
  writer.add(0, 0, bytesOf("inline"), 2);
  writer.write(scratch.path + "/r.-1.2.mca");
  scratch.file("c.-31.67.mcc", bytesOf("external payload"));

  AnvilRegion region(-1, 2);
  ASSERT_TRUE(region.open(scratch.path));
  const auto external = region.readChunk(region.entries[3 * 32 + 1]);
  ASSERT_TRUE(external);
  EXPECT_EQ(external->compression, 130);
  EXPECT_EQ(external->data, bytesOf("external payload"));
  EXPECT_EQ(region.readChunk(region.entries[3 * 32 + 2]), nullptr);
  const auto inline_ = region.readChunk(region.entries[0]);
  ASSERT_TRUE(inline_);
  EXPECT_EQ(inline_->data, bytesOf("inline"));
  region.close();
}

// fireworkmc-1.17.1-oversized-chunk: chunk (0,0) has compression byte 130 and a 1-byte
// payload in the region; the real payload is the 1,357,776-byte c.0.0.mcc.
TEST(ModernRegion, RealOversizedChunk) {
  REQUIRE_REAL_WORLDS();
  AnvilRegion region(0, 0);
  ASSERT_TRUE(region.open(worldPath("fireworkmc-1.17.1-oversized-chunk")));
  const auto chunk = region.readChunk(region.entries[0]);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->compression, 130);
  EXPECT_EQ(chunk->data.size(), 1357776u);
  region.close();
}

}  // namespace
