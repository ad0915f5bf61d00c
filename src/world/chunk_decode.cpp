#include "world/chunk_decode.h"

#include "world/chunk_format.h"
#include "world/lz4_block.h"
#include "world/region.h"

namespace {

Status failed(NBT::Stream& stream, ErrorKind kind, const char* fallback) {
  if (stream.error.empty()) stream.error = fallback;
  return Error(kind, "", stream.error);
}

bool decompress(const ChunkData& data, NBT::Stream& out, std::size_t maxBytes) {
  // 128 added to the type marks a chunk kept in its own .mcc file; the region reader has
  // already put that file's bytes into data.
  const size_t start = out.bytes.size();
  switch (data.compression & 0x7F) {
    case 1: return out.inflateGzip(data.data, maxBytes);
    case 2: return out.inflateZlib(data.data, maxBytes);
    case 3:  // stored as is (a server option since 1.20.5)
      if (data.data.size() > maxBytes) out.error = "Larger than the limit of " + byteLimitText(maxBytes);
      if (data.data.empty() || data.data.size() > maxBytes) return false;
      out.bytes.insert(out.bytes.end(), data.data.begin(), data.data.end());
      break;
    case 4:  // the Java LZ4 block stream (a server option since 1.20.5)
      if (!inflateLz4BlockStream(data.data.data(), data.data.size(), out.bytes, out.error, maxBytes))
        return false;
      break;
  }
  return out.bytes.size() > start && out.bytes[start] == static_cast<char>(NBT::Compound);
}

}  // namespace

Status decompressChunk(const ChunkData& data, NBT::Stream& out, std::size_t maxBytes) {
  const int32_t type = data.compression & 0x7F;
  if (type < 1 || type > 4) {
    out.error = type == 127 ? "Unsupported chunk compression 127 (custom)"
                            : "Unsupported chunk compression " + std::to_string(data.compression);
    return Error(ErrorKind::Unsupported, "", out.error);
  }
  if (!decompress(data, out, maxBytes)) return failed(out, ErrorKind::BadData, "The chunk data does not decompress to a document");
  return {};
}

Status decodeChunk(NBT::Stream& stream, Chunk& chunk, const DimensionType* dimension, const ChunkReading& reading) {
  // The chunks of a world mostly share one format, and the data version often comes last
  // in the document: each thread first decodes a chunk as the family of the one before,
  // whose decoder reads the data version on the way, in one walk of the document. Only
  // when the version then picks that family is the result kept; a wrong guess, and any
  // failure, is decoded again the long way (the version first, then by its family), so the
  // result never depends on the guess.
  thread_local const ChunkFamily* lastFamily = nullptr;
  if (const ChunkFamily* guess = lastFamily) {
    if (guess->decode(stream, chunk, *guess, dimension, reading) && &chunkFamily(chunk.dataVersion) == guess) return {};
    chunk.reset();
    stream.error.clear();
    stream.endReached = false;
  }
  ChunkVersion version(chunk);
  if (!stream.parse(version)) return failed(stream, ErrorKind::BadData, "The chunk document does not parse");
  const ChunkFamily& family = chunkFamily(chunk.dataVersion);
  lastFamily = &family;
  if (!family.decode(stream, chunk, family, dimension, reading))
    return failed(stream, ErrorKind::BadData, "The chunk does not decode");
  return {};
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

namespace {
// A render loads chunk after chunk on each worker: one inflate buffer per thread.
NBT::Stream& loaderStream() {
  thread_local NBT::Stream stream;
  return stream;
}
}  // namespace

NBT::Stream& loadedChunkDocument() { return loaderStream(); }

Status loadChunk(const ChunkData& data, Chunk& chunk, const DimensionType* dimension, ChunkFailure& kind,
                 std::size_t maxBytes, const ChunkReading& reading) {
  // The buffer is given back after an outsized chunk.
  constexpr size_t kKeptBytes = size_t(16) << 20;
  NBT::Stream& stream = loaderStream();
  stream.reset();
  if (stream.bytes.capacity() > kKeptBytes) ByteBuffer().swap(stream.bytes);
  if (Status status = decompressChunk(data, stream, maxBytes); !status) {
    const bool notCompound = !stream.inflateBroken && !stream.bytes.empty() && stream.bytes[0] != char(NBT::Compound);
    if (status.error().kind() == ErrorKind::Unsupported)
      kind = ChunkFailure::UnknownFormat;
    else if (stream.inflateCut && !stream.inflateBroken)
      kind = ChunkFailure::Truncated;
    else  // bytes that came out whole but do not start a compound are not NBT
      kind = notCompound ? ChunkFailure::BadNbt : ChunkFailure::BadCompression;
    return status;
  }
  Status status = decodeChunk(stream, chunk, dimension, reading);
  // The inflated part of a corrupt stream rarely parses; a document that runs off its end
  // was cut short, in its compressed form or before.
  if (!status)
    kind = stream.inflateBroken                          ? ChunkFailure::BadCompression
           : stream.inflateCut || stream.endReached ? ChunkFailure::Truncated
                                                         : ChunkFailure::BadNbt;
  return status;
}
