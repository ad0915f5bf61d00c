// Finishing steps: what is done to a region's pixels once the region and the regions
// around it are rendered, because a pixel depends on its neighbours' side data (relief
// looks at the surface heights around each column; biome blending at the biomes around
// it). A step changes the centre region's pixels only and reads side planes
// only, of the centre and its neighbours, so neighbouring regions can be finished at the
// same time, and a pixel comes out the same whichever output it goes to.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "render/region_canvas.h"

// The rendered regions around one region: index (dz + 1) * 3 + (dx + 1), null where no
// region is rendered.
struct Neighbourhood {
  std::array<const RegionCanvas*, 9> regions{};

  const RegionCanvas* at(int dx, int dz) const { return regions[std::size_t((dz + 1) * 3 + (dx + 1))]; }
  // The surface height of block column (x, z) counted from the centre region's corner,
  // x and z in -512..1023; kNoSurface where no region or no surface plane is there.
  int16_t surfaceAt(int x, int z) const;
  // Fills out[0..513] with the surface heights of row z (-512..1023) from x = -1 to 512.
  void surfaceRow(int z, int16_t* out) const;
};

class FinishStep {
public:
  virtual ~FinishStep() = default;
  // What the step reads besides pixels.
  virtual CanvasPlanes planes() const = 0;
  // How many block columns beyond a region's edge the step reads (at most 512).
  virtual int margin() const = 0;
  // Changes region.pixels; reads side planes of `around` (whose centre is `region`).
  virtual void apply(RegionCanvas& region, const Neighbourhood& around) const = 0;
};

using FinishSteps = std::vector<std::unique_ptr<FinishStep>>;
