// From a region file's chunk record to a Chunk: decompression by the record's compression
// byte, then decoding by the format family that the chunk's data version chooses
// (chunk_format.h).
#pragma once

#include <optional>
#include <string>

#include "world/chunk.h"
#include "world/chunk_failure.h"
#include "world/dimension_type.h"
#include "world/nbt.h"

struct ChunkData;

// Decompresses a chunk payload according to its compression byte (1 gzip, 2 zlib, 3
// stored, 4 LZ4 block stream; 128 added for a chunk kept in its .mcc file). False for
// other types (out.error names them; 127 is the server's custom type) and for data that
// does not decompress to an NBT document (out.error says why for LZ4).
bool decompressChunk(const ChunkData& data, NBT::Stream& out);

// Decodes a decompressed chunk document into `chunk` (a fresh Chunk): finds the data
// version, then reads the document with the decoder of that version's family, for a
// dimension of type `dimension` (nullptr: unknown; see ChunkDecoder). False when the
// document does not parse or its block data would index outside a palette; stream.error
// then says why. `chunk` may be partly filled on failure.
bool decodeChunk(NBT::Stream& stream, Chunk& chunk, const DimensionType* dimension = nullptr);

// Both steps for one chunk record, as a render takes them. On failure returns the kind of
// failure and leaves the reason in words in `detail`; `chunk` may then be partly filled.
std::optional<ChunkFailure> loadChunk(const ChunkData& data, Chunk& chunk, const DimensionType* dimension,
                                      std::string& detail);
