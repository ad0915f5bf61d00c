// Reads a PNG file back with libspng, a decoder independent of the writer under test, so
// that image tests check what any reader sees: size, colour type, bit depth and pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec4.hpp>

struct PngImage {
  uint32_t width = 0, height = 0;
  int colorType = 0;  // 6 is RGB with alpha
  int bitDepth = 0;
  std::vector<glm::vec<4, unsigned char>> pixels;  // row-major, decoded as 8-bit RGBA
  std::vector<std::pair<std::string, std::string>> text;  // tEXt chunks: keyword, text

  glm::vec<4, unsigned char> at(uint32_t x, uint32_t y) const { return pixels.at(std::size_t(y) * width + x); }
};

// The decoded image, or nullopt with a message in `error` when the file cannot be read
// or is not a valid PNG.
std::optional<PngImage> readPng(const std::string& path, std::string* error = nullptr);
