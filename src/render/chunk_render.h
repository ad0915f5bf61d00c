// Turns one decoded chunk into 16 x 16 pixels with the job's composed render pass, and
// stores or writes them according to the image type.
#pragma once

#include <memory>
#include <vector>

#include "base/callback_list.h"
#include "colors/block_color_table.h"
#include "render/render_pass.h"
#include "render/render_settings.h"
#include "world/chunk.h"

using ProgressListeners = CallbackList<int>;

struct ChunkRenderData {
  std::vector<Color> typeColors;  // one per block type of the chunk
  std::vector<Color> pixels;      // 256 (z*16+x), 1 for TinyChunk, or empty
  bool drawn = false;             // pixels were made (or, for ImageType::Chunk, the file written)
};

class ChunkRender {
public:
  ChunkRender(const RenderSettings* settings, const BlockColorTable* colors, ProgressListeners* progress)
      : settings(settings), colors(colors), data(std::make_shared<ChunkRenderData>()), progress(progress) {}

  // Renders the chunk. A chunk without block types gets no pixels and reports nothing.
  // In ImageType::Chunk writes r.X.Z/chunk.x.z.png under the output path (ImageWriter
  // errors propagate) and reports 1 to the progress listeners.
  void render(const Chunk& chunk, const RenderPass& pass);

  // The colour of one column (exposed for tests).
  static Color evaluate(const Chunk& chunk, const std::vector<Color>& typeColors, const RenderPass& pass, int x, int z);

  const RenderSettings* settings;
  const BlockColorTable* colors;
  std::shared_ptr<ChunkRenderData> data;
  ProgressListeners* progress;
};
