#include "render/biome_blend.h"

#include <algorithm>
#include <array>

namespace {

constexpr int kSide = RegionCanvas::kBlocks;
constexpr uint16_t kNoBiome = RegionCanvas::kNoBiome;  // at least the table's size

int regionStep(int v) { return v < 0 ? -1 : v >= kSide ? 1 : 0; }

// Copies the biome plane of row z (-512..1023, counted from the centre region's corner) from
// x = -r to 511 + r into out; kNoBiome where no region or plane is there.
void biomeRow(const Neighbourhood& around, int z, int r, uint16_t* out) {
  const int dz = regionStep(z);
  const std::size_t row = std::size_t(z & (kSide - 1)) * kSide;
  auto part = [&](int dx, int from, int count, uint16_t* to) {
    const RegionCanvas* region = around.at(dx, dz);
    if (region && !region->biomeTint.empty())
      std::transform(region->biomeTint.data() + row + std::size_t(from), region->biomeTint.data() + row + std::size_t(from + count),
                     to, RegionCanvas::biomeOf);
    else
      std::fill_n(to, count, kNoBiome);
  };
  part(-1, kSide - r, r, out);
  part(0, 0, kSide, out + r);
  part(1, 0, r, out + r + kSide);
}

}  // namespace

BiomeBlend::BiomeBlend(const BiomeTable& table, int radius)
    : table(table), radius(std::clamp(radius, 1, kMaxRadius)) {}

Color BiomeBlend::rescale(Color pixel, Rgb own, Rgb blended) {
  for (int c = 0; c < 3; ++c)
    if (own[c] != 0) pixel[c] = uint8_t(std::min<uint32_t>(255, (pixel[c] * uint32_t(blended[c]) + own[c] / 2) / own[c]));
  return pixel;
}

void BiomeBlend::apply(RegionCanvas& region, const Neighbourhood& around) const {
  if (region.biomeTint.empty()) return;
  if (std::all_of(region.biomeTint.begin(), region.biomeTint.end(),
                  [](uint16_t packed) { return RegionCanvas::tintOf(packed) == TintKind::None; }))
    return;

  // The biomes of the columns the averages read: the region and `radius` beyond each edge.
  const int r = radius, width = 2 * r + 1, span = kSide + 2 * r;
  thread_local std::vector<uint16_t> biomes;
  thread_local std::vector<uint8_t> rowSame;
  biomes.resize(std::size_t(span) * span);
  for (int z = 0; z < span; ++z) biomeRow(around, z - r, r, &biomes[std::size_t(z) * span]);

  // Most windows lie inside one biome, where the average is the pixel's own tint and nothing
  // changes. rowSame[z][x]: the `width` columns of row z from x on share one biome.
  rowSame.resize(std::size_t(span) * kSide);
  for (int z = 0; z < span; ++z) {
    const uint16_t* row = &biomes[std::size_t(z) * span];
    uint8_t* same = &rowSame[std::size_t(z) * kSide];
    int run = 0;
    for (int x = 0; x < span; ++x) {
      run = x > 0 && row[x] == row[x - 1] ? std::min(run + 1, width) : 1;
      if (x >= width - 1) same[x - (width - 1)] = run >= width;
    }
  }

  std::array<std::vector<Rgb>, 4> tints;  // per kind, per biome index
  for (const TintKind kind : {TintKind::Grass, TintKind::Foliage, TintKind::Water}) {
    auto& list = tints[std::size_t(kind)];
    list.resize(table.size());
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = table.tintColor(BiomeIndex(i), kind);
  }

  // Row by row, so that every plane is read in the order it lies in memory. runs[x]: how
  // many rows up to this one have a uniform window row of the same biome at column x.
  thread_local std::vector<int> runs;
  runs.assign(kSide, 0);
  for (int z = 0; z < span; ++z) {
    const uint8_t* same = &rowSame[std::size_t(z) * kSide];
    const uint16_t* centres = &biomes[std::size_t(z) * span + std::size_t(r)];
    for (int x = 0; x < kSide; ++x) {
      int& run = runs[std::size_t(x)];
      run = !same[x] ? 0 : run > 0 && centres[x] == centres[x - span] ? std::min(run + 1, width) : 1;
    }
    if (z < width - 1) continue;
    const int pz = z - (width - 1);  // the pixels whose windows end at this row
    for (int x = 0; x < kSide; ++x) {
      const std::size_t at = std::size_t(pz) * kSide + std::size_t(x);
      const TintKind kind = RegionCanvas::tintOf(region.biomeTint[at]);
      const uint16_t own = RegionCanvas::biomeOf(region.biomeTint[at]);
      if (kind == TintKind::None || own >= table.size() || runs[std::size_t(x)] >= width || region.pixels[at].a == 0)
        continue;
      const std::vector<Rgb>& tint = tints[std::size_t(kind)];
      uint32_t sum[3] = {0, 0, 0}, n = 0;
      for (int wz = pz; wz < pz + width; ++wz) {
        const uint16_t* row = &biomes[std::size_t(wz) * span + std::size_t(x)];
        for (int wx = 0; wx < width; ++wx) {
          if (row[wx] >= tint.size()) continue;  // nothing drawn there, or an unknown biome
          const Rgb t = tint[row[wx]];
          sum[0] += t.r, sum[1] += t.g, sum[2] += t.b, ++n;
        }
      }
      const Rgb blended((sum[0] + n / 2) / n, (sum[1] + n / 2) / n, (sum[2] + n / 2) / n);
      region.pixels[at] = rescale(region.pixels[at], tint[own], blended);
    }
  }
}
