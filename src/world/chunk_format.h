// The chunk format families Terralyn reads, one row each, and the one place where a
// chunk's data version chooses its family. A family's row says all that its decoder needs
// to know about it; a new format is a new row (and, if its layout is new, a new decoder).
#pragma once

#include <cstdint>
#include <vector>

#include "world/chunk.h"
#include "world/dimension_type.h"
#include "world/nbt.h"

struct ChunkFamily;

// What a decoder reads besides the blocks, heights and biomes every map needs.
struct ChunkReading {
  // Block and sky light into the cells. Only a night view looks at light, and copying it
  // costs more than a section's blocks; without it, cells read dark.
  bool light = true;
  // Chunks the game has not finished (Status other than "full") in full. Without it, a
  // decoder may stop building such a chunk once its Status is known: it then holds its
  // data version and `unfinished` alone (a render that leaves them out needs no more).
  bool unfinished = true;
};

// Reads a decompressed chunk document of `family` into `chunk` (a fresh Chunk whose data
// version is set). `dimension` is the type of the chunk's dimension, nullptr when unknown:
// it gives the range of chunks that do not record theirs, is checked against those that
// do, and without sky light the surface is always taken from the blocks. `reading` says
// what else to read. False when the
// document does not parse or its block data is inconsistent; stream.error then says why
// and `chunk` may be partly filled.
using ChunkDecoder = bool (*)(NBT::Stream& stream, Chunk& chunk, const ChunkFamily& family,
                              const DimensionType* dimension, const ChunkReading& reading);

struct ChunkFamily {
  // How a section stores its blocks.
  enum class Blocks {
    NumericIds,        // "Blocks", "Add" and "Data" arrays of numeric ids and data values
    SpanningPalettes,  // a name palette and "BlockStates" entries that span 64-bit words
    PaddedPalettes,    // a name palette and block states padded to whole words
  };
  // Where and how the chunk saves its biomes (chunk_biomes.h).
  enum class Biomes {
    Columns,          // "Biomes" beside the sections: one id per column (bytes, ints from 1.13)
    Cells,            // "Biomes" beside the sections: one int id per 4 x 4 x 4 cell
    SectionPalettes,  // each section's "biomes": a name palette and padded cells
  };

  const char* name;
  int32_t firstDataVersion;      // the family reads data versions from here to the next row's
  Blocks blocks;
  Biomes biomes;
  bool levelWrapper;             // the chunk's tags sit in a "Level" compound, not at the root
  bool plainNamePaletteEntries;  // a palette entry may be a plain name instead of a compound
  ChunkDecoder decode;
};

// The families, oldest first. A chunk without a data version counts as version 0.
const std::vector<ChunkFamily>& chunkFamilies();

// The family that reads chunks of this data version (the first row for any version below
// the second row's).
const ChunkFamily& chunkFamily(int32_t dataVersion);

// Sets the target's data version from "DataVersion" (or the old "V" byte while the version
// is still 0) among the root's tags or those of a "Level" compound at the root. As a
// visitor it reads nothing else; a decoder hands it every tag it is given (see()), so
// that the version is known after one walk of the document.
class ChunkVersion : public NBT::Visitor {
public:
  explicit ChunkVersion(Chunk& target) : target(target) {}
  void see(const NBT::Tag& tag);
  bool visit(const NBT::Tag& tag) override;
  bool visit(const NBT::Value&) override { return true; }

  Chunk& target;

private:
  bool inLevel = false;  // the latest tag at the root is a "Level" compound
};
