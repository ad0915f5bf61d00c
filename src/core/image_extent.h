// The size of a whole-world image before any chunk is read: the regions to draw give its
// extent, and an image beyond the job's limit is refused with its size and the regions that
// stretch it, instead of writing for hours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "render/render_settings.h"

struct ImageExtent {
  int64_t width = 0, height = 0;  // pixels; 0 when the type writes no whole-world image
};

// The whole-world image of `type` over `regions` (region coordinates): 512 pixels a
// region for Image and ImageDirect, 32 for TinyChunk, 1 for TinyRegion, none otherwise.
ImageExtent imageExtent(ImageType type, const std::vector<std::pair<int32_t, int32_t>>& regions);

// The refusal for an image larger than maxPixels, or nothing when it fits: Unsupported,
// naming `output`, the image's size, the limit and the outermost regions along each side
// that is longer than one region.
std::optional<Error> imageTooLarge(ImageType type, const std::vector<std::pair<int32_t, int32_t>>& regions,
                                   int64_t maxPixels, const std::string& output);
