/*
 * Reads surface heights across the borders of a 3 by 3 block of regions, one column or one padded
 * row at a time, with kNoSurface standing in for a missing region or emptied plane.
 */
#include "render/region_finish.h"

namespace {

constexpr int kSide = RegionCanvas::kBlocks;

// -512..-1 -> -1, 0..511 -> 0, 512..1023 -> 1.
int regionStep(int v) { return v < 0 ? -1 : v >= kSide ? 1 : 0; }

}  // namespace

int16_t Neighbourhood::surfaceAt(int x, int z) const {
  const RegionCanvas* region = at(regionStep(x), regionStep(z));
  if (!region || region->surface.empty()) return RegionCanvas::kNoSurface;
  // The mask needs kSide to be a power of two; it also wraps negatives, so x = -1 becomes 511, the
  // west region's last column.
  return region->surface[std::size_t((z & (kSide - 1)) * kSide + (x & (kSide - 1)))];
}

void Neighbourhood::surfaceRow(int z, int16_t* out) const {
  const int dz = regionStep(z);
  const std::size_t row = std::size_t(z & (kSide - 1)) * kSide;
  const RegionCanvas* west = at(-1, dz);
  const RegionCanvas* middle = at(0, dz);
  const RegionCanvas* east = at(1, dz);
  auto valueOf = [row](const RegionCanvas* region, int x) {
    return region && !region->surface.empty() ? region->surface[row + std::size_t(x)] : RegionCanvas::kNoSurface;
  };
  // Column x lands in out[x + 1], so out must hold kSide + 2 values.
  out[0] = valueOf(west, kSide - 1);
  if (middle && !middle->surface.empty())
    std::copy_n(middle->surface.data() + row, kSide, out + 1);
  else
    std::fill_n(out + 1, kSide, RegionCanvas::kNoSurface);
  out[kSide + 1] = valueOf(east, 0);
}
