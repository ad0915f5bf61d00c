// Assembly of chunk pixels into region images and into the whole-dimension image. The big
// images are written row by row from the kept buffers, never held in one piece.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "render/chunk_render.h"

struct CoordHash {
  std::size_t operator()(const std::pair<int32_t, int32_t>& c) const {
    return std::hash<uint64_t>()((uint64_t(uint32_t(c.first)) << 32) | uint32_t(c.second));
  }
};
using CoordPair = std::pair<int32_t, int32_t>;

struct ImageRenderData {
  int32_t minX = 0, minZ = 0, maxX = 16, maxZ = 16;
  std::optional<ImageOrigin> origin;  // set by ImageRender::finish once the image is laid out
};

// Chunk coordinates of the chunks drawn, inclusive.
struct ChunkBox {
  int32_t minX, minZ, maxX, maxZ;
};

struct RegionRenderData {
  std::vector<Color> pixels;               // 512*512, 32*32 or 1 entries, or empty
  std::vector<std::vector<Color>> chunks;  // ImageDirect: 1024 chunk buffers at (cz&31)*32+(cx&31)
  std::optional<ChunkBox> drawn;           // the region's chunks that were drawn
};

class RegionRender {
public:
  RegionRender(const RenderSettings* settings, const BlockColorTable* colors, ProgressListeners* progress)
      : settings(settings), colors(colors), data(std::make_shared<RegionRenderData>()), progress(progress) {}

  std::shared_ptr<ChunkRender> chunkRender(int32_t x, int32_t z);
  // Writes r.x.z.png (Region) or keeps the region's pixels; called once all chunks are done.
  void finish(int32_t x, int32_t z);

  std::unordered_map<CoordPair, std::shared_ptr<ChunkRender>, CoordHash> chunks;
  const RenderSettings* settings;
  const BlockColorTable* colors;
  std::shared_ptr<RegionRenderData> data;
  ProgressListeners* progress;
};

class ImageRender {
public:
  ImageRender(const RenderSettings* settings, const BlockColorTable* colors)
      : settings(settings), colors(colors), data(std::make_shared<ImageRenderData>()) {}

  void onProgress(std::function<void(int)> callback) { listeners.add(std::move(callback)); }
  std::shared_ptr<RegionRender> regionRender(int32_t x, int32_t z);  // driver thread only
  // Writes the whole-dimension image for Image, ImageDirect, TinyChunk and TinyRegion: the
  // bounding box of the regions handed out, or with settings->crop of the chunks drawn.
  // Sets data->origin.
  void finish();

  std::unordered_map<CoordPair, std::shared_ptr<RegionRender>, CoordHash> regions;
  const RenderSettings* settings;
  const BlockColorTable* colors;
  std::shared_ptr<ImageRenderData> data;
  ProgressListeners listeners;
};
