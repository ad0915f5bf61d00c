/*
 * Checks the XXH32 hash, the block checksum built on it and the reader of LZ4 block streams.
 * Streams come from the helpers of lz4_writer.h, either whole or put together block by block so
 * that a single header field can be made wrong. Good streams must give back their data; damaged
 * ones must return false, set an error and leave the output alone. The hash is held against fixed
 * numbers, since a round trip would not notice a hash that is wrong on both sides.
 */
#include "world/lz4_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lz4_writer.h"

namespace {

std::vector<char> bytesOf(const std::string& text) { return std::vector<char>(text.begin(), text.end()); }

std::vector<char> concat(std::initializer_list<std::vector<char>> parts) {
  std::vector<char> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Some compressible, some not: a counter pattern with a repeated phrase.
std::vector<char> sample(std::size_t n) {
  std::vector<char> out(n);
  const std::string phrase = "minecraft:stone minecraft:dirt ";
  // Bytes 0 to 96 follow the counter, 97 to 290 the phrase, and the pattern starts again at 291.
  // Without the i >> 7 term the counter would repeat every 256 bytes.
  for (std::size_t i = 0; i < n; ++i) out[i] = (i / 97) % 3 == 0 ? char(i * 131 + (i >> 7)) : phrase[i % phrase.size()];
  return out;
}

// Reference values computed with the system's libxxhash 0.8.1 (XXH32), an independent
// implementation of the same hash.
TEST(ModernLz4, Xxh32MatchesReferenceValues) {
  std::string ramp;
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 256; ++i) ramp.push_back(static_cast<char>(i));
  // Gives 771 bytes: 48 stripes of 16 and a tail of 3. The 39-byte sentence covers two stripes,
  // one 4-byte word and 3 single bytes; the shorter texts never reach XXH32's stripe loop.
  ramp += "xyz";
  struct Case { std::string text; uint32_t seed0; uint32_t seedStream; };
  const Case cases[] = {
      {"", 0x02cc5d05u, 0x8d3b42d8u},
      {"a", 0x550d7456u, 0x12b7e114u},
      {"abc", 0x32d153ffu, 0x4d4cb222u},
      {"Nobody inspects the spammish repetition", 0xe2293b2fu, 0x70b91719u},
      {ramp, 0xbaa54da9u, 0xc71a6583u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(xxh32(c.text.data(), c.text.size(), 0), c.seed0);
    EXPECT_EQ(xxh32(c.text.data(), c.text.size(), 0x9747B28Cu), c.seedStream);
    // The block checksum drops the top four bits of the seeded hash: 0x8d3b42d8 becomes
    // 0x0d3b42d8.
    EXPECT_EQ(lz4BlockChecksum(c.text.data(), c.text.size()), c.seedStream & 0x0FFFFFFFu);
  }
}

TEST(ModernLz4, RoundTripsCompressedStoredAndMultiBlockStreams) {
  struct Case { const char* name; std::size_t size; int level; bool compress; };
  const Case cases[] = {
      {"one compressed block", 3000, 6, true},
      {"many 1 KiB blocks and a partial one", 5000, 0, true},
      {"stored blocks", 2500, 0, false},
      {"exactly one full block", 1024, 0, true},
      {"nothing but the end block", 0, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<char> data = sample(c.size);
    const std::vector<char> stream = lz4::blockStream(data, c.level, c.compress);
    std::vector<char> out{'k', 'e', 'p', 't'};
    std::string error;
    ASSERT_TRUE(inflateLz4BlockStream(stream.data(), stream.size(), out, error, 1 << 20)) << error;
    // Decoded data is appended, so it is expected behind the 4 bytes already there.
    EXPECT_EQ(std::vector<char>(out.begin() + 4, out.end()), data);
  }
}

TEST(ModernLz4, BytesAfterTheEndBlockAreIgnored) {
  const std::vector<char> stream = concat({lz4::blockStream(bytesOf("hello")), bytesOf("trailing junk")});
  std::vector<char> out;
  std::string error;
  ASSERT_TRUE(inflateLz4BlockStream(stream.data(), stream.size(), out, error, 100)) << error;
  EXPECT_EQ(out, bytesOf("hello"));
}

TEST(ModernLz4, RejectsDamagedStreamsAndKeepsTheOutputUnchanged) {
  const std::vector<char> text = bytesOf("the quick brown fox");
  const uint32_t sum = lz4BlockChecksum(text.data(), text.size());
  const uint32_t n = static_cast<uint32_t>(text.size());
  std::vector<char> good = lz4::blockStream(sample(4000), 6, true);
  std::vector<char> badMagic = good;
  badMagic[3] = 'x';
  std::vector<char> garbledPayload = good;
  // The payload begins at byte 21, right after the header, so the header stays intact and only
  // compressed bytes are bad.
  for (std::size_t i = 21; i < 60; ++i) garbledPayload[i] = static_cast<char>(0xFF);

  struct Case { const char* name; std::vector<char> stream; std::size_t limit; };
  // A header takes 21 bytes and the end block is a bare header, so dropping the last 21 bytes
  // removes just the end block. The last case sets the limit one byte below the 4000 bytes that
  // the stream holds.
  const std::vector<Case> cases = {
      {"empty input", {}, 1000},
      {"header cut off", std::vector<char>(good.begin(), good.begin() + 12), 1000},
      {"payload cut off", std::vector<char>(good.begin(), good.begin() + 40), 1000},
      {"no end block", std::vector<char>(good.begin(), good.end() - 21), 100000},
      {"bad magic", badMagic, 100000},
      {"garbled compressed payload", garbledPayload, 100000},
      {"wrong checksum", concat({lz4::blockHeader(0x10, n, n, sum ^ 1), text, lz4::endBlock()}), 1000},
      {"unknown method", concat({lz4::blockHeader(0x30, n, n, sum), text, lz4::endBlock()}), 1000},
      {"stored lengths disagree", concat({lz4::blockHeader(0x10, n, n + 1, sum), text, lz4::endBlock()}), 1000},
      // Level 0 means blocks of at most 1024 bytes.
      {"longer than its block size", concat({lz4::blockHeader(0x20, 10, 1025, 0), std::vector<char>(10), lz4::endBlock()}), 100000},
      {"compressed length huge", concat({lz4::blockHeader(0x2F, 0xFFFFFFF0u, 100, 0), lz4::endBlock()}), 100000},
      {"end block with a checksum", concat({lz4::blockHeader(0x10, 0, 0, 7)}), 1000},
      {"output over the limit", lz4::blockStream(sample(4000), 6, true), 3999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> out{'a', 'b'};
    std::string error;
    EXPECT_FALSE(inflateLz4BlockStream(c.stream.data(), c.stream.size(), out, error, c.limit));
    EXPECT_FALSE(error.empty());
    // Without an end block, the data block is complete and readable before the fault shows, yet
    // none of its bytes may remain in the output.
    EXPECT_EQ(out, bytesOf("ab"));
  }
}

}  // namespace
