/*
 * Answers which block, light and biome lie at a position in a chunk, whichever form a section is
 * stored in: ready cells, block ids looked up in a table, or palette indices packed into 64-bit
 * words and decoded on each call. reset() empties the chunk for reuse, keeping surplus sections
 * and name strings as spares for later fills.
 */
#include "world/chunk.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr std::size_t kCells = 4096;
constexpr uint32_t kBlockLightShift = 16;
constexpr uint32_t kSkyLightShift = 20;

uint32_t lightNibble(const std::vector<int8_t>& bytes, std::size_t i) {
  if (i / 2 >= bytes.size()) return 0;
  // Unsigned first: byte 0xF0 gives 15 for an odd i, where a signed shift would carry the sign
  // along.
  const auto byte = static_cast<uint8_t>(bytes[i / 2]);
  return (i & 1) ? byte >> 4 : byte & 0x0F;
}

}  // namespace

// Bits 0-7 come from the id, 8-11 from blockAdd and 12-15 from blockData: id 0x23, add 1 and data
// 5 give 0x5123.
uint16_t Chunk::Section::keyAt(std::size_t i) const {
  if (i >= blockIds.size()) return 0;
  uint32_t key = static_cast<uint8_t>(blockIds[i]);
  if (i / 2 < blockData.size()) key |= lightNibble(blockData, i) << 12;
  if (i / 2 < blockAdd.size()) key |= lightNibble(blockAdd, i) << 8;
  return static_cast<uint16_t>(key);
}

uint32_t Chunk::Section::cellAt(std::size_t i, const uint16_t* legacyTypes) const {
  if (!cells.empty()) return i < cells.size() ? cells[i] : 0;
  if (i >= kCells) return 0;
  uint32_t cell = 0;
  if (!blockIds.empty()) {
    cell = legacyTypes ? legacyTypes[keyAt(i)] : 0;
  } else if (!types.empty()) {
    std::size_t index = 0;
    if (bits > 0) {
      // Shifting a 64-bit value by 64 is undefined, hence the separate case.
      const uint64_t mask = bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
      if (spanning) {
        const std::size_t bit = i * bits, word = bit / 64, shift = bit % 64;
        if (word >= states.size()) return 0;
        uint64_t value = static_cast<uint64_t>(states[word]) >> shift;
        // With 5 bits, entry 12 starts at bit 60: four bits come from this word, the fifth from
        // the next.
        if (shift + bits > 64 && word + 1 < states.size())
          value |= static_cast<uint64_t>(states[word + 1]) << (64 - shift);
        index = static_cast<std::size_t>(value & mask);
      } else {
        // No entry crosses words here: 5 bits give 12 per word, so entry 13 sits in word 1 at bit
        // 5.
        const std::size_t perWord = 64 / bits;
        const std::size_t word = i / perWord;
        if (word >= states.size()) return 0;
        index = static_cast<std::size_t>((static_cast<uint64_t>(states[word]) >> ((i % perWord) * bits)) & mask);
      }
    }
    cell = index < types.size() ? types[index] : 0;
  } else {
    // Without block storage the cell is 0, even where light is stored.
    return 0;
  }
  cell |= lightNibble(blockLight, i) << kBlockLightShift;
  cell |= lightNibble(skyLight, i) << kSkyLightShift;
  return cell;
}

void Chunk::Section::clear() {
  cells.clear();
  states.clear();
  types.clear();
  blockIds.clear();
  blockData.clear();
  blockAdd.clear();
  blockLight.clear();
  skyLight.clear();
  bits = 0;
  spanning = false;
  y = 0;
}

uint32_t Chunk::cell(int x, int y, int z) const {
  if (y < 0) return 0;
  const size_t section = static_cast<size_t>(y / 16);
  if (section >= sections.size()) return 0;
  // x or z outside 0-15 is a caller's mistake: reported instead of read past.
  const long index = long(y % 16) * 256 + long(z) * 16 + long(x);
  if (index < 0 || index >= long(kCells)) throw std::out_of_range("Chunk::cell");
  // keyAt() can return any 16-bit value, so only a table of exactly 65536 entries is used.
  return sections[section].cellAt(static_cast<size_t>(index), legacyTypes.size() == 65536 ? legacyTypes.data() : nullptr);
}

uint32_t Chunk::biomeAt(int x, int y, int z) const {
  if (biomes.empty() || x < 0 || x > 15 || z < 0 || z > 15) return kNoBiome;
  if (biomeColumns) return biomes.size() >= 256 ? biomes[std::size_t(z) * 16 + std::size_t(x)] : kNoBiome;
  const std::size_t layers = biomes.size() / 16;
  if (layers == 0) return kNoBiome;
  // A layer is 4 blocks high and holds 4 x 4 entries; y outside the stored layers takes the
  // nearest one. With 18 layers or more, x=5, y=70, z=9 reads entry 17 * 16 + 2 * 4 + 1 = 281.
  const std::size_t layer = std::min<std::size_t>(std::size_t(std::max(y, 0)) / 4, layers - 1);
  return biomes[layer * 16 + std::size_t(z / 4) * 4 + std::size_t(x / 4)];
}

void Chunk::resizeSections(std::size_t count) {
  while (sections.size() > count) {
    spareSections.push_back(std::move(sections.back()));
    sections.pop_back();
  }
  while (sections.size() < count) {
    if (spareSections.empty()) {
      sections.emplace_back();
    } else {
      sections.push_back(std::move(spareSections.back()));
      spareSections.pop_back();
    }
  }
  // Sections that stayed in place and those taken from the spares both still hold old contents.
  for (Section& section : sections) section.clear();
}

namespace {

void addKept(std::vector<std::string>& names, std::vector<std::string>& spare, std::string_view name) {
  if (spare.empty()) {
    names.emplace_back(name);
    return;
  }
  names.push_back(std::move(spare.back()));
  spare.pop_back();
  // Assigning into the old string lets its buffer serve again when the name fits.
  names.back().assign(name);
}

}  // namespace

void Chunk::addName(std::string_view name) { addKept(palette, spareNames, name); }

void Chunk::addBiomeName(std::string_view name) { addKept(biomeNames, spareNames, name); }

void Chunk::reset() {
  resizeSections(16);
  for (std::string& name : palette) spareNames.push_back(std::move(name));
  for (std::string& name : biomeNames) spareNames.push_back(std::move(name));
  palette.clear();
  if (spareNames.size() > 4096) std::vector<std::string>().swap(spareNames);  // after a freak palette
  legacyPalette.clear();
  biomes.clear();
  biomeNames.clear();
  biomesByName = false;
  biomeColumns = false;
  heightmap.assign(256, 0);
  dataVersion = 0;
  x = z = 0;
  bottom = 0;
  unfinished = false;
  rangeDisagrees = false;
}
