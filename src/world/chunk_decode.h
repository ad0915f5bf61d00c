// From a region file's chunk record to a Chunk: decompression by the record's compression
// byte, then decoding by the format family that the chunk's data version chooses
// (chunk_format.h).
#pragma once

#include "base/error.h"
#include "world/chunk.h"
#include "world/chunk_failure.h"
#include "world/chunk_format.h"
#include "world/dimension_type.h"
#include "world/nbt.h"

struct ChunkData;

// Both steps run for every chunk of a render, and damaged chunks are common enough that
// they return their failure as a Status (without a path: the caller knows where the chunk
// came from) instead of throwing.

// The default limit of one chunk document's inflated size. The largest real chunk known to
// us inflates to 194 MB (an oversized chunk kept in its .mcc file, 256 block entities);
// ordinary chunks stay under 200 KB. Each worker holds at most one document, so the limit
// times the workers bounds what hostile compression can cost.
inline constexpr std::size_t kDefaultMaxChunkBytes = std::size_t(256) << 20;

// Decompresses a chunk payload according to its compression byte (1 gzip, 2 zlib, 3
// stored, 4 LZ4 block stream; 128 added for a chunk kept in its .mcc file). Fails as
// Unsupported for other types (127 is the server's custom type), as BadData for data that
// does not decompress to an NBT document or whose document would be larger than maxBytes
// (nothing beyond maxBytes is ever held); out.error holds the same reason.
Status decompressChunk(const ChunkData& data, NBT::Stream& out, std::size_t maxBytes = kDefaultMaxChunkBytes);

// Decodes a decompressed chunk document into `chunk` (a fresh Chunk): finds the data
// version, then reads the document with the decoder of that version's family, for a
// dimension of type `dimension` (nullptr: unknown; see ChunkDecoder), reading what `reading`
// asks for besides blocks, heights and biomes. Fails as BadData when
// the document does not parse or its block data would index outside a palette;
// stream.error holds the same reason. `chunk` may be partly filled on failure.
Status decodeChunk(NBT::Stream& stream, Chunk& chunk, const DimensionType* dimension = nullptr,
                   const ChunkReading& reading = {});

// Both steps for one chunk record, as a render takes them. On failure `kind` says which
// of the kinds a report counts it under, and the Error says why in words.
// `maxBytes` bounds the decompressed document as in decompressChunk.
Status loadChunk(const ChunkData& data, Chunk& chunk, const DimensionType* dimension, ChunkFailure& kind,
                 std::size_t maxBytes = kDefaultMaxChunkBytes, const ChunkReading& reading = {});

// The document the last loadChunk on this thread decompressed, until the next one: for a
// second walk over the same chunk that the render itself does not need (its block
// entities, for markers), without decompressing it again.
NBT::Stream& loadedChunkDocument();
