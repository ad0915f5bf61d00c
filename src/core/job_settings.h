// What the options of one render job mean, read in one place. Besides the original keys
// ("threads", "colors", "imageType", "mode", "heightline", "slice", "opaque", "cave",
// "heightgradient", "night"), a job reads:
//   "unfinished"          bool    also draw chunks the game has not finished generating
//   "world", "dimension"  string  the world folder and the dimension's name as discovery
//                                 gives it ("DIM-1", "minecraft:the_nether"): they decide
//                                 the dimension's type (range, ceiling, sky light)
//   "shadeMin", "shadeMax" int    the world heights spread over the shading scale (both,
//                                 min below max); absent: the dimension's build range
//   "roof"                bool    under a ceiling, draw the roof instead of the cave rule
//   "crop"                bool    whole-world images cover the chunks drawn, not whole regions
//   "relief"              int     relief shading (slopes lit from the north-west), strength
//                                 1-100; 0 or absent: off
//   "waterdepth"          bool    water darkens with its depth, its floor showing through
//                                 shallow water ("blend" only); absent: off
//   "biomes"              bool    grass, foliage and water tinted by their biome (data/biomes.conf);
//                                 absent: off, blocks keep their colour-file colours
//   "biomeBlend"          int     columns (0-7) tints are averaged over around each pixel, as
//                                 the game blends biomes; 0 is sharp (default 2)
//   "maxChunkSize"        int     MiB one chunk document may inflate to (1..65536); larger
//                                 chunks fail with that reason (default 256)
//   "packs"               vector<string>  resource packs, mod jars and pack folders whose block
//                                 colours are layered over the colour file, later ones winning
//   "packCache"           string  folder of the pack colour cache; "-": none; absent: the
//                                 user's cache folder
//   "maxImageMegapixels"  int     the largest whole-world image, in millions of pixels; a
//                                 larger one is refused before any chunk is read (default
//                                 4096: 64k x 64k pixels, a world 64k blocks across)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/any.h"
#include "render/render_pass.h"
#include "render/render_settings.h"
#include "world/dimension_type.h"

struct JobSettings {
  ImageType imageType = ImageType::Image;
  std::string mode;  // "gray", "color", "biome" (a map of biomes), or anything else for the default mode
  std::optional<int> slice;  // absent: no slice
  int heightline = -1;
  bool opaque = false, cave = false, roof = false, heightgradient = false, night = false;
  bool drawUnfinished = false, crop = false;
  int relief = 0;  // 0: off
  bool waterDepth = false;
  bool biomes = false;  // biome tints
  int biomeBlend = 2;   // 0: sharp
  std::optional<ShadeRange> shade;  // as chosen; none: the dimension's build range
  std::string world, dimension;     // empty world: the dimension's type is not known
  std::size_t maxChunkBytes = std::size_t(256) << 20;
  int64_t maxImagePixels = int64_t(4096) * 1'000'000;
  std::vector<std::string> packs;  // in the game's order
  std::string packCache;            // empty: the user's cache folder
};

// Reads the options; throws BadCast for a key of the wrong type and std::invalid_argument
// for a shade range that is not two heights with the first below the second, or a limit
// out of its range.
JobSettings readJobSettings(const OptionMap& options);

// The type of the rendered dimension: the world's, when the job names one; otherwise the
// game's default for the data version of the region folder's first readable chunk.
DimensionType jobDimension(const JobSettings& job, const std::string& regionFolder);

// The passes a job runs in a dimension of that type, in order, with what they are bound
// to: "default", "opaque" or "blend", "slice" when it lies in the dimension's range,
// "cave" when asked for or under a ceiling without "roof", then one of "gray", "color"
// and "biome", or the default mode's "heightmap", "heightline" and "night".
std::vector<std::string> selectPasses(const JobSettings& job, const DimensionType& dimension, PassSettings& bound);
