#include "core/block_probe.h"

#include <limits>

#include "world/chunk_decode.h"
#include "world/nbt.h"
#include "world/region.h"

namespace {
int32_t floorDiv(int64_t value, int32_t by) {
  int64_t q = value / by;
  if (value % by != 0 && value < 0) --q;
  return int32_t(q);
}
}  // namespace

BlockProbe::BlockProbe(std::string regionFolder, std::optional<DimensionType> dimension)
    : folder(std::move(regionFolder)), dimension(std::move(dimension)) {}

std::optional<TopBlock> BlockProbe::topBlock(int64_t blockX, int64_t blockZ) {
  // Block coordinates beyond what a region file name can hold have no chunk.
  constexpr int64_t kLimit = int64_t(std::numeric_limits<int32_t>::max()) * 16;
  if (blockX < -kLimit || blockX >= kLimit || blockZ < -kLimit || blockZ >= kLimit) return std::nullopt;
  const int32_t cx = floorDiv(blockX, 16), cz = floorDiv(blockZ, 16);
  if (!haveChunk || cx != chunkX || cz != chunkZ) {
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
  const uint32_t index = chunk.cell(x, height - 1, z) & Chunk::kIndexMask;
  TopBlock top;
  top.y = chunk.bottom + height - 1;
  if (chunk.format() == 2) {
    if (index >= chunk.palette.size()) return std::nullopt;
    top.name = chunk.palette[index];
  } else {
    if (index >= chunk.legacyPalette.size()) return std::nullopt;
    const uint16_t key = chunk.legacyPalette[index];
    // Numeric keys: data << 12 | add << 8 | id.
    top.name = "block " + std::to_string((key & 0xFF) | (((key >> 8) & 0xF) << 8)) + ":" + std::to_string(key >> 12);
  }
  return top;
}
