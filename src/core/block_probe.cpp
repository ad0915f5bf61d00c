/*
 * Answers a column query by decoding the one chunk that holds it, then reading that chunk's
 * heightmap, cells, palette and biomes. The path runs from block to chunk to region coordinates,
 * then through AnvilRegion, decompressChunk and decodeChunk into the cached `chunk`. Later queries
 * in the same chunk go straight to the lookup. Each query may replace that cache and nothing locks
 * it, so threads must not share a probe unguarded.
 */
#include "core/block_probe.h"

#include <algorithm>
#include <limits>

#include "world/chunk_decode.h"
#include "world/legacy_block_names.h"
#include "world/nbt.h"
#include "world/region.h"

namespace {
// Rounds down, where C++ division cuts toward zero: block -1 gives quotient 0 with a remainder, so
// it becomes chunk -1. `by` must be positive.
int32_t floorDiv(int64_t value, int32_t by) {
  int64_t q = value / by;
  if (value % by != 0 && value < 0) --q;
  return int32_t(q);
}
}  // namespace

BlockProbe::BlockProbe(std::string regionFolder, std::optional<DimensionType> dimension)
    : folder(std::move(regionFolder)), dimension(std::move(dimension)) {}

std::optional<TopBlock> BlockProbe::topBlock(int64_t blockX, int64_t blockZ, std::optional<int32_t> sliceY) {
  // Block coordinates beyond what a region file name can hold have no chunk.
  constexpr int64_t kLimit = int64_t(std::numeric_limits<int32_t>::max()) * 16;
  // Within these bounds the chunk coordinate fits int32_t, so the cast in floorDiv loses nothing.
  if (blockX < -kLimit || blockX >= kLimit || blockZ < -kLimit || blockZ >= kLimit) return std::nullopt;
  const int32_t cx = floorDiv(blockX, 16), cz = floorDiv(blockZ, 16);
  if (!haveChunk || cx != chunkX || cz != chunkZ) {
    // The key is stored before loading, so an absent or damaged chunk is tried once and not reread
    // until a query leaves it.
    haveChunk = true;
    chunkUsable = false;
    chunkX = cx;
    chunkZ = cz;
    chunk = Chunk();
    AnvilRegion region(floorDiv(cx, 32), floorDiv(cz, 32));
    if (!region.open(folder)) {
      region.close();
      return std::nullopt;
    }
    // The mask also works below zero: chunk -1 is slot 31 of region -1. Sectors 0 and 1 are the
    // file's header, so only larger offsets can hold a chunk.
    const auto& entry = region.entries[std::size_t(cz & 31) * 32 + std::size_t(cx & 31)];
    std::shared_ptr<ChunkData> data = entry.sectorOffset > 1 ? region.readChunk(entry) : nullptr;
    region.close();
    if (!data) return std::nullopt;
    NBT::Stream stream;
    if (!decompressChunk(*data, stream).ok()) return std::nullopt;
    if (!decodeChunk(stream, chunk, dimension ? &*dimension : nullptr).ok()) return std::nullopt;
    chunkUsable = true;
  }
  if (!chunkUsable) return std::nullopt;
  const int x = int(blockX & 15), z = int(blockZ & 15);
  const int32_t height = chunk.heightAt(x, z);
  if (height <= 0 || height > chunk.height()) return std::nullopt;
  const bool modern = chunk.format() == 2;
  auto nameOf = [&](uint32_t index) -> std::optional<std::string> {
    if (modern) {
      if (index >= chunk.palette.size()) return std::nullopt;
      return chunk.palette[index];
    }
    if (index >= chunk.legacyPalette.size()) return std::nullopt;
    return legacyBlockLabel(chunk.legacyPalette[index]);
  };
  auto isAir = [&](uint32_t index) {
    // The low 12 bits alone decide, so air with data bits set is still air.
    if (!modern) return index < chunk.legacyPalette.size() && (chunk.legacyPalette[index] & 0xFFF) == 0;
    if (index >= chunk.palette.size()) return false;
    const std::string& name = chunk.palette[index];
    return name == "minecraft:air" || name == "minecraft:cave_air" || name == "minecraft:void_air";
  };
  // The heightmap's top, or under a slice the first block that is not air from the cut down.
  int32_t at = height - 1;
  if (sliceY) {
    // Cells count from chunk.bottom: slice 40 over a bottom of -64 is cell 104. A cut below the
    // bottom goes negative and ends as nullopt.
    at = std::min<int64_t>(at, int64_t(*sliceY) - chunk.bottom);
    while (at >= 0 && isAir(chunk.cell(x, at, z) & Chunk::kIndexMask)) --at;
    if (at < 0) return std::nullopt;
  }
  const auto name = nameOf(chunk.cell(x, at, z) & Chunk::kIndexMask);
  if (!name) return std::nullopt;
  TopBlock top;
  top.y = chunk.bottom + at;
  top.name = *name;
  const uint32_t biome = chunk.biomeAt(x, at, z);
  if (biome != Chunk::kNoBiome) {
    if (chunk.biomesByName) {
      if (biome < chunk.biomeNames.size()) top.biome = chunk.biomeNames[biome];
    } else if (const auto known = biomes ? biomes->biomeOfId(int32_t(biome), chunk.dataVersion) : std::nullopt) {
      top.biome = biomes->biome(*known).name;
    } else {
      top.biome = "biome " + std::to_string(biome);
    }
  }
  return top;
}
