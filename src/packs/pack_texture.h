// A block texture decoded for colouring: per texel the colour premultiplied by alpha and
// the alpha, in 0..1, averaged over the frames of an animated strip (a texture taller than
// wide by a whole number of squares). PNG decoding is libspng's, with limits, since pack
// textures are outside input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct PackTexture {
  int width = 0, height = 0;  // of one frame
  std::vector<double> r, g, b, a;
};

// Textures with more texels than this, or wider or taller than kMaxTextureSide, are
// skipped (the largest packs use 4096 x 4096).
inline constexpr int kMaxTextureSide = 4096;
inline constexpr std::size_t kMaxTextureTexels = std::size_t(kMaxTextureSide) * kMaxTextureSide;

enum class TextureProblem { None, NotPng, TooLarge };

// Decodes PNG bytes. nullopt with `problem` and `why` set when the bytes are not a PNG
// libspng can decode (TooLarge when the header announces more than the limits allow).
std::optional<PackTexture> decodeTexture(std::string_view png, TextureProblem& problem, std::string& why);
