// The LZ4 block stream that region files use for compression type 4 (written since 1.20.5
// when a server selects it). It is the framing of the Java LZ4 library, not the LZ4 frame
// format: a run of blocks, each an 8-byte "LZ4Block" magic, a token byte (method 0x10
// stored or 0x20 compressed, ORed with a level giving the block size 1 << (10 + level)),
// then compressed length, decompressed length and an XXH32 checksum of the decompressed
// bytes (seed 0x9747B28C, low 28 bits), all little-endian 32-bit; then the payload. A
// stored block whose lengths are both 0 ends the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// XXH32 of `size` bytes with `seed`.
uint32_t xxh32(const void* data, std::size_t size, uint32_t seed);

// The block-stream checksum of a block's decompressed bytes.
uint32_t lz4BlockChecksum(const void* data, std::size_t size);

// Appends the decompressed stream to `out`. False, with `error` naming the fault, when a
// block is cut off, has a bad magic, token or length, fails to decompress or fails its
// checksum, when the end block is missing, or when the output would pass maxBytes; `out`
// then keeps its previous contents. Bytes after the end block are ignored. `out` is a
// std::vector<char> or a ByteBuffer (byte_buffer.h).
template <class Bytes>
bool inflateLz4BlockStream(const char* data, std::size_t size, Bytes& out, std::string& error, std::size_t maxBytes);
