// Biome blending: grass, foliage and water tints averaged over the columns around each
// pixel, as the game blends them, so that a biome border is a soft transition rather than a
// step. The column walk tinted each block by the biome of its own cell; this step takes the
// kind of tint that leads each pixel (canvas plane `biomeTint`), averages that kind's tint colour
// over the biomes of the (2r+1)^2 columns around it (the same plane, across chunk and region
// borders) and rescales the pixel channel by channel by blended / own tint. Other tints
// in a pixel (a grass floor under water) stay as the walk made them.
#pragma once

#include "colors/biome_table.h"
#include "render/region_finish.h"

class BiomeBlend : public FinishStep {
public:
  static constexpr int kMaxRadius = 7;  // the game's largest blend setting

  // radius 1..kMaxRadius (clamped); `table` must outlive the step.
  BiomeBlend(const BiomeTable& table, int radius);

  CanvasPlanes planes() const override { return {.biomes = true}; }
  int margin() const override { return radius; }
  void apply(RegionCanvas& region, const Neighbourhood& around) const override;

  // Scales a pixel tinted with `own` to `blended`, per channel, rounded and capped at 255;
  // a channel whose own tint is 0 stays.
  static Color rescale(Color pixel, Rgb own, Rgb blended);

private:
  const BiomeTable& table;
  const int radius;
};
