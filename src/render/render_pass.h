// Per-pixel render passes. A pixel is computed by a chain of passes, each reading and
// updating one RenderPassData record: "default" finds the column's top block, "blend" or
// "opaque" resolve transparency, "slice" and "cave" cut into the world, "gray", "color",
// "heightmap", "heightline" and "night" shade, "biome" draws the biome's map colour. All
// colour arithmetic is in 32-bit floats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "colors/block_color_table.h"
#include "render/biome_tint.h"
#include "world/chunk.h"

struct RenderPassData {
  const Color* typeColors = nullptr;  // colour of block type i (the chunk's palette order)
  std::size_t typeCount = 0;          // entries of typeColors; other types read as transparent
  const uint8_t* typeWater = nullptr; // per block type, its WaterKind; null: none counts as water
  const Chunk* chunk = nullptr;
  const float* direction = nullptr;   // always (0, -1, 0)
  float x = 0, y = 0, z = 0;          // column (0-15) and current height, from the chunk's bottom
  float top = -1;                     // the column's top block, as "default" found it
  Color color{0, 0, 0, 0};
  int surface = -1;                   // height of the drawn surface (the top, the slice, the cave
                                      // floor), from the chunk's bottom; -1 while there is none
  // Biome colours: the chunk's tints (null: colours as the colour file has them), and the
  // tinted block that dominates the pixel (the topmost tinted block seen through, or the
  // block drawn alone), which biome blending rescales: its height, and its TintKind.
  const ChunkTints* tints = nullptr;
  int tintY = -1;
  TintKind tintKind = TintKind::None;
};

// World heights the shading passes ("gray", "color", "heightmap") spread over their scale
// of 0..255: Y `minY` is 0 and Y `maxY` would be 256; heights outside stay at the ends.
// One range for every chunk of a job, so that neighbouring chunks shade alike.
struct ShadeRange {
  int32_t minY = 0, maxY = 256;
};

// What passes are bound to when they are made.
struct PassSettings {
  bool waterDepth = false;          // "blend": water darkens with its depth, the floor shows through
  int slice = -1;                   // "slice": the world Y of the cut
  int heightline = -1;              // "heightline": lines at world Y multiples of this
  std::optional<ShadeRange> shade;  // none: each chunk spreads its own range
};

using RenderPass = std::function<void(RenderPassData&)>;

// How a block type counts when "blend" measures water depth: water itself (its colour is
// the water's), a block that stands in water (kelp, seagrass, bubble columns), or not water.
enum WaterKind : uint8_t { kNotWater = 0, kWater = 1, kInWater = 2 };
WaterKind waterKindOf(const std::string& blockName);
WaterKind waterKindOfLegacy(uint16_t key);  // numeric key: data << 12 | add << 8 | id

// Water depth shading: the share of the water's colour over the floor and the darkening,
// both 0 at depth 0 and growing smoothly to their full values at kWaterSaturation blocks.
constexpr int kWaterSaturation = 32;

// F composited over B, B's colour scaled by w / 128.
Color blendColors(Color front, Color behind, int w);
// P * (1 - t) + Q * t per colour channel; alpha stays P's.
Color mixColors(Color p, Color q, float t);

// The pass of this name ("default", "opaque", "blend", "slice", "cave", "gray", "color",
// "heightmap", "heightline", "night", "biome") with the settings bound. "blend" with waterDepth
// walks a column of water once to its floor: the floor as blended on its own, under the
// water's colour that covers it more and darkens it more the deeper the water is; other
// translucent blocks (and everything without waterDepth) blend cell by cell. The slice height is a world
// Y and height lines fall on world Y multiples of the interval; the passes convert them
// with the chunk's bottom, since y counts from there. "slice" shows the block at the cut
// where the cut lies below the column's top block, and leaves the pixel as it is where
// not. An unknown name gives an empty pass.
RenderPass makePass(const std::string& name, const PassSettings& settings);
RenderPass makePass(const std::string& name, int slice, int heightline);  // each chunk's own shade range

// Runs the passes in order on a record, stopping as soon as y drops below 0. Empty passes
// are left out.
RenderPass composePasses(std::vector<RenderPass> passes);
