// Small worlds built in code for the driver and render-thread tests: region files of
// pre-1.13 chunks (one stone layer at the bottom, so every chunk has one block type and a
// visible top block), and a colour file that gives stone a colour.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/paths.h"
#include "nbt_writer.h"
#include "region_writer.h"

// A job's error in a test message ("none" when there is none).
inline std::ostream& operator<<(std::ostream& out, const std::optional<Error>& error) {
  return out << (error ? error->what() : "none");
}

namespace fixture {

using Local = std::pair<int, int>;

// A chunk document in the numeric-id format (DataVersion 1343): section 0 holds block id 1
// in its bottom layer, the heightmap says the top block is at y 0.
// A pre-1.13 chunk of one section (Y 0) with these block ids (y*256 + z*16 + x) and heightmap;
// with `biome`, every column lies in that numeric biome (1 plains, 2 desert, 4 forest, ...).
inline std::vector<char> legacyChunk(int32_t chunkX, int32_t chunkZ, const std::vector<int8_t>& blocks,
                                     const std::vector<int32_t>& heights, std::optional<int8_t> biome = std::nullopt) {
  nbt::Compound section{{"Y", nbt::Byte(0)},
                        {"Blocks", nbt::ByteArray(blocks)},
                        {"Data", nbt::ByteArray(std::vector<int8_t>(2048, 0))},
                        {"BlockLight", nbt::ByteArray(std::vector<int8_t>(2048, 0))},
                        {"SkyLight", nbt::ByteArray(std::vector<int8_t>(2048, -1))}};
  nbt::Compound level{{"xPos", nbt::Int(chunkX)},
                      {"zPos", nbt::Int(chunkZ)},
                      {"Sections", nbt::List(NBT::Compound, {section})},
                      {"HeightMap", nbt::IntArray(heights)}};
  if (biome) level.add("Biomes", nbt::ByteArray(std::vector<int8_t>(256, *biome)));
  return nbt::zlib(nbt::document(nbt::Compound{{"DataVersion", nbt::Int(1343)}, {"Level", level}}));
}

inline std::vector<char> stoneChunk(int32_t chunkX, int32_t chunkZ, std::optional<int8_t> biome = std::nullopt) {
  std::vector<int8_t> blocks(4096, 0);
  for (int i = 0; i < 256; ++i) blocks[i] = 1;
  return legacyChunk(chunkX, chunkZ, blocks, std::vector<int32_t>(256, 1), biome);
}

// A 1.12 stone chunk with a sign at block (x, 1, z) of the chunk (local 0..15).
inline std::vector<char> signChunk(int32_t chunkX, int32_t chunkZ, int localX, int localZ, const std::string& line) {
  std::vector<int8_t> blocks(4096, 0);
  for (int i = 0; i < 256; ++i) blocks[size_t(i)] = 1;
  const nbt::Compound sign{{"id", nbt::String("minecraft:sign")},
                           {"x", nbt::Int(chunkX * 16 + localX)},
                           {"y", nbt::Int(1)},
                           {"z", nbt::Int(chunkZ * 16 + localZ)},
                           {"Text1", nbt::String("{\"text\":\"" + line + "\"}")},
                           {"Text2", nbt::String("\"\"")}};
  const nbt::Compound section{{"Y", nbt::Byte(0)},
                              {"Blocks", nbt::ByteArray(blocks)},
                              {"Data", nbt::ByteArray(std::vector<int8_t>(2048, 0))}};
  const nbt::Compound level{{"xPos", nbt::Int(chunkX)},
                            {"zPos", nbt::Int(chunkZ)},
                            {"Sections", nbt::List(NBT::Compound, {section})},
                            {"HeightMap", nbt::IntArray(std::vector<int32_t>(256, 1))},
                            {"TileEntities", nbt::List(NBT::Compound, {sign})}};
  return nbt::zlib(nbt::document(nbt::Compound{{"DataVersion", nbt::Int(1343)}, {"Level", level}}));
}

// Writes r.<rx>.<rz>.mca into `folder` with a stone chunk at each local position (in
// `biome`, when given).
inline void writeRegion(const std::string& folder, int32_t rx, int32_t rz, const std::vector<Local>& chunks,
                        std::optional<int8_t> biome = std::nullopt) {
  RegionWriter region;
  // Regions far beyond the world (tests of hostile names) wrap their chunks' positions.
  for (auto [x, z] : chunks)
    region.add(x, z, stoneChunk(int32_t(int64_t(rx) * 32 + x), int32_t(int64_t(rz) * 32 + z), biome));
  region.write(joinPath(folder, "r." + std::to_string(rx) + "." + std::to_string(rz) + ".mca"));
}

// Local positions of a w x h block of chunks starting at (x0, z0).
inline std::vector<Local> block(int x0, int z0, int w, int h) {
  std::vector<Local> chunks;
  for (int z = z0; z < z0 + h; ++z)
    for (int x = x0; x < x0 + w; ++x) chunks.push_back({x, z});
  return chunks;
}

// Stone (id 1) as opaque gray.
inline std::string writeColors(const ScratchFolder& scratch) {
  std::string text = "1 = 808080\n";
  return scratch.file("colors.conf", std::vector<char>(text.begin(), text.end()));
}

}  // namespace fixture
