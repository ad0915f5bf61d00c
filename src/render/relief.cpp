#include "render/relief.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kSide = RegionCanvas::kBlocks;
constexpr int16_t kNone = RegionCanvas::kNoSurface;

// Light from the north-west (towards -x and -z), this many degrees above the horizon.
constexpr double kLightElevation = 45;
// How far the strongest setting (100) darkens and brightens, as a share of the pure
// Lambert shading: maps keep shadows from going black.
constexpr double kMaxWeight = 1.0;
constexpr double kDarkest = 0.35, kBrightest = 1.6;

// The slope across a column over two blocks from the heights on its two sides, or over
// one block (doubled) when a side has no surface, 0 without either.
int difference(int16_t before, int16_t centre, int16_t after) {
  if (before != kNone && after != kNone) return after - before;
  if (after != kNone) return 2 * (after - centre);
  if (before != kNone) return 2 * (centre - before);
  return 0;
}

}  // namespace

Relief::Relief(int strength) {
  const double weight = std::clamp(strength, 1, 100) / 100.0 * kMaxWeight;
  const double elevation = kLightElevation * M_PI / 180;
  // Lambert shading relative to flat ground: with the surface gradient (gx, gz) the normal
  // is (-gx, 1, -gz) / |..|, the light (-cos e / sqrt 2, sin e, -cos e / sqrt 2).
  const double across = std::cos(elevation) / std::sin(elevation) / std::sqrt(2.0);
  for (int south = -kSteepest; south <= kSteepest; ++south)
    for (int east = -kSteepest; east <= kSteepest; ++east) {
      const double gx = east / 2.0, gz = south / 2.0;
      const double lambert = (1 + (gx + gz) * across) / std::sqrt(1 + gx * gx + gz * gz);
      double f = std::clamp(1 + weight * (lambert - 1), kDarkest, kBrightest);
      if (east == 0 && south == 0) f = 1;
      table[south + kSteepest][east + kSteepest] = uint32_t(std::lround(f * 65536));
    }
}

uint32_t Relief::factor(int east, int south) const {
  east = std::clamp(east, -kSteepest, kSteepest);
  south = std::clamp(south, -kSteepest, kSteepest);
  return table[south + kSteepest][east + kSteepest];
}

Color Relief::shade(Color color, uint32_t factor) {
  for (int c = 0; c < 3; ++c) color[c] = uint8_t(std::min<uint32_t>(255, (color[c] * factor + 32768) >> 16));
  return color;
}

void Relief::apply(RegionCanvas& region, const Neighbourhood& around) const {
  if (region.surface.empty()) return;
  // Three rows of heights with one column to each side, rolled down the region.
  int16_t rows[3][kSide + 2];
  around.surfaceRow(-1, rows[0]);
  around.surfaceRow(0, rows[1]);
  for (int z = 0; z < kSide; ++z) {
    const int16_t* above = rows[z % 3];
    const int16_t* here = rows[(z + 1) % 3];
    int16_t* below = rows[(z + 2) % 3];
    around.surfaceRow(z + 1, below);
    Color* pixels = region.pixels.data() + std::size_t(z) * kSide;
    for (int x = 0; x < kSide; ++x) {
      const int16_t h = here[x + 1];
      if (h == kNone || pixels[x].a == 0) continue;
      const int east = difference(here[x], h, here[x + 2]);
      const int south = difference(above[x + 1], h, below[x + 1]);
      if (east == 0 && south == 0) continue;  // flat ground keeps its colour exactly
      pixels[x] = shade(pixels[x], factor(east, south));
    }
  }
}
