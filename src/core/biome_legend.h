// The legend of a map of biomes: which biomes a render drew, in their map colours, with
// their share of the drawn columns. Written beside the image and handed to the front ends;
// read back by the desktop to show the legend of a map kept from an earlier run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LegendBiome {
  std::string name;     // the biome's id ("minecraft:plains"); empty for biomes the biome file does not know
  uint8_t r = 0, g = 0, b = 0;  // its colour on the map (black for the unknown ones)
  double percent = 0;   // of the drawn columns
};

// The legend file's text: a comment line, then one line per biome, "RRGGBB share% name",
// most drawn first; the biomes the biome file does not know have a name in brackets.
std::string biomeLegendText(const std::vector<LegendBiome>& legend);

// Reads a legend file back (at most 1 MiB and 4096 biomes). False, with `error` naming the
// file and the reason, when it cannot be read or is not a legend.
bool readBiomeLegend(const std::string& path, std::vector<LegendBiome>& legend, std::string& error);
