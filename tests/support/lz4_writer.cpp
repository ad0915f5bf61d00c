/*
 * Cuts the input into blocks of one fixed size and writes each as a 21-byte header followed by its
 * bytes, compressed or stored. Data blocks and the end block get their headers from the same
 * function, so the layout is set in one place. Each checksum is taken over the uncompressed bytes.
 */
#include "lz4_writer.h"

#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "world/lz4_block.h"

namespace lz4 {

namespace {
void putLe32(std::vector<char>& out, uint32_t v) {
  // Low byte first: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
}  // namespace

std::vector<char> blockHeader(uint8_t token, uint32_t compressedLength, uint32_t length, uint32_t checksum) {
  std::vector<char> out{'L', 'Z', '4', 'B', 'l', 'o', 'c', 'k'};
  out.push_back(static_cast<char>(token));
  putLe32(out, compressedLength);
  putLe32(out, length);
  putLe32(out, checksum);
  return out;
}

std::vector<char> endBlock() { return blockHeader(0x10, 0, 0, 0); }

std::vector<char> blockStream(const std::vector<char>& data, int level, bool compress) {
  if (level < 0 || level > 15) throw std::invalid_argument("LZ4 block level");
  // Level 0 gives 1024 bytes, level 6 gives 65536.
  const std::size_t blockSize = std::size_t(1) << (10 + level);
  std::vector<char> out;
  std::vector<char> packed(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(blockSize))));
  for (std::size_t at = 0; at < data.size(); at += blockSize) {
    const std::size_t n = std::min(blockSize, data.size() - at);
    const uint32_t checksum = lz4BlockChecksum(data.data() + at, n);
    int packedSize = 0;
    if (compress)
      packedSize = LZ4_compress_default(data.data() + at, packed.data(), static_cast<int>(n),
                                        static_cast<int>(packed.size()));
    // packedSize is 0 both when compression is off and when liblz4 fails, so both cases fall
    // through to a stored block, as does a result no smaller than the input.
    if (packedSize > 0 && static_cast<std::size_t>(packedSize) < n) {
      const std::vector<char> header = blockHeader(static_cast<uint8_t>(0x20 | level), packedSize, n, checksum);
      out.insert(out.end(), header.begin(), header.end());
      out.insert(out.end(), packed.begin(), packed.begin() + packedSize);
    } else {
      const std::vector<char> header = blockHeader(static_cast<uint8_t>(0x10 | level), n, n, checksum);
      out.insert(out.end(), header.begin(), header.end());
      out.insert(out.end(), data.begin() + at, data.begin() + at + n);
    }
  }
  const std::vector<char> end = endBlock();
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

}  // namespace lz4
