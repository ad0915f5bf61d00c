/*
 * Decodes a run of LZ4 blocks into one buffer and computes the XXH32 hash that guards each of
 * them. inflateLz4BlockStream takes a header, checks its fields, makes room, copies or
 * decompresses the payload, compares checksums and moves on, until a block of length zero ends the
 * run. Every failure inside the loop goes through one lambda that cuts the output back to its
 * starting size.
 */
#include "world/lz4_block.h"

#include "world/nbt.h"

#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kPrime1 = 2654435761u;
constexpr uint32_t kPrime2 = 2246822519u;
constexpr uint32_t kPrime3 = 3266489917u;
constexpr uint32_t kPrime4 = 668265263u;
constexpr uint32_t kPrime5 = 374761393u;

constexpr uint32_t kChecksumSeed = 0x9747B28Cu;
constexpr char kMagic[8] = {'L', 'Z', '4', 'B', 'l', 'o', 'c', 'k'};
// Magic, token, compressed length, decompressed length and checksum: 21 bytes.
constexpr std::size_t kHeaderBytes = 8 + 1 + 4 + 4 + 4;
constexpr int kMethodStored = 0x10;
constexpr int kMethodLz4 = 0x20;
constexpr int kMaxLevel = 15;  // block size 1 << 25 at most

// r must stay between 1 and 31, since a shift by 32 is undefined; the callers here pass 1 to 18.
inline uint32_t rotl(uint32_t v, int r) { return (v << r) | (v >> (32 - r)); }

// Assembling single bytes gives the same value on any host byte order and needs no alignment.
inline uint32_t readLe32(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint32_t round(uint32_t acc, uint32_t lane) { return rotl(acc + lane * kPrime2, 13) * kPrime1; }

}  // namespace

uint32_t xxh32(const void* data, std::size_t size, uint32_t seed) {
  const auto* p = static_cast<const unsigned char*>(data);
  const unsigned char* const end = p + size;
  uint32_t h;
  // Four lanes take 16 bytes a round. An input of 37 bytes runs two rounds (32 bytes), then one
  // 4-byte word and one single byte in the tail loops below. The size test also keeps end - 16
  // inside the buffer.
  if (size >= 16) {
    uint32_t v1 = seed + kPrime1 + kPrime2, v2 = seed + kPrime2, v3 = seed, v4 = seed - kPrime1;
    for (const unsigned char* limit = end - 16; p <= limit; p += 16) {
      v1 = round(v1, readLe32(p));
      v2 = round(v2, readLe32(p + 4));
      v3 = round(v3, readLe32(p + 8));
      v4 = round(v4, readLe32(p + 12));
    }
    h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
  } else {
    h = seed + kPrime5;
  }
  h += static_cast<uint32_t>(size);
  for (; end - p >= 4; p += 4) h = rotl(h + readLe32(p) * kPrime3, 17) * kPrime4;
  for (; p < end; ++p) h = rotl(h + *p * kPrime5, 11) * kPrime1;
  // The closing shifts and multiplications spread each input bit over the whole result.
  h ^= h >> 15;
  h *= kPrime2;
  h ^= h >> 13;
  h *= kPrime3;
  h ^= h >> 16;
  return h;
}

uint32_t lz4BlockChecksum(const void* data, std::size_t size) {
  // The Java library hands out its streaming XXH32 as a Checksum whose value keeps 28 bits.
  return xxh32(data, size, kChecksumSeed) & 0x0FFFFFFFu;
}

template <class Bytes>
bool inflateLz4BlockStream(const char* data, std::size_t size, Bytes& out, std::string& error, std::size_t maxBytes) {
  const std::size_t start = out.size();
  // Drops only what this call appended. The offset counts from the start of the compressed data.
  auto fail = [&](std::string text, std::size_t offset) {
    out.resize(start);
    error = std::move(text) + " at byte " + std::to_string(offset);
    return false;
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  std::size_t pos = 0;
  try {
    for (;;) {
      // pos never passes size, because each payload is checked before it is stepped over, so this
      // subtraction cannot wrap.
      if (size - pos < kHeaderBytes) return fail("LZ4 block header cut off", pos);
      if (std::memcmp(bytes + pos, kMagic, sizeof kMagic) != 0) return fail("LZ4 block magic missing", pos);
      // A token of 0x26, for example, means method 0x20 and level 6, so blocks of up to 1 << 16 =
      // 65536 bytes.
      const int token = bytes[pos + 8];
      const int method = token & 0xF0;
      const int level = token & 0x0F;
      const uint32_t compressedLength = readLe32(bytes + pos + 9);
      const uint32_t length = readLe32(bytes + pos + 13);
      const uint32_t checksum = readLe32(bytes + pos + 17);
      const std::size_t blockStart = pos;
      pos += kHeaderBytes;

      if ((method != kMethodStored && method != kMethodLz4) || level > kMaxLevel)
        return fail("LZ4 block token invalid", blockStart);
      const uint32_t blockSize = uint32_t(1) << (10 + level);
      // Bounding both lengths by the block size stops a damaged header from demanding a huge
      // buffer, and keeps them within the int that LZ4 takes.
      if (length > blockSize || compressedLength > uint32_t(LZ4_compressBound(static_cast<int>(blockSize))) ||
          (method == kMethodStored && compressedLength != length) || (length == 0) != (compressedLength == 0))
        return fail("LZ4 block lengths invalid", blockStart);
      if (length == 0) {
        if (checksum == 0) return true;  // the end block
        return fail("LZ4 end block has a checksum", blockStart);
      }
      if (size - pos < compressedLength) return fail("LZ4 block payload cut off", blockStart);
      // Comparing against the room left, rather than adding length to the total, cannot overflow.
      if (length > maxBytes - (out.size() - start))
        return fail("Inflates beyond the limit of " + byteLimitText(maxBytes), blockStart);

      const std::size_t at = out.size();
      // Grow geometrically, but never past the limit.
      if (at + length > out.capacity()) out.reserve(std::max(at + length, std::min(out.capacity() * 2, start + maxBytes)));
      out.resize(at + length);
      if (method == kMethodStored) {
        std::memcpy(out.data() + at, bytes + pos, length);
      } else {
        // The output size passed is exactly length, so LZ4 cannot write past this block; producing
        // fewer bytes counts as damage too.
        const int produced = LZ4_decompress_safe(data + pos, out.data() + at, static_cast<int>(compressedLength),
                                                 static_cast<int>(length));
        if (produced < 0 || static_cast<uint32_t>(produced) != length)
          return fail("LZ4 block does not decompress", blockStart);
      }
      // The checksum covers the decompressed bytes, so it can be tested only after the payload is
      // in place.
      if (lz4BlockChecksum(out.data() + at, length) != checksum) return fail("LZ4 block checksum mismatch", blockStart);
      pos += compressedLength;
    }
  } catch (const std::bad_alloc&) {
    return fail("out of memory in LZ4 stream", pos);
  }
}

// The template's body lives in this source file, so each output type callers use must be
// instantiated here.
template bool inflateLz4BlockStream(const char*, std::size_t, std::vector<char>&, std::string&, std::size_t);
template bool inflateLz4BlockStream(const char*, std::size_t, ByteBuffer&, std::string&, std::size_t);
