// Pixel rows parked on disk, compressed, until an image can be written: a cropped
// whole-world image learns its size only once every region is drawn, and keeping its rows
// in memory until then would grow with the world's area. The spool file is made in the
// output's folder and unlinked at once, so nothing is left behind however the run ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_writer.h"

class RowSpool {
public:
  // Rows of `width` pixels, parked beside `outputPath`. Throws Error (WriteFailed, naming
  // `outputPath`) when the folder takes no file.
  RowSpool(std::string outputPath, uint32_t width);
  ~RowSpool();
  RowSpool(const RowSpool&) = delete;
  RowSpool& operator=(const RowSpool&) = delete;

  // Appends one row (width pixels). Throws Error (WriteFailed) when the disk refuses it.
  void append(const Pixel* row);
  // Row `index` (in append order, below rows()) into out[0..width).
  void read(uint32_t index, Pixel* out);
  uint32_t rows() const { return uint32_t(offsets.size() - 1); }

private:
  std::string outputPath;
  uint32_t width;
  int fd = -1;
  std::vector<uint64_t> offsets{0};  // row i's bytes are offsets[i]..offsets[i + 1]
  std::vector<char> packed;
};
