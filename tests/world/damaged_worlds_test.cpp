// Real region files damaged on purpose (copied to a scratch folder and damaged there), read
// the way a render reads them: the region list walks the folder, every present chunk is
// read, inflated and parsed. Every walk must finish, keep the undamaged chunks, leave the
// damaged ones out and allocate no more than the files hold.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "nbt_writer.h"
#include "region_writer.h"
#include "world/level.h"
#include "world/nbt.h"
#include "world/region.h"
#include "world/region_folder.h"
#include "worlds.h"
#include "test_files.h"

namespace {

// prismarine-1.13.2/r.-1.-1.mca: 189 zlib chunks of a real 1.13.2 world, about 1 MB; big
// enough to cut inside the header, between chunks and inside a chunk.
const char* const kRealRegion = "prismarine-1.13.2/r.-1.-1.mca";
constexpr int kRealChunks = 189;

struct Walk {
  int present = 0;         // entries of the headers
  int read = 0;            // records that fit their file
  int parsed = 0;          // documents that inflated and parsed
  size_t largestRecord = 0;
};

class Everything : public NBT::Visitor {
public:
  bool visit(const NBT::Tag&) override { return false; }
  bool visit(const NBT::Value&) override { return false; }
};

Walk walkFolder(const std::string& folder) {
  Walk walk;
  for (const RegionCoord& coord : listRegionFiles(folder).value_or(std::vector<RegionCoord>{})) {
    AnvilRegion region(coord.first, coord.second);
    region.open(folder);
    walk.present += region.chunkCount;
    for (auto chunk = region.begin(); chunk != region.end(); ++chunk) {
      std::shared_ptr<ChunkData> data = *chunk;
      if (!data) continue;
      ++walk.read;
      walk.largestRecord = std::max(walk.largestRecord, data->data.size());
      NBT::Stream stream;
      bool inflated = data->compression == 1 ? stream.inflateGzip(data->data)
                      : data->compression == 2 ? stream.inflateZlib(data->data)
                                               : false;
      Everything visitor;
      if (inflated && stream.parse(visitor)) ++walk.parsed;
    }
  }
  return walk;
}

std::vector<char> realRegion() {
  std::vector<char> bytes = readFile(worldPath(kRealRegion));
  if (bytes.empty()) throw std::runtime_error(std::string("missing ") + kRealRegion);
  return bytes;
}

// The byte offset of the record of the n-th present entry, in index order.
uint64_t recordOffset(const std::vector<char>& region, int n) {
  for (int i = 0; i < 1024; ++i)
    if ((bigEndian32(&region[4 * i]) >> 8) > 1 && n-- == 0) return uint64_t(bigEndian32(&region[4 * i]) >> 8) * 4096;
  throw std::out_of_range("no such chunk");
}

TEST(DamagedWorlds, UndamagedRealRegionReadsEveryChunk) {
  REQUIRE_REAL_WORLDS();
  ScratchFolder scratch;
  writeBytes(scratch.path + "/r.-1.-1.mca", realRegion());
  const Walk walk = walkFolder(scratch.path);
  EXPECT_EQ(walk.present, kRealChunks);
  EXPECT_EQ(walk.read, kRealChunks);
  EXPECT_EQ(walk.parsed, kRealChunks);
}

TEST(DamagedWorlds, TruncatedRegionKeepsTheChunksBeforeTheCut) {
  REQUIRE_REAL_WORLDS();
  const std::vector<char> original = realRegion();
  const uint64_t inChunk = recordOffset(original, 100) + 700;  // inside the 101st chunk's payload
  uint64_t dataEnd = 0;  // the end of the last record (the file is padded past it)
  for (int n = 0; n < kRealChunks; ++n) {
    const uint64_t offset = recordOffset(original, n);
    dataEnd = std::max(dataEnd, offset + 4 + bigEndian32(&original[offset]));
  }
  struct Cut {
    const char* name;
    size_t size;
    bool opens;
  } cuts[] = {
      {"empty file", 0, false},
      {"inside the location table", 2000, false},
      {"inside the timestamp table", 6000, false},
      {"header only", 8192, true},
      {"inside a chunk", size_t(inChunk), true},
      {"last record's last byte missing", size_t(dataEnd - 1), true},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    ScratchFolder scratch;
    writeBytes(scratch.path + "/r.-1.-1.mca", std::vector<char>(original.begin(), original.begin() + long(cut.size)));
    const Walk walk = walkFolder(scratch.path);
    EXPECT_LE(walk.largestRecord, cut.size);
    if (!cut.opens) {
      EXPECT_EQ(walk.read, 0);
      continue;
    }
    EXPECT_EQ(walk.present, kRealChunks);
    // Every record that ends before the cut is read whole and parses.
    int whole = 0;
    for (int i = 0; i < 1024; ++i) {
      const uint64_t offset = uint64_t(bigEndian32(&original[4 * i]) >> 8) * 4096;
      if (offset > 4096 && offset + 4 + bigEndian32(&original[offset]) <= cut.size) ++whole;
    }
    EXPECT_EQ(walk.read, whole);
    EXPECT_EQ(walk.parsed, whole);
    EXPECT_LT(walk.read, kRealChunks);
  }
}

TEST(DamagedWorlds, FlippedBytesInChunkDataFailOnlyTheirChunks) {
  REQUIRE_REAL_WORLDS();
  std::vector<char> region = realRegion();
  std::mt19937 random(20261215);  // fixed seed: the same damage on every run
  // One flipped byte in the compressed payload of every other chunk.
  int damaged = 0;
  for (int n = 0; n < kRealChunks; n += 2, ++damaged) {
    const uint64_t start = recordOffset(region, n);
    const uint32_t length = bigEndian32(&region[start]);
    const uint64_t at = start + 5 + random() % (length - 1);
    region[at] = char(region[at] ^ (1 + random() % 255));
  }
  ScratchFolder scratch;
  writeBytes(scratch.path + "/r.-1.-1.mca", region);
  const Walk walk = walkFolder(scratch.path);
  EXPECT_EQ(walk.read, kRealChunks);
  // The undamaged half parses; a flipped bit may happen to leave a chunk parsable, so the
  // damaged half is only known to be at most all of it.
  EXPECT_GE(walk.parsed, kRealChunks - damaged);
  EXPECT_LT(walk.parsed, kRealChunks);
}

TEST(DamagedWorlds, BadLocationsAndLengthsAreLeftOut) {
  REQUIRE_REAL_WORLDS();
  const std::vector<char> original = realRegion();
  struct Damage {
    const char* name;
    void (*apply)(std::vector<char>&);
  } damages[] = {
      {"sector offset past the end", [](std::vector<char>& r) { r[0] = r[1] = r[2] = char(0xFF); }},
      {"sector offset inside the header", [](std::vector<char>& r) { r[0] = r[1] = 0, r[2] = 1; }},
      {"length 2^31 - 1", [](std::vector<char>& r) { putBigEndian32(&r[recordOffset(r, 0)], 0x7FFFFFFF); }},
      {"length 2^32 - 1", [](std::vector<char>& r) { putBigEndian32(&r[recordOffset(r, 0)], 0xFFFFFFFF); }},
      {"length 0", [](std::vector<char>& r) { putBigEndian32(&r[recordOffset(r, 0)], 0); }},
      {"length past its sectors", [](std::vector<char>& r) { r[3] = 0; }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    std::vector<char> region = original;
    damage.apply(region);
    ScratchFolder scratch;
    writeBytes(scratch.path + "/r.-1.-1.mca", region);
    const Walk walk = walkFolder(scratch.path);
    EXPECT_LE(walk.largestRecord, region.size());
    EXPECT_GE(walk.parsed, kRealChunks - 1);
    EXPECT_EQ(walk.read, walk.parsed);
  }
}

// A zlib stream of `size` zero bytes, deflated piece by piece so the test never holds them.
std::vector<char> zlibBomb(size_t size) {
  z_stream zs{};
  deflateInit(&zs, 9);
  std::vector<char> zeros(1 << 16, 0), out;
  char buffer[1 << 16];
  // The document starts like a compound so that only the size can make it fail.
  zeros[0] = 10;
  size_t left = size;
  while (true) {
    const size_t piece = std::min(left, zeros.size());
    zs.next_in = reinterpret_cast<Bytef*>(zeros.data());
    zs.avail_in = uInt(piece);
    left -= piece;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buffer);
      zs.avail_out = sizeof buffer;
      deflate(&zs, flush);
      out.insert(out.end(), buffer, buffer + (sizeof buffer - zs.avail_out));
    } while (zs.avail_out == 0);
    zeros[0] = 0;
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&zs);
  return out;
}

TEST(DamagedWorlds, InflatingABombStopsAtTheLimit) {
  // 64 MiB of zeros deflate to about 64 KiB. The limit is injected small, so the test shows
  // the cap without inflating the real 1 GiB limit (which would cost seconds and 1.5 GiB of
  // memory under the sanitizers).
  const std::vector<char> bomb = zlibBomb(size_t(64) << 20);
  EXPECT_LT(bomb.size(), size_t(1) << 20);
  NBT::Stream capped;
  EXPECT_FALSE(capped.inflate(bomb.data(), bomb.size(), -1, size_t(4) << 20));
  EXPECT_TRUE(capped.bytes.empty());
  NBT::Stream roomy;
  EXPECT_TRUE(roomy.inflate(bomb.data(), bomb.size(), -1, size_t(64) << 20));
  EXPECT_EQ(roomy.bytes.size(), size_t(64) << 20);

  // The same bomb as one chunk of a real region: the other chunks still read.
  RegionWriter writer;
  writer.add(0, 0, bomb, 2);
  ScratchFolder scratch;
  writer.write(scratch.path + "/r.0.0.mca");
  AnvilRegion region(0, 0);
  ASSERT_TRUE(region.open(scratch.path));
  std::shared_ptr<ChunkData> chunk = *region.begin();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->data.size(), bomb.size());
  region.close();
}

TEST(DamagedWorlds, LevelDatThatIsNotGzipKeepsTheDefaults) {
  ScratchFolder scratch;
  // Raw NBT (a valid document, stored without gzip), a zlib stream, and text.
  const std::vector<char> document =
      nbt::document(nbt::Compound{{"Data", nbt::Compound{{"LevelName", nbt::String("raw")}}}});
  const std::vector<std::vector<char>> files = {document, nbt::zlib(document), {'n', 'o', 't', ' ', 'g', 'z'}};
  for (const auto& bytes : files) {
    scratch.file("world/level.dat", bytes);
    LevelData level;
    level.levelName = "unchanged";
    EXPECT_FALSE(readLevelData(scratch.path + "/world", level));
    EXPECT_EQ(level.levelName, "unchanged");
  }
}

TEST(DamagedWorlds, EmptyRegionFileAndFolderThatIsAFile) {
  REQUIRE_REAL_WORLDS();
  ScratchFolder scratch;
  scratch.file("region/r.0.0.mca", {});
  writeBytes(scratch.path + "/region/r.1.0.mca", realRegion());
  const Walk walk = walkFolder(scratch.path + "/region");
  EXPECT_EQ(walk.present, kRealChunks);
  EXPECT_EQ(walk.parsed, kRealChunks);

  const std::string notAFolder = scratch.file("region-file", realRegion());
  const Walk none = walkFolder(notAFolder);
  EXPECT_EQ(none.present, 0);
  EXPECT_EQ(openRegionPermitsFree(), 128);
}

TEST(DamagedWorlds, UnreadableRegionFileIsLeftOut) {
  REQUIRE_REAL_WORLDS();
  if (geteuid() == 0) GTEST_SKIP() << "running as root: chmod 000 does not stop root from reading";
  ScratchFolder scratch;
  const std::string locked = scratch.file("region/r.0.0.mca", realRegion());
  writeBytes(scratch.path + "/region/r.1.0.mca", realRegion());
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  const Walk walk = walkFolder(scratch.path + "/region");
  chmod(locked.c_str(), 0644);
  EXPECT_EQ(walk.present, kRealChunks);
  EXPECT_EQ(walk.parsed, kRealChunks);
}

TEST(DamagedWorlds, HandMadeCorruptRegion) {
  REQUIRE_REAL_WORLDS();
  // twoolie-nbt-corrupt/regiontest.mca: a deliberately corrupt region from another
  // library's tests (compression types 0, 1, 3 and 79, garbled data, overlapping and
  // out-of-file sectors, wrong lengths). 21 non-zero locations, one of them pointing into
  // the header (so 20 present chunks), several of them unreadable.
  ScratchFolder scratch;
  writeBytes(scratch.path + "/r.0.0.mca", readFile(worldPath("twoolie-nbt-corrupt/regiontest.mca")));
  const Walk walk = walkFolder(scratch.path);
  EXPECT_EQ(walk.present, 20);
  EXPECT_GT(walk.parsed, 0);
  EXPECT_LT(walk.parsed, 20);
  EXPECT_LE(walk.largestRecord, size_t(110592));
}

}  // namespace
