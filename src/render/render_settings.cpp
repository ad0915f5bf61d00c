/*
 * Maps option values to image types and writes an image's world position as text.
 */
#include "render/render_settings.h"

ImageType imageTypeFromName(const std::string& name) {
  if (name == "chunk") return ImageType::Chunk;
  if (name == "region" || name == "map") return ImageType::Region;
  if (name == "image") return ImageType::Image;
  if (name == "image_direct" || name == "direct") return ImageType::ImageDirect;
  if (name == "tiny_chunk") return ImageType::TinyChunk;
  if (name == "tiny_region") return ImageType::TinyRegion;
  // The comparisons are exact, so an empty name or one in other case, such as "Chunk", ends here
  // too.
  return ImageType::Image;
}

std::string originText(const ImageOrigin& origin) {
  return "x=" + std::to_string(origin.x) + " z=" + std::to_string(origin.z) +
         " blocks-per-pixel=" + std::to_string(origin.blocksPerPixel);
}
