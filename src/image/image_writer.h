// Streaming PNG writer: an 8-bit RGBA image of any size, written row by row from a row
// source, so that no whole picture is ever held in memory. Every image Terralyn writes
// goes through it, and appears whole or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image/png_strip.h"

using PixelRow = std::vector<Pixel>;
using RowSource = std::function<PixelRow(uint32_t row)>;

// Text stored in the PNG (a tEXt chunk): a Latin-1 keyword of 1-79 characters and its text.
struct PngText {
  std::string keyword, text;
};

// A PNG written by pushing its rows one at a time, for writers that get rows as they are
// produced. Written to a temporary file in the same folder, which takes the final name
// only in commit(); destroyed without a commit (an error, a cancelled render), it leaves
// no file behind and an image that was there before as it was.
class PngStream {
public:
  static constexpr uint32_t kMaxSide = 0x7FFFFFFF;  // the PNG format's limit on either side

  // Checks the size and creates the temporary file. Throws like ImageWriter::write: sizes
  // of 0 or above kMaxSide before any file is created.
  PngStream(const std::string& path, uint32_t width, uint32_t height, const std::vector<PngText>& texts = {});
  // Throws as the constructor would for this size, without creating anything.
  static void checkSize(const std::string& path, uint32_t width, uint32_t height);
  ~PngStream();
  PngStream(const PngStream&) = delete;
  PngStream& operator=(const PngStream&) = delete;

  // The next row: `width` pixels. Throws Error (WriteFailed) when it cannot be written.
  void writeRow(const Pixel* row);
  // The next strip.rows rows, compressed elsewhere (png_strip.h) for this width; strips and
  // rows may follow each other in any mix. Throws as writeRow.
  void writeStrip(const PngStrip& strip);
  // Completes the file after the last row and gives it its name. Throws std::logic_error
  // when rows are missing, Error (WriteFailed) when the end cannot be written.
  void commit();

  const std::string path;
  const uint32_t width, height;

private:
  void writeChunk(const char* type, const unsigned char* data, std::size_t size, const unsigned char* tail = nullptr,
                  std::size_t tailSize = 0);
  void writeDeflated(const unsigned char* data, std::size_t size);
  void appendStrip(const PngStrip& strip);  // its deflated bytes, its rows' checksum
  void endRowStrip();

  struct State;
  std::unique_ptr<State> state;
  uint32_t rowsWritten = 0;
};

class ImageWriter {
public:
  ImageWriter(uint32_t width, uint32_t height) : width(width), height(height) {}

  // Calls `source` for rows 0..height-1 in order and writes the PNG to `path`: first to a
  // temporary file in the same folder, which replaces `path` only once it is complete, so
  // that a failure never leaves a partial image under the final name, nor harms an image
  // that was there before. Throws Error (base/error.h): Unsupported for a zero width or
  // height or one above libpng's limits (before any file is created); WriteFailed naming
  // `path` and the reason when the temporary file cannot be created, written or closed or
  // cannot take the final name. A row of the wrong length throws std::logic_error; an
  // exception from the source passes through. In every failure the temporary file is
  // removed and no libpng structure or file handle leaks.
  void write(const std::string& path, const RowSource& source);

  const uint32_t width, height;
  // tEXt chunks written before the pixels: keyword (1-79 Latin-1 characters) and text.
  std::vector<std::pair<std::string, std::string>> text;
};
