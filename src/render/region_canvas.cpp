#include "render/region_canvas.h"

#include <algorithm>
#include <numeric>

namespace {

constexpr std::size_t kColumns = std::size_t(RegionCanvas::kBlocks) * RegionCanvas::kBlocks;

}  // namespace

template <> std::vector<std::vector<Color>>& CanvasBuffers::spare<Color>() { return sparePixels; }
template <> std::vector<std::vector<int16_t>>& CanvasBuffers::spare<int16_t>() { return spareSurfaces; }
template <> std::vector<std::vector<uint16_t>>& CanvasBuffers::spare<uint16_t>() { return spareBiomes; }

template <class T> std::vector<T> CanvasBuffers::take(T fill) {
  std::vector<T> buffer;
  {
    std::lock_guard lock(mutex);
    auto& list = spare<T>();
    if (!list.empty()) {
      buffer = std::move(list.back());
      list.pop_back();
    }
  }
  if (buffer.size() == kColumns)
    std::fill(buffer.begin(), buffer.end(), fill);
  else
    buffer.assign(kColumns, fill);
  return buffer;
}

template <class T> void CanvasBuffers::giveBack(std::vector<T>& buffer) {
  if (buffer.size() != kColumns) return buffer.clear();
  std::lock_guard lock(mutex);
  spare<T>().push_back(std::move(buffer));
  buffer = {};
}

RegionCanvas::RegionCanvas(int32_t x, int32_t z, int side, CanvasPlanes planes, std::shared_ptr<CanvasBuffers> from)
    : x(x), z(z), side(side), buffers(side == kBlocks ? std::move(from) : nullptr) {
  if (side != kBlocks) {
    pixels.assign(std::size_t(side) * std::size_t(side), Color(0, 0, 0, 0));
    return;
  }
  auto take = [this](auto fill) {
    using T = decltype(fill);
    return buffers ? buffers->take(fill) : std::vector<T>(kColumns, fill);
  };
  pixels = take(Color(0, 0, 0, 0));
  if (planes.surface) surface = take(kNoSurface);
  if (planes.chunkNames) chunkNames.resize(drawn.size());
  if (planes.biomes) biomeTint = take(kNoBiomeTint);
}

RegionCanvas::~RegionCanvas() {
  if (!buffers) return;
  releasePlanes();
  buffers->giveBack(pixels);
}

void RegionCanvas::releasePlanes() {
  if (buffers) {
    buffers->giveBack(surface);
    buffers->giveBack(biomeTint);
  } else {
    surface = {};
    biomeTint = {};
  }
}

int RegionCanvas::drawnCount() const { return std::accumulate(drawn.begin(), drawn.end(), 0); }
