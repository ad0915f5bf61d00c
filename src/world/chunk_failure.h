// Why a chunk's record could not become a Chunk, in the few kinds a report counts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

enum class ChunkFailure : int {
  Truncated,       // the record, its compressed data or its document ends early
  BadCompression,  // the data does not decompress (corrupt stream, or beyond the size limit)
  BadNbt,          // the document is not valid NBT, or its block data does not fit together
  UnknownFormat,   // a compression type Terralyn does not read (127 is a server's own)
  OutOfBounds,     // the header points outside the file, or the record outgrows its sectors
};
inline constexpr int kChunkFailureKinds = 5;

// Why the region reader gave no record: the kind, and the reason in words.
struct ChunkFault {
  ChunkFailure kind = ChunkFailure::OutOfBounds;
  const char* reason = "";
};

// "truncated", "bad compression", "bad NBT", "unknown format", "out of bounds".
const char* chunkFailureName(ChunkFailure failure);

// A count per kind, indexed by the enum's value.
using ChunkFailureCounts = std::array<int32_t, kChunkFailureKinds>;

// One chunk that could not be drawn, for a report that lists them.
struct FailedChunk {
  std::string regionFile;  // path of the region file holding its record
  int32_t x = 0, z = 0;    // chunk coordinates
  ChunkFailure reason = ChunkFailure::BadNbt;
  std::string detail;      // the reason in words
};
