// Writes a small, deterministic demo world in the 1.13-1.15 chunk format (DataVersion 2230):
// level.dat, an overworld of 2 x 2 regions with hills, sea, beaches, rivers, trees, snowy
// peaks, caves, ice and a glass house, and a nether of 2 x 2 regions.
//
//   make_demo_world OUTPUT_FOLDER [SEED]
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/paths.h"
#include "nbt_writer.h"
#include "region_writer.h"

namespace {

// Fills a byte array of blocks for one chunk at a time, converts it to an NBT document and packs
// the compressed chunks into region files. Terrain is a pure function of the seed and world
// coordinates, so chunks share no mutable state and neighbours line up at their borders whatever
// order they are made in. main builds one Generator and passes its overworld and nether methods to
// writeDimension, which calls chunkDocument on each filled array. level.dat is written last, into
// the folder that the dimension step has already created.
constexpr int kDataVersion = 2230;  // 1.15.2: palette sections whose entries span words
constexpr int kSeaLevel = 62;
constexpr int kHeight = 256;
// Both ends are inclusive. A region is 32 chunks of 16 blocks, so -1..0 covers blocks -512 to 511
// on each axis.
constexpr int kRegionsFrom = -1, kRegionsTo = 0;  // regions -1..0 on both axes

// These values are the bytes stored in the chunk arrays and also the indices into blockInfo(), so
// a new block must go in the same position in both. Count has to stay last because it sizes the
// table and the palette lookup.
enum Block : uint8_t {
  Air, Bedrock, Stone, Dirt, Grass, Sand, Sandstone, Gravel, Water, OakLog, OakLeaves, SpruceLog, SpruceLeaves,
  SnowBlock, SnowLayer, Ice, Glass, Netherrack, Lava, Glowstone, SoulSand, NetherQuartz, Clay, Count
};

struct BlockInfo {
  const char* name;
  std::vector<std::pair<const char*, const char*>> properties;
};

// Rows follow the order of Block. A row left out would not fail to compile: the last entries would
// simply have a null name.
const std::array<BlockInfo, Count>& blockInfo() {
  static const std::array<BlockInfo, Count> table = {{
      {"minecraft:air", {}},
      {"minecraft:bedrock", {}},
      {"minecraft:stone", {}},
      {"minecraft:dirt", {}},
      {"minecraft:grass_block", {{"snowy", "false"}}},
      {"minecraft:sand", {}},
      {"minecraft:sandstone", {}},
      {"minecraft:gravel", {}},
      {"minecraft:water", {{"level", "0"}}},
      {"minecraft:oak_log", {{"axis", "y"}}},
      {"minecraft:oak_leaves", {{"distance", "1"}, {"persistent", "false"}}},
      {"minecraft:spruce_log", {{"axis", "y"}}},
      {"minecraft:spruce_leaves", {{"distance", "1"}, {"persistent", "false"}}},
      {"minecraft:snow_block", {}},
      {"minecraft:snow", {{"layers", "1"}}},
      {"minecraft:ice", {}},
      {"minecraft:glass", {}},
      {"minecraft:netherrack", {}},
      {"minecraft:lava", {{"level", "0"}}},
      {"minecraft:glowstone", {}},
      {"minecraft:soul_sand", {}},
      {"minecraft:nether_quartz_ore", {}},
      {"minecraft:clay", {}},
  }};
  return table;
}

// Mixes three integers and a seed in unsigned arithmetic, where overflow wraps and negative
// coordinates convert predictably. Callers that need several unrelated rolls for one place pass
// different constants in the spare arguments, as caveTunnels does with 3, 4 and 5, 6. Changing any
// constant here changes every world.
uint32_t hash3(int32_t x, int32_t y, int32_t z, uint32_t seed) {
  uint32_t h = seed * 0x9E3779B1u;
  h ^= static_cast<uint32_t>(x) * 0x85EBCA77u;
  h = (h << 13) | (h >> 19);
  h ^= static_cast<uint32_t>(y) * 0xC2B2AE3Du;
  h = (h << 17) | (h >> 15);
  h ^= static_cast<uint32_t>(z) * 0x27D4EB2Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

// Uses the low 24 bits and divides by 2^24, so the result is at least 0 and strictly below 1. That
// bound lets callers scale and truncate: unit * 6 gives 0 to 5, never 6.
double unit(uint32_t h) { return (h & 0xFFFFFF) / double(0x1000000); }

// Value noise: random values on an integer lattice, smoothly interpolated.
double valueNoise(double x, double z, uint32_t seed) {
  // floor rather than a plain cast keeps the fractions in 0..1 for negative coordinates: -0.25
  // falls in cell -1 with fraction 0.75, where a cast would give cell 0.
  double fx = std::floor(x), fz = std::floor(z);
  int32_t ix = static_cast<int32_t>(fx), iz = static_cast<int32_t>(fz);
  double tx = x - fx, tz = z - fz;
  // Smoothstep flattens the slope at lattice points, so cell borders leave no creases. A fraction
  // of 0.25 becomes 0.0625 * 2.5 = 0.156.
  tx = tx * tx * (3 - 2 * tx);
  tz = tz * tz * (3 - 2 * tz);
  double a = unit(hash3(ix, 0, iz, seed)), b = unit(hash3(ix + 1, 0, iz, seed));
  double c = unit(hash3(ix, 0, iz + 1, seed)), d = unit(hash3(ix + 1, 0, iz + 1, seed));
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * tz;
}

// Several octaves of value noise, in 0..1.
double fractal(double x, double z, uint32_t seed, int octaves) {
  double sum = 0, amplitude = 1, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    // Each octave gets its own seed; otherwise all octaves would read the same lattice value at
    // the origin and reinforce each other there.
    sum += valueNoise(x, z, seed + i * 101) * amplitude;
    norm += amplitude;
    amplitude *= 0.5;
    x *= 2;
    z *= 2;
  }
  // Dividing by the summed amplitudes (1 + 0.5 + 0.25 = 1.75 for three octaves) keeps the result
  // below 1 for any octave count of at least one.
  return sum / norm;
}

struct Sphere {
  double x, y, z, r;
};

// Cave tunnels: random walks of spheres, deterministic from the seed.
std::vector<Sphere> caveTunnels(uint32_t seed, int blocksFrom, int blocksTo) {
  // Yields 60 walks of 140 spheres, 8400 in all. A walk may leave the given range; the chunk
  // filter in overworld then just never selects those spheres.
  std::vector<Sphere> spheres;
  for (int worm = 0; worm < 60; ++worm) {
    uint32_t h = hash3(worm, 1, 2, seed ^ 0xCAFE);
    double x = blocksFrom + unit(h) * (blocksTo - blocksFrom);
    double z = blocksFrom + unit(hash3(worm, 3, 4, seed)) * (blocksTo - blocksFrom);
    double y = 14 + unit(hash3(worm, 5, 6, seed)) * 36;
    double yaw = unit(hash3(worm, 7, 8, seed)) * 6.2831853, pitch = 0;
    for (int step = 0; step < 140; ++step) {
      // The radius runs from 1.6 to 3.0 while each step moves at most 1.2, so successive spheres
      // overlap and the tunnel has no gaps.
      double r = 1.6 + 1.4 * valueNoise(step * 0.1, worm, seed ^ 0xBEEF);
      spheres.push_back({x, y, z, r});
      yaw += (unit(hash3(worm, step, 9, seed)) - 0.5) * 0.5;
      // Clamping the pitch to 0.6 radians keeps tunnels walkable instead of letting the random
      // drift turn them into shafts.
      pitch = std::clamp(pitch + (unit(hash3(worm, step, 10, seed)) - 0.5) * 0.3, -0.6, 0.6);
      x += std::cos(yaw) * std::cos(pitch) * 1.2;
      z += std::sin(yaw) * std::cos(pitch) * 1.2;
      y = std::clamp(y + std::sin(pitch) * 1.2, 6.0, 60.0);
    }
  }
  return spheres;
}

class Generator {
public:
  explicit Generator(uint32_t seed)
      : seed(seed), tunnels(caveTunnels(seed, kRegionsFrom * 512, (kRegionsTo + 1) * 512)) {}

  // Height of the top solid block before snow, trees or the house are added. It is recomputed
  // wherever needed, so plantTrees and glassHouse get the same answer as the column fill.
  int surface(int x, int z) const {
    double hills = fractal(x / 96.0, z / 96.0, seed, 5);
    // Cubing leaves most land low and lets only high noise form mountains: 0.5 adds 16 blocks, 0.9
    // adds 94.
    double mountains = std::pow(fractal(x / 160.0, z / 160.0, seed + 7, 3), 3.0);
    int height = static_cast<int>(26 + hills * 66 + mountains * 130);
    // min only ever lowers the ground, so a river crossing the sea bed does not raise it. River
    // beds end up between y 57 and 60, under water that reaches 62.
    if (isRiver(x, z)) height = std::min(height, kSeaLevel - 2 - static_cast<int>(riverDepth(x, z)));
    return std::clamp(height, 4, 200);
  }
  bool isRiver(int x, int z) const { return riverDepth(x, z) > 0; }
  // The river follows the line where the noise crosses 0.5. Depth falls linearly from 3 on that
  // line to 0 at a distance of 0.012 in noise value, so 0.006 gives 1.5.
  double riverDepth(int x, int z) const {
    double n = fractal(x / 180.0, z / 180.0, seed + 31, 3) - 0.5;
    double width = 0.012;
    return std::abs(n) < width ? 3 * (1 - std::abs(n) / width) : 0;
  }
  // Cold in the north (negative z): water freezes, tops get snow earlier.
  bool cold(int x, int z) const { return z + fractal(x / 64.0, z / 64.0, seed + 3, 2) * 120 < -380; }

  // Fills one chunk column by column; blocks[y][z][x].
  void overworld(int cx, int cz, std::vector<uint8_t>& blocks) const {
    blocks.assign(kHeight * 256, Air);
    // The index is y * 256 + z * 16 + x, the layout that chunkDocument reads back; the two must
    // change together.
    auto at = [&](int x, int y, int z) -> uint8_t& { return blocks[(y * 16 + z) * 16 + x]; };
    // Keeps only spheres whose bounding square touches this chunk, so that each column tests a few
    // spheres instead of thousands. The pointers stay valid because tunnels never changes after
    // construction.
    std::vector<const Sphere*> near;
    for (const auto& s : tunnels)
      if (s.x + s.r >= cx * 16 && s.x - s.r < cx * 16 + 16 && s.z + s.r >= cz * 16 && s.z - s.r < cz * 16 + 16)
        near.push_back(&s);
    for (int z = 0; z < 16; ++z)
      for (int x = 0; x < 16; ++x) {
        int wx = cx * 16 + x, wz = cz * 16 + z;
        int top = surface(wx, wz);
        bool beach = top >= kSeaLevel - 3 && top <= kSeaLevel + 1;
        // The per-column roll shifts the snow line by 0 to 5 blocks, giving a ragged edge instead
        // of a contour at one height.
        bool peak = top > 128 + static_cast<int>(unit(hash3(wx, 0, wz, seed)) * 6) || (cold(wx, wz) && top > 90);
        // From the bottom up: bedrock at 0 and in about half of the cells at 1 to 3, stone, three
        // layers of filling under the top, then the top block. On beaches and under water the
        // filling is one sand over two sandstone, elsewhere dirt.
        for (int y = 0; y <= top; ++y) {
          uint8_t block = Stone;
          if (y == 0 || (y < 4 && unit(hash3(wx, y, wz, seed)) < 0.5)) block = Bedrock;
          else if (y == top) block = top < kSeaLevel ? (isRiver(wx, wz) ? Clay : (top < kSeaLevel - 6 ? Gravel : Sand))
                                     : beach ? Sand : peak ? SnowBlock : Grass;
          else if (y > top - 4) block = beach || top < kSeaLevel ? (y > top - 2 ? Sand : Sandstone) : Dirt;
          at(x, y, z) = block;
        }
        for (int y = top + 1; y <= kSeaLevel; ++y) at(x, y, z) = Water;
        // Must follow the water loop, since it replaces the uppermost water block.
        if (top < kSeaLevel && cold(wx, wz)) at(x, kSeaLevel, z) = Ice;
        if (top >= kSeaLevel && !peak && cold(wx, wz) && at(x, top, z) == Grass) at(x, top + 1, z) = SnowLayer;
        // Caves stay below the surface layers and never open into the sea.
        for (const Sphere* s : near) {
          double dx = wx + 0.5 - s->x, dz = wz + 0.5 - s->z;
          // What is left of the squared radius after the horizontal distance is the squared
          // half-height of the sphere in this column. With radius 3 and a squared distance of 5,
          // rest is 4, so the cut reaches 2 blocks above and below the centre.
          double rest = s->r * s->r - dx * dx - dz * dz;
          if (rest <= 0) continue;
          double half = std::sqrt(rest);
          // Starting at 5 preserves the bedrock, and ending at top - 6 preserves the filling, so
          // the Grass test in plantTrees is unaffected by caves. When from exceeds to, nothing is
          // carved.
          int from = std::max(5, static_cast<int>(std::ceil(s->y - half)));
          int to = std::min(top - 6, static_cast<int>(std::floor(s->y + half)));
          for (int y = from; y <= to; ++y) at(x, y, z) = y < 11 ? Lava : Air;
        }
      }
    // Trees need the finished ground and snow, and the house comes last so that it overwrites any
    // tree on its plot.
    plantTrees(cx, cz, at);
    if (cx == 2 && cz == 2) glassHouse(at);
  }

  void nether(int cx, int cz, std::vector<uint8_t>& blocks) const {
    blocks.assign(kHeight * 256, Air);
    auto at = [&](int x, int y, int z) -> uint8_t& { return blocks[(y * 16 + z) * 16 + x]; };
    for (int z = 0; z < 16; ++z)
      for (int x = 0; x < 16; ++x) {
        int wx = cx * 16 + x, wz = cz * 16 + z;
        // The floor lies at 20 to 59 and the ceiling at 90 to 119, so they never meet. Open cells
        // up to y 31 become lava, which makes lakes wherever the floor is lower than that.
        int floor = 20 + static_cast<int>(fractal(wx / 40.0, wz / 40.0, seed + 50, 4) * 40);
        int ceiling = 90 + static_cast<int>(fractal(wx / 30.0, wz / 30.0, seed + 60, 3) * 30);
        for (int y = 0; y < 128; ++y) {
          uint8_t block = Air;
          if (y == 0 || y == 127) block = Bedrock;
          else if (y <= floor || y >= ceiling) block = Netherrack;
          else if (y <= 31) block = Lava;
          if (block == Netherrack && unit(hash3(wx, y, wz, seed + 9)) < 0.01) block = NetherQuartz;
          at(x, y, z) = block;
        }
        if (floor > 31 && floor < 45) at(x, floor, z) = SoulSand;
        // Integer division gives neighbouring columns the same roll, for example wx 10 to 14, so
        // glowstone hangs in patches rather than single blocks.
        if (unit(hash3(wx / 5, 0, wz / 5, seed + 11)) < 0.05) at(x, ceiling - 1, z) = Glowstone;
      }
  }

private:
  template <class At> void plantTrees(int cx, int cz, At& at) const {
    // The margin of 2 keeps a crown five blocks wide inside the chunk; at() has no bounds check
    // and would write into another row.
    for (int z = 2; z < 14; ++z)
      for (int x = 2; x < 14; ++x) {
        int wx = cx * 16 + x, wz = cz * 16 + z;
        uint32_t h = hash3(wx, 77, wz, seed);
        double forest = fractal(wx / 50.0, wz / 50.0, seed + 90, 2);
        if (unit(h) > (forest > 0.55 ? 0.04 : 0.006)) continue;
        int top = surface(wx, wz);
        if (at(x, top, z) != Grass || top > 120) continue;
        bool spruce = cold(wx, wz) || top > 100;
        // Takes the top 4 bits of the hash, which unit(h) does not use, so trunk height (4 to 6)
        // is independent of the roll that placed the tree.
        int trunk = 4 + static_cast<int>(h >> 28) % 3;
        for (int y = top + 1; y <= top + trunk; ++y) at(x, y, z) = spruce ? SpruceLog : OakLog;
        for (int dy = -2; dy <= 1; ++dy)
          for (int dz = -2; dz <= 2; ++dz)
            for (int dx = -2; dx <= 2; ++dx) {
              int radius = dy == 1 ? 1 : 2;
              if (std::abs(dx) > radius || std::abs(dz) > radius) continue;
              if (std::abs(dx) == 2 && std::abs(dz) == 2 && unit(hash3(wx + dx, dy, wz + dz, seed)) < 0.6) continue;
              uint8_t& cell = at(x + dx, top + trunk + dy, z + dz);
              // Leaves fill only air, so trunks, snow and terrain already there survive.
              if (cell == Air) cell = spruce ? SpruceLeaves : OakLeaves;
            }
      }
  }

  // A small glass house with a stone floor, so a top-down view shows what is inside.
  template <class At> void glassHouse(At& at) const {
    int floor = 0;
    // The highest ground under the 9 x 9 plot sets the floor, so no terrain sticks up into the
    // room. The 32 is the world offset of chunk 2, the only chunk this is called for.
    for (int z = 3; z < 12; ++z)
      for (int x = 3; x < 12; ++x) floor = std::max(floor, surface(32 + x, 32 + z));
    for (int z = 3; z < 12; ++z)
      for (int x = 3; x < 12; ++x) {
        for (int y = floor - 3; y <= floor; ++y) at(x, y, z) = Stone;
        bool wall = x == 3 || x == 11 || z == 3 || z == 11;
        for (int y = floor + 1; y <= floor + 5; ++y) at(x, y, z) = wall || y == floor + 5 ? Glass : Air;
        if (!wall && (x + z) % 4 == 0) at(x, floor + 1, z) = Water;
      }
  }

  uint32_t seed;
  std::vector<Sphere> tunnels;
};

// Packs 4096 (or 256) indices of `bits` bits into longs as one bit stream across words.
std::vector<int64_t> packSpanning(const std::vector<uint32_t>& values, int bits) {
  // Rounds up to whole 64-bit words: 4096 values of 5 bits need 320, and 256 heights of 9 bits
  // need 36.
  std::vector<uint64_t> words((values.size() * bits + 63) / 64, 0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::size_t bit = i * bits;
    words[bit / 64] |= uint64_t(values[i]) << (bit % 64);
    // Writes the high bits that did not fit. With 5 bits, value 12 starts at bit 60: four bits go
    // in this word and the fifth in the next. The test is true only when the offset is above 0, so
    // the shift stays below 64.
    if (bit % 64 + bits > 64) words[bit / 64 + 1] |= uint64_t(values[i]) >> (64 - bit % 64);
  }
  return std::vector<int64_t>(words.begin(), words.end());
}

// Puts two values in each byte, the even index in the low half, so 15 followed by 0 gives 0x0F.
// The input length must be even.
std::vector<int8_t> nibbles(const std::vector<uint8_t>& values) {
  std::vector<int8_t> bytes(values.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<int8_t>((values[2 * i] & 15) | (values[2 * i + 1] << 4));
  return bytes;
}

std::vector<char> chunkDocument(int cx, int cz, const std::vector<uint8_t>& blocks) {
  const auto& info = blockInfo();
  // Stores one more than the y of the highest block that is not air, so 0 means an empty column
  // and 256 is possible; that is why the heightmap below needs 9 bits.
  std::vector<uint32_t> heights(256, 0);
  for (int z = 0; z < 16; ++z)
    for (int x = 0; x < 16; ++x)
      for (int y = kHeight - 1; y >= 0; --y)
        if (blocks[(y * 16 + z) * 16 + x] != Air) {
          heights[z * 16 + x] = y + 1;
          break;
        }
  std::vector<nbt::Node> sections;
  for (int sy = 0; sy < 16; ++sy) {
    // Maps a block to its place in this section's palette, with -1 for not seen yet. Air is
    // entered first, so it is always index 0.
    std::vector<int> index(Count, -1);
    std::vector<uint8_t> palette = {Air};
    index[Air] = 0;
    std::vector<uint32_t> states(4096);
    std::vector<uint8_t> sky(4096), light(4096, 0);
    bool any = false;
    for (int i = 0; i < 4096; ++i) {
      int y = sy * 16 + i / 256, xz = i % 256;
      uint8_t block = blocks[y * 256 + xz];
      if (block != Air) any = true;
      if (index[block] < 0) {
        index[block] = static_cast<int>(palette.size());
        palette.push_back(block);
      }
      states[i] = index[block];
      // Light is not spread: cells above the column's highest block get full sky light, and below
      // it there is none, even under glass or leaves.
      sky[i] = y >= static_cast<int>(heights[xz]) ? 15 : 0;
      if (block == Lava || block == Glowstone) light[i] = 15;
    }
    // Empty sections above the terrain are dropped, but empty ones beneath the highest block are
    // kept. With a maximum height of 80, section 5 (from y 80) is still written and section 6 is
    // not.
    if (!any && sy * 16 > static_cast<int>(*std::max_element(heights.begin(), heights.end()))) continue;
    // Entries are at least 4 bits wide, enough for 16 palette entries; a 17th raises the width to
    // 5.
    int bits = 4;
    while ((std::size_t(1) << bits) < palette.size()) ++bits;
    std::vector<nbt::Node> entries;
    // Must keep the palette's order, because the packed states refer to entries by position.
    for (uint8_t block : palette) {
      nbt::Compound entry{{"Name", nbt::String(info[block].name)}};
      if (!info[block].properties.empty()) {
        nbt::Compound properties;
        for (auto [key, value] : info[block].properties) properties.add(key, nbt::String(value));
        entry.add("Properties", properties);
      }
      entries.push_back(entry);
    }
    sections.push_back(nbt::Compound{{"Y", nbt::Byte(static_cast<int8_t>(sy))},
                                     {"Palette", nbt::List(NBT::Compound, entries)},
                                     {"BlockStates", nbt::LongArray(packSpanning(states, bits))},
                                     {"BlockLight", nbt::ByteArray(nibbles(light))},
                                     {"SkyLight", nbt::ByteArray(nibbles(sky))}});
  }
  nbt::Compound level{{"xPos", nbt::Int(cx)},
                      {"zPos", nbt::Int(cz)},
                      {"LastUpdate", nbt::Long(1000)},
                      {"InhabitedTime", nbt::Long(0)},
                      {"Status", nbt::String("full")},
                      {"Sections", nbt::List(NBT::Compound, sections)},
                      {"Heightmaps", nbt::Compound{{"WORLD_SURFACE", nbt::LongArray(packSpanning(heights, 9))}}},
                      {"Entities", nbt::List(NBT::Compound, {})},
                      {"TileEntities", nbt::List(NBT::Compound, {})}};
  return nbt::document(nbt::Compound{{"DataVersion", nbt::Int(kDataVersion)}, {"Level", level}});
}

template <class Fill> void writeDimension(const std::string& folder, const Fill& fill) {
  std::string error;
  if (!makeDirectories(folder, &error)) throw std::runtime_error(error);
  // One buffer serves all chunks, so fill has to reset it completely; both Generator methods do so
  // with assign.
  std::vector<uint8_t> blocks;
  for (int rz = kRegionsFrom; rz <= kRegionsTo; ++rz)
    for (int rx = kRegionsFrom; rx <= kRegionsTo; ++rx) {
      RegionWriter region;
      for (int z = 0; z < 32; ++z)
        for (int x = 0; x < 32; ++x) {
          // Region files take chunk positions 0 to 31, while the generator needs world positions:
          // region -1 with x 31 is chunk -1.
          int cx = rx * 32 + x, cz = rz * 32 + z;
          fill(cx, cz, blocks);
          region.add(x, z, nbt::zlib(chunkDocument(cx, cz, blocks), 1), 2, 1600000000);
        }
      region.write(joinPath(folder, "r." + std::to_string(rx) + "." + std::to_string(rz) + ".mca"));
    }
}

void writeLevel(const std::string& world, uint32_t seed) {
  nbt::Compound data{{"LevelName", nbt::String("Terralyn demo")},
                     {"RandomSeed", nbt::Long(seed)},
                     {"Time", nbt::Long(123456)},
                     {"DayTime", nbt::Long(6000)},
                     {"DataVersion", nbt::Int(kDataVersion)},
                     {"version", nbt::Int(19133)},
                     {"GameType", nbt::Int(1)},
                     {"SpawnX", nbt::Int(40)},
                     {"SpawnY", nbt::Int(80)},
                     {"SpawnZ", nbt::Int(40)},
                     {"generatorName", nbt::String("default")},
                     {"Version", nbt::Compound{{"Id", nbt::Int(kDataVersion)},
                                               {"Name", nbt::String("1.15.2")},
                                               {"Snapshot", nbt::Byte(0)}}}};
  std::vector<char> bytes = nbt::gzip(nbt::document(nbt::Compound{{"Data", data}}));
  std::FILE* file = std::fopen(joinPath(world, "level.dat").c_str(), "wb");
  // The result of fclose counts too, because buffered data may only reach the disk, and fail, at
  // that point.
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0)
    throw std::runtime_error("cannot write level.dat in " + world);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [SEED]\n", argv[0]);
    return 2;
  }
  std::string world = argv[1];
  uint32_t seed = 20191210;
  if (argc == 3) {
    char* end = nullptr;
    unsigned long value = std::strtoul(argv[2], &end, 10);
    // strtoul stops at the first character that is not part of the number, so anything left over,
    // as in 12x, is rejected.
    if (!end || *end) {
      std::fprintf(stderr, "seed must be a number: %s\n", argv[2]);
      return 2;
    }
    // Only the low 32 bits are kept, so larger numbers share a world with a smaller seed.
    seed = static_cast<uint32_t>(value);
  }
  try {
    Generator generator(seed);
    writeDimension(joinPath(world, "region"),
                   [&](int cx, int cz, std::vector<uint8_t>& blocks) { generator.overworld(cx, cz, blocks); });
    writeDimension(joinPath(world, "DIM-1", "region"),
                   [&](int cx, int cz, std::vector<uint8_t>& blocks) { generator.nether(cx, cz, blocks); });
    writeLevel(world, seed);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_demo_world: %s\n", e.what());
    return 1;
  }
  // Printed only on success, so a script can take the folder from standard output; errors go to
  // standard error.
  std::printf("%s\n", world.c_str());
  return 0;
}
