// Chunks built to cost time or memory out of proportion to their content: the decoders
// bound their work by what a chunk can hold, whatever counts the document claims.
#include <gtest/gtest.h>

#include <string>

#include "lz4_writer.h"
#include "nbt_writer.h"
#include "region_writer.h"
#include "base/paths.h"
#include "world/chunk_decode.h"
#include "world/region.h"

namespace {

struct Family {
  const char* name;
  int32_t dataVersion;
  bool levelWrapper;      // sections inside "Level" under "Sections"; else "sections" at the root
  int64_t sectionLimit;   // the longest section list the family's decoder walks
};

const Family kFamilies[] = {
    {"NumericIds", 1343, true, 72},
    {"SpanningPalettes", 1976, true, 72},
    {"PaddedLevel", 2586, true, 1024},
    {"RootLayout", 2975, false, 1024},
};

// A section list of `count` entries, each the same compound body (its tags and End).
nbt::Node sectionList(int32_t count, const std::string& body) {
  std::string bytes;
  bytes.reserve(body.size() * std::size_t(count));
  for (int32_t i = 0; i < count; ++i) bytes += body;
  return nbt::ListHeader(NBT::Compound, count, bytes);
}

std::vector<char> chunkWith(const Family& family, const std::vector<nbt::Node>& lists) {
  nbt::Compound holder{{"xPos", nbt::Int(0)}, {"zPos", nbt::Int(0)}};
  const char* key = family.levelWrapper ? "Sections" : "sections";
  for (const auto& list : lists) holder.add(key, list);
  if (family.levelWrapper)
    return nbt::document(nbt::Compound{{"DataVersion", nbt::Int(family.dataVersion)}, {"Level", holder}});
  holder.add("DataVersion", nbt::Int(family.dataVersion));
  holder.add("yPos", nbt::Int(-4));
  return nbt::document(holder);
}

struct Decoded {
  bool ok;
  std::string error;
  Chunk chunk;
};

Decoded decode(const std::vector<char>& document) {
  Decoded result;
  NBT::Stream stream;
  stream.bytes = document;
  result.ok = decodeChunk(stream, result.chunk).ok();
  result.error = stream.error;
  return result;
}

const std::string kEmpty(1, '\0');                                       // {}
const std::string kOnlyY = nbt::namedTag("Y", nbt::Byte(2)) + '\0';      // {Y: 2b}

class HostileSections : public testing::TestWithParam<Family> {};

// Three million empty entries took 20 s (legacy) or 1.9 GB (later families) to walk.
TEST_P(HostileSections, ListsLongerThanAChunkHoldsFailTheChunk) {
  const Family& family = GetParam();
  for (const std::string* body : {&kEmpty, &kOnlyY}) {
    SCOPED_TRACE(body == &kEmpty ? "empty entries" : "entries with only Y");
    const Decoded result = decode(chunkWith(family, {sectionList(3'000'000, *body)}));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Section list of 3000000 entries, more than a chunk can hold (" +
                                std::to_string(family.sectionLimit) + " at most)");
  }
}

TEST_P(HostileSections, TheLimitCountsEveryListOfTheDocument) {
  const Family& family = GetParam();
  const int32_t half = static_cast<int32_t>(family.sectionLimit / 2);
  const Decoded atLimit = decode(chunkWith(family, {sectionList(half, kOnlyY), sectionList(half, kOnlyY)}));
  EXPECT_TRUE(atLimit.ok) << atLimit.error;
  const Decoded beyond = decode(chunkWith(family, {sectionList(half, kOnlyY), sectionList(half + 1, kOnlyY)}));
  EXPECT_FALSE(beyond.ok);
  EXPECT_NE(beyond.error.find("more than a chunk can hold"), std::string::npos) << beyond.error;
}

// Entries without data convert nothing: the chunk is as if they were not listed, except
// that in the oldest family an in-range section listed so makes the chunk air throughout.
TEST_P(HostileSections, EntriesWithoutDataAddNoBlocks) {
  const Family& family = GetParam();
  const Decoded result = decode(chunkWith(family, {sectionList(static_cast<int32_t>(family.sectionLimit), kOnlyY)}));
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.chunk.palette.empty());
  if (family.dataVersion < 1444) {
    ASSERT_EQ(result.chunk.legacyPalette, std::vector<uint16_t>{0});
    for (int y : {2 * 16, 3 * 16 + 5, 255}) EXPECT_EQ(result.chunk.cell(3, y, 4), 0u) << y;
  }
}

INSTANTIATE_TEST_SUITE_P(Families, HostileSections, testing::ValuesIn(kFamilies),
                         [](const testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

// A chunk document of about `bytes` bytes: its data version, then one byte array of zeros.
std::vector<char> largeDocument(std::size_t bytes) {
  return nbt::document(nbt::Compound{{"DataVersion", nbt::Int(2975)},
                                     {"junk", nbt::ByteArray(std::vector<int8_t>(bytes, 0))}});
}

struct Compression {
  const char* name;
  uint8_t type;
  std::vector<char> (*compress)(const std::vector<char>&);
};

const Compression kCompressions[] = {
    {"Gzip", 1, [](const std::vector<char>& d) { return nbt::gzip(d); }},
    {"Zlib", 2, [](const std::vector<char>& d) { return nbt::zlib(d); }},
    {"Stored", 3, [](const std::vector<char>& d) { return d; }},
    {"Lz4", 4, [](const std::vector<char>& d) { return lz4::blockStream(d); }},
};

class InflateLimit : public testing::TestWithParam<Compression> {};

// One chunk of a few kilobytes inflating to a gigabyte took a gigabyte per worker.
TEST_P(InflateLimit, ChunksBeyondTheLimitFailWithTheReasonAndHoldNoMoreThanIt) {
  const Compression& c = GetParam();
  const std::size_t limit = std::size_t(1) << 20;
  ChunkData data;
  data.compression = c.type;
  data.data = c.compress(largeDocument(limit + 100));
  NBT::Stream stream;
  const Status status = decompressChunk(data, stream, limit);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().reason().find("limit of 1 MiB"), std::string::npos) << status.error().reason();
  EXPECT_LE(stream.bytes.capacity(), limit);

  // Just under the limit the same chunk reads.
  data.data = c.compress(largeDocument(limit - 100));
  NBT::Stream fits;
  EXPECT_TRUE(decompressChunk(data, fits, limit).ok()) << fits.error;
}

INSTANTIATE_TEST_SUITE_P(Types, InflateLimit, testing::ValuesIn(kCompressions),
                         [](const testing::TestParamInfo<Compression>& info) { return std::string(info.param.name); });

// An external chunk file is held to the same limit once inflated.
TEST(InflateLimit, ExternalChunkFilesToo) {
  ScratchFolder scratch;
  RegionWriter region;
  region.add(0, 0, {}, 128 + 2);
  region.write(joinPath(scratch.path, "r.0.0.mca"));
  scratch.file("c.0.0.mcc", nbt::zlib(largeDocument(std::size_t(2) << 20)));
  AnvilRegion anvil(0, 0);
  ASSERT_TRUE(anvil.open(scratch.path));
  const auto data = anvil.readChunk(anvil.entries[0]);
  ASSERT_TRUE(data);
  NBT::Stream stream;
  const Status status = decompressChunk(*data, stream, std::size_t(1) << 20);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().reason(), "Inflates beyond the limit of 1 MiB");
}

}  // namespace
