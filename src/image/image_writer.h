// Streaming PNG writer: an 8-bit RGBA image of any size, written row by row from a row
// source, so that no whole picture is ever held in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec4.hpp>

using Pixel = glm::vec<4, unsigned char>;
using PixelRow = std::vector<Pixel>;
using RowSource = std::function<PixelRow(uint32_t row)>;

class ImageWriter {
public:
  ImageWriter(uint32_t width, uint32_t height) : width(width), height(height) {}

  // Calls `source` for rows 0..height-1 in order and writes the PNG. Returns true; every
  // failure throws std::runtime_error: "Unable to create png", "Image are too large"
  // (before any file is created), "Unable to write image" (the file cannot be opened, or
  // its final flush fails), or a text naming the path and a libpng error, a zero width or
  // height (before any file is created) or a row of the wrong length. An exception from
  // the source passes through. No libpng structure or file handle leaks.
  bool write(const std::string& path, const RowSource& source);

  const uint32_t width, height;
  // tEXt chunks written before the pixels: keyword (1-79 Latin-1 characters) and text.
  std::vector<std::pair<std::string, std::string>> text;
};
