// The region canvas: the packed biome plane, and canvases lent again from a render's buffers.
#include "render/region_canvas.h"

#include <gtest/gtest.h>

namespace {

// A column's biome and tint kind share 16 bits; indices the plane cannot hold (the table's
// "unknown", or anything past its 14 bits) read back as no biome, with the kind kept.
TEST(RegionCanvas, BiomePlanePacksBiomeAndTintKind) {
  struct Case {
    BiomeIndex biome;
    TintKind kind;
    BiomeIndex expected;
  };
  const Case cases[] = {
      {0, TintKind::None, 0},
      {0, TintKind::Water, 0},
      {1, TintKind::Grass, 1},
      {BiomeIndex(BiomeTable::kMaxBiomes - 1), TintKind::Foliage, BiomeIndex(BiomeTable::kMaxBiomes - 1)},
      {BiomeIndex(BiomeTable::kMaxBiomes), TintKind::Grass, RegionCanvas::kNoBiome},
      {0x4000, TintKind::Water, RegionCanvas::kNoBiome},
      {BiomeTable::kUnknownBiome, TintKind::Foliage, RegionCanvas::kNoBiome},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.biome << " kind " << int(c.kind));
    const uint16_t packed = RegionCanvas::packBiome(c.biome, c.kind);
    EXPECT_EQ(RegionCanvas::biomeOf(packed), c.expected);
    EXPECT_EQ(RegionCanvas::tintOf(packed), c.kind);
  }
  EXPECT_GE(RegionCanvas::kNoBiome, BiomeTable::kMaxBiomes) << "no biome is never a table index";
  RegionCanvas canvas(0, 0, RegionCanvas::kBlocks, CanvasPlanes{.biomes = true});
  ASSERT_EQ(canvas.biomeTint.size(), std::size_t(RegionCanvas::kBlocks) * RegionCanvas::kBlocks);
  EXPECT_EQ(RegionCanvas::biomeOf(canvas.biomeTint[0]), RegionCanvas::kNoBiome);
  EXPECT_EQ(RegionCanvas::tintOf(canvas.biomeTint[0]), TintKind::None);
}

}  // namespace
