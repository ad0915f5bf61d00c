// The region canvas: the packed biome plane, and canvases lent again from a render's buffers.
#include "render/region_canvas.h"

#include <algorithm>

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

// A canvas made from a render's buffers reuses those of a canvas let go before; once its
// chunks are drawn and it is settled, no slot shows what the last one drew: a drawn slot
// holds its chunk's render, an undrawn one is as clear as on a new canvas. Its side planes
// go back before its pixels.
TEST(RegionCanvas, BuffersAreLentAgainClear) {
  constexpr std::size_t kColumns = std::size_t(RegionCanvas::kBlocks) * RegionCanvas::kBlocks;
  const CanvasPlanes all{.surface = true, .chunkNames = true, .biomes = true};
  auto buffers = std::make_shared<CanvasBuffers>();
  const Color* pixels = nullptr;
  const int16_t* surface = nullptr;
  const uint16_t* biomes = nullptr;
  {
    RegionCanvas first(0, 0, RegionCanvas::kBlocks, all, buffers);
    std::fill(first.pixels.begin(), first.pixels.end(), Color(1, 2, 3, 255));
    std::fill(first.surface.begin(), first.surface.end(), int16_t(64));
    std::fill(first.biomeTint.begin(), first.biomeTint.end(), RegionCanvas::packBiome(3, TintKind::Grass));
    pixels = first.pixels.data();
    surface = first.surface.data();
    biomes = first.biomeTint.data();
    first.releasePlanes();
    EXPECT_TRUE(first.surface.empty());
    EXPECT_TRUE(first.biomeTint.empty());
    EXPECT_EQ(first.pixels.size(), kColumns) << "the pixels stay for the outputs";
    EXPECT_EQ(first.chunkNames.size(), first.drawn.size());
  }
  RegionCanvas second(1, 0, RegionCanvas::kBlocks, all, buffers);
  EXPECT_EQ(second.pixels.data(), pixels);
  EXPECT_EQ(second.surface.data(), surface);
  EXPECT_EQ(second.biomeTint.data(), biomes);
  // One chunk drawn, as a chunk render draws: every pixel and surface entry of its slot, the
  // biome plane only where a tinted block shows (here its first row).
  const std::size_t drawnSlot = RegionCanvas::slotOf(5, 7);
  second.prepareSlot(drawnSlot);
  const std::size_t origin = RegionCanvas::blockOffset(drawnSlot);
  const Color drawnColor(9, 8, 7, 255);
  const uint16_t drawnBiome = RegionCanvas::packBiome(2, TintKind::Foliage);
  for (int z = 0; z < 16; ++z)
    for (int x = 0; x < 16; ++x) {
      const std::size_t at = origin + std::size_t(z) * RegionCanvas::kBlocks + std::size_t(x);
      second.pixels[at] = drawnColor;
      second.surface[at] = int16_t(70);
      if (z == 0) second.biomeTint[at] = drawnBiome;
    }
  second.drawn[drawnSlot] = 1;
  second.settle();
  for (std::size_t at = 0; at < kColumns; ++at) {
    const std::size_t slot = RegionCanvas::slotOf(int32_t(at % RegionCanvas::kBlocks / 16), int32_t(at / RegionCanvas::kBlocks / 16));
    const bool inDrawn = slot == drawnSlot, firstRow = at / RegionCanvas::kBlocks % 16 == 0;
    ASSERT_EQ(second.pixels[at], inDrawn ? drawnColor : Color(0, 0, 0, 0)) << at;
    ASSERT_EQ(second.surface[at], inDrawn ? int16_t(70) : RegionCanvas::kNoSurface) << at;
    ASSERT_EQ(second.biomeTint[at], inDrawn && firstRow ? drawnBiome : RegionCanvas::kNoBiomeTint) << at;
  }
  // Planes a canvas does not keep are not taken; small canvases keep to themselves.
  RegionCanvas third(2, 0, RegionCanvas::kBlocks, CanvasPlanes{}, buffers);
  EXPECT_TRUE(third.surface.empty());
  EXPECT_TRUE(third.biomeTint.empty());
  EXPECT_NE(third.pixels.data(), pixels);
  RegionCanvas tiny(3, 0, RegionCanvas::kChunks, all, buffers);
  EXPECT_EQ(tiny.pixels.size(), std::size_t(RegionCanvas::kChunks) * RegionCanvas::kChunks);
  EXPECT_TRUE(tiny.surface.empty());
}

}  // namespace
