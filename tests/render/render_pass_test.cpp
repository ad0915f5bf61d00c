#include "render/render_pass.h"

#include <cstdint>
#include <functional>
#include <ostream>

#include <gtest/gtest.h>

#include "render/chunk_render.h"
#include "test_chunk.h"

namespace {

constexpr int kX = 3, kZ = 5;  // the column under test; the rest of the chunk stays empty
constexpr Color kClear(0, 0, 0, 0);
constexpr Color kBrown(200, 100, 50, 255);

RenderPass chain(const std::vector<std::string>& names, int slice = -1, int heightline = -1) {
  std::vector<RenderPass> passes;
  for (const auto& name : names) passes.push_back(makePass(name, slice, heightline));
  return composePasses(passes);
}

// One block of `color` at height h as the column's top, with `lightAbove` block light in
// the cell above it.
std::function<void(TestChunk&)> topBlock(int h, Color color, int lightAbove = 0) {
  return [=](TestChunk& t) {
    t.set(kX, h, kZ, t.type("test:top", color));
    if (h + 1 < t.chunk.height()) t.set(kX, h + 1, kZ, 0, lightAbove);
    t.height(kX, kZ, h + 1);
  };
}

struct PassCase {
  const char* name;
  std::vector<std::string> passes;
  std::function<void(TestChunk&)> column;
  Color expected;
  int slice = -1, heightline = -1;
  Color type0 = kClear;  // colour of type 0, which every cell outside the sections reads as
  int sections = 16;
};

std::ostream& operator<<(std::ostream& out, const PassCase& c) { return out << c.name; }

// The colour values each pass must give, exactly: any change in float order or
// truncation shows here.
const PassCase kPassCases[] = {
    {"DefaultAloneKeepsAlpha", {"default"}, topBlock(64, Color(10, 20, 30, 77)), Color(10, 20, 30, 77)},
    {"OpaqueRaisesAlphaOfColouredBlock", {"default", "opaque"}, topBlock(64, Color(10, 20, 30, 0)),
     Color(10, 20, 30, 255)},
    {"OpaqueLeavesBlackTransparent", {"default", "opaque"}, topBlock(64, kClear), kClear},
    {"BlendTranslucentOverOpaque",
     {"default", "blend"},
     [](TestChunk& t) {
       t.set(kX, 40, kZ, t.type("test:glass", Color(0, 0, 255, 128)));
       t.set(kX, 39, kZ, t.type("test:stone", Color(128, 128, 128, 255)));
       t.height(kX, kZ, 41);
     },
     Color(31, 31, 222, 255)},
    {"BlendWithNothingOpaqueIsClearAndStops",
     {"default", "blend", "gray"},
     [](TestChunk& t) {
       t.fill(kX, kZ, 0, 10, t.type("test:water", Color(40, 60, 200, 100)));
       t.height(kX, kZ, 11);
     },
     kClear},
    {"EmptyColumnStaysClearThroughEveryPass",
     {"default", "blend", "slice", "cave", "heightmap", "heightline", "night"},
     [](TestChunk& t) { t.height(kX, kZ, 0); },
     kClear, 40, 1, Color(9, 9, 9, 255)},
    {"GrayAtZero", {"default", "opaque", "gray"}, topBlock(0, kBrown), kClear},
    {"GrayAt64", {"default", "opaque", "gray"}, topBlock(64, kBrown), Color(64, 64, 64, 255)},
    {"ColorAt0", {"default", "opaque", "color"}, topBlock(0, kBrown), Color(127, 0, 255, 255)},
    {"ColorAt128", {"default", "opaque", "color"}, topBlock(128, kBrown), Color(0, 255, 127, 255)},
    {"ColorAt255", {"default", "opaque", "color"}, topBlock(255, kBrown), Color(255, 4, 0, 255)},
    // Above the ramp's last stop the colour stays at that stop.
    // A 384-block chunk spreads its heights over the ramp: its top is the red end, its
    // middle the ramp's middle, as 255 and 128 are in a 256-block chunk.
    {"ColorAtTopOfTallChunk", {"default", "opaque", "color"}, topBlock(383, kBrown), Color(255, 4, 0, 255), -1, -1,
     kClear, 24},
    {"ColorAtMiddleOfTallChunk", {"default", "opaque", "color"}, topBlock(192, kBrown), Color(0, 255, 127, 255), -1,
     -1, kClear, 24},
    {"HeightmapAt0", {"default", "opaque", "heightmap"}, topBlock(0, kBrown), Color(99, 49, 24, 255)},
    {"HeightmapAt255", {"default", "opaque", "heightmap"}, topBlock(255, kBrown), Color(199, 99, 49, 255)},
    {"HeightlineOnLine", {"default", "opaque", "heightline"}, topBlock(32, kBrown), Color(124, 62, 31, 255), -1, 16},
    {"HeightlineAtZero", {"default", "opaque", "heightline"}, topBlock(0, kBrown), Color(124, 62, 31, 255), -1, 16},
    {"HeightlineOffLine", {"default", "opaque", "heightline"}, topBlock(33, kBrown), kBrown, -1, 16},
    {"HeightlineEveryHeight", {"default", "opaque", "heightline"}, topBlock(33, kBrown), Color(124, 62, 31, 255), -1, 1},
    {"NightInDarkness", {"default", "opaque", "night"}, topBlock(64, kBrown, 0), Color(41, 20, 10, 255)},
    {"NightInFullLight", {"default", "opaque", "night"}, topBlock(64, kBrown, 15), kBrown},
    {"SliceBelowSurfaceShowsBlockAtSlice",
     {"default", "opaque", "slice"},
     [](TestChunk& t) {
       t.fill(kX, kZ, 0, 70, t.type("test:stone", Color(128, 128, 128, 255)));
       t.set(kX, 40, kZ, t.type("test:ore", Color(10, 200, 10, 255)));
       t.height(kX, kZ, 71);
     },
     Color(10, 200, 10, 255), 40},
    {"SliceShowsAirAtSliceInItsColour",
     {"default", "opaque", "slice"},
     [](TestChunk& t) {
       t.fill(kX, kZ, 0, 70, t.type("test:stone", Color(128, 128, 128, 255)));
       t.set(kX, 40, kZ, 0);
       t.height(kX, kZ, 71);
     },
     Color(9, 9, 9, 0), 40, -1, Color(9, 9, 9, 0)},
    {"SliceAboveSurfaceShowsSurface", {"default", "opaque", "slice"}, topBlock(30, kBrown), kBrown, 40},
    {"CaveShowsFloorBelowFirstPocket",
     {"default", "opaque", "cave"},
     [](TestChunk& t) {
       auto stone = t.type("test:stone", Color(128, 128, 128, 255));
       t.fill(kX, kZ, 0, 19, t.type("test:floor", Color(90, 90, 100, 255)));
       t.fill(kX, kZ, 20, 22, 0);
       t.fill(kX, kZ, 23, 59, stone);
       t.fill(kX, kZ, 60, 62, t.type("test:dirt", Color(120, 80, 40, 255)));
       t.set(kX, 63, kZ, t.type("test:grass", Color(80, 160, 40, 255)));
       t.height(kX, kZ, 64);
     },
     Color(90, 90, 100, 255), -1, -1, Color(9, 9, 9, 0)},
    {"CaveWithoutPocketEndsOnTypeZero",
     {"default", "opaque", "cave"},
     [](TestChunk& t) {
       t.fill(kX, kZ, 0, 62, t.type("test:stone", Color(128, 128, 128, 255)));
       t.set(kX, 63, kZ, t.type("test:grass", Color(80, 160, 40, 255)));
       t.height(kX, kZ, 64);
     },
     Color(9, 9, 9, 0), -1, -1, Color(9, 9, 9, 0)},
};

class PassColors : public ::testing::TestWithParam<PassCase> {};

TEST_P(PassColors, Column) {
  const PassCase& c = GetParam();
  TestChunk t(c.type0, c.sections);
  c.column(t);
  EXPECT_EQ(ChunkRender::evaluate(t.chunk, t.typeColors, chain(c.passes, c.slice, c.heightline), kX, kZ), c.expected);
}

INSTANTIATE_TEST_SUITE_P(RenderPass, PassColors, ::testing::ValuesIn(kPassCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs a chain on the record the renderer would build and returns it, to see where the
// passes leave the height.
RenderPassData run(const TestChunk& t, const RenderPass& pass) {
  static constexpr float kDown[3] = {0, -1, 0};
  RenderPassData d;
  d.typeColors = t.typeColors.data();
  d.typeCount = t.typeColors.size();
  d.chunk = &t.chunk;
  d.direction = kDown;
  d.x = kX;
  d.y = 255;
  d.z = kZ;
  pass(d);
  return d;
}

TEST(RenderPass, BlendLeavesHeightBelowTheOpaqueBlock) {
  TestChunk t;
  t.fill(kX, kZ, 38, 40, t.type("test:glass", Color(0, 0, 255, 128)));
  t.set(kX, 37, kZ, t.type("test:stone", Color(128, 128, 128, 255)));
  t.height(kX, kZ, 41);
  EXPECT_EQ(run(t, chain({"default", "blend"})).y, 36.0f);
  // An opaque top needs no descent.
  TestChunk solid;
  solid.set(kX, 37, kZ, solid.type("test:stone", Color(128, 128, 128, 255)));
  solid.height(kX, kZ, 38);
  EXPECT_EQ(run(solid, chain({"default", "blend"})).y, 37.0f);
  EXPECT_EQ(run(solid, chain({"default", "opaque"})).y, 37.0f);
}

TEST(RenderPass, CaveLeavesHeightOnTheFloor) {
  TestChunk t(Color(9, 9, 9, 0));
  t.fill(kX, kZ, 0, 19, t.type("test:floor", Color(90, 90, 100, 255)));
  t.fill(kX, kZ, 23, 63, t.type("test:stone", Color(128, 128, 128, 255)));
  t.height(kX, kZ, 64);
  EXPECT_EQ(run(t, chain({"default", "opaque", "cave"})).y, 19.0f);
}

// The shading passes start from where "blend" left the height, one below the opaque block.
TEST(RenderPass, ShadingUsesHeightAfterBlend) {
  TestChunk t;
  t.set(kX, 65, kZ, t.type("test:glass", Color(0, 0, 255, 128)));
  t.set(kX, 64, kZ, t.type("test:stone", Color(128, 128, 128, 255)));
  t.height(kX, kZ, 66);
  EXPECT_EQ(ChunkRender::evaluate(t.chunk, t.typeColors, chain({"default", "blend", "gray"}), kX, kZ),
            Color(63, 63, 63, 255));
}

// The usual chains (the top block, then "blend", "blend" with water depth or "opaque") are
// composed into one direct call; they must leave the record exactly as the general
// composition does, which a trailing pass that does nothing forces. Every column of the
// table above is run through each.
TEST(RenderPass, DirectChainsMatchTheGeneralComposition) {
  PassSettings depth;
  depth.waterDepth = true;
  const std::pair<const char*, RenderPass> seconds[] = {
      {"blend", makePass("blend", -1, -1)},
      {"blend with water depth", makePass("blend", depth)},
      {"opaque", makePass("opaque", -1, -1)},
  };
  const RenderPass nothing = [](RenderPassData&) {};
  for (const auto& [name, second] : seconds)
    for (const PassCase& c : kPassCases) {
      SCOPED_TRACE(std::string(name) + ", " + c.name);
      TestChunk t(c.type0, c.sections);
      c.column(t);
      // Water under the column's top, so that the depth walk has something to measure.
      t.fill(kX + 1, kZ, 50, 60, t.type("minecraft:water", Color(30, 60, 200, 160)));
      t.set(kX + 1, 49, kZ, t.type("test:sand", Color(220, 200, 150, 255)));
      t.height(kX + 1, kZ, 61);
      std::vector<uint8_t> water;
      for (const auto& typeName : t.chunk.palette) water.push_back(waterKindOf(typeName));
      for (int x : {kX, kX + 1}) {
        SCOPED_TRACE(x);
        const RenderPass direct = composePasses({makePass("default", -1, -1), second});
        const RenderPass general = composePasses({makePass("default", -1, -1), second, nothing});
        const RenderPassData a = ChunkRender::evaluateColumn(t.chunk, t.typeColors, direct, x, kZ, &water);
        const RenderPassData b = ChunkRender::evaluateColumn(t.chunk, t.typeColors, general, x, kZ, &water);
        EXPECT_EQ(a.color, b.color);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.top, b.top);
        EXPECT_EQ(a.surface, b.surface);
        EXPECT_EQ(a.tintY, b.tintY);
        EXPECT_EQ(a.tintKind, b.tintKind);
      }
    }
}

TEST(RenderPass, CompositionSkipsUnknownNamesAndStopsBelowZero) {
  int calls = 0;
  RenderPass count = [&](RenderPassData&) { ++calls; };
  RenderPass drop = [](RenderPassData& d) { d.y = -1; };
  RenderPassData d;
  composePasses({count, makePass("no such pass", 0, 0), RenderPass(), count, drop, count})(d);
  EXPECT_EQ(calls, 2);
}

// A heightmap comes from the world file: values beyond the stored sections render as the
// top of the stored range, and none of them may make a pass walk without bound.
TEST(RenderPass, HostileHeightmapValues) {
  const int32_t values[] = {INT32_MIN, -5, 257, 100000, INT32_MAX};
  for (int32_t value : values) {
    SCOPED_TRACE(value);
    TestChunk t(Color(9, 9, 9, 0));
    t.fill(kX, kZ, 0, 63, t.type("test:stone", Color(128, 128, 128, 255)));
    t.height(kX, kZ, value);
    RenderPass heavy = chain({"default", "blend", "cave", "heightmap", "heightline", "night"}, -1, 7);
    Color color = ChunkRender::evaluate(t.chunk, t.typeColors, heavy, kX, kZ);
    if (value <= 0) {
      EXPECT_EQ(color, kClear);
    }
    EXPECT_EQ(ChunkRender::evaluate(t.chunk, t.typeColors, chain({"default"}), kX, kZ),
              value <= 0 ? kClear : Color(9, 9, 9, 0));
    EXPECT_EQ(ChunkRender::evaluate(t.chunk, t.typeColors, chain({"default", "blend"}), kX, kZ),
              value <= 0 ? kClear : Color(128, 128, 128, 255));
  }
}

// Cells whose type lies past the chunk's type list read as transparent instead of
// indexing past the colours.
TEST(RenderPass, TypeOutsideTheTypeListIsClear) {
  TestChunk t;
  t.type("test:stone", Color(128, 128, 128, 255));
  t.set(kX, 10, kZ, 7);
  t.height(kX, kZ, 11);
  EXPECT_EQ(ChunkRender::evaluate(t.chunk, t.typeColors, chain({"default"}), kX, kZ), kClear);
}

TEST(RenderPass, BlendAndMixRules) {
  // A transparent side gives the other one unchanged.
  EXPECT_EQ(blendColors(Color(1, 2, 3, 4), Color(9, 9, 9, 0), 64), Color(1, 2, 3, 4));
  EXPECT_EQ(blendColors(Color(1, 2, 3, 0), Color(9, 9, 9, 200), 64), Color(9, 9, 9, 200));
  // Halfway: violet to blue keeps P's alpha.
  EXPECT_EQ(mixColors(Color(127, 0, 255, 10), Color(0, 0, 255, 255), 0.5f), Color(63, 0, 255, 10));
}

}  // namespace
