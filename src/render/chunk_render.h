// Turns one decoded chunk into its 16 x 16 area of the region canvas with the job's
// composed render pass: the pixels, and the drawn surface's height and the biome and tint
// kind of the block that coloured each pixel where the canvas keeps them. With biome
// colours on, tinted blocks take the tint of the biome at their own cell. The outputs (chunk, region and whole images) are written from the finished canvas.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "base/callback_list.h"
#include "colors/block_color_table.h"
#include "render/region_canvas.h"
#include "render/render_pass.h"
#include "render/render_settings.h"
#include "world/chunk.h"

using ProgressListeners = CallbackList<int>;

// What a chunk's render works in: per block type its colour and water kind, the chunk's
// biome tints and its column counts per biome. Kept from chunk to chunk (one per worker),
// so that the steady state of a render allocates nothing for them; render() refills it.
struct ChunkScratch {
  std::vector<Color> typeColors;  // one per block type of the rendered chunk, in its type order
  std::vector<uint8_t> typeWater; // the same types' WaterKind
  ChunkTints tints;               // the chunk's biome colours, when the settings ask for them
  std::vector<int32_t> census;    // drawn columns per biome, for the job's census
  int32_t unknownColumns = 0;     // drawn columns in biomes the table does not know
};

// A chunk's render is small and copied freely: the settings and table it reads, the
// canvas it draws into, and the chunk's place.
class ChunkRender {
public:
  // The chunk at (x, z), as the region file places it, drawing into `canvas`.
  ChunkRender(const RenderSettings* settings, const BlockColorTable* colors, std::shared_ptr<RegionCanvas> canvas,
              int32_t x, int32_t z);

  // Draws the chunk into its slot and marks the slot drawn, working in `scratch` (by
  // default the calling thread's own). A chunk without block types draws nothing. With a
  // census in the settings, `scratch` keeps this chunk's counts per biome afterwards (its
  // census and unknownColumns; empty for a chunk that drew nothing).
  // TinyChunk marks the slot's pixel red without looking at the chunk.
  void render(const Chunk& chunk, const RenderPass& pass, ChunkScratch& scratch) const;
  void render(const Chunk& chunk, const RenderPass& pass) const { render(chunk, pass, threadScratch()); }

  // True once render() drew the chunk (it had block types).
  bool drawn() const { return canvas->drawn[RegionCanvas::slotOf(x, z)] != 0; }

  // Runs the pass on column (x, z) and returns the record it leaves (colour, height).
  // typeWater (per type, its WaterKind) lets "blend" measure water depth.
  static RenderPassData evaluateColumn(const Chunk& chunk, const std::vector<Color>& typeColors,
                                       const RenderPass& pass, int x, int z,
                                       const std::vector<uint8_t>* typeWater = nullptr,
                                       const ChunkTints* tints = nullptr);
  // The colour of one column (for tests).
  static Color evaluate(const Chunk& chunk, const std::vector<Color>& typeColors, const RenderPass& pass, int x, int z,
                        const std::vector<uint8_t>* typeWater = nullptr) {
    return evaluateColumn(chunk, typeColors, pass, x, z, typeWater).color;
  }
  // The calling thread's scratch, which render() uses unless given another.
  static ChunkScratch& threadScratch();

  const RenderSettings* settings;
  const BlockColorTable* colors;
  std::shared_ptr<RegionCanvas> canvas;
  const int32_t x, z;
};
