/*
 * Turns raw bytes into NBT documents, region files, colour and biome tables or pack models, then
 * cross-checks what the readers give back. nbtDocument, chunkPayload and regionFile all end in
 * decodeProblem, which decodes the document, has chunkProblem and biomeProblem test the result's
 * structure, and only then lets renderProblem draw it. Helpers hand the first problem up as text,
 * so an empty string means "carry on". Refused input is an accepted outcome as long as the reader
 * left an error text, which is why stream.error is cleared before each attempt.
 */
#include "fuzz_inputs.h"

#include "packs/block_model.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "base/error.h"
#include "colors/biome_table.h"
#include "colors/block_color_table.h"
#include "render/chunk_render.h"
#include "render/relief.h"
#include "render/render_pass.h"
#include "test_colors.h"
#include "world/chunk_decode.h"
#include "world/level.h"
#include "world/nbt.h"
#include "world/packed_bits.h"
#include "world/region.h"
#include "world/region_folder.h"

namespace fuzzinput {

namespace {

// Truncation keeps a short input from inheriting the tail of a longer one written earlier to the
// same path. The stream is tested after close(), because buffered bytes may fail only when
// flushed. Failure throws instead of returning a text, so it is not taken for a finding about the
// input.
void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Reads each delivered payload as the type the parser says it holds: a mismatch throws
// std::bad_variant_access.
std::string touch(const NBT::Value& value) {
  switch (value.type) {
    case NBT::End: break;
    case NBT::Byte: (void)value.get<int8_t>(); break;
    case NBT::Short: (void)value.get<int16_t>(); break;
    case NBT::Int: (void)value.get<int32_t>(); break;
    case NBT::Long: (void)value.get<int64_t>(); break;
    case NBT::Float: (void)value.get<float>(); break;
    case NBT::Double: (void)value.get<double>(); break;
    case NBT::ByteArray: (void)value.get<std::vector<int8_t>>().size(); break;
    case NBT::String: (void)value.get<std::string>().size(); break;
    case NBT::List:
      // A list's payload is its int32 length, which has to agree with listSize().
      if (value.listSize() != value.get<int32_t>()) return "listSize() differs from the list payload";
      break;
    case NBT::Compound: (void)value.get<int32_t>(); break;
    case NBT::IntArray: {
      // Read twice: the in-place byte order conversion must happen only once.
      const std::vector<int32_t>& first = value.get<std::vector<int32_t>>();
      // Copied by value, since `first` may refer to the very storage a second conversion would
      // change. If the bytes were swapped twice, a 1 would come back as 16777216.
      const int32_t head = first.empty() ? 0 : first[0];
      if (!first.empty() && value.get<std::vector<int32_t>>()[0] != head) return "int array converted twice";
      break;
    }
    case NBT::LongArray: (void)value.get<std::vector<int64_t>>().size(); break;
    default: return "delivered a value of type " + std::to_string(value.type);
  }
  return {};
}

// Touches each payload it is handed before deciding whether to skip, so skipped items have their
// own value read too. With skipSome false both visits return false and nothing is skipped.
class ReadAll : public NBT::Visitor {
public:
  explicit ReadAll(bool skipSome) : skipSome(skipSome) {}
  bool visit(const NBT::Tag& tag) override {
    note(touch(tag));
    // Skips by the parity of the name's length, so the choice depends on the document alone:
    // "Level" (5) is skipped, "Data" (4) is entered.
    return skipSome && (tag.name.size() & 1);
  }
  bool visit(const NBT::Value& value) override {
    note(touch(value));
    // Unnamed values alternate: the first makes the counter 1 and is skipped, the second makes it
    // 2 and is entered.
    return skipSome && (++values & 1);
  }
  std::string problem;

private:
  // Keeps only the first problem. The parse is not stopped by it; the caller looks at `problem`
  // afterwards.
  void note(std::string found) {
    if (problem.empty()) problem = std::move(found);
  }
  bool skipSome;
  uint64_t values = 0;
};

// What the renderer relies on in a decoded chunk.
// Biomes as Chunk promises them: 256 columns, or whole layers of 16 cells (whole sections of
// 64 for a chunk saved by name); names indexed inside their list.
std::string biomeProblem(const Chunk& chunk) {
  // A chunk may have no biomes at all, but then it may not carry names either.
  if (chunk.biomes.empty()) return chunk.biomeNames.empty() ? "" : "biome names without biomes";
  if (chunk.biomeColumns && chunk.biomes.size() != 256) return std::to_string(chunk.biomes.size()) + " biome columns";
  if (!chunk.biomeColumns && chunk.biomes.size() % 16 != 0) return std::to_string(chunk.biomes.size()) + " biome cells";
  if (chunk.biomesByName) {
    // 64 cells per section, so 16 sections need exactly 1024.
    if (chunk.biomes.size() != chunk.sections.size() * 64) return "biome cells not matching the sections";
    // kNoBiome is exempt from the bound because it marks a cell without a biome instead of
    // indexing the names.
    for (uint32_t biome : chunk.biomes)
      if (biome != Chunk::kNoBiome && biome >= chunk.biomeNames.size()) return "biome index past the names";
  }
  // Probes below the world, at both ends, just above the top and far above it, for all 256
  // columns. The results are dropped; the lookups only have to cope with such heights.
  for (int y : {-1, 0, chunk.height() - 1, chunk.height(), 1 << 20})
    for (int i = 0; i < 256; ++i) (void)chunk.biomeAt(i % 16, y, i / 16);
  return {};
}

// Array lengths are tested before chunk.cell() reads through them, so a wrong length comes back as
// a text.
std::string chunkProblem(const Chunk& chunk) {
  if (chunk.heightmap.size() != 256) return "heightmap of " + std::to_string(chunk.heightmap.size()) + " values";
  const size_t types = chunk.format() == 1 ? chunk.legacyPalette.size() : chunk.palette.size();
  for (size_t s = 0; s < chunk.sections.size(); ++s) {
    const Chunk::Section& section = chunk.sections[s];
    if (section.empty()) continue;
    if (!section.cells.empty() && section.cells.size() != 4096)
      return "section of " + std::to_string(section.cells.size()) + " cells";
    // Packed means the cells exist only as bit fields in `states`. Requiring bits > 0 also keeps
    // the division by section.bits below from dividing by zero.
    const bool packed = section.cells.empty() && section.blockIds.empty() && section.bits > 0;
    // Spanning entries may cross words: at 5 bits, 4096 entries take 20480 bits, or 320 words.
    // Padded entries do not cross: a word holds 64 / 5 = 12, so 341 words give only 4092 entries
    // and 342 are needed.
    if (packed && (section.spanning ? section.states.size() * 64 < size_t(4096) * section.bits
                                    : section.states.size() * (64 / section.bits) < 4096))
      return "packed section of " + std::to_string(section.states.size()) + " words at " +
             std::to_string(section.bits) + " bits";
    if (section.numericIds()) {
      // One id per cell, while the optional data and add arrays hold half a byte per cell, hence
      // 2048.
      if (section.blockIds.size() != 4096 || (!section.blockData.empty() && section.blockData.size() != 2048) ||
          (!section.blockAdd.empty() && section.blockAdd.size() != 2048))
        return "numeric-id section with arrays of the wrong length";
      // One slot for each possible 16-bit key.
      if (chunk.legacyTypes.size() != 65536) return "numeric-id section without its key table";
    }
    for (size_t i = 0; i < 4096; ++i) {
      // Cells run x first, then z, then y: i = 291 is x 3, z 2, one block above the section's
      // bottom.
      const uint32_t cell = chunk.cell(int(i % 16), int(s * 16 + i / 256), int((i / 16) % 16));
      // The mask leaves just the type index of the cell. An empty palette is tolerated if the
      // index is 0.
      if ((cell & Chunk::kIndexMask) >= types && !(types == 0 && (cell & Chunk::kIndexMask) == 0))
        return "cell index " + std::to_string(cell & Chunk::kIndexMask) + " past a palette of " + std::to_string(types);
      // Round trip: the type a cell was mapped to must lead back to the key stored for that cell.
      if (section.numericIds() && chunk.legacyPalette[cell & Chunk::kIndexMask] != section.keyAt(i))
        return "numeric key " + std::to_string(section.keyAt(i)) + " mapped to another type";
    }
    // The loop above tested indexes into the chunk's palette; this tests the raw packed values
    // against the section's own `types`. Spanning entries are unpacked one by one until one is out
    // of range, padded ones are checked in a single call.
    if (packed) {
      bool below = true;
      if (section.spanning) {
        for (size_t i = 0; i < 4096 && below; ++i) below = unpackBits(section.states, i, section.bits) < section.types.size();
      } else {
        below = paddedEntriesBelow(section.states, 4096, section.bits, section.types.size());
      }
      if (!below) return "packed index past the section's palette";
    }
  }
  return biomeProblem(chunk);
}

// Renders the chunk with every pass, in two chains, with a deterministic colour table, into
// a region canvas that keeps surface heights, then shades the canvas with relief.
std::string renderProblem(const Chunk& chunk) {
  BlockColorTable colors = testColorTable({});
  addTestColors(colors, chunk);
  RenderSettings settings;
  settings.imageType = ImageType::Image;
  const std::vector<std::vector<RenderPass>> chains = {
      {makePass("default", 64, 8), makePass("blend", 64, 8), makePass("color", 64, 8), makePass("heightline", 64, 8),
       makePass("night", 64, 8)},
      {makePass("default", 64, 8), makePass("opaque", 64, 8), makePass("slice", 64, 8), makePass("cave", 64, 8),
       makePass("gray", 64, 8), makePass("heightmap", 64, 8)},
  };
  const Relief relief(100);
  for (const auto& chain : chains) {
    // Each chain gets a fresh canvas, so drawnCount() below counts this render alone. The shift
    // rounds down: chunk 33 lies in region 1 and chunk -1 in region -1, where -1 / 32 would give
    // 0.
    auto canvas = std::make_shared<RegionCanvas>(chunk.x >> 5, chunk.z >> 5, RegionCanvas::kBlocks,
                                                 CanvasPlanes{.surface = true});
    ChunkRender render(&settings, &colors, canvas, chunk.x, chunk.z);
    ChunkScratch scratch;
    render.render(chunk, composePasses(chain), scratch);
    const int drawn = canvas->drawnCount();
    // Exactly one chunk must be drawn, or none if the render left no type colours in the scratch.
    if (drawn != (scratch.typeColors.empty() ? 0 : 1)) return "drew " + std::to_string(drawn) + " chunks";
    Neighbourhood around;
    // Only slot 4 is filled, with the canvas itself, so relief runs without neighbouring regions.
    // The pointer is borrowed; `canvas` outlives `around`.
    around.regions[4] = canvas.get();
    relief.apply(*canvas, around);
  }
  return {};
}

// Decodes a document into a fresh chunk; a chunk that decodes must be fit to render.
// decodeChunk may first try the family of the chunk it decoded before on this thread, so
// every family's decoder (with and without light, and stopping at the Status of an
// unfinished chunk as a render does) reads the document here too: a finding must not depend
// on the input before it.
std::string decodeProblem(NBT::Stream& stream) {
  // The first reading keeps the defaults, the second drops light, and the third also leaves
  // unfinished chunks out.
  ChunkReading readings[3];
  readings[1].light = false;
  readings[2].light = false;
  readings[2].unfinished = false;
  for (const ChunkFamily& family : chunkFamilies()) {
    for (const ChunkReading& reading : readings) {
      Chunk guessed;
      stream.error.clear();
      // A family may well refuse a document meant for another one; refusing without saying why is
      // the problem. `guessed` is new for each attempt, so nothing carries over.
      if (!family.decode(stream, guessed, family, nullptr, reading) && stream.error.empty())
        return std::string(family.name) + ": decode failed without an error text";
    }
  }
  {
    Chunk leftOut;
    stream.error.clear();
    // A chunk left out as unfinished still decodes as ok, but its reading stopped early, so it is
    // not held to chunkProblem.
    if (decodeChunk(stream, leftOut, nullptr, readings[2]).ok() && !leftOut.unfinished)
      if (std::string p = chunkProblem(leftOut); !p.empty()) return p;
  }
  Chunk chunk;
  stream.error.clear();
  // Only this decode, with the default reading, goes on to be rendered. An explained refusal ends
  // the input without a finding.
  if (!decodeChunk(stream, chunk)) return stream.error.empty() ? "decode failed without an error text" : "";
  if (std::string p = chunkProblem(chunk); !p.empty()) return p;
  return renderProblem(chunk);
}

// An explained parse failure returns empty, so the caller goes on to its next visitor; `name`
// tells which one a finding came from.
std::string parseProblem(NBT::Stream& stream, NBT::Visitor& visitor, const char* name) {
  stream.error.clear();
  if (!stream.parse(visitor) && stream.error.empty()) return std::string(name) + ": parse failed without an error text";
  return {};
}

}  // namespace

std::string nbtDocument(const uint8_t* data, size_t size) {
  NBT::Stream stream;
  stream.bytes.assign(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);

  // The same stream is parsed again for each visitor and then decoded, so a parse must leave it
  // fit for another run.
  for (bool skipSome : {false, true}) {
    ReadAll visitor(skipSome);
    if (std::string p = parseProblem(stream, visitor, "read-all"); !p.empty()) return p;
    if (!visitor.problem.empty()) return visitor.problem;
  }
  LevelData level;
  LevelReader levelReader(level);
  if (std::string p = parseProblem(stream, levelReader, "level"); !p.empty()) return p;
  return decodeProblem(stream);
}

std::string chunkPayload(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  ChunkData chunk;
  chunk.compression = data[0];
  chunk.data.assign(reinterpret_cast<const char*>(data) + 1, reinterpret_cast<const char*>(data) + size);
  // The length counts the compression byte as well: 10 input bytes give length 10 and 9 bytes of
  // data, the relation regionFile checks on real records.
  chunk.length = static_cast<int32_t>(size);
  NBT::Stream stream;
  // Kept instead of acted on at once, so that the comparison with zlib also covers payloads that
  // were refused.
  const bool decompressed = decompressChunk(chunk, stream, kChunkLimitBytes).ok();
  // gzip and zlib go through libdeflate, and through zlib where libdeflate refuses the
  // stream: zlib alone must give the same bytes.
  const int type = chunk.compression & 0x7F;
  // The top bit is masked off, so 0x82 is compared like 2.
  if (type == 1 || type == 2) {
    NBT::Stream zlibOnly;
    zlibOnly.inflateWithZlib(chunk.data.data(), chunk.data.size(), type == 1 ? 31 : -1, kChunkLimitBytes);
    // Contents are compared but only sizes reported, so a finding may show the same number twice.
    if (zlibOnly.bytes != stream.bytes)
      return "inflated " + std::to_string(stream.bytes.size()) + " bytes where zlib gives " +
             std::to_string(zlibOnly.bytes.size());
  }
  if (!decompressed) return {};
  return decodeProblem(stream);
}

std::string regionFile(const std::string& folder, const uint8_t* data, size_t size) {
  writeFile(folder + "/r.0.0.mca", data, size);
  // A folder that cannot be listed counts as holding no regions.
  for (const RegionCoord& coord : listRegionFiles(folder).value_or(std::vector<RegionCoord>{})) {
    AnvilRegion region(coord.first, coord.second);
    region.open(folder);
    int32_t present = 0;
    // The sectors of the records read: no two may share one, or a small record could be
    // inflated once per slot that points at it.
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (auto chunkIt = region.begin(); chunkIt != region.end(); ++chunkIt) {
      // Counted before the record is read, since chunkCount is compared with the entries present,
      // readable or not.
      ++present;
      const AnvilRegion::Entry& entry = chunkIt.entry();
      const uint32_t index = entry.index;
      // Index 67 is column 3, row 2 of the 32 by 32 grid.
      if (!region.hasChunk(int32_t(index % 32), int32_t(index / 32))) return "iterated an absent chunk";
      std::shared_ptr<ChunkData> chunk = *chunkIt;
      if (!chunk) continue;
      // A half-open range; an entry with a sector count of 0 is taken to occupy one.
      const uint32_t first = entry.sectorOffset, end = first + std::max<uint32_t>(entry.sectorCount, 1);
      // Ranges that merely touch do not clash: 2..4 and 4..5 pass, 2..4 and 3..5 share sector 3.
      for (const auto& [otherFirst, otherEnd] : spans)
        if (first < otherEnd && otherFirst < end) return "two records read share a sector";
      spans.emplace_back(first, end);
      if (chunk->length < 1 || chunk->data.size() != size_t(chunk->length) - 1 || chunk->data.size() > size)
        return "chunk record of " + std::to_string(chunk->length) + " bytes from a file of " + std::to_string(size);
      NBT::Stream stream;
      // A record that does not decompress is passed over, but its sectors stay claimed in `spans`.
      if (!decompressChunk(*chunk, stream, kChunkLimitBytes)) continue;
      if (std::string p = decodeProblem(stream); !p.empty()) return p;
    }
    if (present != region.chunkCount) return "chunkCount differs from the present entries";
  }
  return {};
}

std::string colorFile(const std::string& path, const uint8_t* data, size_t size) {
  writeFile(path, data, size);
  BlockColorTable table;
  // After BadData the lookups below still run, so a table whose load failed must answer them too.
  // Another error kind is a finding, as the file has just been written.
  try {
    table.load(path);
  } catch (const Error& e) {
    if (e.kind() != ErrorKind::BadData) return std::string("a written file failed as ") + errorKindName(e.kind());
  }
  // An empty table has no valid index, so any non-negative one is accepted there.
  auto badIndex = [&table](int32_t index) { return index < 0 || (table.size() > 0 && size_t(index) >= table.size()); };
  for (uint32_t key : {0u, 1u, 35u, 255u, 256u, 0x1023u, 0xFFFFu}) {
    const int32_t index = table.indexOfKey(static_cast<uint16_t>(key));
    if (badIndex(index)) return "key lookup gave index " + std::to_string(index);
    (void)table.colorAt(static_cast<uint32_t>(index));
  }
  // Names the table lacks must also get an index inside it, since a negative result counts as bad.
  for (const char* name : {"minecraft:stone", "minecraft:grass_block", "a", ""})
    if (badIndex(table.indexOfName(name))) return "name lookup outside the table";
  (void)table.colorAt(0xFFFFFFFFu);
  return {};
}

std::string biomeFile(const std::string& path, const uint8_t* data, size_t size) {
  writeFile(path, data, size);
  BiomeTable table;
  std::string error;
  // Unlike colorFile, a refused file ends here and the table is not queried.
  if (!table.load(path, error)) return error.empty() ? "a failed load without an error text" : "";
  // No answer is fine; an answer must lie inside the table.
  const auto inTable = [&table](std::optional<BiomeIndex> index) { return !index || *index < table.size(); };
  for (const char* name : {"minecraft:plains", "minecraft:swamp", "a", ""})
    if (!inTable(table.biomeOfName(name))) return "name lookup outside the table";
  for (int32_t id : {-1, 0, 1, 6, 40, 127, 255, 256, 100000})
    for (int32_t version : {-1, 0, 1343, 1444, 2203, 2860, 5000})
      if (!inTable(table.biomeOfId(id, version))) return "id lookup outside the table";
  for (const char* block : {"minecraft:grass_block", "minecraft:oak_leaves", "minecraft:water", ""}) {
    (void)table.tintOfName(block);
    (void)table.alwaysWaterlogged(block);
  }
  for (uint16_t key : {0, 2, 18, 0x1012, 0xFFFF}) (void)table.tintOfKey(key);
  const Color block{200, 100, 50, 255};
  // size() is one past the last biome, and 0 or 1 may be past the end of a small table, so tinting
  // has to cope with indexes that have no entry.
  for (BiomeIndex b : {BiomeIndex(0), BiomeIndex(1), BiomeIndex(table.size()), BiomeTable::kUnknownBiome})
    for (TintKind kind : {TintKind::None, TintKind::Grass, TintKind::Foliage, TintKind::Water}) {
      (void)table.tint(block, kind, b);
      (void)table.tintColor(b, kind);
      (void)table.biome(b).name.size();
    }
  return {};
}

std::string packModel(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  // A view into the caller's bytes, without a copy or a terminating zero; a one-byte input gives
  // an empty text.
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string error;
  if (data[0] % 2 == 0) {
    const std::optional<BlockStateDefinition> state = readBlockState(text, error);
    if (!state) return error.empty() ? "a refused blockstate without an error text" : "";
    for (const auto& props : {std::vector<std::pair<std::string, std::string>>{},
                              {{"facing", "north"}, {"half", "top"}},
                              {{"north", "true"}, {"east", "low"}, {"up", "false"}}})
      for (const ModelRef& ref : state->modelsFor(props))
        if (ref.x % 90 != 0 || ref.y % 90 != 0 || ref.x < 0 || ref.y < 0 || ref.x >= 360 || ref.y >= 360)
          return "a rotation outside 0..270: " + std::to_string(ref.x) + ", " + std::to_string(ref.y);
    return {};
  }
  const std::optional<BlockModelDefinition> model = readBlockModel(text, error);
  if (!model) return error.empty() ? "a refused model without an error text" : "";
  // A model without an elements list passes; the limit applies only when there is one.
  if (model->elements && model->elements->size() > ModelLimits::kMaxElements) return "more elements than the limit";
  return {};
}

}  // namespace fuzzinput
