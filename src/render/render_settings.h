// What a render produces and where: read by every chunk, region and image render.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "colors/block_color_table.h"
#include "render/biome_tint.h"

enum class ImageType : int32_t {
  Chunk = 0,        // one 16x16 image per chunk, in r.X.Z folders
  Region = 1,       // one 512x512 image per region
  Image = 2,        // one whole-dimension image, from per-region buffers
  ImageDirect = 3,  // one whole-dimension image, straight from the chunk buffers
  TinyChunk = 4,    // one pixel per chunk (chunks are not decoded)
  TinyRegion = 5,   // one pixel per region (no chunk is read)
};

// The option value's image type ("chunk", "region"/"map", "image", "image_direct"/"direct",
// "tiny_chunk", "tiny_region"; anything else is Image).
ImageType imageTypeFromName(const std::string& name);

// Takes a finished region's 512 x 512 pixels (row-major, transparent where nothing was
// drawn) in place of its r.<x>.<z>.png file: called once per region that has chunks, from
// any worker, possibly several at once. An exception is the render's output error.
using RegionPixelsOutput = std::function<void(int32_t x, int32_t z, std::vector<Color>&& pixels)>;

struct RenderSettings {
  ImageType imageType = ImageType::Image;
  std::string outputPath;
  // The job's running flag: writing the whole-world image stops (Error, Cancelled) within a
  // row once it turns false. nullptr: never cancelled.
  const std::atomic<bool>* running = nullptr;
  RegionPixelsOutput regionOutput;  // ImageType::Region only; empty: PNG files in outputPath
  // Whole-world images cover the chunks drawn, not whole regions (Image, ImageDirect and
  // TinyChunk; TinyRegion draws whole regions anyway).
  bool crop = false;
  BiomeSettings biomes;  // no table: blocks keep their colour-file colours
};

// Where an image lies in the world: the block coordinates of its top-left pixel and the
// blocks one pixel spans. A cropped whole-world PNG carries it as the tEXt chunk
// kOriginKeyword, as "x=<x> z=<z> blocks-per-pixel=<n>" (uncropped ones start at the corner
// of their top-left region and stay as they were).
struct ImageOrigin {
  int64_t x = 0, z = 0;
  int32_t blocksPerPixel = 1;
};
inline constexpr const char* kOriginKeyword = "Terralyn origin";
std::string originText(const ImageOrigin& origin);
