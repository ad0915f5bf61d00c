#include "render/render_pass.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

// The colour arithmetic is exact to the bit: 32-bit floats, products in the order
// written, truncation toward zero, and a channel keeps the low 8 bits of the integer.
// Changing the order of an operation changes rendered pixels.

namespace {

uint8_t lowByte(int value) { return static_cast<uint8_t>(value); }

// The colour of the cell at the record's position, truncated to block coordinates; a
// tinted block in the biome of its own cell. `kind` (when given) receives its TintKind.
Color cellColor(const RenderPassData& d, float x, float y, float z, TintKind* kind = nullptr) {
  uint32_t type = d.chunk->cell(int(x), int(y), int(z)) & Chunk::kIndexMask;
  if (type >= d.typeCount) {
    if (kind) *kind = TintKind::None;
    return Color(0, 0, 0, 0);
  }
  if (d.tints) {
    const TintKind k = TintKind(d.tints->typeTints()[type]);
    if (kind) *kind = k;
    if (k != TintKind::None) return d.tints->tinted(type, int(x), int(y), int(z));
  } else if (kind) {
    *kind = TintKind::None;
  }
  return d.typeColors[type];
}
Color cellColor(const RenderPassData& d) { return cellColor(d, d.x, d.y, d.z); }

// The cell at height y drawn on its own: its colour replaces the pixel's, and it alone
// decides the pixel's tint.
void drawCell(RenderPassData& d, float y) {
  d.color = cellColor(d, d.x, y, d.z, &d.tintKind);
  d.tintY = int(y);
  d.cover = d.color.a;
}

// A cell seen through what is above it: the topmost tinted one decides the pixel's tint,
// unless what is above it already covers more than half of the pixel (water under ice):
// blending rescales the whole pixel by the tint's change, which would then mostly scale
// colours the tint never touched.
Color cellBehind(RenderPassData& d) {
  TintKind kind = TintKind::None;
  const Color c = cellColor(d, d.x, d.y, d.z, &kind);
  if (kind != TintKind::None && d.tintKind == TintKind::None && c.a != 0 && d.cover <= 128) {
    d.tintKind = kind;
    d.tintY = int(d.y);
  }
  d.cover = std::max(d.cover, c.a);  // the densest cell seen (the walk reads the top cell twice)
  return c;
}

// The one place where a height counted from the chunk's bottom becomes a shading height
// (gray level, ramp position, gradient): the job's range spread over 0..255, so that a
// -64..320 world shades as fully as a 0..256 one, for which this is the identity. Without
// a range each chunk spreads its own.
int shadingHeight(const RenderPassData& d, const std::optional<ShadeRange>& range) {
  if (!range) {
    const int height = d.chunk->height();
    return height > 0 ? int(d.y) * 256 / height : int(d.y);
  }
  const int64_t worldY = int64_t(int(d.y)) + d.chunk->bottom;
  const int64_t span = int64_t(range->maxY) - range->minY;
  if (span <= 0) return 0;
  return int(std::clamp<int64_t>((worldY - range->minY) * 256 / span, 0, 255));
}

void defaultPass(RenderPassData& d) {
  // A heightmap value is read from the world file: one above the stored cells is the
  // highest meaningful value, and anything beyond would only make the later passes
  // walk down through empty cells (or, near 2^31, overflow).
  int32_t stored = d.chunk->heightAt(int(d.x), int(d.z));
  int h = stored > 0 ? std::min(stored, d.chunk->height()) - 1 : -1;
  d.y = float(h);
  d.top = float(h);
  if (h < 0) return;
  drawCell(d, d.y);
  d.surface = h;
}

void opaquePass(RenderPassData& d) {
  if (d.color.r || d.color.g || d.color.b) d.color.a = 255;
}

// The bound only guards against a runaway height; data-pack worlds reach 4064 blocks.
float walkLimit(const RenderPassData& d) { return float(std::max(1024, d.chunk->height())); }

// Looks down through translucent blocks from the cell at d.y, compositing each under what
// is above it, until an opaque block ends the column.
void blendDown(RenderPassData& d) {
  const float limit = walkLimit(d);
  while (d.y >= 0 && d.y < limit) {
    Color behind = cellBehind(d);
    d.color = blendColors(d.color, behind, 127);
    d.y -= 1;
    if (behind.a == 255) {
      d.color.a = 255;
      break;
    }
  }
  if (d.y < 0) d.color = Color(0, 0, 0, 0);
}

void blendPass(RenderPassData& d) {
  if (d.color.a == 255) return;
  blendDown(d);
}

WaterKind waterAt(const RenderPassData& d) {
  const uint32_t type = d.chunk->cell(int(d.x), int(d.y), int(d.z)) & Chunk::kIndexMask;
  return type < d.typeCount ? WaterKind(d.typeWater[type]) : kNotWater;
}

// How much of the floor shallowest water still covers, and how much the deepest water
// darkens its own colour. Tuned by eye on real oceans: a beach's sand shows through the
// first blocks, a deep ocean reads as a darker blue of the same hue, never black.
constexpr float kShallowCover = 0.6f;
constexpr float kDeepDarkening = 0.4f;

// "blend" with water depth: one walk down the water (the first cell of water itself gives
// its colour), the floor blended from its own top, then the two mixed by the depth with an
// ease-out curve, so that each block of depth changes the pixel a little and the last
// blocks before saturation least. Columns that do not start in water blend as usual.
void waterDepthPass(RenderPassData& d) {
  if (d.color.a == 255) return;
  if (!d.typeWater || d.y < 0 || waterAt(d) == kNotWater) {
    blendDown(d);
    return;
  }
  const float limit = walkLimit(d);
  Color water = d.color;
  bool waterFound = false;
  TintKind waterTint = d.tintKind;
  int waterY = d.tintY;
  int depth = 0;
  while (d.y >= 0 && d.y < limit) {
    const WaterKind kind = waterAt(d);
    if (kind == kNotWater) break;
    if (kind == kWater && !waterFound) {
      water = cellColor(d, d.x, d.y, d.z, &waterTint);
      waterY = int(d.y);
      waterFound = true;
    }
    ++depth;
    d.y -= 1;
  }
  if (d.y < 0 || d.y >= limit) {  // no floor: nothing to see, as without depth
    d.color = Color(0, 0, 0, 0);
    d.y = -1;
    return;
  }
  drawCell(d, d.y);
  blendDown(d);
  const Color floor = d.color;
  if (floor.a == 0) return;
  // The water covers at least kShallowCover of the floor: its tint leads the pixel's.
  if (waterTint != TintKind::None) {
    d.tintKind = waterTint;
    d.tintY = waterY;
  }
  const float s = float(std::min(depth, kWaterSaturation)) / float(kWaterSaturation);
  const float t = 1 - (1 - s) * (1 - s);
  const float cover = kShallowCover + (1 - kShallowCover) * t;
  const float light = 1 - kDeepDarkening * t;
  Color result(0, 0, 0, 255);
  for (int c = 0; c < 3; ++c)
    result[c] = lowByte(int((float(floor[c]) * (1 - cover) + float(water[c]) * cover) * light + 0.5f));
  d.color = result;
}

// Descends through the surface until it has passed solid ground and then an open
// space, and shows the floor of that first cave.
void cavePass(RenderPassData& d) {
  int lastAlpha = 0, maxAlphaAbove = 0;
  bool above = true;
  Color result(0, 0, 0, 0);
  while (!(lastAlpha == 255 && !above) && d.y >= 0) {
    maxAlphaAbove = std::max(maxAlphaAbove, lastAlpha);
    d.y -= 1;
    result = cellColor(d);
    if (maxAlphaAbove == 255 && result.a < 255) above = false;
    lastAlpha = result.a;
  }
  drawCell(d, d.y);  // the floor found: result
  d.surface = int(d.y);
}

void grayPass(RenderPassData& d, const std::optional<ShadeRange>& range) {
  d.tintKind = TintKind::None;  // the colour is the height's, not a block's
  uint8_t g = lowByte(shadingHeight(d, range));
  d.color = Color(g, g, g, d.y > 0 ? 255 : 0);
}

// Violet at the bottom through blue, cyan, green and yellow to red at the top.
constexpr std::array<Color, 6> kRampStops = {
    Color(127, 0, 255, 255), Color(0, 0, 255, 255),   Color(0, 255, 255, 255),
    Color(0, 255, 0, 255),   Color(255, 255, 0, 255), Color(255, 0, 0, 255),
};

void colorPass(RenderPassData& d, const std::optional<ShadeRange>& range) {
  d.tintKind = TintKind::None;
  int g = shadingHeight(d, range);
  int c = int(float(g) / 51.2f);  // 51.2 = 256 / 5 stop intervals
  if (c >= int(kRampStops.size()) - 1) {
    d.color = kRampStops.back();  // heights above the ramp stay at its top colour
    return;
  }
  float t = (float(g) - float(c) * 51.2f) / 51.2f;
  d.color = mixColors(kRampStops[c], kRampStops[c + 1], t);
}

void heightmapPass(RenderPassData& d, const std::optional<ShadeRange>& range) {
  d.color = blendColors(Color(0, 0, 0, 127), d.color, (shadingHeight(d, range) >> 1) + 127);
}

// The slice height is a world Y (64 is sea level in every version); cells count from the
// chunk's bottom. The cut is measured against the column's top block, not against where
// "blend" stopped: a cut between the water's surface and its floor shows the water.
void sliceCut(RenderPassData& d, int slice) {
  const float cut = float(int64_t(slice) - d.chunk->bottom);
  if (cut >= d.top) return;  // at or above the top block: the pixel as without the cut
  drawCell(d, cut);
  d.surface = int(cut);
}

// A map of biomes: the map colour of the biome at the drawn block, where a block is drawn.
void biomePass(RenderPassData& d) {
  d.tintKind = TintKind::None;
  if (d.color.a == 0 || d.surface < 0) return;
  if (!d.tints) {
    d.color = Color(0, 0, 0, 255);
    return;
  }
  const Rgb c = d.tints->mapColor(int(d.x), d.surface, int(d.z));
  d.color = Color(c.r, c.g, c.b, 255);
}

// Lines sit at world Y multiples of the interval, also below 0.
void heightLine(RenderPassData& d, int interval) {
  if (interval <= 0) return;
  if ((int(d.y) + d.chunk->bottom) % interval == 0) d.color = blendColors(Color(0, 0, 0, 128), d.color, 160);
}

// Darkens by 0.9 per level of block light missing in the cell the column is seen from.
void nightPass(RenderPassData& d) {
  const float* dir = d.direction;
  uint32_t cell = d.chunk->cell(int(d.x - dir[0]), int(d.y - dir[1]), int(d.z - dir[2]));
  int light = int((cell >> 16) & 0xF);
  float e = std::pow(0.9f, float(15 - light));
  d.color = mixColors(d.color, Color(0, 0, 0, 255), 1 - e);
}

}  // namespace

WaterKind waterKindOf(const std::string& blockName) {
  static const std::unordered_map<std::string, WaterKind> kinds = {
      {"minecraft:water", kWater},          {"minecraft:flowing_water", kWater},
      {"minecraft:bubble_column", kInWater}, {"minecraft:kelp", kInWater},
      {"minecraft:kelp_plant", kInWater},   {"minecraft:seagrass", kInWater},
      {"minecraft:tall_seagrass", kInWater},
  };
  auto it = kinds.find(blockName);
  return it == kinds.end() ? kNotWater : it->second;
}

WaterKind waterKindOfLegacy(uint16_t key) {
  // Ids 8 (flowing) and 9 (still) are water whatever their data (the flow level).
  const uint16_t id = key & 0xFFF;
  return id == 8 || id == 9 ? kWater : kNotWater;
}

Color blendColors(Color front, Color behind, int w) {
  if (behind.a == 0) return front;
  if (front.a == 0) return behind;
  float a = float(front.a) * 0.003921569f;
  float b = float(behind.a) * 0.003921569f * (1 - a);
  float o = a + b;
  float l = float(w) * 0.0078125f;
  Color result(0, 0, 0, 0);
  if (o > 0) {
    for (int c = 0; c < 3; ++c) result[c] = lowByte(int((float(behind[c]) * l * b + float(front[c]) * a) / o));
    result.a = lowByte(int(o * 255));
  }
  if (behind.a == 255) result.a = 255;
  return result;
}

Color mixColors(Color p, Color q, float t) {
  Color result = p;
  for (int c = 0; c < 3; ++c) result[c] = lowByte(int(float(p[c]) * (1 - t) + float(q[c]) * t));
  return result;
}

RenderPass makePass(const std::string& name, const PassSettings& settings) {
  const int slice = settings.slice, heightline = settings.heightline;
  const std::optional<ShadeRange> shade = settings.shade;
  if (name == "default") return defaultPass;
  if (name == "opaque") return opaquePass;
  if (name == "blend") return settings.waterDepth ? RenderPass(waterDepthPass) : RenderPass(blendPass);
  if (name == "slice") return [slice](RenderPassData& d) { sliceCut(d, slice); };
  if (name == "cave") return cavePass;
  if (name == "gray") return [shade](RenderPassData& d) { grayPass(d, shade); };
  if (name == "color") return [shade](RenderPassData& d) { colorPass(d, shade); };
  if (name == "heightmap") return [shade](RenderPassData& d) { heightmapPass(d, shade); };
  if (name == "heightline") return [heightline](RenderPassData& d) { heightLine(d, heightline); };
  if (name == "night") return nightPass;
  if (name == "biome") return biomePass;
  return {};
}

RenderPass makePass(const std::string& name, int slice, int heightline) {
  PassSettings settings;
  settings.slice = slice;
  settings.heightline = heightline;
  return makePass(name, settings);
}

RenderPass composePasses(std::vector<RenderPass> passes) {
  std::erase_if(passes, [](const RenderPass& pass) { return !pass; });
  // The usual chains (a view from above: the top block, then translucency) run per column
  // millions of times: called directly, without an indirect call per pass.
  using Plain = void (*)(RenderPassData&);
  auto plain = [&passes](std::size_t i) -> Plain {
    const Plain* f = passes[i].target<Plain>();
    return f ? *f : nullptr;
  };
  if (passes.size() == 2 && plain(0) == defaultPass) {
    const Plain second = plain(1);
    auto chain = [](auto secondPass) {
      return RenderPass([secondPass](RenderPassData& d) {
        if (d.y < 0) return;
        defaultPass(d);
        if (d.y < 0) return;
        secondPass(d);
      });
    };
    if (second == waterDepthPass) return chain([](RenderPassData& d) { waterDepthPass(d); });
    if (second == blendPass) return chain([](RenderPassData& d) { blendPass(d); });
    if (second == opaquePass) return chain([](RenderPassData& d) { opaquePass(d); });
  }
  return [passes = std::move(passes)](RenderPassData& d) {
    for (const auto& pass : passes) {
      if (d.y < 0) return;
      pass(d);
    }
  };
}
