// Writes the Java LZ4 block stream that region files use for compression type 4, for
// tests, benchmarks and tools: real blocks compressed with liblz4, and hand-made block
// headers for bad-input tests.
//
//   std::vector<char> payload = lz4::blockStream(nbt::document(root));
#pragma once

#include <cstdint>
#include <vector>

namespace lz4 {

// The stream of `data` cut into blocks of 1 << (10 + level) bytes, each compressed with
// liblz4 (stored instead when compression does not shrink it, or when `compress` is
// false), followed by the end block.
std::vector<char> blockStream(const std::vector<char>& data, int level = 6, bool compress = true);

// One block header: magic, token, lengths and checksum as given.
std::vector<char> blockHeader(uint8_t token, uint32_t compressedLength, uint32_t length, uint32_t checksum);

// The end block (stored, lengths 0, checksum 0).
std::vector<char> endBlock();

}  // namespace lz4
