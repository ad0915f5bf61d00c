#include "world/chunk_biomes.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "world/packed_bits.h"

namespace {

constexpr uint32_t kNone = Chunk::kNoBiome;

uint32_t biomeOfId(int64_t id) { return id < 0 ? kNone : static_cast<uint32_t>(id); }

}  // namespace

void readLevelBiomes(const NBT::Tag& tag, ChunkFamily::Biomes layout, Chunk& chunk) {
  chunk.biomes.clear();
  chunk.biomesByName = false;
  chunk.biomeColumns = false;
  if (layout == ChunkFamily::Biomes::Columns && tag.type == NBT::ByteArray) {
    const auto& bytes = tag.get<std::vector<int8_t>>();
    if (bytes.size() != 256) return;
    // Unsigned bytes; 255 marks a column the game has not given a biome yet.
    chunk.biomes.resize(256);
    std::transform(bytes.begin(), bytes.end(), chunk.biomes.begin(), [](int8_t b) {
      const auto id = static_cast<uint8_t>(b);
      return id == 255 ? kNone : uint32_t(id);
    });
    chunk.biomeColumns = true;
    return;
  }
  if (layout == ChunkFamily::Biomes::SectionPalettes || tag.type != NBT::IntArray) return;
  const auto& ids = tag.get<std::vector<int32_t>>();
  if (layout == ChunkFamily::Biomes::Columns) {
    if (ids.size() != 256) return;
    chunk.biomeColumns = true;
  } else if (ids.empty() || ids.size() % kBiomeCellsPerSection != 0 || ids.size() > kMaxBiomeCells) {
    return;
  }
  chunk.biomes.resize(ids.size());
  std::transform(ids.begin(), ids.end(), chunk.biomes.begin(), biomeOfId);
}

void fitLevelBiomes(Chunk& chunk, std::optional<DimensionType::Range> range) {
  if (chunk.biomes.empty() || chunk.biomeColumns || !range) return;
  // The game keeps a biome array only when it covers the range exactly (1024 cells for 256
  // blocks) and generates the biomes anew otherwise: there is nothing to read.
  if (range->height <= 0 || chunk.biomes.size() != std::size_t(range->height) / 4 * 16) {
    chunk.biomes.clear();
    return;
  }
  // A chunk with blocks below its range starts lower than its cells: the cells below the
  // range read the lowest saved layer, as biomeAt reads cells past the saved ones.
  const int64_t layers = (int64_t(range->minY) - chunk.bottom) / 4;
  if (layers > 0) {
    const std::vector<uint32_t> lowest(chunk.biomes.begin(), chunk.biomes.begin() + 16);
    for (int64_t n = 0; n < layers; ++n) chunk.biomes.insert(chunk.biomes.begin(), lowest.begin(), lowest.end());
  } else if (layers < 0) {
    const std::size_t drop = std::size_t(-layers) * 16;
    if (drop >= chunk.biomes.size()) chunk.biomes.clear();
    else chunk.biomes.erase(chunk.biomes.begin(), chunk.biomes.begin() + static_cast<std::ptrdiff_t>(drop));
  }
}

void SectionBiomes::clear() {
  present = hasData = dataFits = false;
  paletteSize = 0;
  dataAt = {};
  data.clear();
}

std::string_view* SectionBiomes::addName() {
  if (paletteSize++ >= kMaxSectionBiomes) return nullptr;
  if (names.size() < paletteSize) names.resize(paletteSize);
  std::string_view& name = names[paletteSize - 1];
  name = {};
  return &name;
}

void SectionBiomes::setData(const NBT::Value& words) {
  hasData = true;
  // 64 entries take 64 words at the widest; a longer array fits no width and is not copied.
  dataFits = words.arraySize() <= kBiomeCellsPerSection;
  if (!dataFits) return;
  dataAt = words.deferred();
  if (!dataAt.bytes) words.copyArray(data);  // already read: copied now
}

void placeSectionBiomes(SectionBiomes& read, std::size_t slot, Chunk& chunk, NameIndex& index) {
  if (read.dataAt.bytes) {
    read.dataAt.copyTo(read.data);
    read.dataAt = {};
  }
  uint32_t* cells = chunk.biomes.data() + slot * kBiomeCellsPerSection;
  const std::size_t kept = std::min(read.paletteSize, kMaxSectionBiomes);
  // Palette entry -> index in chunk.biomeNames, looked up when a cell first uses it, so
  // that the chunk's list holds only biomes its cells use.
  constexpr int32_t kUnmapped = -2;
  std::array<int32_t, kMaxSectionBiomes> toChunk;
  toChunk.fill(kUnmapped);
  auto biomeOf = [&](uint64_t entry) -> uint32_t {
    if (entry >= kept) return kNone;
    int32_t& mapped = toChunk[entry];
    if (mapped == kUnmapped) {
      const std::string_view name = read.names[entry];
      mapped = name.empty() ? -1
                            : index.find(name, chunk.biomeNames, kMaxBiomeCells,
                                         [&chunk](std::string_view added) { chunk.addBiomeName(added); });
    }
    return mapped < 0 ? kNone : static_cast<uint32_t>(mapped);
  };
  if (!read.hasData) {
    std::fill(cells, cells + kBiomeCellsPerSection, biomeOf(0));
    return;
  }
  // The width is the data's, as for block states: 3 and 4 bits both take 4 words, 7 and 8
  // bits 8; the palette's own width settles those.
  const unsigned bits = read.dataFits ? paddedWidth(kBiomeCellsPerSection, read.data.size(), bitsFor(read.paletteSize)) : 0;
  if (bits == 0) {
    std::fill(cells, cells + kBiomeCellsPerSection, kNone);
    return;
  }
  for (std::size_t i = 0; i < kBiomeCellsPerSection; ++i) cells[i] = biomeOf(unpackPadded(read.data, i, bits));
}
