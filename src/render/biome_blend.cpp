#include "render/biome_blend.h"

#include <algorithm>
#include <array>

namespace {

constexpr int kSide = RegionCanvas::kBlocks;

// Channel sums of tint colours and how many columns gave one.
struct Sum {
  uint32_t r = 0, g = 0, b = 0, n = 0;
  void add(const Sum& s) { r += s.r, g += s.g, b += s.b, n += s.n; }
  void remove(const Sum& s) { r -= s.r, g -= s.g, b -= s.b, n -= s.n; }
};

}  // namespace

BiomeBlend::BiomeBlend(const BiomeTable& table, int radius)
    : table(table), radius(std::clamp(radius, 1, kMaxRadius)) {}

Color BiomeBlend::rescale(Color pixel, Rgb own, Rgb blended) {
  for (int c = 0; c < 3; ++c)
    if (own[c] != 0) pixel[c] = uint8_t(std::min<uint32_t>(255, (pixel[c] * uint32_t(blended[c]) + own[c] / 2) / own[c]));
  return pixel;
}

void BiomeBlend::apply(RegionCanvas& region, const Neighbourhood& around) const {
  if (region.tint.empty()) return;
  std::array<bool, 4> present{};
  for (uint8_t kind : region.tint) present[kind & 3] = true;
  if (!present[1] && !present[2] && !present[3]) return;

  // The biomes of the columns the averages read: the region and `radius` beyond each edge.
  const int r = radius, span = kSide + 2 * r;
  std::vector<uint16_t> biomes(std::size_t(span) * span);
  for (int z = 0; z < span; ++z)
    for (int x = 0; x < span; ++x) biomes[std::size_t(z) * span + x] = around.biomeAt(x - r, z - r);

  std::vector<Sum> column(std::size_t(span) * span), across(std::size_t(span) * kSide);
  for (const TintKind kind : {TintKind::Grass, TintKind::Foliage, TintKind::Water}) {
    if (!present[std::size_t(kind)]) continue;
    std::vector<Sum> tintOf(table.size());
    for (std::size_t i = 0; i < tintOf.size(); ++i) {
      const Rgb t = table.tintColor(BiomeIndex(i), kind);
      tintOf[i] = {t.r, t.g, t.b, 1};
    }
    for (std::size_t i = 0; i < biomes.size(); ++i) column[i] = biomes[i] < tintOf.size() ? tintOf[biomes[i]] : Sum{};
    // Box sums, first along x (a sliding window per row), then along z.
    for (int z = 0; z < span; ++z) {
      const Sum* row = &column[std::size_t(z) * span];
      Sum window;
      for (int x = 0; x < 2 * r; ++x) window.add(row[x]);
      for (int x = 0; x < kSide; ++x) {
        window.add(row[x + 2 * r]);
        across[std::size_t(z) * kSide + x] = window;
        window.remove(row[x]);
      }
    }
    for (int x = 0; x < kSide; ++x) {
      Sum window;
      for (int z = 0; z < 2 * r; ++z) window.add(across[std::size_t(z) * kSide + x]);
      for (int z = 0; z < kSide; ++z) {
        window.add(across[std::size_t(z + 2 * r) * kSide + x]);
        const std::size_t at = std::size_t(z) * kSide + x;
        const uint16_t own = region.biome[at];
        if (region.tint[at] == uint8_t(kind) && own < tintOf.size() && window.n > 0 && region.pixels[at].a != 0) {
          const Rgb blended((window.r + window.n / 2) / window.n, (window.g + window.n / 2) / window.n,
                            (window.b + window.n / 2) / window.n);
          const Sum& o = tintOf[own];
          region.pixels[at] = rescale(region.pixels[at], Rgb(o.r, o.g, o.b), blended);
        }
        window.remove(across[std::size_t(z) * kSide + x]);
      }
    }
  }
}
