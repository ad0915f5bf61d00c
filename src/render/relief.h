// Relief shading: the drawn surface lit from the north-west, as maps shade terrain. Each
// pixel's brightness follows the slope of the surface at its column, from the heights of
// its four neighbours (across chunk and region borders): a slope facing the light comes
// out brighter, one facing away darker, and flat ground keeps its colour exactly.
#pragma once

#include <cstdint>
#include <memory>

#include "render/region_finish.h"

class Relief : public FinishStep {
public:
  static constexpr int kDefaultStrength = 35;  // chosen by looking at real worlds: forests stay readable
  static constexpr int kSteepest = 24;         // height differences beyond this shade alike

  // strength 1..100 (values outside are clamped); 100 is the strongest shading.
  explicit Relief(int strength);

  CanvasPlanes planes() const override { return {.surface = true}; }
  int margin() const override { return 1; }
  void apply(RegionCanvas& region, const Neighbourhood& around) const override;

  // The brightness factor, in 16.16 fixed point (65536 keeps the colour), of a column whose
  // surface rises by `east` blocks from its west to its east neighbour and by `south` from
  // its north to its south neighbour (differences over two blocks).
  uint32_t factor(int east, int south) const;

  // Scales red, green and blue by a 16.16 factor, rounding, capped at 255.
  static Color shade(Color color, uint32_t factor);

private:
  static constexpr int kSpan = 2 * kSteepest + 1;
  uint32_t table[kSpan][kSpan];  // [south + kSteepest][east + kSteepest]
};
