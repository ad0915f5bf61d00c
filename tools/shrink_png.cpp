// Shrinks a PNG by a whole factor for the documentation's pictures: each FxF block of pixels
// becomes one, its colour the alpha-weighted mean (so transparent pixels do not darken the
// edges of a map), its alpha the plain mean. The last blocks of a side that F does not divide
// take what there is. A window X Y W H (in pixels of IN) crops it first.
//
//   shrink_png IN OUT FACTOR [X Y W H]
// Exit status: 0 when OUT was written, 1 when IN cannot be read or OUT cannot be written,
// 2 on bad arguments.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "image/image_writer.h"
#include "png_reader.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 8) {
    std::fprintf(stderr, "usage: shrink_png IN OUT FACTOR [X Y W H]\n");
    return 2;
  }
  const int factor = std::atoi(argv[3]);
  if (factor < 1 || factor > 1024) {
    std::fprintf(stderr, "shrink_png: FACTOR must be 1 to 1024\n");
    return 2;
  }
  std::string error;
  const auto image = readPng(argv[1], &error);
  if (!image) {
    std::fprintf(stderr, "shrink_png: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  uint32_t left = 0, top = 0, right = image->width, bottom = image->height;
  if (argc == 8) {
    const long x = std::atol(argv[4]), y = std::atol(argv[5]), w = std::atol(argv[6]), h = std::atol(argv[7]);
    if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > long(image->width) || y + h > long(image->height)) {
      std::fprintf(stderr, "shrink_png: the window does not lie inside the %ux%u image\n", image->width, image->height);
      return 2;
    }
    left = uint32_t(x), top = uint32_t(y), right = uint32_t(x + w), bottom = uint32_t(y + h);
  }
  const uint32_t f = uint32_t(factor);
  const uint32_t width = (right - left + f - 1) / f, height = (bottom - top + f - 1) / f;
  try {
    ImageWriter(width, height).write(argv[2], [&](uint32_t row) {
      PixelRow out(width);
      for (uint32_t x = 0; x < width; ++x) {
        uint64_t weighted[3] = {0, 0, 0}, alpha = 0, count = 0;
        for (uint32_t y = top + row * f; y < std::min(bottom, top + (row + 1) * f); ++y)
          for (uint32_t i = left + x * f; i < std::min(right, left + (x + 1) * f); ++i) {
            const auto p = image->at(i, y);
            for (int c = 0; c < 3; ++c) weighted[c] += uint64_t(p[c]) * p[3];
            alpha += p[3];
            ++count;
          }
        if (alpha == 0) continue;  // stays transparent black
        out[x] = Pixel(weighted[0] / alpha, weighted[1] / alpha, weighted[2] / alpha, (alpha + count / 2) / count);
      }
      return out;
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shrink_png: %s\n", e.what());
    return 1;
  }
  return 0;
}
