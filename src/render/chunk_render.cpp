#include "render/chunk_render.h"

#include <algorithm>

namespace {

constexpr Color kMarker(255, 0, 0, 255);  // opaque red: "a chunk is here"

// One colour per block type of the chunk, looked up once so that pixels only index.
void typeColorsOf(const Chunk& chunk, const BlockColorTable& colors, std::vector<Color>& out) {
  out.clear();
  if (chunk.format() == 1) {
    for (uint16_t key : chunk.legacyPalette) out.push_back(colors.colorAt(uint32_t(colors.indexOfKey(key))));
  } else {
    for (const auto& name : chunk.palette) out.push_back(colors.colorAt(uint32_t(colors.indexOfName(name))));
  }
}

// Per block type of the chunk, how it counts when water depth is measured.
void typeWaterOf(const Chunk& chunk, std::vector<uint8_t>& out) {
  out.clear();
  if (chunk.format() == 1) {
    for (uint16_t key : chunk.legacyPalette) out.push_back(waterKindOfLegacy(key));
  } else {
    for (const auto& name : chunk.palette) out.push_back(waterKindOf(name));
  }
}

// A height counted from the chunk's bottom as a world Y in the canvas's 16 bits; heights
// outside them (no such worlds exist) are clamped rather than wrapped.
int16_t worldY(const Chunk& chunk, int cellY) {
  int y = cellY + chunk.bottom;
  return int16_t(std::clamp(y, int(INT16_MIN) + 1, int(INT16_MAX)));
}

}  // namespace

ChunkRender::ChunkRender(const RenderSettings* settings, const BlockColorTable* colors,
                         std::shared_ptr<RegionCanvas> canvas, int32_t x, int32_t z)
    : settings(settings), colors(colors), canvas(std::move(canvas)), x(x), z(z) {}

ChunkScratch& ChunkRender::threadScratch() {
  thread_local ChunkScratch scratch;
  return scratch;
}

RenderPassData ChunkRender::evaluateColumn(const Chunk& chunk, const std::vector<Color>& typeColors,
                                           const RenderPass& pass, int x, int z, const std::vector<uint8_t>* typeWater,
                                           const ChunkTints* tints) {
  static constexpr float kDown[3] = {0, -1, 0};
  RenderPassData d;
  d.typeColors = typeColors.data();
  d.typeCount = typeColors.size();
  if (typeWater && typeWater->size() == typeColors.size()) d.typeWater = typeWater->data();
  d.chunk = &chunk;
  d.tints = tints;
  d.direction = kDown;
  d.x = float(x);
  d.y = float(chunk.height() - 1);  // the top of the chunk's build range
  d.z = float(z);
  pass(d);
  return d;
}

void ChunkRender::render(const Chunk& chunk, const RenderPass& pass, ChunkScratch& scratch) const {
  RegionCanvas& out = *canvas;
  const std::size_t slot = RegionCanvas::slotOf(x, z);
  std::vector<int32_t>& census = scratch.census;
  census.clear();
  scratch.unknownColumns = 0;
  if (settings->imageType == ImageType::TinyRegion) return;
  if (settings->imageType == ImageType::TinyChunk) {
    if (out.side == RegionCanvas::kChunks) out.pixels[slot] = kMarker;
    out.drawn[slot] = 1;
    return;
  }
  if (out.side != RegionCanvas::kBlocks) return;

  std::vector<Color>& typeColors = scratch.typeColors;
  ChunkTints& tints = scratch.tints;
  typeColorsOf(chunk, *colors, typeColors);
  if (typeColors.empty()) return;
  typeWaterOf(chunk, scratch.typeWater);
  const BiomeSettings& biomes = settings->biomes;
  if (biomes.table) tints.prepare(chunk, *biomes.table, typeColors, biomes.tint);
  const ChunkTints* chunkTints = biomes.table ? &tints : nullptr;
  int32_t unknownColumns = 0;
  if (biomes.census && biomes.table) census.resize(biomes.table->size(), 0);

  const std::size_t origin = RegionCanvas::blockOffset(slot);
  const bool keepSurface = !out.surface.empty(), keepBiomes = !out.biomeTint.empty();
  for (int cz = 0; cz < 16; ++cz)
    for (int cx = 0; cx < 16; ++cx) {
      RenderPassData d = evaluateColumn(chunk, typeColors, pass, cx, cz, &scratch.typeWater, chunkTints);
      const std::size_t at = origin + std::size_t(cz) * RegionCanvas::kBlocks + std::size_t(cx);
      out.pixels[at] = d.color;
      if (keepSurface)
        out.surface[at] = d.color.a != 0 && d.surface >= 0 ? worldY(chunk, d.surface) : RegionCanvas::kNoSurface;
      if (!chunkTints || d.color.a == 0 || d.surface < 0) continue;  // the planes start out empty
      // The biome of the block that coloured the pixel: the tinted one, else the drawn one.
      bool unknown = false;
      const int biomeY = d.tintKind != TintKind::None ? d.tintY : d.surface;
      const BiomeIndex biome = tints.biomeAt(cx, biomeY, cz, &unknown);
      if (keepBiomes) out.biomeTint[at] = RegionCanvas::packBiome(biome, d.tintKind);
      if (unknown) ++unknownColumns;
      else if (biome < census.size()) ++census[biome];
    }
  if (biomes.census && biomes.table) biomes.census->add(census, unknownColumns);
  scratch.unknownColumns = unknownColumns;
  if (!out.chunkNames.empty()) out.chunkNames[slot] = {chunk.x, chunk.z};
  out.drawn[slot] = 1;
}
