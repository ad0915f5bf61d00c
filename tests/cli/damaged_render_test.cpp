// Real region files damaged on purpose (copied into a scratch folder and damaged there),
// rendered by the real program: every render must finish within bounded memory, report the
// chunks that failed, and draw the readable chunks exactly as the undamaged world draws them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <zlib.h>

#include "png_reader.h"
#include "region_writer.h"
#include "world/nbt.h"
#include "worlds.h"
#include "test_files.h"

namespace {

// prismarine-1.13.2/r.-1.-1.mca: 189 chunks of a pre-1.16 world in a negative region.
const char* const kOld = "prismarine-1.13.2/r.-1.-1.mca";
// go-mc-1.18.1/region/r.0.0.mca: a 1.18 region (sections with a Y range below zero).
const char* const kModern = "go-mc-1.18.1/region/r.0.0.mca";

struct Outcome {
  int status = -1;  // exit status; 124 when the time limit ended it
  long peakKiB = -1;
  int rendered = -1, failed = -1;
  std::string out, err;
};

// Renders `input` into `image`, bounded in time, with the peak resident size measured.
// Biome tints stay sharp (--biome-blend 0): blended ones would let a lost chunk change the
// edge of its readable neighbours, which this test compares with the undamaged render.
Outcome render(const ScratchFolder& scratch, const std::string& input, const std::string& image) {
  const std::string out = scratch.path + "/stdout", err = scratch.path + "/stderr", rss = scratch.path + "/rss";
  const std::string command = "timeout 120 /usr/bin/time -f %M -o '" + rss + "' '" + TERRALYN_BINARY + "' render '" +
                              input + "' -o '" + image + "' --colors '" + TERRALYN_SHIPPED_COLORS +
                              "' --threads 2 --no-relief --biome-blend 0 --quiet > '" + out + "' 2> '" + err + "'";
  Outcome run;
  const int status = std::system(command.c_str());
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = slurp(out);
  run.err = slurp(err);
  // time writes a note first when the command failed; the figure is the last line.
  std::istringstream lines(slurp(rss));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) run.peakKiB = std::stol(line);
  if (std::sscanf(run.out.c_str(), "%d chunks rendered, %d failed to decode", &run.rendered, &run.failed) != 2)
    run.rendered = run.failed = -1;
  return run;
}

// Index entries (0..1023) that hold a chunk, in index order.
std::vector<int> presentEntries(const std::vector<char>& region) {
  std::vector<int> entries;
  for (int i = 0; i < 1024; ++i)
    if ((bigEndian32(&region[4 * i]) >> 8) > 1) entries.push_back(i);
  return entries;
}

uint64_t recordOffset(const std::vector<char>& region, int entry) {
  return uint64_t(bigEndian32(&region[4 * entry]) >> 8) * 4096;
}

// Puts `record` at the end of the file (padded to whole sectors) and points `entry` at it.
void replaceRecord(std::vector<char>& region, int entry, const std::vector<char>& record) {
  region.resize((region.size() + 4095) / 4096 * 4096);
  const uint32_t sector = uint32_t(region.size() / 4096), sectors = uint32_t((record.size() + 4095) / 4096);
  region.insert(region.end(), record.begin(), record.end());
  region.resize(size_t(sector + sectors) * 4096);
  putBigEndian32(&region[4 * entry], (sector << 8) | std::min<uint32_t>(sectors, 255));
}

// A zlib stream of `size` bytes that start like an NBT compound and are zeros after that.
std::vector<char> zlibBomb(size_t size) {
  z_stream zs{};
  deflateInit(&zs, 9);
  std::vector<char> zeros(1 << 16, 0), out;
  std::vector<char> buffer(1 << 16);
  zeros[0] = 10;
  size_t left = size;
  for (int flush = Z_NO_FLUSH; flush != Z_FINISH;) {
    const size_t piece = std::min(left, zeros.size());
    zs.next_in = reinterpret_cast<Bytef*>(zeros.data());
    zs.avail_in = uInt(piece);
    left -= piece;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
      zs.avail_out = uInt(buffer.size());
      deflate(&zs, flush);
      out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - zs.avail_out));
    } while (zs.avail_out == 0);
    zeros[0] = 0;
  }
  deflateEnd(&zs);
  return out;
}

// The damage applied to a copy of a real region, returning the index entries it touched
// (their chunks may be lost or drawn differently; every other chunk must be drawn as before).
using Damaging = std::vector<int> (*)(std::vector<char>&);

struct Damage {
  const char* name;
  const char* source;  // the real region file copied and damaged
  Damaging apply;
  int failed;  // failed to decode: the count when known, -1 for "more than zero"
  int lost;    // chunks no longer rendered; -1 when only "some"
  const char* kinds;  // part of the summary's failure counts ("" when none is certain)
};

// Cuts the file at `size`: every record that no longer ends inside it is touched.
std::vector<int> cutAt(std::vector<char>& r, size_t size) {
  std::vector<int> touched;
  for (int entry : presentEntries(r))
    if (recordOffset(r, entry) + 4 + bigEndian32(&r[recordOffset(r, entry)]) > size) touched.push_back(entry);
  r.resize(size);
  return touched;
}

const Damage kDamages[] = {
    // A header cut short: the only region is unreadable, so nothing is drawn.
    {"TruncatedInsideTheHeader", kOld, [](std::vector<char>& r) { return cutAt(r, 2000); }, 0, 189, ""},
    // Cut 700 bytes into the 101st chunk's record.
    {"TruncatedInsideAChunk", kOld,
     [](std::vector<char>& r) { return cutAt(r, recordOffset(r, presentEntries(r)[100]) + 700); }, -1, -1,
     "(1 truncated, "},  // the records after it lie past the end of the file: out of bounds
    // One byte flipped in the payload of every tenth chunk. A flip late in a stream may leave
    // an altered document that still parses, so only some of them fail.
    {"FlippedBytes", kOld,
     [](std::vector<char>& r) {
       std::mt19937 random(20261215);  // fixed seed: the same damage on every run
       const std::vector<int> entries = presentEntries(r);
       std::vector<int> touched;
       for (size_t n = 0; n < entries.size(); n += 10) {
         const uint64_t start = recordOffset(r, entries[n]);
         const uint32_t length = bigEndian32(&r[start]);
         const uint64_t at = start + 5 + random() % (length - 1);
         r[at] = char(r[at] ^ (1 + random() % 255));
         touched.push_back(entries[n]);
       }
       return touched;
     },
     -1, -1, ""},
    {"SectorOffsetPastTheEnd", kOld,
     [](std::vector<char>& r) {
       const int entry = presentEntries(r)[0];
       putBigEndian32(&r[4 * entry], 0xFFFFFF01);
       return std::vector<int>{entry};
     },
     1, 1, "(1 out of bounds)"},
    {"HugeDeclaredLength", kModern,
     [](std::vector<char>& r) {
       const int entry = presentEntries(r)[0];
       putBigEndian32(&r[recordOffset(r, entry)], 0xFFFFFFF0);
       return std::vector<int>{entry};
     },
     1, 1, "(1 out of bounds)"},
    // 64 MiB (below the inflate cap) that parse as an empty compound followed by zeros: the
    // chunk decodes as one without blocks. What counts is that the render stays bounded.
    {"InflatesTo64MiB", kModern,
     [](std::vector<char>& r) {
       const int entry = presentEntries(r)[3];
       const std::vector<char> bomb = zlibBomb(size_t(64) << 20);
       replaceRecord(r, entry, chunkRecord(uint32_t(bomb.size() + 1), 2, bomb));
       return std::vector<int>{entry};
     },
     0, 0, ""},
};

void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

// Pixels of the 16x16 area of index entry `entry` in an image of the one region.
bool sameArea(const PngImage& a, const PngImage& b, int entry) {
  const uint32_t x0 = uint32_t(entry % 32) * 16, y0 = uint32_t(entry / 32) * 16;
  for (uint32_t y = y0; y < y0 + 16; ++y)
    for (uint32_t x = x0; x < x0 + 16; ++x)
      if (a.at(x, y) != b.at(x, y)) return false;
  return true;
}

class DamagedRender : public testing::TestWithParam<Damage> {};

TEST_P(DamagedRender, FinishesAndKeepsTheReadableChunks) {
  REQUIRE_REAL_WORLDS();
  const Damage& damage = GetParam();
  ScratchFolder scratch;
  const std::vector<char> original = readFile(worldPath(damage.source));
  ASSERT_GT(original.size(), 8192u) << damage.source;
  const std::string name = damage.source == kOld ? "r.-1.-1.mca" : "r.0.0.mca";

  writeBytes(scratch.folder("good") + "/" + name, original);
  const Outcome good = render(scratch, scratch.path + "/good", scratch.path + "/good.png");
  ASSERT_EQ(good.status, 0) << good.out << good.err;
  ASSERT_EQ(good.failed, 0) << good.out;

  std::vector<char> bytes = original;
  const std::vector<int> touched = damage.apply(bytes);
  writeBytes(scratch.folder("bad") + "/" + name, bytes);
  const std::string image = scratch.path + "/bad.png";
  const Outcome bad = render(scratch, scratch.path + "/bad", image);
  EXPECT_NE(bad.status, 124) << "the render did not finish";
  EXPECT_LT(bad.status, 128) << bad.err;  // not killed by a signal
  EXPECT_GT(bad.peakKiB, 0);
  EXPECT_LT(bad.peakKiB, 1L << 20) << "peak resident size in KiB";
  RecordProperty("peak_kib", std::to_string(bad.peakKiB));

  if (damage.lost == good.rendered) {
    // Nothing readable is left: a clear error and no image.
    EXPECT_EQ(bad.status, 1) << bad.out << bad.err;
    EXPECT_NE(bad.err.find("No region files"), std::string::npos) << bad.err;
    EXPECT_FALSE(readPng(image));
    return;
  }
  EXPECT_EQ(bad.status, 0) << bad.out << bad.err;
  ASSERT_GE(bad.rendered, 0) << bad.out << bad.err;
  if (damage.failed >= 0)
    EXPECT_EQ(bad.failed, damage.failed) << bad.out;
  else
    EXPECT_GT(bad.failed, 0) << bad.out;
  EXPECT_NE(bad.out.find(damage.kinds), std::string::npos) << bad.out;
  if (damage.lost >= 0)
    EXPECT_EQ(bad.rendered, good.rendered - damage.lost) << bad.out;
  else
    EXPECT_LT(bad.rendered, good.rendered) << bad.out;
  EXPECT_LE(good.rendered - bad.rendered, int(touched.size()));

  std::string error;
  const auto goodImage = readPng(scratch.path + "/good.png", &error);
  ASSERT_TRUE(goodImage) << error;
  const auto badImage = readPng(image, &error);
  ASSERT_TRUE(badImage) << error;
  ASSERT_EQ(badImage->width, 512u);
  ASSERT_EQ(badImage->height, 512u);
  ASSERT_EQ(goodImage->width, 512u);
  ASSERT_EQ(goodImage->height, 512u);
  for (int entry = 0; entry < 1024; ++entry) {
    if (std::find(touched.begin(), touched.end(), entry) != touched.end()) continue;
    EXPECT_TRUE(sameArea(*badImage, *goodImage, entry)) << "chunk " << entry % 32 << "," << entry / 32;
  }
}

INSTANTIATE_TEST_SUITE_P(RealRegions, DamagedRender, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Damage around the region files rather than inside them.
class DamagedWorld : public testing::Test {
protected:
  void SetUp() override { REQUIRE_REAL_WORLDS(); }
  // A world folder holding the 1.18 region; returns the world's path.
  std::string world(const std::string& name) {
    const std::string path = scratch.folder(name);
    writeBytes(scratch.folder(name + "/region") + "/r.0.0.mca", readFile(worldPath(kModern)));
    return path;
  }
  ScratchFolder scratch;
};

TEST_F(DamagedWorld, LevelDatThatIsNotGzipStillRenders) {
  const std::string good = world("good"), bad = world("bad");
  writeBytes(bad + "/level.dat", {'n', 'o', 't', ' ', 'g', 'z', 'i', 'p'});
  const Outcome reference = render(scratch, good, scratch.path + "/good.png");
  const Outcome run = render(scratch, bad, scratch.path + "/bad.png");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_GT(run.rendered, 0);
  EXPECT_EQ(run.rendered, reference.rendered) << run.out;
  EXPECT_EQ(run.failed, 0);
}

TEST_F(DamagedWorld, EmptyRegionNextToAGoodOne) {
  const std::string good = world("good"), bad = world("bad");
  writeBytes(bad + "/region/r.1.0.mca", {});
  const Outcome reference = render(scratch, good, scratch.path + "/good.png");
  const Outcome run = render(scratch, bad, scratch.path + "/bad.png");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.rendered, reference.rendered) << run.out;
  EXPECT_EQ(run.failed, 0);
  std::string error;
  const auto goodImage = readPng(scratch.path + "/good.png", &error);
  ASSERT_TRUE(goodImage) << error;
  const auto badImage = readPng(scratch.path + "/bad.png", &error);
  ASSERT_TRUE(badImage) << error;
  auto drawn = [](const PngImage& image) {
    long count = 0;
    for (const auto& pixel : image.pixels) count += pixel.a != 0;
    return count;
  };
  EXPECT_EQ(drawn(*badImage), drawn(*goodImage));
}

TEST_F(DamagedWorld, RegionFolderThatIsAFile) {
  const std::string path = scratch.folder("file");
  writeBytes(path + "/region", {'x'});
  const Outcome run = render(scratch, path, scratch.path + "/out.png");
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("No region files"), std::string::npos) << run.err;
  EXPECT_LT(run.peakKiB, 1L << 20);
}

// twoolie-nbt-corrupt/regiontest.mca: a hand-made corrupt region (not game data), named as a
// region so that the list picks it up.
TEST_F(DamagedWorld, HandMadeCorruptRegion) {
  REQUIRE_REAL_WORLDS();
  const std::string path = scratch.folder("corrupt");
  writeBytes(path + "/r.0.0.mca", readFile(worldPath("twoolie-nbt-corrupt/regiontest.mca")));
  const Outcome run = render(scratch, path, scratch.path + "/out.png");
  EXPECT_NE(run.status, 124) << "the render did not finish";
  EXPECT_LT(run.status, 128) << run.err;  // no crash
  EXPECT_LT(run.peakKiB, 1L << 20);
  EXPECT_GE(run.rendered, 0) << run.out << run.err;
  EXPECT_GT(run.failed, 0) << run.out;
  EXPECT_EQ(run.status, run.rendered > 0 ? 0 : 1) << run.out << run.err;
}

}  // namespace
