#include "world/chunk_decode.h"

#include "world/chunk_format.h"
#include "world/lz4_block.h"
#include "world/region.h"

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

bool decodeChunk(NBT::Stream& stream, Chunk& chunk, const DimensionType* dimension) {
  ChunkVersion version(chunk);
  if (!stream.parse(version)) return false;
  const ChunkFamily& family = chunkFamily(chunk.dataVersion);
  return family.decode(stream, chunk, family, dimension);
}

const char* chunkFailureName(ChunkFailure failure) {
  switch (failure) {
    case ChunkFailure::Truncated: return "truncated";
    case ChunkFailure::BadCompression: return "bad compression";
    case ChunkFailure::BadNbt: return "bad NBT";
    case ChunkFailure::UnknownFormat: return "unknown format";
    case ChunkFailure::OutOfBounds: return "out of bounds";
  }
  return "unknown";
}

std::optional<ChunkFailure> loadChunk(const ChunkData& data, Chunk& chunk, const DimensionType* dimension,
                                      std::string& detail) {
  NBT::Stream stream;
  if (!decompressChunk(data, stream)) {
    const int32_t type = data.compression & 0x7F;
    detail = !stream.error.empty() ? stream.error : "the data does not decompress to a document";
    if (type < 1 || type > 4) return ChunkFailure::UnknownFormat;
    return stream.inflateCut ? ChunkFailure::Truncated : ChunkFailure::BadCompression;
  }
  if (!decodeChunk(stream, chunk, dimension)) {
    detail = stream.error;
    // A document that runs off its end was cut short, in its compressed form or before.
    if (stream.inflateCut || stream.error == "Reached end of stream") return ChunkFailure::Truncated;
    return ChunkFailure::BadNbt;
  }
  return std::nullopt;
}
