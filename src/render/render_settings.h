// What a render produces and where: read by every chunk, region and image render.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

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

struct RenderSettings {
  ImageType imageType = ImageType::Image;
  std::string outputPath;
  // The job's running flag: writing the whole-world image stops (Error, Cancelled) within a
  // row once it turns false. nullptr: never cancelled.
  const std::atomic<bool>* running = nullptr;
};
