// The render options that `render` and `web` share: one set of flags on the command line,
// read into a render job's option map in one place, so both commands take exactly the same
// modes, passes, slices, shade ranges and colour files.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/any.h"
#include "render/relief.h"
#include "world/dimension_type.h"

struct PackColors;

struct RenderFlags {
  std::string mode = "default";
  std::optional<int> slice;
  std::optional<std::pair<int, int>> shadeRange;
  int heightline = -1, threads = 0;
  int relief = Relief::kDefaultStrength;
  bool noRelief = false, noWaterDepth = false, noBiomes = false;
  int biomeBlend = 2;
  int maxChunkMiB = 0, maxImageMegapixels = 0;  // 0: the job's defaults
  bool roof = false, opaque = false, cave = false, heightgradient = false, night = false, unfinished = false;
  bool quiet = false;
  std::string colors;
  std::vector<std::string> packs;                // --pack, in the game's order
  std::shared_ptr<const PackColors> packColors;  // their colours, once loadPacks() ran
};

// Adds the flags to `command`; they fill *flags as they are parsed. `wholeImages`: also the
// flags that only whole-world images take (not for map tiles).
void addRenderFlags(CLI::App* command, const std::shared_ptr<RenderFlags>& flags, bool wholeImages = true);

// The colour file: the one given, else the installed one. Throws Error (NotFound) when
// neither is there.
std::string colourFile(const RenderFlags& flags);

// Computes (or takes from the cache) the colours of the --pack packs into flags.packColors
// and prints what they left out (unless quiet), before anything is written. Throws Error
// naming a pack that cannot be read.
void loadPacks(RenderFlags& flags);

// The job options the flags stand for (not the image type, world or dimension).
OptionMap renderOptionMap(const RenderFlags& flags, const std::string& colors);

// Throws Error (BadData, naming `input`) when --slice lies outside the dimension's range.
void checkSlice(const RenderFlags& flags, const std::string& input, const std::string& dimension,
                const DimensionType& type);
