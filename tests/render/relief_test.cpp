// Relief shading on surfaces built in code: a slope facing the light (north-west) against
// the same slope facing away, flat ground, and columns with nothing drawn next to them.
#include "render/relief.h"

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace {

constexpr Color kGrass(90, 140, 60, 255);

// One region canvas whose surface height is height(x, z), every column drawn in kGrass.
std::unique_ptr<RegionCanvas> surface(const std::function<int(int, int)>& height) {
  auto canvas = std::make_unique<RegionCanvas>(0, 0, RegionCanvas::kBlocks, CanvasPlanes{.surface = true});
  for (int z = 0; z < RegionCanvas::kBlocks; ++z)
    for (int x = 0; x < RegionCanvas::kBlocks; ++x) {
      const std::size_t at = std::size_t(z) * RegionCanvas::kBlocks + std::size_t(x);
      canvas->pixels[at] = kGrass;
      canvas->surface[at] = int16_t(height(x, z));
    }
  return canvas;
}

Color shaded(RegionCanvas& canvas, int strength, int x, int z) {
  Neighbourhood around;
  around.regions[4] = &canvas;
  Relief(strength).apply(canvas, around);
  return canvas.pixels[std::size_t(z) * RegionCanvas::kBlocks + std::size_t(x)];
}

int brightness(Color c) { return c.r + c.g + c.b; }

struct SlopeCase {
  const char* name;
  std::function<int(int, int)> height;
  int expected;  // sign of the change in brightness
};

// Ground rising towards the south-east faces the north-west light; rising towards the
// north-west it faces away. Flat ground keeps its colour exactly.
TEST(Relief, SlopesFacingTheLightAreBrighter) {
  const SlopeCase cases[] = {
      {"faces north-west", [](int x, int z) { return 64 + (x + z) / 4; }, +1},
      {"faces south-east", [](int x, int z) { return 200 - (x + z) / 4; }, -1},
      {"faces west", [](int x, int) { return 64 + x / 2; }, +1},
      {"faces north", [](int, int z) { return 64 + z; }, +1},
      {"faces east", [](int x, int) { return 300 - x; }, -1},
      {"flat", [](int, int) { return 70; }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int strength : {20, 60, 100}) {
      SCOPED_TRACE(strength);
      auto canvas = surface(c.height);
      const Color result = shaded(*canvas, strength, 200, 200);
      EXPECT_EQ(result.a, 255);
      const int change = brightness(result) - brightness(kGrass);
      if (c.expected > 0) {
        EXPECT_GT(change, 0);
      } else if (c.expected < 0) {
        EXPECT_LT(change, 0);
      } else {
        EXPECT_EQ(result, kGrass);
      }
    }
  }
  // Stronger relief shades the same slope more.
  auto weak = surface(cases[1].height), strong = surface(cases[1].height);
  EXPECT_LT(brightness(shaded(*strong, 100, 200, 200)), brightness(shaded(*weak, 20, 200, 200)));
}

// A column beside one with nothing drawn (an ungenerated chunk, the world's edge) takes its
// slope from the side that is there; one with no neighbour at all keeps its colour, and a
// transparent pixel stays transparent.
TEST(Relief, MissingNeighboursAndEmptyPixels) {
  auto canvas = surface([](int x, int) { return 64 + x; });
  for (int z = 0; z < RegionCanvas::kBlocks; ++z) {
    canvas->surface[std::size_t(z) * RegionCanvas::kBlocks + 11] = RegionCanvas::kNoSurface;
    canvas->pixels[std::size_t(z) * RegionCanvas::kBlocks + 11] = Color(0, 0, 0, 0);
  }
  Neighbourhood around;
  around.regions[4] = canvas.get();
  Relief(60).apply(*canvas, around);
  const Color beside = canvas->pixels[100 * RegionCanvas::kBlocks + 10];
  const Color inside = canvas->pixels[100 * RegionCanvas::kBlocks + 300];
  EXPECT_EQ(beside, inside);  // the slope of one block doubled, as over two
  EXPECT_EQ(canvas->pixels[100 * RegionCanvas::kBlocks + 11], Color(0, 0, 0, 0));
  EXPECT_GT(brightness(inside), brightness(kGrass));
}

}  // namespace
