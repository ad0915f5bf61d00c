#include "render/region_canvas.h"

#include <numeric>

RegionCanvas::RegionCanvas(int32_t x, int32_t z, int side, CanvasPlanes planes)
    : x(x), z(z), side(side), pixels(std::size_t(side) * std::size_t(side), Color(0, 0, 0, 0)) {
  if (side != kBlocks) return;
  if (planes.surface) surface.assign(std::size_t(kBlocks) * kBlocks, kNoSurface);
  if (planes.chunkNames) chunkNames.resize(drawn.size());
  if (planes.biomes) biomeTint.assign(std::size_t(kBlocks) * kBlocks, kNoBiomeTint);
}

int RegionCanvas::drawnCount() const { return std::accumulate(drawn.begin(), drawn.end(), 0); }
