#include "render/biome_blend.h"

#include <algorithm>
#include <array>

namespace {

constexpr int kSide = RegionCanvas::kBlocks;
constexpr uint16_t kNoBiome = RegionCanvas::kNoBiome;  // at least the table's size
// Entries per row of the biome window: the region and the largest radius each side, rounded
// up to whole vectors. The steps between neighbours are taken over kSteps of them, as many
// as the widest window reads (kSide - 1 + 2 * kMaxRadius), rounded up likewise.
constexpr int kStride = 544;
constexpr int kSteps = 528;
static_assert(kSteps >= kSide - 1 + 2 * BiomeBlend::kMaxRadius && kSteps < kStride && kSteps % 16 == 0);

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

  // The biomes of the columns the averages read: the region and `radius` beyond each edge,
  // span rows of kStride entries (the tail of each row padded).
  const int r = radius, width = 2 * r + 1, span = kSide + 2 * r;
  thread_local std::vector<uint16_t> biomes;
  thread_local std::vector<uint8_t> rowChange, columnChange;
  biomes.resize(std::size_t(span) * kStride);
  for (int z = 0; z < span; ++z) {
    uint16_t* row = &biomes[std::size_t(z) * kStride];
    biomeRow(around, z - r, r, row);
    std::fill(row + span, row + kStride, kNoBiome);
  }

  // Most windows lie inside one biome, where the average is the pixel's own tint and nothing
  // changes; a window is one biome when each of its rows is and its centre column is. The
  // loops below run over whole rows of fixed length, which the compiler turns into vector
  // code. rowChange[z][x]: the `width` columns of span row z from x on are not all one biome.
  rowChange.resize(std::size_t(span) * kSide);
  for (int z = 0; z < span; ++z) {
    const uint16_t* row = &biomes[std::size_t(z) * kStride];
    uint8_t step[kSteps];  // step[x]: columns x and x + 1 differ
    for (int x = 0; x < kSteps; ++x) step[x] = row[x] != row[x + 1];
    uint8_t* change = &rowChange[std::size_t(z) * kSide];
    std::copy_n(step, kSide, change);
    for (int k = 1; k < width - 1; ++k)
      for (int x = 0; x < kSide; ++x) change[x] |= step[x + k];
  }
  // columnChange[z][x]: span rows z and z + 1 differ in column x of the region (the centre
  // column of the window from x on).
  columnChange.resize(std::size_t(span - 1) * kSide);
  for (int z = 0; z + 1 < span; ++z) {
    const uint16_t* above = &biomes[std::size_t(z) * kStride + std::size_t(r)];
    const uint16_t* below = above + kStride;
    uint8_t* change = &columnChange[std::size_t(z) * kSide];
    for (int x = 0; x < kSide; ++x) change[x] = above[x] != below[x];
  }

  std::array<std::vector<Rgb>, 4> tints;  // per kind, per biome index
  for (const TintKind kind : {TintKind::Grass, TintKind::Foliage, TintKind::Water}) {
    auto& list = tints[std::size_t(kind)];
    list.resize(table.size());
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = table.tintColor(BiomeIndex(i), kind);
  }

  for (int pz = 0; pz < kSide; ++pz) {
    // mixed[x]: the window of pixel (x, pz), span rows pz.. and columns x.., is not one biome.
    uint8_t mixed[kSide];
    std::copy_n(&rowChange[std::size_t(pz) * kSide], kSide, mixed);
    for (int k = 1; k < width; ++k) {
      const uint8_t* change = &rowChange[std::size_t(pz + k) * kSide];
      for (int x = 0; x < kSide; ++x) mixed[x] |= change[x];
    }
    for (int k = 0; k < width - 1; ++k) {
      const uint8_t* change = &columnChange[std::size_t(pz + k) * kSide];
      for (int x = 0; x < kSide; ++x) mixed[x] |= change[x];
    }
    for (int x = 0; x < kSide; ++x) {
      if (!mixed[x]) continue;
      const std::size_t at = std::size_t(pz) * kSide + std::size_t(x);
      const TintKind kind = RegionCanvas::tintOf(region.biomeTint[at]);
      const uint16_t own = RegionCanvas::biomeOf(region.biomeTint[at]);
      if (kind == TintKind::None || own >= table.size() || region.pixels[at].a == 0) continue;
      const std::vector<Rgb>& tint = tints[std::size_t(kind)];
      uint32_t sum[3] = {0, 0, 0}, n = 0;
      for (int wz = pz; wz < pz + width; ++wz) {
        const uint16_t* row = &biomes[std::size_t(wz) * kStride + std::size_t(x)];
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
