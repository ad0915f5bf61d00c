#include "world/padded_chunk_reader.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "world/chunk_surface.h"
#include "world/packed_bits.h"

namespace {

constexpr size_t kCells = kSectionCells;
constexpr size_t kMaxPalette = 65536;  // cell indices are 16 bits
constexpr uint32_t kBlockLightShift = 16;
constexpr uint32_t kSkyLightShift = 20;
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
// the lowest section in data-pack worlds) may come after the sections.
struct SectionRead {
  std::optional<int32_t> y;
  std::vector<std::string> palette;
  bool hasData = false;
  std::vector<int64_t> data;
  std::vector<int8_t> blockLight, skyLight;
};

struct SectionCells {
  int32_t y;
  bool hasBlocks;
  std::vector<uint32_t> cells;  // 4096 cells (index and light), or light only when !hasBlocks
};

// The document is walked with an explicit stack of the containers this reader entered;
// every other container is skipped by the parser, so the stack always matches the
// document's nesting and an End tag closes exactly the compound it belongs to.
class PaddedChunkReader : public NBT::Visitor {
public:
  PaddedChunkReader(Chunk& target, const ChunkFamily& family, const DimensionType* dimension)
      : target(target), family(family), dimension(dimension) {}

  bool visit(const NBT::Tag& tag) override;
  bool visit(const NBT::Value& value) override;
  // Builds the chunk from what was read; false with failure() set when the data do not fit.
  bool finish();
  const std::string& failure() const { return failed; }

private:
  enum class Ctx { Root, Level, Sections, Section, BlockStates, Palette, PaletteEntry, Heightmaps };
  struct Frame {
    Ctx ctx;
    int32_t remaining;  // elements left in a list frame; -1 for a compound
  };

  Chunk& target;
  const ChunkFamily& family;
  const DimensionType* dimension;  // nullptr: unknown
  std::vector<Frame> stack;
  std::string failed;

  std::vector<SectionRead> sectionsRead;
  int64_t sectionsListed = 0;  // over every sections list of the document
  SectionRead* section = nullptr;
  std::optional<int32_t> yPos;
  std::optional<std::string> status;
  std::optional<std::vector<int64_t>> worldSurface;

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
  void paletteName(const std::string& name);
  bool buildSection(const SectionRead& read, std::unordered_map<std::string, uint16_t>& nameIndex,
                    SectionCells& out);
  uint16_t paletteIndex(const std::string& name, std::unordered_map<std::string, uint16_t>& nameIndex);
};

bool PaddedChunkReader::visit(const NBT::Tag& tag) {
  if (!failed.empty()) return true;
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
      return chunkTag(tag);
    case Ctx::Level:
      return chunkTag(tag);
    case Ctx::Section:
      return sectionTag(tag);
    case Ctx::BlockStates:
      if (tag.is("palette") && tag.type == NBT::List) return enterList(Ctx::Palette, tag);
      if (tag.is("data") && tag.type == NBT::LongArray) {
        section->hasData = true;
        section->data = tag.get<std::vector<int64_t>>();
      }
      return true;
    case Ctx::PaletteEntry:
      // 26.3 lists that mix plain names and compounds wrap the names as {"": name}.
      if (tag.type == NBT::String && (tag.is("Name") || (family.plainNamePaletteEntries && tag.is(""))))
        section->palette.back() = tag.get<std::string>();
      return true;  // "Properties" and the rest: block identity is the name alone
    case Ctx::Heightmaps:
      if (tag.is("WORLD_SURFACE") && tag.type == NBT::LongArray) worldSurface = tag.get<std::vector<int64_t>>();
      return true;
    case Ctx::Sections:
    case Ctx::Palette:
      return true;  // lists hand their elements to visit(Value)
  }
  return true;
}

bool PaddedChunkReader::visit(const NBT::Value& value) {
  if (!failed.empty()) return true;
  if (stack.empty() || stack.back().remaining < 0) return true;
  const Ctx list = stack.back().ctx;
  if (list == Ctx::Sections && value.type == NBT::Compound) {
    sectionsRead.emplace_back();
    section = &sectionsRead.back();
    return enterCompound(Ctx::Section);
  }
  if (list == Ctx::Palette) {
    if (section->palette.size() >= kMaxPalette) {
      fail("Section palette longer than 65536 names");
      return true;
    }
    if (value.type == NBT::Compound) {
      section->palette.emplace_back();  // named by its "Name" (or "") tag
      return enterCompound(Ctx::PaletteEntry);
    }
    // An entry of another type keeps its place, so that later indices stay right.
    section->palette.push_back(family.plainNamePaletteEntries && value.type == NBT::String
                                   ? value.get<std::string>()
                                   : std::string());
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
    status = tag.get<std::string>();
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
  }
  return true;
}

bool PaddedChunkReader::sectionTag(const NBT::Tag& tag) {
  if (tag.is("Y")) {
    section->y = sectionCoordinate(tag);
  } else if (tag.is("BlockLight") && tag.type == NBT::ByteArray) {
    section->blockLight = tag.get<std::vector<int8_t>>();
  } else if (tag.is("SkyLight") && tag.type == NBT::ByteArray) {
    section->skyLight = tag.get<std::vector<int8_t>>();
  } else if (flat()) {
    if (tag.is("block_states") && tag.type == NBT::Compound) {
      return enterCompound(Ctx::BlockStates);
    }
  } else if (tag.is("Palette") && tag.type == NBT::List) {
    return enterList(Ctx::Palette, tag);
  } else if (tag.is("BlockStates") && tag.type == NBT::LongArray) {
    section->hasData = true;
    section->data = tag.get<std::vector<int64_t>>();
  }
  return true;
}

uint16_t PaddedChunkReader::paletteIndex(const std::string& name, std::unordered_map<std::string, uint16_t>& nameIndex) {
  auto [it, added] = nameIndex.try_emplace(name, static_cast<uint16_t>(target.palette.size()));
  if (added) {
    if (target.palette.size() >= kMaxPalette) {
      fail("More than 65536 block names in one chunk");
      nameIndex.erase(it);
      return 0;
    }
    target.palette.push_back(name);
  }
  return it->second;
}

bool PaddedChunkReader::buildSection(const SectionRead& read, std::unordered_map<std::string, uint16_t>& nameIndex,
                                     SectionCells& out) {
  out.y = *read.y;
  out.cells.assign(kCells, 0);
  for (const auto* light : {&read.blockLight, &read.skyLight}) {
    const uint32_t shift = light == &read.blockLight ? kBlockLightShift : kSkyLightShift;
    const size_t n = std::min(kCells, light->size() * 2);
    for (size_t i = 0; i < n; ++i) out.cells[i] |= nibble(*light, i) << shift;
  }
  // A Level section needs both its palette and its states; a Flat section's single palette
  // entry fills it when "data" is absent.
  out.hasBlocks = !read.palette.empty() && (read.hasData || flat());
  if (!out.hasBlocks) return true;

  std::vector<uint16_t> local(read.palette.size());
  for (size_t i = 0; i < local.size(); ++i) local[i] = paletteIndex(read.palette[i], nameIndex);
  if (!failed.empty()) return false;

  const std::string where = "section Y " + std::to_string(out.y);
  if (!read.hasData) {
    for (uint32_t& cell : out.cells) cell |= local[0];
    return true;
  }
  // The width is the data's (a 16-name palette may come packed at 5 bits); the palette's
  // own width only settles lengths that several widths share.
  const unsigned bits = paddedWidth(kCells, read.data.size(), std::max(4u, bitsFor(read.palette.size())));
  if (bits == 0) {
    fail("Block states of " + where + " hold " + std::to_string(read.data.size()) +
         " words, a length that fits no entry width");
    return false;
  }
  for (size_t i = 0; i < kCells; ++i) {
    const uint64_t index = unpackPadded(read.data, i, bits);
    if (index >= local.size()) {
      fail("Block state index outside the palette in " + where);
      return false;
    }
    out.cells[i] |= local[index];
  }
  return true;
}

bool PaddedChunkReader::finish() {
  if (!failed.empty()) return false;
  target.unfinished = status && *status != "full" && *status != "minecraft:full";

  std::unordered_map<std::string, uint16_t> nameIndex;
  std::vector<SectionCells> built;
  std::optional<int32_t> lowest, highest;
  for (const SectionRead& read : sectionsRead) {
    if (!read.y) continue;  // nowhere to put it
    // Nothing to build: a slot left empty reads as air like any other gap below.
    if (read.palette.empty() && !read.hasData && read.blockLight.empty() && read.skyLight.empty()) continue;
    if (flat() && yPos && *read.y < *yPos) continue;  // light-only sections below the range
    SectionCells cells;
    if (!buildSection(read, nameIndex, cells)) return false;
    if (cells.hasBlocks) {
      lowest = std::min(lowest.value_or(cells.y), cells.y);
      highest = std::max(highest.value_or(cells.y), cells.y);
    }
    built.push_back(std::move(cells));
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
  target.sections.assign(static_cast<size_t>(high - low), Chunk::Section{});
  bool gaps = false;
  for (SectionCells& cells : built) {
    if (cells.y < low || cells.y >= high) continue;
    Chunk::Section& slot = target.sections[static_cast<size_t>(cells.y - low)];
    if (!slot.cells.empty()) continue;  // a repeated Y keeps the first
    if (!cells.hasBlocks) {
      gaps = true;
      // Light-only section inside the range: air, keeping its light. Index filled below.
      for (uint32_t& c : cells.cells) c |= 0x80000000u;
    }
    slot.cells = std::move(cells.cells);
    slot.y = static_cast<uint8_t>(cells.y);
  }
  // Sections inside the range without block data are air, so that looking down into them
  // never shows the chunk's first listed block instead.
  for (const Chunk::Section& slot : target.sections) gaps = gaps || slot.cells.empty();
  if (gaps) {
    const uint16_t air = paletteIndex(kAir, nameIndex);
    if (!failed.empty()) return false;
    for (size_t s = 0; s < target.sections.size(); ++s) {
      Chunk::Section& slot = target.sections[s];
      if (slot.cells.empty()) {
        slot.cells.assign(kCells, air);
        slot.y = static_cast<uint8_t>(low + static_cast<int32_t>(s));
      } else if (slot.cells[0] & 0x80000000u) {
        for (uint32_t& c : slot.cells) c = (c & ~(0x80000000u | Chunk::kIndexMask)) | air;
      }
    }
  }

  // WORLD_SURFACE: one height per column counted from the bottom, as many bits as the
  // build height needs (9 for 256 and 384 blocks) but read at the width its length gives.
  const int32_t height = target.height();
  const unsigned bits = worldSurface ? paddedWidth(256, worldSurface->size(), bitsFor(uint64_t(height) + 1)) : 0;
  // Without sky light (the nether) the game's heightmaps hold zeros in some columns and
  // stray heights in others: the blocks are the only surface there is.
  const bool scan = !surfaceBaseKnown || (dimension && !dimension->hasSkylight);
  if (bits > 0 && !scan) {
    for (size_t i = 0; i < 256; ++i)
      target.heightmap[i] = static_cast<int32_t>(std::min<uint64_t>(unpackPadded(*worldSurface, i, bits), height));
  }
  // A heightmap of zeros over a chunk with blocks holds no surface at all (proto-chunks,
  // some tools): the blocks have it.
  if (bits == 0 || scan || surfaceMissing(target)) {
    rebuildSurface(target);
  }
  return true;
}

}  // namespace

bool readPaddedChunk(NBT::Stream& stream, Chunk& chunk, const ChunkFamily& family, const DimensionType* dimension) {
  PaddedChunkReader reader(chunk, family, dimension);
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
  return true;
}
