// Rendering chunks with a taller build range (1.18 on: Y -64 to 319, cells counted from the
// bottom): shading spreads over the range, slices and height lines speak in world Y, and
// evaluation starts at the top of the chunk's range.
#include <gtest/gtest.h>

#include "render/chunk_render.h"
#include "render/render_pass.h"
#include "test_chunk.h"

namespace {

constexpr int kX = 7, kZ = 2;
constexpr Color kBrown(200, 100, 50, 255);

RenderPass chain(const std::vector<std::string>& names, int slice = -1, int heightline = -1) {
  std::vector<RenderPass> passes;
  for (const auto& name : names) passes.push_back(makePass(name, slice, heightline));
  return composePasses(passes);
}

// A 384-block chunk whose bottom is Y -64, with one brown block at world Y `worldY` as the
// column's top.
TestChunk tallChunk(int worldY) {
  TestChunk t(Color(0, 0, 0, 0), 24);
  t.chunk.bottom = -64;
  const int y = worldY + 64;
  t.set(kX, y, kZ, t.type("test:top", kBrown));
  t.height(kX, kZ, y + 1);
  return t;
}

Color render(const TestChunk& t, const RenderPass& pass) { return ChunkRender::evaluate(t.chunk, t.typeColors, pass, kX, kZ); }

TEST(ModernRender, GraySpreadsOverTheBuildRange) {
  struct Case { int worldY; uint8_t gray; };
  // Relative height h maps to h * 256 / 384: the top of the range is 255, its middle 128.
  const Case cases[] = {{319, 255}, {128, 128}, {-64, 0}, {63, 84}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.worldY);
    Color expected(c.gray, c.gray, c.gray, c.worldY > -64 ? 255 : 0);
    EXPECT_EQ(render(tallChunk(c.worldY), chain({"default", "opaque", "gray"})), expected);
  }
  // 256-block chunks keep the exact numbers of before.
  TestChunk old;
  old.set(kX, 64, kZ, old.type("test:top", kBrown));
  old.height(kX, kZ, 65);
  EXPECT_EQ(render(old, chain({"default", "opaque", "gray"})), Color(64, 64, 64, 255));
}

TEST(ModernRender, HeightGradientSpreadsOverTheBuildRange) {
  // At the top of a tall chunk the gradient is as light as at 255 in an old one.
  EXPECT_EQ(render(tallChunk(319), chain({"default", "opaque", "heightmap"})), Color(199, 99, 49, 255));
  EXPECT_EQ(render(tallChunk(-64), chain({"default", "opaque", "heightmap"})), Color(99, 49, 24, 255));
}

TEST(ModernRender, HeightLinesAtWorldYMultiples) {
  const Color line(124, 62, 31, 255);
  struct Case { int worldY; bool onLine; };
  const Case cases[] = {{0, true}, {-48, true}, {-47, false}, {64, true}, {65, false}, {-64, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.worldY);
    EXPECT_EQ(render(tallChunk(c.worldY), chain({"default", "opaque", "heightline"}, -1, 16)), c.onLine ? line : kBrown);
  }
}

TEST(ModernRender, SliceCutsAtWorldY) {
  TestChunk t(Color(0, 0, 0, 0), 24);
  t.chunk.bottom = -64;
  const uint16_t stone = t.type("test:stone", Color(128, 128, 128, 255));
  const uint16_t marker = t.type("test:marker", Color(1, 2, 3, 255));
  t.fill(kX, kZ, 0, 200, stone);
  t.set(kX, 64 + 64, kZ, marker);  // world Y 64, sea level
  t.height(kX, kZ, 201);
  EXPECT_EQ(render(t, chain({"default", "opaque", "slice"}, 64)), Color(1, 2, 3, 255));
  EXPECT_EQ(render(t, chain({"default", "opaque", "slice"}, 65)), Color(128, 128, 128, 255));
}

RenderPass shaded(const std::vector<std::string>& names, ShadeRange range) {
  PassSettings settings;
  settings.shade = range;
  std::vector<RenderPass> passes;
  for (const auto& name : names) passes.push_back(makePass(name, settings));
  return composePasses(passes);
}

// One shade range for every chunk of a job: a chunk the game has not rewritten since 1.17
// (0..256) and its 1.18 neighbour (-64..320) shade the same world Y alike, where each
// chunk's own range would draw a seam between them.
TEST(ModernRender, OneShadeRangeForEveryChunk) {
  const ShadeRange world{-64, 320};
  TestChunk old;
  old.set(kX, 100, kZ, old.type("test:top", kBrown));
  old.height(kX, kZ, 101);
  const TestChunk tall = tallChunk(100);
  for (const char* pass : {"gray", "color", "heightmap"}) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(render(old, shaded({"default", "opaque", pass}, world)),
              render(tall, shaded({"default", "opaque", pass}, world)));
    EXPECT_NE(render(old, chain({"default", "opaque", pass})), render(tall, chain({"default", "opaque", pass})))
        << "each chunk's own range: the seam";
  }
  struct Case { int worldY; ShadeRange range; uint8_t gray; };
  const Case cases[] = {
      {319, world, 255}, {128, world, 128}, {-63, world, 0},  {100, {0, 256}, 100},
      {100, {64, 128}, 144}, {200, {64, 128}, 255}, {0, {64, 128}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.worldY) + " in " + std::to_string(c.range.minY) + ":" + std::to_string(c.range.maxY));
    EXPECT_EQ(render(tallChunk(c.worldY), shaded({"default", "opaque", "gray"}, c.range)),
              Color(c.gray, c.gray, c.gray, 255));
  }
}

// The slice cuts against the column's top block. Water from Y 60 to 70 over a sand floor
// at 59: a cut inside the water shows the water (not the block under the floor, where
// blending stopped), a cut at or above the top leaves the pixel as without the slice.
TEST(ModernRender, SliceMeasuresAgainstTheTopBlock) {
  TestChunk t;
  const uint16_t water = t.type("test:water", Color(0, 0, 255, 128));
  const uint16_t sand = t.type("test:sand", Color(200, 200, 100, 255));
  const uint16_t stone = t.type("test:stone", Color(128, 128, 128, 255));
  t.fill(kX, kZ, 0, 58, stone);
  t.set(kX, 59, kZ, sand);
  t.fill(kX, kZ, 60, 70, water);
  t.height(kX, kZ, 71);
  const Color unsliced = render(t, chain({"default", "blend"}));
  struct Case { int slice; Color expected; };
  const Case cases[] = {
      {65, Color(0, 0, 255, 128)}, {70, unsliced}, {71, unsliced}, {255, unsliced},
      {59, Color(200, 200, 100, 255)}, {10, Color(128, 128, 128, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slice);
    EXPECT_EQ(render(t, chain({"default", "blend", "slice"}, c.slice)), c.expected);
  }
  // In a -64..320 chunk the same holds below Y 0.
  TestChunk tall(Color(0, 0, 0, 0), 24);
  tall.chunk.bottom = -64;
  tall.fill(kX, kZ, 0, 40, tall.type("test:deepslate", Color(60, 60, 70, 255)));  // Y -64 .. -24
  tall.set(kX, 41, kZ, tall.type("test:sand", Color(200, 200, 100, 255)));      // Y -23
  tall.fill(kX, kZ, 42, 50, tall.type("test:water", Color(0, 0, 255, 128)));    // Y -22 .. -14
  tall.height(kX, kZ, 51);
  EXPECT_EQ(render(tall, chain({"default", "blend", "slice"}, -20)), Color(0, 0, 255, 128));
  EXPECT_EQ(render(tall, chain({"default", "blend", "slice"}, -30)), Color(60, 60, 70, 255));
  EXPECT_EQ(render(tall, chain({"default", "blend", "slice"}, -14)), render(tall, chain({"default", "blend"})));
}

TEST(ModernRender, EvaluationStartsAtTheTopOfTheRange) {
  // A composed pass that only records where it starts.
  float seen = -1;
  RenderPass probe = [&seen](RenderPassData& d) { seen = d.y; };
  TestChunk tall = tallChunk(0);
  ChunkRender::evaluate(tall.chunk, tall.typeColors, probe, kX, kZ);
  EXPECT_EQ(seen, 383.0f);
  TestChunk old;
  ChunkRender::evaluate(old.chunk, old.typeColors, probe, kX, kZ);
  EXPECT_EQ(seen, 255.0f);
}

// Cave mode and blending reach down to the bottom of the range, below world Y 0.
TEST(ModernRender, CaveAndBlendReachBelowZero) {
  TestChunk t(Color(9, 9, 9, 0), 24);
  t.chunk.bottom = -64;
  const uint16_t floor = t.type("test:deepslate", Color(60, 60, 70, 255));
  const uint16_t stone = t.type("test:stone", Color(128, 128, 128, 255));
  t.fill(kX, kZ, 0, 20, floor);    // Y -64 .. -44
  t.fill(kX, kZ, 25, 150, stone);  // a cave from Y -43 to -40
  t.height(kX, kZ, 151);
  EXPECT_EQ(render(t, chain({"default", "opaque", "cave"})), Color(60, 60, 70, 255));

  TestChunk water(Color(0, 0, 0, 0), 24);
  water.chunk.bottom = -64;
  water.fill(kX, kZ, 3, 100, water.type("test:water", Color(0, 0, 255, 128)));
  water.set(kX, 2, kZ, water.type("test:sand", Color(200, 200, 100, 255)));
  water.height(kX, kZ, 101);
  EXPECT_EQ(render(water, chain({"default", "blend"})).a, 255);
}

}  // namespace
