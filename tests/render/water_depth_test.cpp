// Water depth: columns of water over a floor, built in code, rendered with "blend" bound
// with and without water depth.
#include <gtest/gtest.h>

#include "render/chunk_render.h"
#include "render/render_pass.h"
#include "test_chunk.h"

namespace {

constexpr Color kWaterColor(44, 82, 158, 180);
constexpr Color kSand(220, 210, 160, 255);

RenderPass chain(bool waterDepth) {
  PassSettings settings;
  settings.waterDepth = waterDepth;
  return composePasses({makePass("default", settings), makePass("blend", settings)});
}

// Column (0, 0): sand at 0..9, then `depth` blocks of `liquid` (water unless named).
struct Pool {
  explicit Pool(int depth, const std::string& liquid = "minecraft:water", Color color = kWaterColor) {
    const uint16_t sand = t.type("minecraft:sand", kSand);
    const uint16_t water = t.type(liquid, color);
    t.fill(0, 0, 0, 9, sand);
    if (depth > 0) t.fill(0, 0, 10, 9 + depth, water);
    t.height(0, 0, 10 + depth);
  }
  Color render(bool waterDepth) {
    std::vector<uint8_t> kinds;
    for (const auto& name : t.chunk.palette) kinds.push_back(waterKindOf(name));
    return ChunkRender::evaluate(t.chunk, t.typeColors, chain(waterDepth), 0, 0, &kinds);
  }
  TestChunk t;
};

int brightness(Color c) { return c.r + c.g + c.b; }

// Deeper water renders strictly darker up to saturation, stays blue (the water's own hue),
// and stops changing once saturated.
TEST(WaterDepth, DarkerWithDepthUntilItSaturates) {
  int previous = brightness(Pool(0).render(true));  // the bare floor
  for (int depth : {1, 2, 4, 8, 16, 24, 40}) {
    SCOPED_TRACE(depth);
    const Color c = Pool(depth).render(true);
    EXPECT_EQ(c.a, 255);
    EXPECT_LT(brightness(c), previous);
    previous = brightness(c);
    if (depth >= 16) {
      EXPECT_GT(c.b, c.g);
      EXPECT_GT(c.g, c.r);
    }
  }
  EXPECT_EQ(Pool(kWaterSaturation).render(true), Pool(kWaterSaturation + 30).render(true));
  // The floor shows through one block of water: nearer the sand than the deep water is.
  const Color shallow = Pool(1).render(true), deep = Pool(64).render(true);
  EXPECT_GT(shallow.r, (int(kSand.r) + deep.r) / 2 - 30);
  // The steps get smaller towards saturation (smooth, not banded at the end).
  EXPECT_GT(brightness(Pool(2).render(true)) - brightness(Pool(3).render(true)),
            brightness(Pool(28).render(true)) - brightness(Pool(29).render(true)));
}

// Plants standing in water and bubble columns count as water, so kelp does not cut an
// ocean's depth short; the water's colour comes from a water cell, not from the plant.
TEST(WaterDepth, PlantsInWaterCountAsWater) {
  Pool withKelp(20);
  const uint16_t kelp = withKelp.t.type("minecraft:kelp_plant", Color(87, 130, 43, 116));
  withKelp.t.fill(0, 0, 10, 20, kelp);  // kelp from the floor up to 11 blocks
  EXPECT_EQ(withKelp.render(true), Pool(20).render(true));
  EXPECT_EQ(waterKindOf("minecraft:bubble_column"), kInWater);
  EXPECT_EQ(waterKindOf("minecraft:seagrass"), kInWater);
  EXPECT_EQ(waterKindOf("minecraft:water"), kWater);
  EXPECT_EQ(waterKindOf("minecraft:ice"), kNotWater);
  EXPECT_EQ(waterKindOfLegacy(8), kWater);
  EXPECT_EQ(waterKindOfLegacy(9 | 3 << 12), kWater);  // any flow level
  EXPECT_EQ(waterKindOfLegacy(9 | 1 << 8), kNotWater);  // id 265 with the "add" bits
  EXPECT_EQ(waterKindOfLegacy(11), kNotWater);           // lava
}

// Lava, glass and other translucent blocks, and water with depth off, keep the classic
// blend exactly; so does water when the chunk gives no water kinds.
TEST(WaterDepth, OtherColumnsKeepTheClassicBlend) {
  for (const char* name : {"minecraft:lava", "minecraft:glass"}) {
    SCOPED_TRACE(name);
    Pool pool(6, name, Color(200, 90, 10, 200));
    EXPECT_EQ(pool.render(true), pool.render(false));
  }
  Pool water(6);
  EXPECT_NE(water.render(true), water.render(false));
  EXPECT_EQ(ChunkRender::evaluate(water.t.chunk, water.t.typeColors, chain(true), 0, 0),
            water.render(false));
  // Water with no floor under it (down to the bottom of the world) draws nothing.
  TestChunk bottomless;
  bottomless.fill(0, 0, 0, 5, bottomless.type("minecraft:water", kWaterColor));
  bottomless.height(0, 0, 6);
  std::vector<uint8_t> kinds{kNotWater, kWater};
  EXPECT_EQ(ChunkRender::evaluate(bottomless.chunk, bottomless.typeColors, chain(true), 0, 0, &kinds).a, 0);
}

}  // namespace
