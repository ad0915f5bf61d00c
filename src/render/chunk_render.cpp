#include "render/chunk_render.h"

#include <string>

#include "base/paths.h"
#include "image/image_writer.h"

namespace {

constexpr Color kMarker(255, 0, 0, 255);  // opaque red: "a chunk is here"

// One colour per block type of the chunk, looked up once so that pixels only index.
std::vector<Color> typeColorsOf(const Chunk& chunk, const BlockColorTable& colors) {
  std::vector<Color> result;
  if (chunk.format() == 1) {
    result.reserve(chunk.legacyPalette.size());
    for (uint16_t key : chunk.legacyPalette) result.push_back(colors.colorAt(uint32_t(colors.indexOfKey(key))));
  } else {
    result.reserve(chunk.palette.size());
    for (const auto& name : chunk.palette) result.push_back(colors.colorAt(uint32_t(colors.indexOfName(name))));
  }
  return result;
}

}  // namespace

Color ChunkRender::evaluate(const Chunk& chunk, const std::vector<Color>& typeColors, const RenderPass& pass, int x,
                            int z) {
  static constexpr float kDown[3] = {0, -1, 0};
  RenderPassData d;
  d.typeColors = typeColors.data();
  d.typeCount = typeColors.size();
  d.chunk = &chunk;
  d.direction = kDown;
  d.x = float(x);
  d.y = float(chunk.height() - 1);  // the top of the chunk's build range
  d.z = float(z);
  pass(d);
  return d.color;
}

void ChunkRender::render(const Chunk& chunk, const RenderPass& pass) {
  ImageType type = settings->imageType;
  if (type == ImageType::TinyRegion) return;
  if (type == ImageType::TinyChunk) {
    data->pixels.assign(1, kMarker);
    data->drawn = true;
    return;
  }

  data->typeColors = typeColorsOf(chunk, *colors);
  if (data->typeColors.empty()) return;

  if (type == ImageType::Chunk) {
    // Files are grouped in folders of 16 x 16 chunks, r.X.Z/chunk.x.z.png with X = x >> 4
    // (floor division, also for negative x) and x & 15 inside the folder.
    std::string folder =
        joinPath(settings->outputPath, "r." + std::to_string(chunk.x >> 4) + "." + std::to_string(chunk.z >> 4));
    makeDirectory(folder);
    std::string file =
        joinPath(folder, "chunk." + std::to_string(chunk.x & 15) + "." + std::to_string(chunk.z & 15) + ".png");
    ImageWriter(16, 16).write(file, [&](uint32_t row) {
      PixelRow pixels(16);
      for (int x = 0; x < 16; ++x) pixels[x] = evaluate(chunk, data->typeColors, pass, x, int(row));
      return pixels;
    });
    data->drawn = true;
    progress->call(1);
    return;
  }

  if (type == ImageType::Region) makeDirectory(settings->outputPath);
  data->pixels.resize(256);
  for (int z = 0; z < 16; ++z)
    for (int x = 0; x < 16; ++x) data->pixels[z * 16 + x] = evaluate(chunk, data->typeColors, pass, x, z);
  data->drawn = true;
}
