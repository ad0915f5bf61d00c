// One decoded chunk, as the renderer reads it: the cell of a block (palette index and
// light), the surface height of a column, the build range, and the chunk's block types
// (the palette the cells index). How a chunk is decoded from its stored form is
// chunk_decode.h; what a Chunk holds does not depend on the format it came from.
//
// Heights inside a Chunk count from the bottom of its build range (cell y 0 is world Y
// `bottom`), so renderers work the same for 0..255 worlds and for taller ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Chunk {
  // A section holds its cells in one of three forms, none of them unpacked up front, so that
  // a column walk that stops in the top sections never pays for the cells below:
  // - Unpacked: `cells` (built by hand, in tests and tools).
  // - Packed, as the palette families store them: palette indices `bits` wide in `states`,
  //   padded to whole words (64 / bits to a word), or before 1.16 `spanning` word ends; the
  //   section's palette as indices into the chunk's (`types`).
  // - Numeric ids, as chunks before 1.13 store them: `blockIds` (4096 bytes) with the `blockData`
  //   and `blockAdd` nibbles (2048 bytes each, Add often absent), each cell's numeric key mapped
  //   to its chunk type by the chunk's `legacyTypes`.
  // Light, in every form but the unpacked one, in the light arrays.
  struct Section {
    std::vector<uint32_t> cells;               // empty, or 4096 cells: y*256 + z*16 + x
    std::vector<int64_t> states;               // packed indices into types (none when bits is 0)
    std::vector<uint16_t> types;               // empty: no packed form
    std::vector<int8_t> blockIds, blockData, blockAdd;  // numeric ids: 4096, 2048, 2048 (or 0) bytes
    std::vector<int8_t> blockLight, skyLight;  // 2048 bytes (4096 nibbles) each, or empty (dark)
    uint8_t bits = 0;                          // 0: every cell is types[0]
    bool spanning = false;                     // states' entries may continue into the next word
    uint8_t y = 0;

    bool empty() const { return cells.empty() && types.empty() && blockIds.empty(); }
    bool numericIds() const { return cells.empty() && !blockIds.empty(); }
    // The numeric key (data << 12 | add << 8 | id) of cell i of a numeric-id section.
    uint16_t keyAt(std::size_t i) const;
    // Cell i (y*256 + z*16 + x, below 4096) in any form, numeric keys mapped through
    // `legacyTypes` (Chunk::legacyTypes); 0 in an empty section.
    uint32_t cellAt(std::size_t i, const uint16_t* legacyTypes = nullptr) const;
    void clear();  // empty, keeping the buffers for the next chunk
  };

  // Cell bits: 0-15 palette index, 16-19 block light, 20-23 sky light.
  static constexpr uint32_t kIndexMask = 0xFFFF;

  // What the renderer reads. Everything goes through these, so that how the cells are
  // kept can change without touching a renderer.
  //
  // The cell at chunk-local x, z (0-15) and y counted from the bottom; the zero cell
  // below 0, above the stored sections and in an empty section. x and z must be 0-15 (a
  // place past the section's cells throws std::out_of_range).
  uint32_t cell(int x, int y, int z) const;
  // One above the column's highest block, counted from the bottom (0: an empty column).
  int32_t heightAt(int x, int z) const { return heightmap[z * 16 + x]; }
  // The build range: `bottom` (the world Y of cell y 0) and height() blocks above it.
  int32_t height() const { return static_cast<int32_t>(sections.size()) * 16; }
  // The biome saved for the block at chunk-local x, z (0-15) and y (from the bottom): an
  // index into biomeNames when biomesByName, else the numeric biome id; kNoBiome where the
  // chunk saved none (no biome data, an unknown marker). y outside the saved cells reads
  // the nearest saved cell, as the game does.
  static constexpr uint32_t kNoBiome = UINT32_MAX;
  uint32_t biomeAt(int x, int y, int z) const;
  // 1 when the cells index legacyPalette (numeric keys, data version below 1444), 2 when
  // they index palette (block names).
  int format() const { return dataVersion < 1444 ? 1 : 2; }

  std::vector<Section> sections = std::vector<Section>(16);  // index 0 is the bottom section
  std::vector<std::string> palette;          // block names, first-seen order (data version >= 1444)
  std::vector<uint16_t> legacyPalette;       // numeric keys (data << 12 | add << 8 | id) the chunk holds
  // Numeric key -> chunk type, valid for the keys in legacyPalette (65536 entries once a
  // chunk with numeric ids was read; the others hold whatever an earlier chunk left).
  std::vector<uint16_t> legacyTypes;
  std::vector<int32_t> heightmap = std::vector<int32_t>(256, 0);  // z*16+x: top block + 1, from the bottom
  // Biomes as saved. biomeColumns: one entry per column (z*16 + x, before 1.15); else one
  // per 4 x 4 x 4 cell (x fastest, then z, then y from the bottom: 16 per 4 blocks of height).
  // Empty: none saved.
  std::vector<uint32_t> biomes;
  std::vector<std::string> biomeNames;       // the biome names biomes index (1.18 on)
  bool biomesByName = false;
  bool biomeColumns = false;
  int32_t dataVersion = 0;
  int32_t x = 0, z = 0;
  int32_t bottom = 0;                        // world Y of cell y 0 (0 before 1.18, -64 from 1.18)
  bool unfinished = false;                   // a proto-chunk the game has not finished (1.16 on)
  // Its saved range is not the one its dimension gives it (yPos elsewhere, blocks outside
  // the range): drawn as saved, and reported.
  bool rangeDisagrees = false;

  // Back to a fresh Chunk's state, keeping the sections' and names' buffers, so that a
  // worker that decodes chunk after chunk into one Chunk stops allocating.
  void reset();
  // For decoders: `count` empty sections (reusing kept buffers), and a name appended to
  // the palette or to biomeNames (in a kept string).
  void resizeSections(std::size_t count);
  void addName(std::string_view name);
  void addBiomeName(std::string_view name);

private:
  std::vector<Section> spareSections;
  std::vector<std::string> spareNames;
};
