#include "world/padded_chunk_reader.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "world/bounded_stack.h"
#include "world/chunk_biomes.h"
#include "world/chunk_surface.h"
#include "world/name_index.h"
#include "world/packed_bits.h"

namespace {

constexpr size_t kCells = kSectionCells;
constexpr size_t kMaxPalette = 65536;  // cell indices are 16 bits
constexpr const char* kAir = "minecraft:air";
// A section's Y is a byte, so a chunk holds at most 256 sections; a list much longer than
// that is not a chunk, and fails it before any entry is walked.
constexpr int64_t kMaxSections = 4 * 256;

// A section coordinate: stored as a byte (Y) or an int (yPos); anything outside the byte
// range cannot be a section and would only make the chunk absurdly tall.
std::optional<int32_t> sectionCoordinate(const NBT::Tag& tag) {
  int32_t v = 0;
  switch (tag.type) {
    case NBT::Byte: v = tag.get<int8_t>(); break;
    case NBT::Short: v = tag.get<int16_t>(); break;
    case NBT::Int: v = tag.get<int32_t>(); break;
    default: return std::nullopt;
  }
  if (v < -128 || v > 127) return std::nullopt;
  return v;
}

// One section as read, kept until the whole document is known: the build range (yPos, or
// the lowest section in data-pack worlds) may come after the sections, and so may the
// Status that leaves the chunk out. Its names and block states stay in the document
// (views) until finish() builds the chunk, so that a chunk left out pays for neither.
// Kept per thread with their buffers, like the rest of the reader's working state, so that
// decoding chunk after chunk allocates nothing once the buffers have grown.
struct SectionRead {
  std::optional<int32_t> y;
  std::vector<std::string_view> names;  // the palette: the first paletteSize entries
  size_t paletteSize = 0;
  bool hasData = false;
  NBT::DeferredArray dataAt;  // the block states in the document, or empty once in `data`
  std::vector<int64_t> data;
  std::vector<int8_t> blockLight, skyLight;
  SectionBiomes biomes;  // 1.18 on
  // Filled by finish(): whether it holds block data, its palette as chunk palette indices,
  // and the entry width of `data` (0: every cell is types[0]).
  bool hasBlocks = false;
  std::vector<uint16_t> types;
  unsigned bits = 0;

  void clear() {
    y.reset();
    paletteSize = 0;
    hasData = false;
    dataAt = {};
    hasBlocks = false;
    bits = 0;
    biomes.clear();
    // Buffers grown by an oversized section (larger than any the game writes) go back.
    trim(data, 4096);
    trim(blockLight, 2048);
    trim(skyLight, 2048);
    trim(types, 4096);
    if (names.size() > 4096) names.clear(), names.shrink_to_fit();
  }
  template <class T> static void trim(std::vector<T>& v, size_t normal) {
    if (v.capacity() > normal) std::vector<T>().swap(v);
    else v.clear();
  }
  std::string_view& addName() {
    if (paletteSize == names.size()) names.emplace_back();
    std::string_view& name = names[paletteSize++];
    name = {};
    return name;
  }
  // The block states: where they lie, or (a payload read already) a copy.
  void setData(const NBT::Value& words) {
    hasData = true;
    dataAt = words.deferred();
    if (!dataAt.bytes) words.copyArray(data);
  }
};

// The document is walked with an explicit stack of the containers this reader entered;
// every other container is skipped by the parser, so the stack always matches the
// document's nesting and an End tag closes exactly the compound it belongs to.
class PaddedChunkReader : public NBT::Visitor {
public:
  PaddedChunkReader(Chunk& target, const ChunkFamily& family, const DimensionType* dimension,
                    const ChunkReading& reading);
  ~PaddedChunkReader();

  bool visit(const NBT::Tag& tag) override;
  bool visit(const NBT::Value& value) override;
  // Builds the chunk from what was read; false with failure() set when the data do not fit.
  bool finish();
  const std::string& failure() const { return failed; }

private:
  enum class Ctx {
    Root, Level, OtherLevel, Sections, Section, BlockStates, Palette, PaletteEntry, Biomes, BiomePalette, BiomeEntry, Heightmaps
  };
  struct Frame {
    Ctx ctx;
    int32_t remaining;  // elements left in a list frame; -1 for a compound
  };
  // The containers entered, at most one per container the parser has open.
  using FrameStack = BoundedStack<Frame, NBT::kMaxDepth>;
  // The reader's buffers, one set per thread (a second reader on the same thread, which
  // nothing does today, gets its own).
  struct Scratch {
    FrameStack stack;
    std::vector<SectionRead> sections;  // the first sectionCount are this chunk's
    size_t sectionCount = 0;
    std::vector<int64_t> worldSurface;
    std::vector<uint8_t> placed;  // per slot of the build range: 1 a section is in it, 2 with its biomes
    NameIndex nameIndex;
    NameIndex biomeNameIndex{64};  // a chunk uses a few biomes
    bool inUse = false;
  };

  Chunk& target;
  const ChunkFamily& family;
  const DimensionType* dimension;  // nullptr: unknown
  const ChunkReading& reading;
  ChunkVersion version;            // the data version, read on the way
  std::unique_ptr<Scratch> own;
  Scratch* scratch;
  FrameStack& stack;
  int64_t sectionsListed = 0;  // over every sections list of the document
  std::string failed;

  SectionRead* section = nullptr;
  std::optional<int32_t> yPos;
  std::optional<bool> statusFull;  // the chunk's "Status", when saved: whether it is "full"
  // The Status leaves the chunk out (ChunkReading::unfinished is off): the rest of the
  // document is only walked for its data version, and nothing is built.
  bool leftOut = false;
  bool hasWorldSurface = false;

  bool flat() const { return !family.levelWrapper; }
  void fail(std::string why) {
    if (failed.empty()) failed = std::move(why);
  }
  bool enterCompound(Ctx ctx) {
    stack.push_back({ctx, -1});
    return false;
  }
  bool enterList(Ctx ctx, const NBT::Value& list) {
    const int32_t count = list.listSize();
    if (count > 0) stack.push_back({ctx, count});
    return false;
  }
  void elementDone() {
    if (!stack.empty() && stack.back().remaining > 0 && --stack.back().remaining == 0) stack.pop_back();
  }
  bool chunkTag(const NBT::Tag& tag);
  bool sectionTag(const NBT::Tag& tag);
  bool prepareSection(SectionRead& read);
  void placeSection(SectionRead& read, Chunk::Section& slot);
  int32_t paletteIndex(std::string_view name);

  static Scratch& threadScratch() {
    thread_local Scratch scratch;
    return scratch;
  }
  static Scratch* takeScratch(std::unique_ptr<Scratch>& own) {
    Scratch& shared = threadScratch();
    if (shared.inUse) {
      own = std::make_unique<Scratch>();
      return own.get();
    }
    shared.inUse = true;
    return &shared;
  }
};

PaddedChunkReader::PaddedChunkReader(Chunk& target, const ChunkFamily& family, const DimensionType* dimension,
                                     const ChunkReading& reading)
    : target(target), family(family), dimension(dimension), reading(reading), version(target), scratch(takeScratch(own)),
      stack(scratch->stack) {
  stack.clear();
  scratch->sectionCount = 0;
  scratch->worldSurface.clear();
  scratch->nameIndex.clear();
  scratch->biomeNameIndex.clear();
}

PaddedChunkReader::~PaddedChunkReader() {
  if (!own) scratch->inUse = false;
}

bool PaddedChunkReader::visit(const NBT::Tag& tag) {
  version.see(tag);
  if (!failed.empty() || leftOut) return true;
  if (stack.empty()) return enterCompound(Ctx::Root);  // the root compound
  if (tag.type == NBT::End) {
    const Ctx closed = stack.back().ctx;
    stack.pop_back();
    if (closed == Ctx::Section) section = nullptr;
    elementDone();  // a compound element counts off its list
    return false;
  }
  switch (stack.back().ctx) {
    case Ctx::Root:
      if (!flat()) return tag.is("Level") && tag.type == NBT::Compound ? enterCompound(Ctx::Level) : true;
      // A "Level" in a flat chunk holds nothing this layout reads, but a data version
      // there is the chunk's (a document the version was guessed for tells so).
      if (tag.is("Level") && tag.type == NBT::Compound) return enterCompound(Ctx::OtherLevel);
      return chunkTag(tag);
    case Ctx::OtherLevel:
      return true;
    case Ctx::Level:
      return chunkTag(tag);
    case Ctx::Section:
      return sectionTag(tag);
    case Ctx::BlockStates:
      if (tag.is("palette") && tag.type == NBT::List) return enterList(Ctx::Palette, tag);
      if (tag.is("data") && tag.type == NBT::LongArray) section->setData(tag);
      return true;
    case Ctx::PaletteEntry:
      // 26.3 lists that mix plain names and compounds wrap the names as {"": name}.
      if (tag.type == NBT::String && (tag.is("Name") || (family.plainNamePaletteEntries && tag.is(""))))
        section->names[section->paletteSize - 1] = tag.text();
      return true;  // "Properties" and the rest: block identity is the name alone
    case Ctx::Biomes:
      if (tag.is("palette") && tag.type == NBT::List) return enterList(Ctx::BiomePalette, tag);
      if (tag.is("data") && tag.type == NBT::LongArray) section->biomes.setData(tag);
      return true;
    case Ctx::BiomeEntry:
      // Biome palettes hold plain names; a compound entry is read as block palette entries
      // are, by its "Name" (or the "" of a 26.3 mixed list).
      if (tag.type == NBT::String && (tag.is("Name") || tag.is("")) && section->biomes.paletteSize <= kMaxSectionBiomes)
        section->biomes.names[section->biomes.paletteSize - 1] = tag.text();
      return true;
    case Ctx::Heightmaps:
      if (tag.is("WORLD_SURFACE") && tag.type == NBT::LongArray) {
        tag.copyArray(scratch->worldSurface);
        hasWorldSurface = true;
      }
      return true;
    case Ctx::Sections:
    case Ctx::Palette:
    case Ctx::BiomePalette:
      return true;  // lists hand their elements to visit(Value)
  }
  return true;
}

bool PaddedChunkReader::visit(const NBT::Value& value) {
  if (!failed.empty() || leftOut) return true;
  if (stack.empty() || stack.back().remaining < 0) return true;
  const Ctx list = stack.back().ctx;
  if (list == Ctx::Sections && value.type == NBT::Compound) {
    std::vector<SectionRead>& sections = scratch->sections;
    if (scratch->sectionCount == sections.size()) sections.emplace_back();
    section = &sections[scratch->sectionCount++];
    section->clear();
    return enterCompound(Ctx::Section);
  }
  if (list == Ctx::Palette) {
    if (section->paletteSize >= kMaxPalette) {
      fail("Section palette longer than 65536 names");
      return true;
    }
    std::string_view& name = section->addName();  // a compound is named by its "Name" (or "") tag
    if (value.type == NBT::Compound) return enterCompound(Ctx::PaletteEntry);
    // An entry of another type keeps its place, so that later indices stay right.
    if (family.plainNamePaletteEntries && value.type == NBT::String) name = value.text();
  }
  if (list == Ctx::BiomePalette) {
    std::string_view* name = section->biomes.addName();  // nullptr past the entries kept
    if (value.type == NBT::Compound) return enterCompound(Ctx::BiomeEntry);
    // An entry of another type keeps its place (and reads as no biome).
    if (name && value.type == NBT::String) *name = value.text();
  }
  elementDone();
  return true;
}

bool PaddedChunkReader::chunkTag(const NBT::Tag& tag) {
  if (tag.is("xPos") || tag.is("zPos")) {
    if (tag.type == NBT::Int) (tag.is("xPos") ? target.x : target.z) = tag.get<int32_t>();
  } else if (flat() && tag.is("yPos")) {
    yPos = sectionCoordinate(tag);
  } else if (tag.is("Status") && tag.type == NBT::String) {
    // Compared where it lies: proto-chunk statuses outgrow a short string's inline room.
    const std::string_view status = tag.text();
    statusFull = status == "full" || status == "minecraft:full";
    // Most chunks of a world's edge are proto-chunks, and a render leaves them out: what
    // follows is only walked, and sections read before are never built.
    if (!*statusFull && !reading.unfinished) leftOut = true;
  } else if (tag.is(flat() ? "sections" : "Sections") && tag.type == NBT::List) {
    sectionsListed += std::max(tag.listSize(), 0);
    if (sectionsListed > kMaxSections) {
      fail("Section list of " + std::to_string(sectionsListed) + " entries, more than a chunk can hold (" +
           std::to_string(kMaxSections) + " at most)");
      return true;
    }
    return enterList(Ctx::Sections, tag);
  } else if (tag.is("Heightmaps") && tag.type == NBT::Compound) {
    return enterCompound(Ctx::Heightmaps);
  } else if (!flat() && tag.is("Biomes")) {
    readLevelBiomes(tag, family.biomes, target);
  }
  return true;
}

bool PaddedChunkReader::sectionTag(const NBT::Tag& tag) {
  if (tag.is("Y")) {
    section->y = sectionCoordinate(tag);
  } else if (tag.is("BlockLight") && tag.type == NBT::ByteArray) {
    if (reading.light) tag.copyArray(section->blockLight);
  } else if (tag.is("SkyLight") && tag.type == NBT::ByteArray) {
    if (reading.light) tag.copyArray(section->skyLight);
  } else if (flat()) {
    if (tag.is("block_states") && tag.type == NBT::Compound) {
      return enterCompound(Ctx::BlockStates);
    }
    if (tag.is("biomes") && tag.type == NBT::Compound) {
      section->biomes.present = true;
      return enterCompound(Ctx::Biomes);
    }
  } else if (tag.is("Palette") && tag.type == NBT::List) {
    return enterList(Ctx::Palette, tag);
  } else if (tag.is("BlockStates") && tag.type == NBT::LongArray) {
    section->setData(tag);
  }
  return true;
}

int32_t PaddedChunkReader::paletteIndex(std::string_view name) {
  const int32_t index =
      scratch->nameIndex.find(name, target.palette, kMaxPalette, [this](std::string_view added) { target.addName(added); });
  if (index < 0) fail("More than 65536 block names in one chunk");
  return index;
}

// Maps the section's palette into the chunk's and checks its block data, without unpacking
// it: cells are read from the packed words when a renderer reaches them.
bool PaddedChunkReader::prepareSection(SectionRead& read) {
  // A Level section needs both its palette and its states; a Flat section's single palette
  // entry fills it when "data" is absent.
  read.hasBlocks = read.paletteSize > 0 && (read.hasData || flat());
  if (!read.hasBlocks) return true;
  if (read.dataAt.bytes) {
    read.dataAt.copyTo(read.data);
    read.dataAt = {};
  }
  read.types.resize(read.paletteSize);
  for (size_t i = 0; i < read.paletteSize; ++i) {
    const int32_t index = paletteIndex(read.names[i]);
    if (index < 0) return false;
    read.types[i] = static_cast<uint16_t>(index);
  }
  if (!read.hasData) return true;
  // The width is the data's (a 16-name palette may come packed at 5 bits); the palette's
  // own width only settles lengths that several widths share.
  read.bits = paddedWidth(kCells, read.data.size(), std::max(4u, bitsFor(read.paletteSize)));
  if (read.bits == 0) {
    fail("Block states of section Y " + std::to_string(*read.y) + " hold " + std::to_string(read.data.size()) +
         " words, a length that fits no entry width");
    return false;
  }
  if (!paddedEntriesBelow(read.data, kCells, read.bits, read.paletteSize)) {
    fail("Block state index outside the palette in section Y " + std::to_string(*read.y));
    return false;
  }
  return true;
}

// Hands a prepared section's buffers to its slot (the slot's old ones come back for reuse).
void PaddedChunkReader::placeSection(SectionRead& read, Chunk::Section& slot) {
  slot.clear();
  slot.y = static_cast<uint8_t>(*read.y);
  // Light arrays of another length than 2048 bytes are cut or filled with darkness, so
  // that a cell read never looks past them.
  for (auto [from, to] : {std::pair{&read.blockLight, &slot.blockLight}, std::pair{&read.skyLight, &slot.skyLight}}) {
    if (from->empty()) continue;
    from->resize(kCells / 2, 0);
    std::swap(*from, *to);
  }
  if (!read.hasBlocks) return;  // light only: the caller makes it air
  std::swap(read.types, slot.types);
  if (read.hasData) {
    slot.bits = static_cast<uint8_t>(read.bits);
    std::swap(read.data, slot.states);
  }
}

bool PaddedChunkReader::finish() {
  if (!failed.empty()) return false;
  target.unfinished = statusFull && !*statusFull;
  if (leftOut) return true;

  std::optional<int32_t> lowest, highest;
  const size_t sectionCount = scratch->sectionCount;
  std::vector<SectionRead>& sectionsRead = scratch->sections;
  for (size_t n = 0; n < sectionCount; ++n) {
    SectionRead& read = sectionsRead[n];
    if (read.y && flat() && yPos && *read.y < *yPos) read.y.reset();  // light-only sections below the range
    if (!read.y) continue;                                            // nowhere to put it
    if (!prepareSection(read)) return false;
    if (read.hasBlocks) {
      lowest = std::min(lowest.value_or(*read.y), *read.y);
      highest = std::max(highest.value_or(*read.y), *read.y);
    }
  }
  // The range the dimension gives a chunk of this data version, in sections.
  std::optional<std::pair<int32_t, int32_t>> expected;
  if (dimension) {
    const DimensionType::Range range = dimension->rangeFor(target.dataVersion);
    expected = {range.minY / 16, (range.minY + range.height) / 16};
  }
  if (!lowest) {
    // No block data at all (an empty proto-chunk): nothing to draw, keep the defaults.
    if (flat() && yPos) target.bottom = *yPos * 16;
    else if (expected) target.bottom = expected->first * 16;
    return true;
  }

  // The build range. Flat chunks record their lowest section ("yPos"); without it, and in
  // the Level layout, the dimension's range holds. A dimension of unknown type: the Level
  // layout starts at 0 or lower (where a data pack added sections below 0) and reaches 256
  // at least, a flat chunk spans its sections.
  int32_t low, high;
  bool surfaceBaseKnown = true;  // the heightmap counts from `low`, as the game wrote it
  if (flat() && yPos) {
    low = *yPos;
  } else if (expected) {
    low = expected->first;
  } else {
    low = flat() ? *lowest : std::min(0, *lowest);
  }
  if (expected) {
    high = std::max(expected->second, *highest + 1);
    if (low != expected->first || *highest + 1 > expected->second) target.rangeDisagrees = true;
    if (*lowest < low && !(flat() && yPos)) {
      // Blocks below the dimension's bottom: the chunk is not what its type says, so its
      // heightmap's base is unknown; keep the blocks and take the surface from them.
      low = *lowest;
      target.rangeDisagrees = true;
      surfaceBaseKnown = false;
    }
  } else {
    high = flat() ? *highest + 1 : std::max(16, *highest + 1);
  }
  target.bottom = low * 16;
  const size_t slots = static_cast<size_t>(high - low);
  target.resizeSections(slots);
  std::vector<uint8_t>& placed = scratch->placed;
  placed.assign(slots, 0);
  // 1.18 on, biomes come with the sections: cells of sections that have none read kNoBiome.
  // A chunk without any (a proto-chunk before its biomes) keeps none.
  const bool biomes = flat() && std::any_of(sectionsRead.begin(), sectionsRead.begin() + sectionCount,
                                            [](const SectionRead& read) { return read.biomes.present; });
  if (biomes) {
    target.biomes.resize(slots * kBiomeCellsPerSection);
    target.biomesByName = true;
  }
  for (size_t n = 0; n < sectionCount; ++n) {
    SectionRead& read = sectionsRead[n];
    if (!read.y || *read.y < low || *read.y >= high) continue;
    const size_t at = static_cast<size_t>(*read.y - low);
    if (placed[at]) continue;  // a repeated Y keeps the first
    placed[at] = 1;
    placeSection(read, target.sections[at]);
    if (biomes && read.biomes.present) {
      placeSectionBiomes(read.biomes, at, target, scratch->biomeNameIndex);
      placed[at] = 2;
    }
  }
  if (biomes) {
    for (size_t s = 0; s < slots; ++s)
      if (placed[s] != 2)
        std::fill_n(target.biomes.begin() + static_cast<std::ptrdiff_t>(s * kBiomeCellsPerSection), kBiomeCellsPerSection,
                    Chunk::kNoBiome);
  }
  // Sections inside the range without block data (light-only ones too) are air, so that
  // looking down into them never shows the chunk's first listed block instead.
  bool gaps = false;
  for (const Chunk::Section& slot : target.sections) gaps = gaps || slot.types.empty();
  if (gaps) {
    const int32_t air = paletteIndex(kAir);
    if (air < 0) return false;
    for (size_t s = 0; s < slots; ++s) {
      Chunk::Section& slot = target.sections[s];
      if (!slot.types.empty()) continue;
      slot.types.assign(1, static_cast<uint16_t>(air));
      slot.y = static_cast<uint8_t>(low + static_cast<int32_t>(s));
    }
  }

  // WORLD_SURFACE: one height per column counted from the bottom, as many bits as the
  // build height needs (9 for 256 and 384 blocks) but read at the width its length gives.
  const std::vector<int64_t>& worldSurface = scratch->worldSurface;
  const int32_t height = target.height();
  const unsigned bits = hasWorldSurface ? paddedWidth(256, worldSurface.size(), bitsFor(uint64_t(height) + 1)) : 0;
  // Without sky light (the nether) the game's heightmaps hold zeros in some columns and
  // stray heights in others: the blocks are the only surface there is.
  const bool scan = !surfaceBaseKnown || (dimension && !dimension->hasSkylight);
  if (bits > 0 && !scan) {
    for (size_t i = 0; i < 256; ++i)
      target.heightmap[i] = static_cast<int32_t>(std::min<uint64_t>(unpackPadded(worldSurface, i, bits), height));
  }
  // A heightmap of zeros over a chunk with blocks holds no surface at all (proto-chunks,
  // some tools): the blocks have it.
  if (bits == 0 || scan || surfaceMissing(target)) {
    rebuildSurface(target);
  }
  return true;
}

}  // namespace

bool readPaddedChunk(NBT::Stream& stream, Chunk& chunk, const ChunkFamily& family, const DimensionType* dimension,
                     const ChunkReading& reading) {
  PaddedChunkReader reader(chunk, family, dimension, reading);
  const bool parsed = stream.parse(reader);
  if (!reader.failure().empty()) {
    stream.error = reader.failure();
    return false;
  }
  if (!parsed) return false;
  if (!reader.finish()) {
    stream.error = reader.failure();
    return false;
  }
  if (family.levelWrapper)
    fitLevelBiomes(chunk, dimension ? std::optional(dimension->rangeFor(chunk.dataVersion)) : std::nullopt);
  return true;
}
