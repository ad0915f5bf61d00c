// The assembly of a render's regions, between the chunk renders and the outputs. It hands
// out each region's canvas; once a region and every region around it are drawn, it runs
// the finishing steps on the region and hands it to the sinks, the one place every output
// is fed from. Regions are drawn in rows (z, then x) and the driver asks for room before
// each new row, so that memory holds a few rows of regions, never the whole area: a
// region's canvas is let go once it and its neighbours are finished.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "render/chunk_render.h"
#include "render/region_canvas.h"
#include "render/region_finish.h"
#include "render/region_sink.h"
#include "render/render_settings.h"

class RegionAssembly;

// One region while it is drawn: its chunks' renders, and the signal that all are done.
class RegionRender {
public:
  RegionRender(RegionAssembly* assembly, int32_t x, int32_t z) : assembly(assembly), x(x), z(z) {}

  // A render for the region's chunk (x, z), counted as handed out. Called by the region's
  // own task, or by its chunks' tasks once that task has made the canvas (canvas()).
  ChunkRender chunkRender(int32_t chunkX, int32_t chunkZ);
  // TinyRegion: marks the region's one pixel; no chunk is read.
  void markRegion();
  // Every chunk handed out has been drawn or has failed. Finishes and delivers whatever
  // regions this completes, on the calling thread. Once per region.
  void finish();

  std::shared_ptr<RegionCanvas> canvas();  // created on first use

  RegionAssembly* const assembly;
  const int32_t x, z;

private:
  std::shared_ptr<RegionCanvas> made;
};

class RegionAssembly {
public:
  // Regions are finished with `steps` and delivered to every sink in `sinks`. *running
  // cleared means cancelled: nothing more is finished or delivered.
  RegionAssembly(const RenderSettings* settings, const BlockColorTable* colors, FinishSteps steps,
                 std::vector<std::shared_ptr<RegionSink>> sinks, const std::atomic<bool>* running);

  // The regions to draw, before any is handed out; begins the sinks (whose errors, such as
  // an image too large to write, leave from here). `context` regions are drawn only so that
  // the finishing steps of the regions beside them see what lies across their edges (a
  // render of part of a folder that must match a render of all of it); they are never
  // finished nor delivered, and may have only the chunks near those edges drawn.
  void plan(std::vector<CoordPair> regions, std::vector<CoordPair> context = {});
  // Every region to draw, context included, in row order.
  const RegionLayout& layout() const { return planned; }
  // How many blocks beyond a region's edge the finishing steps read (0: none).
  int margin() const { return stepMargin; }

  // Blocks until planned region (x, z) may be drawn without holding more than about two
  // rows of regions: every planned region some way before it in row order has been
  // delivered. False when the render was cancelled meanwhile.
  bool waitForRoom(int32_t x, int32_t z);
  // The render of planned region (x, z); once per region.
  std::shared_ptr<RegionRender> regionRender(int32_t x, int32_t z);
  // A planned region that will not be drawn after all (its file could not be read again):
  // delivered with nothing drawn, so that the outputs do not wait for it.
  void regionAbsent(int32_t x, int32_t z);
  // After every planned region was finished (not when cancelled): completes the outputs.
  // Their errors leave from here.
  void finish();

  // Errors of a sink while delivering one region (an image file that cannot be written);
  // the other regions go on.
  using ErrorHandler = std::function<void(int32_t x, int32_t z, std::exception_ptr error)>;
  void onOutputError(ErrorHandler handler) { outputErrorHandler = std::move(handler); }

  const RenderSettings* const settings;
  const BlockColorTable* const colors;
  const CanvasPlanes planes;  // what the finishing steps and outputs need kept per column

private:
  friend class RegionRender;

  struct Region {
    std::shared_ptr<RegionCanvas> canvas;
    std::size_t index = 0;  // in the planned row order
    bool drawn = false;     // every chunk done
    bool started = false;   // handed to finishing
    bool finished = false;  // delivered to the sinks (a context region: drawn)
    bool context = false;   // drawn for its neighbours only
  };
  struct Work {
    std::shared_ptr<RegionCanvas> centre;
    std::array<std::shared_ptr<const RegionCanvas>, 9> around;
  };

  void regionDrawn(int32_t x, int32_t z, std::shared_ptr<RegionCanvas> canvas);
  bool readyLocked(int32_t x, int32_t z, const Region& region) const;
  void finishRegion(Work& work);
  void regionDelivered(int32_t x, int32_t z);
  void regionDoneLocked(std::size_t index);  // delivered, or a context region drawn
  bool neighboursFinishedLocked(int32_t x, int32_t z) const;
  void letGoLocked(Region& region);  // once no neighbour's finishing reads it

  FinishSteps steps;
  std::vector<std::shared_ptr<RegionSink>> sinks;
  const std::atomic<bool>* running;
  const int stepMargin;  // the largest margin of the steps
  const int reach;       // 1 when a step reads beyond the region's edge, else 0
  RegionLayout planned;
  ErrorHandler outputErrorHandler;
  // The canvases' pixels and planes, lent again as regions are let go: memory stays at the
  // rows in flight, and no region maps fresh pages.
  const std::shared_ptr<CanvasBuffers> buffers = std::make_shared<CanvasBuffers>();

  std::mutex mutex;
  std::condition_variable delivered;
  std::unordered_map<CoordPair, Region, CoordHash> regions;
  std::vector<uint8_t> done;            // per planned region in row order, 1 once delivered
  std::size_t doneLeading = 0;          // leading planned regions all delivered
  std::size_t lookahead = 0;            // how far the drawing runs ahead of them (waitForRoom)
};
