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
  // A buffer lent again is cleared by its canvas where no chunk draws over it (settle()).
  if (buffer.size() != kColumns) buffer.assign(kColumns, fill);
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
  unsettled = buffers != nullptr;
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

template <class T> void RegionCanvas::clearSlot(std::vector<T>& plane, std::size_t slot, T value) {
  if (plane.empty()) return;
  T* at = plane.data() + blockOffset(slot);
  for (int row = 0; row < 16; ++row, at += kBlocks) std::fill_n(at, 16, value);
}

void RegionCanvas::prepareSlot(std::size_t slot) {
  if (unsettled) clearSlot(biomeTint, slot, kNoBiomeTint);
}

void RegionCanvas::settle() {
  if (!unsettled) return;
  unsettled = false;
  // A chunk render writes every pixel and surface entry of its slot, and the biome plane
  // was cleared before it drew (prepareSlot); a slot without a drawn chunk keeps whatever
  // an earlier canvas left, or part of a render that failed.
  for (std::size_t slot = 0; slot < drawn.size(); ++slot) {
    if (drawn[slot]) continue;
    clearSlot(pixels, slot, Color(0, 0, 0, 0));
    clearSlot(surface, slot, kNoSurface);
    clearSlot(biomeTint, slot, kNoBiomeTint);
  }
}

int RegionCanvas::drawnCount() const { return std::accumulate(drawn.begin(), drawn.end(), 0); }
