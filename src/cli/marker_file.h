// The markers file `render --markers FILE.json` writes beside its images: for each image
// rendered, its markers with their block positions and where they fall in the image, so
// that people can draw their own (docs/markers.md describes the format).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/markers.h"
#include "render/render_settings.h"

struct ImageMarkers {
  std::string dimension;  // as discovery names it ("DIM0", "minecraft:the_nether")
  std::string output;     // the image file, or the folder of region or chunk images
  std::string type;       // the --type rendered
  std::optional<ImageOrigin> origin;  // a whole image's top-left block and scale
  std::vector<Marker> markers;
};

// The file's JSON: {"world", "images": [{"dimension", "output", "type", "origin",
// "width", "height", "markers": [marker + "pixel" {x, y} + "inImage" (+ "file")]}], "notes"}.
// A whole image's pixel is counted from its top-left corner (its size read back from the
// PNG); a region or chunk image's from the corner of the file named in "file".
std::string markerFileJson(const std::string& world, const std::vector<ImageMarkers>& images,
                           const std::vector<std::string>& notes);
