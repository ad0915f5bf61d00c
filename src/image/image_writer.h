// Streaming PNG writer: an 8-bit RGBA image of any size, written row by row from a row
// source, so that no whole picture is ever held in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec4.hpp>

using Pixel = glm::vec<4, unsigned char>;
using PixelRow = std::vector<Pixel>;
using RowSource = std::function<PixelRow(uint32_t row)>;

// A PNG written by pushing its rows one at a time, for writers that get rows as they are
// produced.
class PngStream {
public:
  // Checks the size and creates the file. Throws like ImageWriter::write: sizes of 0 or
  // above PNG's 2^31 - 1 pixels a side before any file is created.
  PngStream(const std::string& path, uint32_t width, uint32_t height);
  ~PngStream();
  PngStream(const PngStream&) = delete;
  PngStream& operator=(const PngStream&) = delete;

  // The next row: `width` pixels. Throws when it cannot be written.
  void writeRow(const Pixel* row);
  // Completes the file after the last row. Throws when a row is missing or the end
  // cannot be written.
  void commit();

  const std::string path;
  const uint32_t width, height;

private:
  struct State;
  std::unique_ptr<State> state;
  uint32_t rowsWritten = 0;
};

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
};
