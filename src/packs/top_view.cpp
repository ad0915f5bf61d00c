/*
 * Reduces block faces or a texture to sums of premultiplied colour and alpha, and those sums to
 * one colour. topLook looks down through each cell of a grid and adds what each face contributes
 * until the light is used up, while textureLook sums texels directly. Both return a TopLook, which
 * colorOfLook divides back into a mean colour and an alpha. The rotation and default UV helpers
 * stand apart from that path, and nothing is kept between calls.
 */
#include "packs/top_view.h"

#include <algorithm>
#include <cmath>

namespace {

struct Sample {
  double r = 0, g = 0, b = 0, a = 0;
};

// Mean of a texture region given in 0..16 texture units.
Sample sampleRegion(const PackTexture& tex, double u0, double v0, double u1, double v1) {
  // Taking min and max accepts a mirrored UV box. The end is at least one past the start, so a
  // region of no width still reads a texel: u 3..3 on a 16 wide texture reads column 3.
  const int x0 = std::max(0, int(std::floor(std::min(u0, u1) / 16 * tex.width)));
  const int x1 = std::min(tex.width, std::max(x0 + 1, int(std::ceil(std::max(u0, u1) / 16 * tex.width))));
  const int y0 = std::max(0, int(std::floor(std::min(v0, v1) / 16 * tex.height)));
  const int y1 = std::min(tex.height, std::max(y0 + 1, int(std::ceil(std::max(v0, v1) / 16 * tex.height))));
  Sample s;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const std::size_t i = std::size_t(y) * tex.width + x;
      s.r += tex.r[i];
      s.g += tex.g[i];
      s.b += tex.b[i];
      s.a += tex.a[i];
      ++n;
    }
  // A region that starts at the far edge, such as u 16..16, holds no texel and counts as
  // see-through instead of dividing by zero.
  if (n == 0) return {};
  return {s.r / n, s.g / n, s.b / n, s.a / n};
}

int hexByte(double v) { return std::clamp(int(std::lround(v)), 0, 255); }

}  // namespace

std::array<double, 3> rotateModelPoint(std::array<double, 3> p, int rx, int ry, bool centred) {
  double x = p[0], y = p[1], z = p[2];
  if (centred) x -= 8, y -= 8, z -= 8;
  // The mask wraps quarter turns: 360 gives none, -90 gives three. Centred, rx 90 takes (8, 16, 8)
  // to (8, 8, 0).
  for (int i = 0; i < ((rx / 90) & 3); ++i) {
    const double t = y;
    y = z;
    z = -t;
  }
  for (int i = 0; i < ((ry / 90) & 3); ++i) {
    const double t = x;
    x = -z;
    z = t;
  }
  if (centred) x += 8, y += 8, z += 8;
  return {x, y, z};
}

std::array<double, 4> defaultFaceUv(FaceDirection face, const std::array<double, 3>& from, const std::array<double, 3>& to) {
  switch (face) {
    case FaceDirection::Up:
    case FaceDirection::Down: return {from[0], from[2], to[0], to[2]};
    // Texture v grows downwards while y grows upwards, so a side from y 0 to 8 takes v 8..16.
    case FaceDirection::North:
    case FaceDirection::South: return {from[0], 16 - to[1], to[0], 16 - from[1]};
    default: return {from[2], 16 - to[1], to[2], 16 - from[1]};
  }
}

std::optional<TopLook> topLook(std::vector<TopFace> faces, const std::optional<TintFactor>& tint) {
  // Front to back order is what lets tr below work; the stable sort keeps faces of equal height in
  // the caller's order, the earlier one in front.
  std::stable_sort(faces.begin(), faces.end(), [](const TopFace& p, const TopFace& q) { return p.y > q.y; });
  TopLook look;
  for (int cz = 0; cz < 16; ++cz)
    for (int cx = 0; cx < 16; ++cx) {
      const double px = cx + 0.5, pz = cz + 0.5;
      double tr = 1, cr = 0, cg = 0, cb = 0;
      for (const TopFace& f : faces) {
        if (px < f.x0 || px > f.x1 || pz < f.z0 || pz > f.z1 || tr <= 1e-4) continue;
        const double sx = f.x1 - f.x0 != 0 ? f.x1 - f.x0 : 1, sz = f.z1 - f.z0 != 0 ? f.z1 - f.z0 : 1;
        double fu = (px - f.x0) / sx, fv = (pz - f.z0) / sz;
        const double du = std::abs(f.uv[2] - f.uv[0]), dv = std::abs(f.uv[3] - f.uv[1]);
        // A face turned by a quarter keeps its texels; only the axes swap.
        if (sx != sz && std::abs(du - sz) < 1e-6 && std::abs(dv - sx) < 1e-6) std::swap(fu, fv);
        const double u0 = f.uv[0] + (f.uv[2] - f.uv[0]) * fu, v0 = f.uv[1] + (f.uv[3] - f.uv[1]) * fv;
        const double ustep = (f.uv[2] - f.uv[0]) / std::max(1.0, sx), vstep = (f.uv[3] - f.uv[1]) / std::max(1.0, sz);
        const Sample s = sampleRegion(*f.texture, u0 - ustep / 2, v0 - vstep / 2, u0 + ustep / 2, v0 + vstep / 2);
        const TintFactor t = f.tinted && tint ? *tint : TintFactor{1, 1, 1};
        cr += tr * s.r * t[0];
        cg += tr * s.g * t[1];
        cb += tr * s.b * t[2];
        // tr is the share of light still passing: a half opaque face over an opaque one leaves
        // 0.5, then 0. The tint scales colour only, never opacity.
        tr *= 1 - s.a;
      }
      const double a = 1 - tr;
      if (a > 1e-4) {
        look.r += cr;
        look.g += cg;
        look.b += cb;
        look.a += a;
        ++look.covered;
      }
    }
  if (look.covered == 0) return std::nullopt;
  look.cover = look.covered / 256.0;
  return look;
}

std::optional<TopLook> textureLook(const PackTexture& tex, const std::optional<TintFactor>& tint,
                                   const std::optional<std::array<int, 4>>& region) {
  const std::array<int, 4> box = region ? *region : std::array<int, 4>{0, 0, tex.width, tex.height};
  const TintFactor t = tint ? *tint : TintFactor{1, 1, 1};
  TopLook look;
  int n = 0;
  for (int y = std::max(0, box[1]); y < std::min(tex.height, box[3]); ++y)
    for (int x = std::max(0, box[0]); x < std::min(tex.width, box[2]); ++x) {
      const std::size_t i = std::size_t(y) * tex.width + x;
      ++n;
      if (tex.a[i] <= 1e-4) continue;
      look.r += tex.r[i] * t[0];
      look.g += tex.g[i] * t[1];
      look.b += tex.b[i] * t[2];
      look.a += tex.a[i];
      ++look.covered;
    }
  // Returning here also keeps an empty region, where n is 0, from reaching the division.
  if (look.covered == 0) return std::nullopt;
  look.cover = double(look.covered) / n;
  return look;
}

Color colorOfLook(const TopLook& look) {
  const double mr = look.a > 0 ? look.r / look.a : 0, mg = look.a > 0 ? look.g / look.a : 0,
               mb = look.a > 0 ? look.b / look.a : 0;
  const double material = look.covered > 0 ? look.a / look.covered : 0;
  // Opaque texels on 64 of 256 cells give 255 * 1 * sqrt(0.25), rounded to 128. The lower clamp of
  // 1 keeps a faint look from becoming fully transparent.
  const long alpha = std::lround(255 * material * std::sqrt(look.cover));
  return Color(hexByte(mr * 255), hexByte(mg * 255), hexByte(mb * 255), alpha >= 255 ? 255 : std::clamp<long>(alpha, 1, 255));
}
