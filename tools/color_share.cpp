// Counts the drawn pixels of a render (alpha above 0) and how many of them are exactly one
// colour, for before/after checks such as "how much of a map is the bedrock colour".
//
//   color_share IMAGE RRGGBB
// prints "drawn N colour M share P%". Exit status: 0 when the image was read, 1 when it
// cannot be, 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "png_reader.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[2]).size() != 6) {
    std::fprintf(stderr, "usage: color_share IMAGE RRGGBB\n");
    return 2;
  }
  const unsigned long rgb = std::strtoul(argv[2], nullptr, 16);
  std::string error;
  const auto image = readPng(argv[1], &error);
  if (!image) {
    std::fprintf(stderr, "color_share: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  unsigned long long drawn = 0, matching = 0;
  for (const auto& p : image->pixels) {
    if (p.a == 0) continue;
    ++drawn;
    if (p.r == ((rgb >> 16) & 0xFF) && p.g == ((rgb >> 8) & 0xFF) && p.b == (rgb & 0xFF)) ++matching;
  }
  std::printf("drawn %llu colour %llu share %.2f%%\n", drawn, matching, drawn ? 100.0 * double(matching) / double(drawn) : 0.0);
  return 0;
}
