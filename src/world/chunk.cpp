#include "world/chunk.h"

#include <stdexcept>

#include "world/chunk_modern.h"
#include "world/chunk_reader.h"
#include "world/lz4_block.h"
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
  // 128 added to the type marks a chunk kept in its own .mcc file; the region reader has
  // already put that file's bytes into data.
  const int32_t type = data.compression & 0x7F;
  const size_t start = out.bytes.size();
  switch (type) {
    case 1: return out.inflateGzip(data.data);
    case 2: return out.inflateZlib(data.data);
    case 3:  // stored as is (a server option since 1.20.5)
      if (data.data.empty() || data.data.size() > NBT::kMaxInflatedBytes) return false;
      out.bytes.insert(out.bytes.end(), data.data.begin(), data.data.end());
      break;
    case 4:  // the Java LZ4 block stream (a server option since 1.20.5)
      if (!inflateLz4BlockStream(data.data.data(), data.data.size(), out.bytes, out.error, NBT::kMaxInflatedBytes))
        return false;
      break;
    default:
      out.error = type == 127 ? "Unsupported chunk compression 127 (custom)"
                              : "Unsupported chunk compression " + std::to_string(data.compression);
      return false;
  }
  return out.bytes.size() > start && out.bytes[start] == static_cast<char>(NBT::Compound);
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
      // Some real chunks carry no usable heightmap (old snapshots among them): take the
      // surface from the blocks, as the game does, instead of drawing nothing.
      if (parsed && surfaceMissing(chunk)) rebuildSurface(chunk);
      return parsed;
    }
    case ChunkFamily::Packed116: return readModernChunk(stream, chunk, ModernLayout::LevelPacked);
    case ChunkFamily::Flat118: return readModernChunk(stream, chunk, ModernLayout::Flat);
    case ChunkFamily::Named263: return readModernChunk(stream, chunk, ModernLayout::FlatNamedPalette);
  }
  stream.error = "Unsupported chunk format";
  return false;
}
