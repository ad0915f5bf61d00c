// The 2x down-sampler of tile pyramids: alpha weighting, rounding, odd sizes, strides.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "image/downsample.h"

namespace {

struct BlockCase {
  const char* name;
  std::vector<Pixel> block;  // 2x2: north-west, north-east, south-west, south-east
  Pixel expected;
};

// Each case halves one 2x2 image to one pixel.
const std::vector<BlockCase> kBlocks = {
    {"all transparent", {{9, 9, 9, 0}, {200, 1, 1, 0}, {0, 0, 0, 0}, {255, 255, 255, 0}}, {0, 0, 0, 0}},
    {"all opaque, plain mean", {{0, 0, 0, 255}, {100, 100, 100, 255}, {200, 200, 200, 255}, {100, 100, 100, 255}},
     {100, 100, 100, 255}},
    // Transparent neighbours do not darken the one opaque pixel; alpha is a quarter.
    {"one opaque among transparent", {{200, 100, 50, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
     {200, 100, 50, 64}},
    {"colour under transparent pixels is ignored",
     {{10, 20, 30, 255}, {255, 255, 255, 0}, {255, 255, 255, 0}, {10, 20, 30, 255}},
     {10, 20, 30, 128}},
    // Weighted: (255*255 + 0*85) / 340 = 191.25 -> 191.
    {"weighted by alpha", {{255, 0, 0, 255}, {0, 0, 0, 85}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {191, 0, 0, 85}},
    // Halves round up: (1 + 2) / 2 = 1.5 -> 2, alpha (1 + 1) / 4 = 0.5 -> 1.
    {"halves round up", {{1, 1, 1, 1}, {2, 2, 2, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {2, 2, 2, 1}},
    {"just below a half rounds down", {{0, 0, 0, 255}, {1, 1, 1, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}},
     {0, 0, 0, 255}},
};

TEST(Downsample, TwoByTwoBlocks) {
  for (const auto& c : kBlocks) {
    SCOPED_TRACE(c.name);
    const std::vector<Pixel> out = halveImage(c.block, 2, 2);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], c.expected);
  }
}

// An odd width or height averages the cut blocks over the pixels they have, so the edge of
// a map is not faded.
TEST(Downsample, OddSizesAverageTheirCutBlocks) {
  const Pixel red(255, 0, 0, 255), blue(0, 0, 255, 255), none(0, 0, 0, 0);
  // 3 x 3: the right column and bottom row are blocks of 2, the corner a block of 1.
  const std::vector<Pixel> in = {red, red, blue,  //
                                 red, red, none,  //
                                 blue, none, red};
  const std::vector<Pixel> out = halveImage(in, 3, 3);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], red);
  EXPECT_EQ(out[1], Pixel(0, 0, 255, 128));  // blue over transparent: half alpha, pure blue
  EXPECT_EQ(out[2], Pixel(0, 0, 255, 128));
  EXPECT_EQ(out[3], red);                    // a block of one pixel is that pixel

  // 1 x 1 and 1 x 5 images.
  EXPECT_EQ(halveImage({blue}, 1, 1), std::vector<Pixel>{blue});
  const std::vector<Pixel> column = halveImage({red, blue, red, red, blue}, 1, 5);
  ASSERT_EQ(column.size(), 3u);
  EXPECT_EQ(column[0], Pixel(128, 0, 128, 255));
  EXPECT_EQ(column[1], red);
  EXPECT_EQ(column[2], blue);
  EXPECT_TRUE(halveImage({}, 0, 0).empty());
}

TEST(Downsample, StridesPlaceTheResultInsideALargerImage) {
  // A 4 x 2 image inside rows of 6, halved into the middle of rows of 5.
  const Pixel a(40, 40, 40, 255), b(80, 80, 80, 255), junk(1, 2, 3, 4);
  const std::vector<Pixel> in = {a, a, b, b, junk, junk,  //
                                 a, a, b, b, junk, junk};
  std::vector<Pixel> out(10, junk);
  halveImage(in.data(), 4, 2, 6, out.data() + 6, 5);
  EXPECT_EQ(out[6], a);
  EXPECT_EQ(out[7], b);
  for (size_t i : {0u, 1u, 2u, 3u, 4u, 5u, 8u, 9u}) EXPECT_EQ(out[i], junk) << "pixel " << i;
}

TEST(Downsample, RefusesAWrongPixelCount) {
  EXPECT_THROW(halveImage(std::vector<Pixel>(5), 2, 2), std::invalid_argument);
}

}  // namespace
