// Where finished regions go. Every output of a render (region images, chunk images, the
// whole-dimension image streamed row by row, and any viewer's tiles) is a sink fed from
// one place, the region assembly, so all of them show the same pixel for the same block.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "render/region_canvas.h"

// The regions a render will draw, known before the first one is drawn.
struct RegionLayout {
  std::vector<CoordPair> regions;  // each once, in row order: z ascending, then x
  int32_t minX = 0, minZ = 0, maxX = 0, maxZ = 0;  // their bounding box (regions not empty)

  // Sorts and de-duplicates `coords` and sets the box.
  static RegionLayout of(std::vector<CoordPair> coords);
  int64_t width() const { return regions.empty() ? 0 : int64_t(maxX) - minX + 1; }   // in regions
  int64_t height() const { return regions.empty() ? 0 : int64_t(maxZ) - minZ + 1; }  // in regions
};

class RegionSink {
public:
  virtual ~RegionSink() = default;

  // Once, before any region, with what is to come. May throw (an output that cannot be
  // created), which fails the render before anything is drawn.
  virtual void begin(const RegionLayout& layout) = 0;
  // Each region of the layout exactly once, finished, unless the render is cancelled;
  // from any worker, possibly several at once. A region whose chunks all failed comes
  // with nothing drawn. The sink may keep the canvas and read its pixels, drawn slots and
  // chunk names; it must not change it. Its side planes are let go (emptied) while the sink
  // may still hold it, once no finishing step reads them. An exception
  // is the render's output error and leaves the other regions alone.
  virtual void region(std::shared_ptr<const RegionCanvas> canvas) = 0;
  // Once, after every region was delivered, when the render was not cancelled: completes
  // the output. Throws when the output could not be written.
  virtual void finish() = 0;

  // Work a sink may hand to the render's workers: `post` queues a task, and the render waits
  // for every task before finish(). Given before begin(), or never (then the sink works on
  // the threads that deliver regions only).
  using PostWork = std::function<void(std::function<void()> task)>;
  virtual void lendWorkers(PostWork) {}
};
