/*
 * Computes how large a whole-world image would be from region coordinates alone and words the
 * refusal when it passes the limit. imageTooLarge takes its size from imageExtent, whose zero
 * extent means there is nothing to check. Only a refused image goes on to the search for the
 * outermost regions that explain its size.
 */
#include "core/image_extent.h"

#include <algorithm>
#include <cstdio>

namespace {

// The side of one region in pixels; 0 marks a type without a whole-world image.
int64_t pixelsPerRegion(ImageType type) {
  switch (type) {
    case ImageType::Image:
    case ImageType::ImageDirect: return 512;
    case ImageType::TinyChunk: return 32;
    case ImageType::TinyRegion: return 1;
    default: return 0;
  }
}

std::string regionName(const std::pair<int32_t, int32_t>& r) {
  return "r." + std::to_string(r.first) + "." + std::to_string(r.second) + ".mca";
}

// "262,406,144" style megapixel counts, rounded up so that a refused image never reads as
// being within the limit.
std::string megapixels(int64_t pixels) {
  const int64_t whole = pixels / 1'000'000 + (pixels % 1'000'000 != 0);  // no overflow near INT64_MAX
  std::string digits = std::to_string(whole), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains: "4096" has three left at i = 1
    // and becomes "4,096".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out + (whole == 1 ? " megapixel" : " megapixels");
}

}  // namespace

// Measures the bounding box, so gaps between regions count: x from -1 to 2 is 4 regions, or 2048
// pixels at 512 each. The bounds are 64-bit, which keeps the subtraction from overflowing for
// far-apart regions.
ImageExtent imageExtent(ImageType type, const std::vector<std::pair<int32_t, int32_t>>& regions) {
  const int64_t side = pixelsPerRegion(type);
  if (side == 0 || regions.empty()) return {};
  int64_t minX = regions[0].first, maxX = minX, minZ = regions[0].second, maxZ = minZ;
  for (const auto& [x, z] : regions) {
    minX = std::min<int64_t>(minX, x);
    maxX = std::max<int64_t>(maxX, x);
    minZ = std::min<int64_t>(minZ, z);
    maxZ = std::max<int64_t>(maxZ, z);
  }
  return {(maxX - minX + 1) * side, (maxZ - minZ + 1) * side};
}

std::optional<Error> imageTooLarge(ImageType type, const std::vector<std::pair<int32_t, int32_t>>& regions,
                                   int64_t maxPixels, const std::string& output) {
  const ImageExtent extent = imageExtent(type, regions);
  // Both sides are below 2^33 (2^32 regions of 512 pixels at most), so the area is checked
  // by division rather than multiplied out.
  if (extent.width == 0 || extent.height <= maxPixels / extent.width) return std::nullopt;
  // Needs a non-empty list, which the nonzero extent above guarantees. East and south pass a
  // reversed comparison, so the minimum found is the largest coordinate; on a tie the first region
  // listed wins.
  auto outermost = [&regions](auto less) { return *std::min_element(regions.begin(), regions.end(), less); };
  const auto west = outermost([](const auto& a, const auto& b) { return a.first < b.first; });
  const auto east = outermost([](const auto& a, const auto& b) { return a.first > b.first; });
  const auto north = outermost([](const auto& a, const auto& b) { return a.second < b.second; });
  const auto south = outermost([](const auto& a, const auto& b) { return a.second > b.second; });
  auto apart = [](int64_t n) { return std::to_string(n) + (n == 1 ? " region" : " regions") + " apart"; };
  std::string stretched;
  // A side only one region long stretches nothing and is left out of the message.
  if (west.first != east.first)
    stretched += "; " + regionName(west) + " and " + regionName(east) + " are " +
                 apart(int64_t(east.first) - west.first) + " west to east";
  if (north.second != south.second)
    stretched += "; " + regionName(north) + " and " + regionName(south) + " are " +
                 apart(int64_t(south.second) - north.second) + " north to south";
  // The product may not fit int64_t, so a double estimate decides first: above 9e18 the message
  // shows INT64_MAX pixels, and only below that are the sides multiplied exactly.
  const double wide = double(extent.width) * double(extent.height);
  return Error(ErrorKind::Unsupported, output,
               "the image would be " + std::to_string(extent.width) + " x " + std::to_string(extent.height) +
                   " pixels (" + megapixels(wide > 9e18 ? INT64_MAX : extent.width * extent.height) +
                   "), more than the limit of " + megapixels(maxPixels) + stretched +
                   ". Raise the limit, or render region images instead");
}
