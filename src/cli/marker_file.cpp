/*
 * Builds the JSON text that says where each marker lies in the rendered images. For a single image
 * the position is computed from the image's origin and scale; for tiled output it is the tile's
 * file name and the pixel within it. Whether a marker is in the image is decided by looking at the
 * disk, so the images must be written before this runs.
 */
#include "cli/marker_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "base/paths.h"
#include "core/markers_json.h"

namespace {

// A PNG's width and height from its header; nullopt when the file is no PNG.
std::optional<std::pair<int64_t, int64_t>> pngSize(const std::string& path) {
  // Covers the 8-byte signature, the first chunk's length and type (4 bytes each), then width and
  // height at offsets 16 and 20.
  unsigned char header[24];
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::nullopt;
  const bool read = std::fread(header, 1, sizeof header, file) == sizeof header;
  std::fclose(file);
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!read || std::memcmp(header, kSignature, 8) != 0 || std::memcmp(header + 12, "IHDR", 4) != 0) return std::nullopt;
  auto word = [&](int at) {
    // PNG numbers are big-endian: bytes 0, 0, 2, 0 give 512. Widening before the shift keeps a
    // high first byte from overflowing an int.
    return int64_t(header[at]) << 24 | int64_t(header[at + 1]) << 16 | int64_t(header[at + 2]) << 8 | header[at + 3];
  };
  return std::make_pair(word(16), word(20));
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Rounds down where plain division rounds toward zero: -1 by 4 gives -1, not 0. Otherwise a marker
// just west or north of the origin would land on pixel 0 and seem to be inside.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string pixelJson(int64_t x, int64_t y) {
  return "\"pixel\": {\"x\": " + std::to_string(x) + ", \"y\": " + std::to_string(y) + "}";
}

std::string imageJson(const ImageMarkers& image) {
  std::string json = "{\"dimension\": " + jsonText(image.dimension) + ", \"output\": " + jsonText(image.output) +
                     ", \"type\": " + jsonText(image.type);
  // Types other than these two are treated as one image file at image.output.
  const bool whole = image.type != "region" && image.type != "chunk";
  std::optional<std::pair<int64_t, int64_t>> size;
  if (whole && image.origin) {
    size = pngSize(image.output);
    json += ", \"origin\": {\"x\": " + std::to_string(image.origin->x) + ", \"z\": " + std::to_string(image.origin->z) +
            ", \"blocksPerPixel\": " + std::to_string(image.origin->blocksPerPixel) + "}";
    // If the PNG cannot be read, the size is left out and no marker counts as inside.
    if (size) json += ", \"width\": " + std::to_string(size->first) + ", \"height\": " + std::to_string(size->second);
  }
  json += ", \"markers\": [";
  for (std::size_t i = 0; i < image.markers.size(); ++i) {
    const Marker& marker = image.markers[i];
    // Stays empty for a single image without an origin, whose markers then carry no pixel.
    std::string extra;
    if (whole && image.origin) {
      // At least 1, so that a scale of 0 cannot cause a division by zero.
      const int64_t scale = std::max<int64_t>(1, image.origin->blocksPerPixel);
      const int64_t px = floorDiv(marker.x - image.origin->x, scale), py = floorDiv(marker.z - image.origin->z, scale);
      const bool inside = size && px >= 0 && py >= 0 && px < size->first && py < size->second;
      extra = pixelJson(px, py) + ", \"inImage\": " + (inside ? "true" : "false");
    } else if (image.type == "region") {
      // The shift rounds down and the mask below gives the matching rest: x = -1 is region -1,
      // pixel 511; x = 530 is region 1, pixel 18.
      const int32_t rx = marker.x >> 9, rz = marker.z >> 9;
      const std::string file = "r." + std::to_string(rx) + "." + std::to_string(rz) + ".png";
      extra = "\"file\": " + jsonText(file) + ", " + pixelJson(marker.x & 511, marker.z & 511) +
              ", \"inImage\": " + (exists(joinPath(image.output, file)) ? "true" : "false");
    } else if (image.type == "chunk") {
      const int32_t cx = marker.x >> 4, cz = marker.z >> 4;
      const std::string file = "r." + std::to_string(cx >> 4) + "." + std::to_string(cz >> 4) + "/chunk." +
                               std::to_string(cx & 15) + "." + std::to_string(cz & 15) + ".png";
      extra = "\"file\": " + jsonText(file) + ", " + pixelJson(marker.x & 15, marker.z & 15) +
              ", \"inImage\": " + (exists(joinPath(image.output, file)) ? "true" : "false");
    }
    json += std::string(i ? "," : "") + "\n      " + markerJson(marker, extra);
  }
  return json + (image.markers.empty() ? "]}" : "\n    ]}");
}

}  // namespace

std::string markerFileJson(const std::string& world, const std::vector<ImageMarkers>& images,
                           const std::vector<std::string>& notes) {
  std::string json = "{\n  \"world\": " + jsonText(world) + ",\n  \"images\": [";
  for (std::size_t i = 0; i < images.size(); ++i) json += std::string(i ? "," : "") + "\n    " + imageJson(images[i]);
  json += std::string(images.empty() ? "]" : "\n  ]") + ",\n  \"notes\": [";
  for (std::size_t i = 0; i < notes.size(); ++i) json += (i ? ", " : "") + jsonText(notes[i]);
  return json + "]\n}\n";
}
