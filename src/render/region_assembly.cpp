#include "render/region_assembly.h"

#include <algorithm>
#include <chrono>

#include "render/output_sinks.h"

namespace {

struct RowLess {
  bool operator()(const CoordPair& a, const CoordPair& b) const {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  }
};

constexpr Color kMarker(255, 0, 0, 255);  // opaque red: "a region is here"

CanvasPlanes planesOf(const FinishSteps& steps, ImageType type) {
  CanvasPlanes planes;
  for (const auto& step : steps) {
    planes.surface = planes.surface || step->planes().surface;
    planes.biomes = planes.biomes || step->planes().biomes;
  }
  planes.chunkNames = type == ImageType::Chunk;
  return planes;
}

int marginOf(const FinishSteps& steps) {
  int margin = 0;
  for (const auto& step : steps) margin = std::max(margin, step->margin());
  return margin;
}

}  // namespace

RegionLayout RegionLayout::of(std::vector<CoordPair> coords) {
  RegionLayout layout;
  std::sort(coords.begin(), coords.end(), [](const CoordPair& a, const CoordPair& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  coords.erase(std::unique(coords.begin(), coords.end()), coords.end());
  layout.regions = std::move(coords);
  if (layout.regions.empty()) return layout;
  layout.minX = layout.maxX = layout.regions.front().first;
  layout.minZ = layout.regions.front().second;
  layout.maxZ = layout.regions.back().second;
  for (const auto& [x, z] : layout.regions) {
    layout.minX = std::min(layout.minX, x);
    layout.maxX = std::max(layout.maxX, x);
  }
  return layout;
}

std::shared_ptr<RegionCanvas> RegionRender::canvas() {
  if (!made)
    made = std::make_shared<RegionCanvas>(x, z, canvasSide(assembly->settings->imageType), assembly->planes,
                                          assembly->buffers);
  return made;
}

ChunkRender RegionRender::chunkRender(int32_t chunkX, int32_t chunkZ) {
  auto target = canvas();
  ++target->chunksHandedOut;
  target->prepareSlot(RegionCanvas::slotOf(chunkX, chunkZ));
  return ChunkRender(assembly->settings, assembly->colors, std::move(target), chunkX, chunkZ);
}

void RegionRender::markRegion() {
  auto target = canvas();
  if (target->side == 1) target->pixels[0] = kMarker;
}

void RegionRender::finish() { assembly->regionDrawn(x, z, canvas()); }

RegionAssembly::RegionAssembly(const RenderSettings* settings, const BlockColorTable* colors, FinishSteps steps,
                               std::vector<std::shared_ptr<RegionSink>> sinks, const std::atomic<bool>* running)
    : settings(settings),
      colors(colors),
      planes(planesOf(steps, settings->imageType)),
      steps(std::move(steps)),
      sinks(std::move(sinks)),
      running(running),
      stepMargin(marginOf(this->steps)),
      reach(stepMargin > 0 ? 1 : 0) {}

void RegionAssembly::plan(std::vector<CoordPair> coords, std::vector<CoordPair> context) {
  RegionLayout delivered = RegionLayout::of(coords);
  if (reach == 0) context.clear();  // nothing reads across an edge
  coords.insert(coords.end(), context.begin(), context.end());
  planned = RegionLayout::of(std::move(coords));
  {
    std::lock_guard lock(mutex);
    regions.clear();
    done.assign(planned.regions.size(), 0);
    doneLeading = 0;
    std::size_t widest = 0, rowSize = 0;
    for (std::size_t i = 0; i < planned.regions.size(); ++i) {
      const auto& [x, z] = planned.regions[i];
      rowSize = i > 0 && planned.regions[i - 1].second == z ? rowSize + 1 : 1;
      widest = std::max(widest, rowSize);
      regions[{x, z}].index = i;
    }
    // A region is finished once the regions around it are drawn: the last of them, in row
    // order, lies less than two of the widest rows after it, so drawing may run that far
    // (reach 1; with nothing read across edges, as soon as it is drawn) ahead of the regions
    // delivered. Half a row more keeps the workers busy while a finished row of a whole
    // image is compressed. Regions are taken in row order, so the canvases held stay
    // near two rows, never the area.
    lookahead = (1 + std::size_t(reach)) * widest + widest / 2 + 1;
    for (const auto& at : context) {
      // A region both delivered and asked for as context is delivered.
      if (!std::binary_search(delivered.regions.begin(), delivered.regions.end(), at, RowLess()))
        regions[at].context = true;
    }
  }
  for (const auto& sink : sinks) sink->begin(delivered);
}

bool RegionAssembly::waitForRoom(int32_t x, int32_t z) {
  std::unique_lock lock(mutex);
  auto at = std::lower_bound(planned.regions.begin(), planned.regions.end(), CoordPair(x, z), RowLess());
  const std::size_t index = std::size_t(at - planned.regions.begin());
  if (index < lookahead) return running->load();
  const std::size_t needed = index - lookahead + 1;  // leading regions that must be delivered
  while (doneLeading < needed) {
    if (!running->load()) return false;
    // The running flag is cleared without a notification; look at it now and then.
    delivered.wait_for(lock, std::chrono::milliseconds(20));
  }
  return running->load();
}

std::shared_ptr<RegionRender> RegionAssembly::regionRender(int32_t x, int32_t z) {
  return std::make_shared<RegionRender>(this, x, z);
}

void RegionAssembly::regionAbsent(int32_t x, int32_t z) {
  regionDrawn(x, z, std::make_shared<RegionCanvas>(x, z, canvasSide(settings->imageType), planes, buffers));
}

bool RegionAssembly::readyLocked(int32_t x, int32_t z, const Region& region) const {
  if (!region.drawn || region.started || region.context) return false;
  for (int dz = -reach; dz <= reach; ++dz)
    for (int dx = -reach; dx <= reach; ++dx) {
      auto it = regions.find({x + dx, z + dz});
      if (it != regions.end() && !it->second.drawn) return false;
    }
  return true;
}

bool RegionAssembly::neighboursFinishedLocked(int32_t x, int32_t z) const {
  for (int dz = -reach; dz <= reach; ++dz)
    for (int dx = -reach; dx <= reach; ++dx) {
      auto it = regions.find({x + dx, z + dz});
      if (it != regions.end() && !it->second.finished) return false;
    }
  return true;
}

void RegionAssembly::regionDrawn(int32_t x, int32_t z, std::shared_ptr<RegionCanvas> canvas) {
  std::vector<Work> work;
  canvas->settle();  // every chunk is done: no one writes it any more
  {
    std::lock_guard lock(mutex);
    auto it = regions.find({x, z});
    if (it == regions.end() || it->second.drawn) return;  // not planned, or reported twice
    it->second.drawn = true;
    it->second.canvas = std::move(canvas);
    if (it->second.context) {
      // Nothing to finish or deliver: it is done once drawn, and its canvas stays until
      // the regions beside it are finished.
      it->second.finished = true;
      regionDoneLocked(it->second.index);
      if (neighboursFinishedLocked(x, z)) letGoLocked(it->second);
    }
    if (!running->load()) return;
    // This region, and any neighbour that only waited for it, can now be finished.
    for (int dz = -reach; dz <= reach; ++dz)
      for (int dx = -reach; dx <= reach; ++dx) {
        const int32_t cx = x + dx, cz = z + dz;
        auto candidate = regions.find({cx, cz});
        if (candidate == regions.end() || !readyLocked(cx, cz, candidate->second)) continue;
        candidate->second.started = true;
        Work item;
        item.centre = candidate->second.canvas;
        for (int ez = -reach; ez <= reach; ++ez)
          for (int ex = -reach; ex <= reach; ++ex) {
            auto neighbour = regions.find({cx + ex, cz + ez});
            if (neighbour != regions.end())
              item.around[std::size_t((ez + 1) * 3 + (ex + 1))] = neighbour->second.canvas;
          }
        work.push_back(std::move(item));
      }
  }
  for (auto& item : work) finishRegion(item);
}

void RegionAssembly::finishRegion(Work& work) {
  if (!running->load()) return;
  RegionCanvas& centre = *work.centre;
  if (!steps.empty() && centre.side == RegionCanvas::kBlocks) {
    Neighbourhood around;
    for (std::size_t i = 0; i < around.regions.size(); ++i) around.regions[i] = work.around[i].get();
    for (const auto& step : steps) step->apply(centre, around);
  }
  work.around = {};  // the neighbours' canvases may go once the assembly lets them go
  const int32_t x = centre.x, z = centre.z;
  std::shared_ptr<const RegionCanvas> finished = std::move(work.centre);
  for (const auto& sink : sinks) {
    if (!running->load()) return;
    try {
      sink->region(finished);
    } catch (...) {
      if (outputErrorHandler) outputErrorHandler(x, z, std::current_exception());
    }
  }
  finished.reset();
  regionDelivered(x, z);
}

void RegionAssembly::regionDelivered(int32_t x, int32_t z) {
  std::lock_guard lock(mutex);
  auto it = regions.find({x, z});
  it->second.finished = true;
  // A canvas stays while a neighbour may still read its side planes.
  for (int dz = -reach; dz <= reach; ++dz)
    for (int dx = -reach; dx <= reach; ++dx) {
      auto neighbour = regions.find({x + dx, z + dz});
      if (neighbour != regions.end() && neighbour->second.finished && neighboursFinishedLocked(x + dx, z + dz))
        letGoLocked(neighbour->second);
    }
  regionDoneLocked(it->second.index);
}

void RegionAssembly::letGoLocked(Region& region) {
  if (!region.canvas) return;
  // Outputs may keep the pixels a while longer (a whole image waits for the rest of the
  // row); the side planes are read by finishing steps only, all of which are done.
  region.canvas->releasePlanes();
  region.canvas.reset();
}

void RegionAssembly::regionDoneLocked(std::size_t index) {
  done[index] = 1;
  if (index != doneLeading) return;
  while (doneLeading < done.size() && done[doneLeading]) ++doneLeading;
  delivered.notify_all();
}

void RegionAssembly::finish() {
  for (const auto& sink : sinks) sink->finish();
}
