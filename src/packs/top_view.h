// A block's colour seen from above, the way the shipped colour file is made (its header
// states the rules): the up-facing faces of the block's models on a 16 x 16 grid, higher
// faces in front and see-through texels letting lower ones show, the alpha-weighted mean
// of the covered texels; alpha is the covered part's opacity times the square root of the
// share of the grid covered. A block with no up face shows its particle texture over its
// footprint; a block the game draws as an entity shows a stand-in texture with a fixed cover.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "colors/block_color_table.h"
#include "packs/block_model.h"
#include "packs/pack_texture.h"

using TintFactor = std::array<double, 3>;  // per channel, 1 = no tint

// One up-facing face, in block units after the blockstate rotation.
struct TopFace {
  double x0, x1, z0, z1, y;
  std::array<double, 4> uv;
  const PackTexture* texture;
  bool tinted;
};

// The premultiplied colour and alpha sums over the covered samples, their count and the
// share of the top view they take.
struct TopLook {
  double r = 0, g = 0, b = 0, a = 0;
  int covered = 0;
  double cover = 0;
};

// Rotates a point of a model (x about the X axis first, then y clockwise seen from above,
// in steps of 90 degrees), about the block centre when `centred`.
std::array<double, 3> rotateModelPoint(std::array<double, 3> p, int rx, int ry, bool centred);
// The UV box a face without one takes from its element's box.
std::array<double, 4> defaultFaceUv(FaceDirection face, const std::array<double, 3>& from, const std::array<double, 3>& to);

// The look of the faces on the grid; nullopt when no texel shows.
std::optional<TopLook> topLook(std::vector<TopFace> faces, const std::optional<TintFactor>& tint);
// A whole texture, or a region of it in texels (x0, y0, x1, y1), as a look; nullopt when
// every texel is see-through.
std::optional<TopLook> textureLook(const PackTexture& texture, const std::optional<TintFactor>& tint,
                                   const std::optional<std::array<int, 4>>& region);
// The colour of a look, as the colour file writes it.
Color colorOfLook(const TopLook& look);
