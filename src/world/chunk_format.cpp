#include "world/chunk_format.h"

#include "world/chunk_reader.h"
#include "world/padded_chunk_reader.h"

const std::vector<ChunkFamily>& chunkFamilies() {
  using Blocks = ChunkFamily::Blocks;
  using Biomes = ChunkFamily::Biomes;
  static const std::vector<ChunkFamily> families = {
      {"numeric ids", 0, Blocks::NumericIds, Biomes::Columns, true, false, readLevelChunk},
      // 17w47a (1.13) replaced numeric ids by per-section name palettes (and biome bytes by
      // ints; both array types are read by their tag type).
      {"spanning palettes", 1444, Blocks::SpanningPalettes, Biomes::Columns, true, false, readLevelChunk},
      // 19w36a (1.15 snapshot, data version 2203 in the game's version list) made biomes
      // three-dimensional: one id per 4 x 4 x 4 cell, 1024 for 256 blocks.
      {"spanning palettes, biome cells", 2203, Blocks::SpanningPalettes, Biomes::Cells, true, false, readLevelChunk},
      // 20w17a (1.16) stopped packed entries from spanning two words.
      {"padded palettes", 2529, Blocks::PaddedPalettes, Biomes::Cells, true, false, readPaddedChunk},
      // 21w43a (1.18) dropped the "Level" wrapper: "sections" with "block_states" and a "yPos",
      // and biomes moved into the sections as name palettes.
      {"root layout", 2844, Blocks::PaddedPalettes, Biomes::SectionPalettes, false, false, readPaddedChunk},
      // 26.3 snapshots write a palette entry without properties as a plain name.
      {"root layout, plain-name palette entries", 5006, Blocks::PaddedPalettes, Biomes::SectionPalettes, false, true,
       readPaddedChunk},
  };
  return families;
}

const ChunkFamily& chunkFamily(int32_t dataVersion) {
  const std::vector<ChunkFamily>& families = chunkFamilies();
  for (auto row = families.rbegin(); row != families.rend(); ++row)
    if (dataVersion >= row->firstDataVersion) return *row;
  return families.front();
}

void ChunkVersion::see(const NBT::Tag& tag) {
  if (tag.depth == 1) inLevel = tag.is("Level") && tag.type == NBT::Compound;
  if (tag.depth != 1 && !(tag.depth == 2 && inLevel)) return;
  if (target.dataVersion == 0 && tag.is("V")) {
    if (tag.type == NBT::Byte) target.dataVersion = tag.get<int8_t>();
  } else if (tag.is("DataVersion")) {
    if (tag.type == NBT::Int) target.dataVersion = tag.get<int32_t>();
  }
}

bool ChunkVersion::visit(const NBT::Tag& tag) {
  see(tag);
  return !(tag.depth == 0 || (tag.depth == 1 && inLevel));
}
