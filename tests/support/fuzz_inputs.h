// The code paths that the fuzz targets drive, shared with the regression test that replays
// their minimised crash inputs (tests/crashers/<target>/). Each runs one input and returns
// an empty string, or a description of a promise the code broke; crashes, leaks and
// undefined behaviour are reported by the sanitizers instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzinput {

// The chunk size limit the fuzzed paths run with: with it, no input may make one allocation
// larger than a few times this (scripts/fuzz sets libFuzzer's -malloc_limit_mb to match).
inline constexpr std::size_t kChunkLimitBytes = std::size_t(16) << 20;

// One uncompressed NBT document through the parser with each visitor: one that reads every
// payload, one that skips every other container, the level.dat reader and the chunk decoder.
std::string nbtDocument(const uint8_t* data, size_t size);

// A chunk payload: the first byte is the compression type, the rest the stored bytes.
// Decompressed, decoded, checked (a decoded chunk never indexes past its palette) and
// rendered with every pass and a deterministic test colour table.
std::string chunkPayload(const uint8_t* data, size_t size);

// The bytes as folder/r.0.0.mca, walked through the region list; every present chunk read,
// decompressed and decoded.
std::string regionFile(const std::string& folder, const uint8_t* data, size_t size);

// The bytes as a block colour file at `path`, loaded, then looked up. The loader's BadData
// error for an invalid file is expected and caught.
std::string colorFile(const std::string& path, const uint8_t* data, size_t size);

// The bytes as a biome file at `path` (data/biomes.conf's form), loaded, then looked up by
// name, numeric id and block, and used to tint. A load that fails must say why.
std::string biomeFile(const std::string& path, const uint8_t* data, size_t size);

// A resource pack's JSON: the first byte chooses the reader (even: a blockstate, odd: a
// block model), the rest is the file. A file that is refused must say why; one that is read
// is asked for the models of a few states.
std::string packModel(const uint8_t* data, size_t size);

}  // namespace fuzzinput
