// One decoded chunk: sections of palette-indexed cells with block and sky light, the
// chunk's block palette, its surface heightmap, data version, position and build range.
// Heights inside a Chunk count from the bottom of its build range (cell y 0 is world Y
// `bottom`), so renderers work the same for 0..255 worlds and for taller ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "world/nbt.h"

struct ChunkData;

struct Chunk {
  struct Section {
    std::vector<uint32_t> cells;  // empty, or 4096 cells: y*256 + z*16 + x
    uint8_t y = 0;
  };

  // Cell bits: 0-15 palette index, 16-19 block light, 20-23 sky light.
  static constexpr uint32_t kIndexMask = 0xFFFF;

  std::vector<Section> sections = std::vector<Section>(16);  // index 0 is the bottom section
  std::vector<std::string> palette;          // block names, first-seen order (data version >= 1444)
  std::vector<uint16_t> legacyPalette;       // numeric keys (data << 12 | add << 8 | id), first-seen order
  std::vector<int32_t> heightmap = std::vector<int32_t>(256, 0);  // z*16+x: top block + 1, from the bottom
  int32_t dataVersion = 0;
  int32_t x = 0, z = 0;
  int32_t bottom = 0;                        // world Y of cell y 0 (0 before 1.18, -64 from 1.18)
  bool unfinished = false;                   // a proto-chunk the game has not finished (1.16 on)

  // The cell at chunk-local x, z (0-15) and y counted from the bottom; the shared zero
  // cell outside the stored sections.
  const uint32_t& cell(int x, int y, int z) const;
  int32_t heightAt(int x, int z) const { return heightmap[z * 16 + x]; }
  int format() const { return dataVersion < 1444 ? 1 : 2; }  // 1 numeric keys, 2 block names
  int32_t height() const { return static_cast<int32_t>(sections.size()) * 16; }
};

// Decompresses a chunk payload according to its compression byte (1 gzip, 2 zlib, 3
// stored, 4 LZ4 block stream; 128 added for a chunk kept in its .mcc file). False for
// other types (out.error names them; 127 is the server's custom type) and for data that
// does not decompress to an NBT document (out.error says why for LZ4).
bool decompressChunk(const ChunkData& data, NBT::Stream& out);

// Decodes a decompressed chunk document into `chunk` (a fresh Chunk): finds the data
// version, then reads the document with the reader of that version's format family
// (chunk_reader.h). False when the document does not parse or its block data would index
// outside a palette; stream.error then says why. `chunk` may be partly filled on failure.
bool decodeChunk(NBT::Stream& stream, Chunk& chunk);
