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
