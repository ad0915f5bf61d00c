#include "world/chunk_format.h"

#include "world/chunk_reader.h"
#include "world/padded_chunk_reader.h"

const std::vector<ChunkFamily>& chunkFamilies() {
  using Blocks = ChunkFamily::Blocks;
  static const std::vector<ChunkFamily> families = {
      {"numeric ids", 0, Blocks::NumericIds, true, false, readLevelChunk},
      // 17w47a (1.13) replaced numeric ids by per-section name palettes.
      {"spanning palettes", 1444, Blocks::SpanningPalettes, true, false, readLevelChunk},
      // 20w17a (1.16) stopped packed entries from spanning two words.
      {"padded palettes", 2529, Blocks::PaddedPalettes, true, false, readPaddedChunk},
      // 21w43a (1.18) dropped the "Level" wrapper: "sections" with "block_states" and a "yPos".
      {"root layout", 2844, Blocks::PaddedPalettes, false, false, readPaddedChunk},
      // 26.3 snapshots write a palette entry without properties as a plain name.
      {"root layout, plain-name palette entries", 5006, Blocks::PaddedPalettes, false, true, readPaddedChunk},
  };
  return families;
}

const ChunkFamily& chunkFamily(int32_t dataVersion) {
  const std::vector<ChunkFamily>& families = chunkFamilies();
  for (auto row = families.rbegin(); row != families.rend(); ++row)
    if (dataVersion >= row->firstDataVersion) return *row;
  return families.front();
}

bool ChunkVersion::visit(const NBT::Tag& tag) {
  if (tag.is("") || tag.is("Level")) return false;
  if (target.dataVersion == 0 && tag.is("V")) {
    if (tag.type == NBT::Byte) target.dataVersion = tag.get<int8_t>();
    return true;
  }
  if (tag.is("DataVersion")) {
    if (tag.type == NBT::Int) target.dataVersion = tag.get<int32_t>();
    return true;
  }
  return true;
}
