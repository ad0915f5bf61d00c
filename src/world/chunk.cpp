#include "world/chunk.h"

#include <stdexcept>

#include "world/chunk_reader.h"
#include "world/region.h"

const uint32_t& Chunk::cell(int x, int y, int z) const {
  static const uint32_t zero = 0;
  if (y < 0) return zero;
  const size_t section = static_cast<size_t>(y / 16);
  if (section >= sections.size() || sections[section].cells.empty()) return zero;
  // x or z outside 0-15 is a caller's mistake: at() reports it instead of reading past.
  const long index = long(y % 16) * 256 + long(z) * 16 + long(x);
  if (index < 0) throw std::out_of_range("Chunk::cell");
  return sections[section].cells.at(static_cast<size_t>(index));
}

bool decompressChunk(const ChunkData& data, NBT::Stream& out) {
  switch (data.compression) {
    case 1: return out.inflateGzip(data.data);
    case 2: return out.inflateZlib(data.data);
    default: return false;  // none, LZ4 and external chunks are not read yet
  }
}

bool decodeChunk(NBT::Stream& stream, Chunk& chunk) {
  ChunkVersion version(chunk);
  if (!stream.parse(version)) return false;
  switch (chunkFamily(chunk.dataVersion)) {
    case ChunkFamily::Legacy:
    case ChunkFamily::Palette113: {
      // One reader serves both: they share the section walk and differ only in the block
      // arrays and heightmap they read.
      ChunkReader reader(chunk);
      const bool parsed = stream.parse(reader);
      // The reader's own finding is the more precise one: after it, the parser only walks.
      if (!reader.failure().empty()) {
        stream.error = reader.failure();
        return false;
      }
      return parsed;
    }
  }
  stream.error = "Unsupported chunk format";
  return false;
}
