// The legend of a map of biomes: which biomes a render drew, in their map colours, with
// their share of the drawn columns. Written beside the image and handed to the front ends.
#pragma once

#include <cstdint>
#include <string>

struct LegendBiome {
  std::string name;     // the biome's id ("minecraft:plains"); empty for biomes the biome file does not know
  uint8_t r = 0, g = 0, b = 0;  // its colour on the map (black for the unknown ones)
  double percent = 0;   // of the drawn columns
};
