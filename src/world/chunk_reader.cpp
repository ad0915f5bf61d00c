#include "world/chunk_reader.h"

#include <algorithm>

#include "world/chunk_biomes.h"
#include "world/chunk_surface.h"
#include "world/packed_bits.h"

namespace {

constexpr size_t kCells = kSectionCells;
constexpr size_t kMaxPalette = 65536;  // cell indices are 16 bits
constexpr uint32_t kBlockLightShift = 16;
constexpr uint32_t kSkyLightShift = 20;

bool isContainer(const NBT::Value& value) { return value.type == NBT::Compound || value.type == NBT::List; }

// Entries 0..count-1 of a b-bit stream (as unpackBits), walking the words once instead of
// dividing per entry; the caller guarantees 0 < b and count <= words * 64 / b. Returns the
// OR of all entries, so a caller can tell whether any did not fit its type.
template <class T> uint64_t unpackInto(const std::vector<int64_t>& words, unsigned b, size_t count, T* out) {
  if (b > 64) {
    std::fill(out, out + count, T(0));
    return 0;
  }
  const uint64_t mask = b == 64 ? ~uint64_t(0) : (uint64_t(1) << b) - 1;
  uint64_t seen = 0;
  size_t word = 0;
  unsigned shift = 0;
  for (size_t i = 0; i < count; ++i) {
    uint64_t value = static_cast<uint64_t>(words[word]) >> shift;
    // Before 1.16 an entry may continue in the low bits of the next word.
    if (shift + b > 64) value |= static_cast<uint64_t>(words[word + 1]) << (64 - shift);
    value &= mask;
    seen |= value;
    out[i] = static_cast<T>(value);
    shift += b;
    word += shift / 64;
    shift %= 64;
  }
  return seen;
}

struct ThreadKeyTable {
  std::vector<int32_t> table = std::vector<int32_t>(65536, -1);
  bool inUse = false;
};
thread_local ThreadKeyTable threadKeyTable;

}  // namespace

LegacyKeyIndex::LegacyKeyIndex() {
  if (!threadKeyTable.inUse) {
    threadKeyTable.inUse = true;
    borrowed = true;
    table = threadKeyTable.table.data();
  } else {
    own.assign(65536, -1);
    table = own.data();
  }
}

LegacyKeyIndex::~LegacyKeyIndex() {
  if (!borrowed) return;
  clear();
  threadKeyTable.inUse = false;
}

void LegacyKeyIndex::clear() {
  for (uint16_t key : entered) table[key] = -1;
  entered.clear();
}

void ChunkReaderData::reset() {
  blockStates.clear();
  blockStatesTooWide = false;
  sectionPaletteSize = 0;
  nameIndex.clear();
  legacyBlocks.clear();
  cells.clear();
  legacyIndex.clear();
}

namespace {

// The thread's working tables, or fresh ones when a reader on this thread holds them.
std::shared_ptr<ChunkReaderData> borrowReaderData() {
  // The kept tables borrow the thread's key table: it must be made first, so that it is
  // destroyed after them when the thread ends.
  (void)threadKeyTable.inUse;
  thread_local std::shared_ptr<ChunkReaderData> kept;
  if (!kept) kept = std::make_shared<ChunkReaderData>();
  if (kept.use_count() > 1) return std::make_shared<ChunkReaderData>();
  kept->reset();
  return kept;
}

}  // namespace

bool readLevelChunk(NBT::Stream& stream, Chunk& chunk, const ChunkFamily& family, const DimensionType* dimension,
                    const ChunkReading& reading) {
  ChunkReader reader(chunk, family, reading);
  const bool parsed = stream.parse(reader);
  // The reader's own finding is the more precise one: after it, the parser only walks.
  if (!reader.failure().empty()) {
    stream.error = reader.failure();
    return false;
  }
  if (!parsed) return false;
  // The game leaves out sections that are all air: inside the chunk's range they are air
  // for every walk (a cave under a roof, a slice, the block under the cursor), never the
  // chunk's first block type.
  if (!reader.fillLeftOutSections()) {
    stream.error = reader.failure();
    return false;
  }
  // Before 1.16 every chunk spans Y 0..256, whatever its dimension says today.
  fitLevelBiomes(chunk, DimensionType::Range{0, 256});
  if (dimension) {
    const DimensionType::Range range = dimension->rangeFor(chunk.dataVersion);
    chunk.rangeDisagrees = range.minY != 0 || range.height != 256;
  }
  // Some real chunks carry no usable heightmap (old snapshots among them), and without
  // sky light (the nether) the game's heightmaps hold zeros and stray heights: take the
  // surface from the blocks, as the game does, instead of drawing nothing or a cut.
  if (surfaceMissing(chunk) || (dimension && !dimension->hasSkylight)) rebuildSurface(chunk);
  return true;
}

ChunkReader::ChunkReader(Chunk& target, const ChunkFamily& family, const ChunkReading& reading)
    : target(target), data(borrowReaderData()), version(target),
      legacy(family.blocks == ChunkFamily::Blocks::NumericIds), light(reading.light), biomeLayout(family.biomes) {
  cells.swap(data->cells);
}

ChunkReader::~ChunkReader() {
  cells.clear();
  cells.swap(data->cells);  // the buffer goes back with the tables
}

void ChunkReader::fail(std::string why) {
  if (failed.empty()) failed = std::move(why);
}

bool ChunkReader::visit(const NBT::Tag& tag) {
  version.see(tag);
  // After a failure the rest of the document is only walked, as cheaply as possible.
  if (!failed.empty()) return true;

  if (inHeightmaps) {
    if (tag.type == NBT::End) {
      inHeightmaps = false;
    } else if (tag.is("WORLD_SURFACE") && tag.type == NBT::LongArray) {
      const auto& words = tag.get<std::vector<int64_t>>();
      // 256 heights spanning words (36 words: 9 bits). A length that fits no width is
      // ignored, and the surface is then rebuilt from the blocks.
      const unsigned bits = spanningWidth(256, words.size());
      if (bits > 0) {
        target.heightmap.assign(256, 0);
        unpackInto(words, bits, std::min<size_t>(256, words.size() * 64 / bits), target.heightmap.data());
      }
    }
    // A nested compound's End must not end the heightmaps early.
    return isContainer(tag);
  }

  if (paletteRemaining > 0) {
    if (tag.type == NBT::End) {
      --paletteRemaining;
    } else if (tag.is("Name") && tag.type == NBT::String) {
      auto& names = data->sectionPalette;
      std::size_t& count = data->sectionPaletteSize;
      if (count >= kMaxPalette) {
        fail("Section palette longer than 65536 names");
      } else {
        if (count == names.size()) names.emplace_back();
        names[count++].assign(tag.get<std::string>());
      }
    }
    // Properties, and anything else nested in an entry, is skipped: block identity is the
    // name alone, and a nested End would otherwise count as the end of the entry.
    return isContainer(tag);
  }

  return sectionsRemaining < 1 ? outsideSections(tag) : inSection(tag);
}

bool ChunkReader::visit(const NBT::Value& value) {
  if (!failed.empty()) return true;
  // Elements of the Palette and Sections lists are compounds whose End tags count them
  // off. Any other element is counted off here and skipped, so that a malformed list
  // cannot make a later End tag close the wrong thing.
  int32_t* remaining = paletteRemaining > 0 ? &paletteRemaining : sectionsRemaining > 0 ? &sectionsRemaining : nullptr;
  if (!remaining || value.type == NBT::Compound) return false;
  --*remaining;
  return true;
}

bool ChunkReader::outsideSections(const NBT::Tag& tag) {
  if (tag.is("Sections")) {
    sectionsListed += std::max(tag.listSize(), 0);
    if (sectionsListed > kMaxSections) {
      fail("Section list of " + std::to_string(sectionsListed) + " entries, more than a chunk can hold (" +
           std::to_string(kMaxSections) + " at most)");
      return true;
    }
    sectionsRemaining = tag.listSize();
    for (uint32_t& cell : cells) cell &= ~Chunk::kIndexMask;
    return false;
  }
  if (tag.is("xPos") || tag.is("zPos")) {
    if (tag.type == NBT::Int) (tag.is("xPos") ? target.x : target.z) = tag.get<int32_t>();
    return false;
  }
  if (tag.is("Entities") || tag.is("TileEntities") || tag.is("TileTicks")) return true;
  if (tag.is("Biomes")) {
    readLevelBiomes(tag, biomeLayout, target);
    return isContainer(tag);
  }
  if (legacy) {
    if (tag.is("HeightMap") && tag.type == NBT::IntArray) {
      const auto& heights = tag.get<std::vector<int32_t>>();
      std::copy_n(heights.begin(), std::min<size_t>(256, heights.size()), target.heightmap.begin());
    }
    return false;
  }
  if (tag.is("Heightmaps")) {
    inHeightmaps = tag.type == NBT::Compound;
    return false;
  }
  if (tag.is("Structures") || tag.is("CarvingMasks")) return true;
  return false;
}

bool ChunkReader::inSection(const NBT::Tag& tag) {
  if (tag.type == NBT::End) {
    if (!legacy) {
      completePaletteSection();
    } else if (sectionHasBlocks || sectionHasLight) {
      completeLegacySection();
    } else if (sectionY < target.sections.size()) {
      // Nothing to convert: the section reads as air, like the sections left out
      // (fillLeftOutSections), whatever the number of such entries.
      airSections |= 1u << sectionY;
    }
    sectionHasBlocks = sectionHasLight = false;
    --sectionsRemaining;
    return false;
  }
  if (tag.is("Y")) {
    if (tag.type == NBT::Byte) sectionY = static_cast<uint8_t>(tag.get<int8_t>());
  } else if ((tag.is("BlockLight") || tag.is("SkyLight")) && tag.type == NBT::ByteArray) {
    // A section with light is stored whether or not its light is read, so that the palette
    // fills in the same order either way.
    sectionHasLight = true;
    if (!light) return false;
    const auto& bytes = tag.get<std::vector<int8_t>>();
    const uint32_t shift = tag.is("BlockLight") ? kBlockLightShift : kSkyLightShift;
    if (cells.size() != kCells) cells.assign(kCells, 0);
    const size_t n = std::min(kCells, bytes.size() * 2);
    for (size_t i = 0; i < n; ++i) cells[i] = (cells[i] & ~(0xFu << shift)) | (nibble(bytes, i) << shift);
  } else if (legacy && tag.type == NBT::ByteArray && (tag.is("Blocks") || tag.is("Add") || tag.is("Data"))) {
    const auto& bytes = tag.get<std::vector<int8_t>>();
    sectionHasBlocks = true;
    auto& keys = data->legacyBlocks;
    if (keys.empty()) keys.assign(kCells, 0);
    if (tag.is("Blocks")) {
      const size_t n = std::min(kCells, bytes.size());
      for (size_t i = 0; i < n; ++i) keys[i] = static_cast<uint16_t>((keys[i] & 0xFF00) | static_cast<uint8_t>(bytes[i]));
    } else {
      const unsigned shift = tag.is("Add") ? 8 : 12;
      const size_t n = std::min(kCells, bytes.size() * 2);
      for (size_t i = 0; i < n; ++i)
        keys[i] = static_cast<uint16_t>((keys[i] & ~(0xFu << shift)) | (nibble(bytes, i) << shift));
    }
  } else if (!legacy && tag.is("Palette") && tag.type == NBT::List) {
    paletteRemaining = tag.listSize();
    if (size_t(std::max(paletteRemaining, 0)) > kMaxPalette) {
      fail("Section palette longer than 65536 names");
      return true;
    }
    // The count comes from the file: reserve no more than a valid section can use.
    data->sectionPalette.reserve(std::min<size_t>(std::max(paletteRemaining, 0), kCells));
    data->sectionPaletteSize = 0;
    return false;
  } else if (!legacy && tag.is("BlockStates") && tag.type == NBT::LongArray) {
    const auto& words = tag.get<std::vector<int64_t>>();
    // 4096 entries of b bits fill exactly 64 * b bits: the width is the length's, whatever
    // the palette's size. A length that fits no width is a damaged section.
    const unsigned bits = spanningWidth(kCells, words.size());
    if (bits == 0) {
      fail("Block states of " + sectionName() + " hold " + std::to_string(words.size()) +
           " words, a length that fits no entry width");
      return true;
    }
    auto& states = data->blockStates;
    if (states.empty()) states.assign(kCells, 0);
    const uint64_t seen = unpackInto(words, bits, kCells, states.data());
    if (seen > 0xFFFF) data->blockStatesTooWide = true;
  }
  // Other compounds and lists in a section are skipped: their End tags would otherwise be
  // taken for the section's own.
  return isContainer(tag);
}

std::string ChunkReader::sectionName() const {
  return "section Y " + std::to_string(static_cast<int8_t>(sectionY));
}

void ChunkReader::storeSection() {
  if (sectionY < target.sections.size()) {
    target.sections[sectionY].cells = cells;
    target.sections[sectionY].y = sectionY;
  }
}

void ChunkReader::completePaletteSection() {
  ChunkReaderData& d = *data;
  if (d.sectionPaletteSize > 0 && !d.blockStates.empty()) {
    std::vector<uint16_t>& toChunk = d.toChunk;
    toChunk.assign(d.sectionPaletteSize, 0);
    for (size_t i = 0; i < d.sectionPaletteSize; ++i) {
      const int32_t index = d.nameIndex.find(d.sectionPalette[i], target.palette, kMaxPalette,
                                             [&](std::string_view name) { target.addName(name); });
      if (index < 0) {
        fail("Chunk palette longer than 65536 names");
        break;
      }
      toChunk[i] = static_cast<uint16_t>(index);
    }
    if (cells.size() != kCells) cells.assign(kCells, 0);
    for (size_t i = 0; i < kCells && failed.empty(); ++i) {
      const uint16_t state = d.blockStates[i];
      if (d.blockStatesTooWide || state >= toChunk.size()) {
        fail("Block state index beyond the palette of " + sectionName());
        break;
      }
      cells[i] = (cells[i] & ~Chunk::kIndexMask) | toChunk[state];
    }
    if (failed.empty()) storeSection();
  }
  d.sectionPaletteSize = 0;
  d.blockStates.clear();
  d.blockStatesTooWide = false;
}

bool ChunkReader::fillLeftOutSections() {
  // A chunk that lists no section keeps no block types: nothing to draw. One that lists
  // only sections without any data is air throughout.
  const bool anyListed = airSections != 0 || std::any_of(target.sections.begin(), target.sections.end(),
                                                         [](const Chunk::Section& section) { return !section.empty(); });
  airSections = 0;
  if (!anyListed) return true;
  int32_t air = -1;
  for (size_t s = 0; s < target.sections.size(); ++s) {
    Chunk::Section& slot = target.sections[s];
    if (!slot.empty()) continue;
    if (air < 0) {
      if (legacy) {
        int32_t& index = data->legacyIndex[0];  // block id 0, data 0
        if (index < 0) {
          data->legacyIndex.entered.push_back(0);
          index = static_cast<int32_t>(target.legacyPalette.size());
          target.legacyPalette.push_back(0);
        }
        air = index;
      } else {
        air = data->nameIndex.find("minecraft:air", target.palette, kMaxPalette,
                                   [&](std::string_view name) { target.addName(name); });
        if (air < 0) {
          fail("Chunk palette longer than 65536 names");
          return false;
        }
      }
    }
    // One type for every cell, without cells: nothing to unpack when a walk passes it.
    slot.types.assign(1, static_cast<uint16_t>(air));
    slot.bits = 0;
    slot.y = static_cast<uint8_t>(s);
  }
  return true;
}

void ChunkReader::completeLegacySection() {
  ChunkReaderData& d = *data;
  // A section without any block array reads as air (key 0), so that every stored cell
  // index has its palette entry.
  if (d.legacyBlocks.empty()) d.legacyBlocks.assign(kCells, 0);
  if (cells.size() != kCells) cells.assign(kCells, 0);
  for (size_t i = 0; i < kCells; ++i) {
    const uint16_t key = d.legacyBlocks[i];
    int32_t& index = d.legacyIndex[key];
    if (index < 0) {
      d.legacyIndex.entered.push_back(key);  // first, so the key is cleared whatever follows
      index = static_cast<int32_t>(target.legacyPalette.size());
      target.legacyPalette.push_back(key);
    }
    cells[i] = (cells[i] & ~Chunk::kIndexMask) | static_cast<uint32_t>(index);
  }
  storeSection();
  std::fill(d.legacyBlocks.begin(), d.legacyBlocks.end(), uint16_t(0));
}
