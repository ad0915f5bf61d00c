// Decompression into an NBT stream, and bounded whole-file reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "nbt_writer.h"
#include "world/nbt.h"
#include "worlds.h"

namespace {

using nbt::Compound;

const std::vector<char> kDoc = nbt::document(Compound{{"a", nbt::Int(1)}, {"s", nbt::String("text")}});

TEST(NbtStream, InflatesBothWrappers) {
  NBT::Stream gz, zl;
  ASSERT_TRUE(gz.inflateGzip(nbt::gzip(kDoc)));
  ASSERT_TRUE(zl.inflateZlib(nbt::zlib(kDoc)));
  EXPECT_EQ(gz.bytes, kDoc);
  EXPECT_EQ(zl.bytes, kDoc);
  EXPECT_TRUE(gz.error.empty());
}

TEST(NbtStream, RejectsEmptyAndWronglyWrappedInput) {
  NBT::Stream s;
  EXPECT_FALSE(s.inflateGzip({}));
  EXPECT_FALSE(s.inflateZlib({}));
  EXPECT_FALSE(s.inflateZlib(nbt::gzip(kDoc)));
  EXPECT_FALSE(s.inflateGzip(nbt::zlib(kDoc)));
  EXPECT_FALSE(s.inflateZlib(kDoc));  // raw, uncompressed NBT
  EXPECT_TRUE(s.bytes.empty());
  EXPECT_TRUE(s.error.empty());  // inflate never writes the error text
}

TEST(NbtStream, RejectsADocumentNotStartingWithACompound) {
  NBT::Stream s;
  const std::vector<char> listDoc = nbt::document(nbt::String("x"));  // first byte 8
  EXPECT_FALSE(s.inflateGzip(nbt::gzip(listDoc)));
  EXPECT_EQ(s.bytes, listDoc);  // it did decompress fully
}

TEST(NbtStream, CutOffStreamKeepsWhatInflated) {
  // A document of many kilobytes, cut after the first kilobyte of compressed data: the
  // start still inflates, and the parser is the one to reject it.
  Compound big;
  for (int i = 0; i < 2000; ++i) big.add("entry" + std::to_string(i), nbt::Long(i * 7919LL * 104729LL));
  const auto compressed = nbt::zlib(nbt::document(big), 1);
  ASSERT_GT(compressed.size(), 1024u);
  NBT::Stream s;
  ASSERT_TRUE(s.inflateZlib(std::vector<char>(compressed.begin(), compressed.begin() + 1024)));
  EXPECT_FALSE(s.bytes.empty());
  EXPECT_FALSE(s.parse(nullptr, nullptr));
  EXPECT_FALSE(s.error.empty());
}

TEST(NbtStream, CorruptStreamIsNotACrash) {
  auto compressed = nbt::gzip(kDoc);
  for (std::size_t i = 10; i < compressed.size(); ++i) compressed[i] = static_cast<char>(compressed[i] ^ 0x5A);
  // Whatever inflates from garbage goes to the parser, which must reject it safely.
  NBT::Stream s;
  if (s.inflateGzip(compressed)) {
    EXPECT_NE(s.bytes, kDoc);
    s.parse(nullptr, nullptr);
  }
}

TEST(NbtStream, StopsAtTheInflatedSizeCap) {
  // 10 MB of zeros compress to about 10 KB: a small file may expand without bound.
  Compound bomb{{"zeros", nbt::ByteArray(std::vector<int8_t>(10'000'000, 0))}};
  const auto compressed = nbt::zlib(nbt::document(bomb), 9);
  ASSERT_LT(compressed.size(), 100'000u);
  const std::size_t full = nbt::document(bomb).size();

  NBT::Stream capped;
  EXPECT_FALSE(capped.inflate(compressed.data(), compressed.size(), -1, full - 1));
  EXPECT_TRUE(capped.bytes.empty());

  NBT::Stream exact;
  EXPECT_TRUE(exact.inflate(compressed.data(), compressed.size(), -1, full));
  EXPECT_EQ(exact.bytes.size(), full);
  EXPECT_EQ(NBT::kMaxInflatedBytes, std::size_t(1) << 30);
}

// The fast whole-buffer inflate and zlib's streaming one must agree on every stream: the
// fast one for intact streams, zlib where the fast one refuses. Each case is a stream and
// whether it is intact.
TEST(NbtStream, FastInflateAgreesWithZlib) {
  Compound big;
  for (int i = 0; i < 3000; ++i) big.add("entry" + std::to_string(i), nbt::Long(i * 7919LL * 104729LL));
  const std::vector<char> bigDoc = nbt::document(big);
  // 200 KB of zeros: inflates far beyond the first guess of the output size.
  const std::vector<char> zeros = nbt::document(Compound{{"z", nbt::ByteArray(std::vector<int8_t>(200'000, 0))}});
  auto badChecksum = nbt::zlib(kDoc);
  badChecksum.back() = static_cast<char>(badChecksum.back() ^ 1);  // last byte of the Adler-32
  auto lyingTrailer = nbt::gzip(bigDoc);
  lyingTrailer[lyingTrailer.size() - 4] = 1;  // ISIZE, little-endian: claims a tiny document
  lyingTrailer[lyingTrailer.size() - 3] = 0;
  lyingTrailer[lyingTrailer.size() - 2] = 0;
  lyingTrailer[lyingTrailer.size() - 1] = 0;
  auto trailing = nbt::zlib(kDoc);
  trailing.insert(trailing.end(), 100, '\x7f');  // padding after the stream
  const auto cut = nbt::zlib(bigDoc, 1);

  struct Case {
    const char* name;
    std::vector<char> compressed;
    int windowBits;
  };
  const std::vector<Case> cases = {
      {"zlib", nbt::zlib(kDoc), -1},
      {"gzip", nbt::gzip(kDoc), 31},
      {"zlib of a large document", nbt::zlib(bigDoc, 9), -1},
      {"gzip of a large document", nbt::gzip(bigDoc, 1), 31},
      {"zlib far past the first guess", nbt::zlib(zeros, 9), -1},
      {"zlib with a wrong checksum", badChecksum, -1},
      {"gzip whose trailer gives the wrong size", lyingTrailer, 31},
      {"zlib with bytes after the stream", trailing, -1},
      {"zlib cut off", std::vector<char>(cut.begin(), cut.begin() + static_cast<long>(cut.size() / 2)), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NBT::Stream fast, zlib;
    const bool fastOk = fast.inflate(c.compressed.data(), c.compressed.size(), c.windowBits);
    const bool zlibOk = zlib.inflateWithZlib(c.compressed.data(), c.compressed.size(), c.windowBits);
    EXPECT_EQ(fastOk, zlibOk);
    EXPECT_EQ(fast.bytes, zlib.bytes);
  }
}

TEST(NbtStream, AppendsToWhatTheStreamHolds) {
  NBT::Stream s;
  s.bytes = {'x', 'y'};
  ASSERT_TRUE(s.inflateZlib(nbt::zlib(kDoc)));  // the appended output starts with a compound
  std::vector<char> expected = {'x', 'y'};
  expected.insert(expected.end(), kDoc.begin(), kDoc.end());
  EXPECT_EQ(s.bytes, expected);
}

TEST(NbtStream, InflatesTheOversizedRealChunk) {
  REQUIRE_REAL_WORLDS();
  // fireworkmc-1.17.1-oversized-chunk/c.0.0.mcc: the external payload of chunk (0,0), a zlib
  // stream of 1.3 MB that inflates to 193,858,171 bytes, far beyond any region sector
  // limit but well under the cap. It must inflate and parse.
  const auto compressed = readFile(worldPath("fireworkmc-1.17.1-oversized-chunk/c.0.0.mcc"));
  ASSERT_EQ(compressed.size(), 1357776u);
  NBT::Stream s;
  ASSERT_TRUE(s.inflateZlib(compressed));
  EXPECT_EQ(s.bytes.size(), 193858171u);
  int32_t dataVersion = 0;
  EXPECT_TRUE(s.parse(
      [&](const NBT::Tag& t) {
        if (t.is("DataVersion") && t.type == NBT::Int) dataVersion = t.get<int32_t>();
        return t.is("Level");
      },
      {}))
      << s.error;
  EXPECT_EQ(dataVersion, 2730);
}

class ReadFile : public testing::Test {
protected:
  std::filesystem::path dir = std::filesystem::path(testing::TempDir()) /
                              ("terralyn_readfile_" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::string& content) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
};

TEST_F(ReadFile, ReadsWholeFilesWithinTheLimit) {
  const std::string content("a\0b\r\nc", 6);
  const std::string path = write("f.bin", content);
  EXPECT_EQ(readFile(path), std::vector<char>(content.begin(), content.end()));
  EXPECT_EQ(readFile(path, 6).size(), 6u);
  EXPECT_TRUE(readFile(path, 5).empty());  // larger than allowed
}

TEST_F(ReadFile, MissingEmptyAndFolderGiveNothing) {
  EXPECT_TRUE(readFile((dir / "missing").string()).empty());
  EXPECT_TRUE(readFile(write("empty", "")).empty());
  EXPECT_TRUE(readFile(dir.string()).empty());
  EXPECT_TRUE(readFile("").empty());
}

}  // namespace
