// Rendering speed: chunks per second through the pass chains on one thread, and the PNG
// writer in megapixels per second for a region image and a large whole-world image.
//
// The chunks are decoded from a real 1.13.2 region (prismarine-1.13.2/r.-1.-1.mca, 189
// chunks of hills, water and caves) when it is present, else built in code as terrain
// with grass, water, caves and lit blocks. Colours come from the shipped colour file
// (real alpha for water, glass and leaves), else from the test table.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/image_writer.h"
#include "colors/biome_table.h"
#include "render/biome_blend.h"
#include "render/chunk_render.h"
#include "render/relief.h"
#include "test_colors.h"
#include "world/chunk_decode.h"
#include "world/region.h"
#include "worlds.h"

namespace {

// Deterministic pseudo-random terrain: hills 50-90, sea at 62, a cave layer, torches.
Chunk terrainChunk(int32_t cx, int32_t cz) {
  Chunk chunk;
  chunk.dataVersion = 1631;
  chunk.x = cx;
  chunk.z = cz;
  chunk.palette = {"minecraft:air", "minecraft:stone", "minecraft:dirt", "minecraft:grass_block",
                   "minecraft:water", "minecraft:sand", "minecraft:oak_leaves", "minecraft:torch"};
  enum : uint32_t { Air, Stone, Dirt, Grass, Water, Sand, Leaves, Torch };
  auto set = [&](int x, int y, int z, uint32_t cell) {
    auto& cells = chunk.sections[std::size_t(y / 16)].cells;
    if (cells.empty()) cells.assign(4096, 0);
    cells[std::size_t((y % 16) * 256 + z * 16 + x)] = cell;
  };
  uint32_t seed = uint32_t(cx) * 73856093u ^ uint32_t(cz) * 19349663u;
  for (int z = 0; z < 16; ++z)
    for (int x = 0; x < 16; ++x) {
      uint32_t s = seed ^ uint32_t(x * 31 + z * 977);
      s = s * 1664525u + 1013904223u;
      int ground = 50 + int((s >> 8) % 40);
      for (int y = 0; y < ground; ++y) {
        bool cave = y >= 20 && y < 24 && ((s >> 4) & 3) == 0;
        set(x, y, z, cave ? (Air | 9u << 16) : y < ground - 4 ? Stone : Dirt);
      }
      int top = ground;
      if (ground < 62) {
        set(x, ground - 1, z, Sand);
        for (int y = ground; y <= 62; ++y) set(x, y, z, Water);
        top = 63;
      } else {
        set(x, ground - 1, z, Grass);
        if ((s >> 20) % 7 == 0) {
          for (int y = ground; y < ground + 3; ++y) set(x, y, z, Leaves);
          top = ground + 3;
        } else if ((s >> 20) % 11 == 0) {
          set(x, ground, z, Torch | 14u << 16);
          top = ground + 1;
        }
      }
      set(x, top, z, Air | uint32_t((s >> 12) & 15) << 16);
      chunk.heightmap[std::size_t(z * 16 + x)] = top;
    }
  return chunk;
}

std::vector<Chunk> decodedChunks(const std::string& folder, int32_t x, int32_t z) {
  std::vector<Chunk> chunks;
  AnvilRegion region(x, z);
  if (!region.open(folder)) return chunks;
  for (auto it = region.begin(); it != region.end(); ++it) {
    auto data = *it;
    NBT::Stream stream;
    Chunk chunk;
    if (data && decompressChunk(*data, stream) && decodeChunk(stream, chunk)) chunks.push_back(std::move(chunk));
  }
  region.close();
  return chunks;
}

struct Scene {
  std::vector<Chunk> chunks = decodedChunks(worldPath("prismarine-1.13.2"), -1, -1);
  BlockColorTable colors;
  Scene() {
    if (chunks.empty())
      for (int i = 0; i < 64; ++i) chunks.push_back(terrainChunk(i % 8, i / 8));
    if (std::string file = defaultColorFile(); !file.empty()) {
      colors.load(file);
      return;
    }
    colors = testColorTable({});
    for (const auto& chunk : chunks) addTestColors(colors, chunk);
    // Water and leaves let light through, so that "blend" has work to do.
    colors.add({"minecraft:water"}, {}, Color(40, 70, 200, 150));
    colors.add({"minecraft:oak_leaves"}, {}, Color(40, 120, 30, 200));
    colors.add({"minecraft:air", "minecraft:cave_air", "minecraft:torch"}, {}, Color(0, 0, 0, 0));
  }
};

const Scene& scene() {
  static Scene s;
  return s;
}

RenderPass chain(const std::vector<std::string>& names) {
  std::vector<RenderPass> passes;
  for (const auto& name : names) passes.push_back(makePass(name, 64, 16));
  return composePasses(passes);
}

void renderChunks(benchmark::State& state, const std::vector<std::string>& names) {
  const Scene& s = scene();
  RenderSettings settings;
  settings.imageType = ImageType::Image;
  RenderPass pass = chain(names);
  auto canvas = std::make_shared<RegionCanvas>(0, 0, RegionCanvas::kBlocks, CanvasPlanes{.surface = true});
  std::size_t i = 0;
  for (auto _ : state) {
    const int32_t slot = int32_t(i % 1024);
    ChunkRender render(&settings, &s.colors, canvas, slot % 32, slot / 32);
    render.render(s.chunks[i++ % s.chunks.size()], pass);
    benchmark::DoNotOptimize(canvas->pixels.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.counters["chunks/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// A region canvas filled with the scene's chunks, tiled, with their surface heights.
std::shared_ptr<RegionCanvas> sceneCanvas(const RenderPass& pass) {
  const Scene& s = scene();
  RenderSettings settings;
  auto canvas = std::make_shared<RegionCanvas>(0, 0, RegionCanvas::kBlocks, CanvasPlanes{.surface = true});
  for (int32_t slot = 0; slot < 1024; ++slot)
    ChunkRender(&settings, &s.colors, canvas, slot % 32, slot / 32).render(s.chunks[std::size_t(slot) % s.chunks.size()], pass);
  return canvas;
}

// Relief over one whole region, its neighbours' edges included.
void BM_ReliefRegion(benchmark::State& state) {
  auto drawn = sceneCanvas(chain({"default", "blend"}));
  RegionCanvas canvas(0, 0, RegionCanvas::kBlocks, CanvasPlanes{.surface = true});
  canvas.surface = drawn->surface;
  Neighbourhood around;
  around.regions.fill(drawn.get());
  around.regions[4] = &canvas;
  const Relief relief(Relief::kDefaultStrength);
  for (auto _ : state) {
    canvas.pixels = drawn->pixels;
    relief.apply(canvas, around);
    benchmark::DoNotOptimize(canvas.pixels.data());
  }
  state.counters["regions/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReliefRegion);

// Biome blending (radius 2, the default) over one region whose columns lie in patches of
// four biomes, 40 to 90 blocks across, with grass, foliage and water tints: most windows lie
// inside one biome, the borders between patches are blended. The shipped biome file's
// tints; the step is skipped when it cannot be found.
void BM_BiomeBlendRegion(benchmark::State& state) {
  BiomeTable table;
  std::string error;
  if (!table.load(defaultBiomeFile(), error)) {
    state.SkipWithError(("no biome file: " + error).c_str());
    return;
  }
  auto drawn = std::make_shared<RegionCanvas>(0, 0, RegionCanvas::kBlocks, CanvasPlanes{.biomes = true});
  const BiomeIndex biomes[4] = {*table.biomeOfName("minecraft:plains"), *table.biomeOfName("minecraft:forest"),
                                *table.biomeOfName("minecraft:swamp"), *table.biomeOfName("minecraft:jungle")};
  const TintKind kinds[4] = {TintKind::Grass, TintKind::Grass, TintKind::Foliage, TintKind::Water};
  for (int z = 0; z < RegionCanvas::kBlocks; ++z)
    for (int x = 0; x < RegionCanvas::kBlocks; ++x) {
      const std::size_t at = std::size_t(z) * RegionCanvas::kBlocks + std::size_t(x);
      const int patch = (x / (40 + (z / 64) % 50) + z / (50 + (x / 70) % 40)) % 4;
      drawn->pixels[at] = Color(90, 140, 60, 255);
      drawn->biomeTint[at] = RegionCanvas::packBiome(biomes[patch], kinds[(x + z) % 4]);
    }
  Neighbourhood around;
  around.regions.fill(drawn.get());
  const BiomeBlend blend(table, 2);
  RegionCanvas canvas(0, 0, RegionCanvas::kBlocks, CanvasPlanes{.biomes = true});
  canvas.biomeTint = drawn->biomeTint;
  around.regions[4] = &canvas;
  for (auto _ : state) {
    canvas.pixels = drawn->pixels;
    blend.apply(canvas, around);
    benchmark::DoNotOptimize(canvas.pixels.data());
  }
  state.counters["regions/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BiomeBlendRegion);

void BM_RenderDefaultBlend(benchmark::State& state) { renderChunks(state, {"default", "blend"}); }
void BM_RenderHeaviest(benchmark::State& state) {
  renderChunks(state, {"default", "blend", "slice", "cave", "heightmap", "heightline", "night"});
}
BENCHMARK(BM_RenderDefaultBlend);
BENCHMARK(BM_RenderHeaviest);

// Rows of a map-like image: the rendered scene tiled across the width.
class MapRows {
public:
  explicit MapRows(uint32_t width) : width(width) {
    const Scene& s = scene();
    RenderSettings settings;
    RenderPass pass = chain({"default", "blend", "heightmap"});
    auto canvas = std::make_shared<RegionCanvas>(0, 0, RegionCanvas::kBlocks, CanvasPlanes{});
    for (std::size_t i = 0; i < s.chunks.size() && i < 1024; ++i) {
      ChunkRender render(&settings, &s.colors, canvas, int32_t(i % 32), int32_t(i / 32));
      render.render(s.chunks[i], pass);
      if (!canvas->drawn[i]) continue;  // chunks with blocks only
      std::vector<Color> tile(256);
      for (int z = 0; z < 16; ++z)
        std::copy_n(canvas->pixels.data() + RegionCanvas::blockOffset(i) + std::size_t(z) * RegionCanvas::kBlocks, 16,
                    tile.data() + z * 16);
      tiles.push_back(std::move(tile));
    }
  }
  PixelRow operator()(uint32_t r) const {
    PixelRow row(width);
    for (uint32_t x = 0; x < width; ++x) {
      const auto& tile = tiles[((r / 16) * 7 + x / 16) % tiles.size()];
      row[x] = tile[(r % 16) * 16 + x % 16];
    }
    return row;
  }

private:
  uint32_t width;
  std::vector<std::vector<Color>> tiles;
};

void BM_WritePng(benchmark::State& state) {
  auto side = uint32_t(state.range(0));
  MapRows rows(side);
  std::string path = (std::filesystem::temp_directory_path() /
                      ("terralyn-bench-" + std::to_string(::getpid()) + ".png")).string();
  for (auto _ : state) ImageWriter(side, side).write(path, std::cref(rows));
  std::filesystem::remove(path);
  double pixels = double(side) * side * double(state.iterations());
  state.counters["MP/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WritePng)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
