#include "world/chunk_reader.h"

#include <algorithm>
#include <cstring>

#include "world/chunk_biomes.h"
#include "world/chunk_surface.h"
#include "world/packed_bits.h"

namespace {

constexpr size_t kCells = kSectionCells;
constexpr size_t kMaxPalette = 65536;  // cell indices are 16 bits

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
  pending.clear();
  sectionPaletteSize = 0;
  nameIndex.clear();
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
  if (!reader.finish()) {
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
      legacy(family.blocks == ChunkFamily::Blocks::NumericIds), light(reading.light), biomeLayout(family.biomes) {}

ChunkReader::~ChunkReader() = default;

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
        names[count++].assign(tag.text());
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

namespace {

// A byte array of a section into `out` as `size` bytes: a shorter one is filled with zeros
// (air, darkness), a longer one cut (its rest is never read).
void copyBytes(const NBT::Tag& tag, std::vector<int8_t>& out, size_t size) {
  const NBT::DeferredArray at = tag.deferred();
  if (at.bytes) {
    const size_t n = std::min(at.count, size);
    out.resize(size);
    std::memcpy(out.data(), at.bytes, n);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), int8_t(0));
  } else {
    tag.copyArray(out);
    out.resize(size, 0);
  }
}

}  // namespace

bool ChunkReader::inSection(const NBT::Tag& tag) {
  Chunk::Section& pending = data->pending;
  if (tag.type == NBT::End) {
    completeSection();
    --sectionsRemaining;
    return false;
  }
  if (tag.is("Y")) {
    if (tag.type == NBT::Byte) sectionY = tag.get<int8_t>();
  } else if ((tag.is("BlockLight") || tag.is("SkyLight")) && tag.type == NBT::ByteArray) {
    // A section with light is air where it holds no blocks, whether or not its light is read.
    sectionHasLight = true;
    if (light) copyBytes(tag, tag.is("BlockLight") ? pending.blockLight : pending.skyLight, kCells / 2);
  } else if (legacy && tag.type == NBT::ByteArray && (tag.is("Blocks") || tag.is("Add") || tag.is("Data"))) {
    if (tag.is("Blocks")) {
      sectionHasBlocks = true;
      copyBytes(tag, pending.blockIds, kCells);
    } else {
      copyBytes(tag, tag.is("Add") ? pending.blockAdd : pending.blockData, kCells / 2);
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
    // 4096 entries of b bits fill exactly 64 * b bits: the width is the length's, whatever
    // the palette's size. A length that fits no width is a damaged section.
    const unsigned bits = spanningWidth(kCells, tag.arraySize());
    if (bits == 0) {
      fail("Block states of " + sectionName() + " hold " + std::to_string(tag.arraySize()) +
           " words, a length that fits no entry width");
      return true;
    }
    tag.copyArray(pending.states);
    pending.bits = static_cast<uint8_t>(bits);
    sectionHasStates = true;
  }
  // Other compounds and lists in a section are skipped: their End tags would otherwise be
  // taken for the section's own.
  return isContainer(tag);
}

std::string ChunkReader::sectionName() const { return "section Y " + std::to_string(sectionY); }

namespace {

// Whether every one of the 4096 b-bit entries of a spanning stream of 64 * b words is below
// `limit`.
bool spanningEntriesBelow(const std::vector<int64_t>& words, unsigned b, uint64_t limit) {
  // Where b divides 64 no entry spans a word end: the padded check holds.
  if (64 % b == 0) return paddedEntriesBelow(words, kCells, b, limit);
  if (b < 64 && limit >= (uint64_t(1) << b)) return true;
  const uint64_t mask = (uint64_t(1) << b) - 1;
  size_t word = 0;
  unsigned shift = 0;
  for (size_t i = 0; i < kCells; ++i) {
    uint64_t value = static_cast<uint64_t>(words[word]) >> shift;
    if (shift + b > 64) value |= static_cast<uint64_t>(words[word + 1]) << (64 - shift);
    if ((value & mask) >= limit) return false;
    shift += b;
    word += shift / 64;
    shift %= 64;
  }
  return true;
}

}  // namespace

// Maps the pending section's palette into the chunk's and checks its block states against
// it, without unpacking them.
bool ChunkReader::preparePaletteSection() {
  ChunkReaderData& d = *data;
  Chunk::Section& pending = d.pending;
  pending.types.resize(d.sectionPaletteSize);
  for (size_t i = 0; i < d.sectionPaletteSize; ++i) {
    const int32_t index = d.nameIndex.find(d.sectionPalette[i], target.palette, kMaxPalette,
                                           [&](std::string_view name) { target.addName(name); });
    if (index < 0) {
      fail("Chunk palette longer than 65536 names");
      return false;
    }
    pending.types[i] = static_cast<uint16_t>(index);
  }
  if (!spanningEntriesBelow(pending.states, pending.bits, d.sectionPaletteSize)) {
    fail("Block state index beyond the palette of " + sectionName());
    return false;
  }
  pending.spanning = true;
  return true;
}

void ChunkReader::completeSection() {
  ChunkReaderData& d = *data;
  Chunk::Section& pending = d.pending;
  const bool inRange = sectionY >= 0 && size_t(sectionY) < target.sections.size();
  bool blocks = false;
  if (legacy) {
    blocks = sectionHasBlocks || !pending.blockData.empty() || !pending.blockAdd.empty();
    // Data or Add without Blocks: ids 0 with those nibbles.
    if (blocks && pending.blockIds.empty()) pending.blockIds.assign(kCells, 0);
  } else {
    // A palette section needs both its names and its states; its names join the chunk's
    // palette even when its Y lies outside the range.
    blocks = d.sectionPaletteSize > 0 && sectionHasStates;
    if (blocks && !preparePaletteSection()) blocks = false;
  }
  if (failed.empty() && inRange && (blocks || sectionHasLight || legacy)) {
    if (blocks && legacy) enterKeys(pending);
    if (!blocks) {
      // Light, if any, over air (the types come in finish()).
      pending.types.clear();
      pending.states.clear();
      pending.blockIds.clear();
      pending.blockData.clear();
      pending.blockAdd.clear();
      pending.bits = 0;
      // Before 1.13 such a section makes the chunk one with blocks (air); a palette
      // section's light alone does not.
      if (legacy) airSections |= 1u << sectionY;
    }
    pending.y = static_cast<uint8_t>(sectionY);
    Chunk::Section& slot = target.sections[size_t(sectionY)];
    std::swap(slot, pending);  // a repeated Y: the last one holds
  }
  pending.clear();
  d.sectionPaletteSize = 0;
  sectionHasBlocks = sectionHasLight = sectionHasStates = false;
}

int32_t ChunkReader::enterKey(uint16_t key) {
  int32_t& index = data->legacyIndex[key];
  if (index < 0) {
    data->legacyIndex.entered.push_back(key);  // first, so the key is cleared whatever follows
    index = static_cast<int32_t>(target.legacyPalette.size());
    target.legacyPalette.push_back(key);
  }
  return index;
}

// Enters the section's numeric keys into the chunk's palette, in the order of their cells.
// Sections are mostly runs of one block (air, stone, water): eight cells whose ids and
// nibbles equal the eight before add no key and are passed over in one comparison.
void ChunkReader::enterKeys(const Chunk::Section& section) {
  const int8_t* ids = section.blockIds.data();
  const bool hasData = !section.blockData.empty(), hasAdd = !section.blockAdd.empty();
  uint64_t lastIds = 0, lastNibbles = 0;
  bool first = true;
  uint32_t lastKey = UINT32_MAX;
  for (size_t group = 0; group < kCells / 8; ++group) {
    uint64_t groupIds;
    std::memcpy(&groupIds, ids + group * 8, 8);
    uint32_t data4 = 0, add4 = 0;
    if (hasData) std::memcpy(&data4, section.blockData.data() + group * 4, 4);
    if (hasAdd) std::memcpy(&add4, section.blockAdd.data() + group * 4, 4);
    const uint64_t nibbles = uint64_t(data4) | uint64_t(add4) << 32;
    if (!first && groupIds == lastIds && nibbles == lastNibbles) continue;
    first = false;
    lastIds = groupIds;
    lastNibbles = nibbles;
    for (size_t k = 0; k < 8; ++k) {
      const size_t i = group * 8 + k;
      const uint32_t shift = (i & 1) * 4;
      uint32_t key = static_cast<uint8_t>(ids[i]);
      key |= ((data4 >> ((k / 2) * 8 + shift)) & 0xF) << 12;
      key |= ((add4 >> ((k / 2) * 8 + shift)) & 0xF) << 8;
      if (key == lastKey) continue;
      lastKey = key;
      enterKey(static_cast<uint16_t>(key));
    }
  }
}

bool ChunkReader::finish() {
  // A chunk that lists no section keeps no block types: nothing to draw. One that lists
  // only sections without block data is air throughout.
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
        air = enterKey(0);  // block id 0, data 0
      } else {
        air = data->nameIndex.find("minecraft:air", target.palette, kMaxPalette,
                                   [&](std::string_view name) { target.addName(name); });
        if (air < 0) {
          fail("Chunk palette longer than 65536 names");
          return false;
        }
      }
    }
    // One type for every cell, without cells: nothing to read when a walk passes it.
    slot.types.assign(1, static_cast<uint16_t>(air));
    slot.bits = 0;
    slot.y = static_cast<uint8_t>(s);
  }
  if (legacy) {
    std::vector<uint16_t>& types = target.legacyTypes;
    if (types.size() != 65536) types.assign(65536, 0);
    for (size_t index = 0; index < target.legacyPalette.size(); ++index)
      types[target.legacyPalette[index]] = static_cast<uint16_t>(index);
  }
  return true;
}
