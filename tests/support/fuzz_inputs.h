// The code paths that the fuzz targets drive, shared with the regression test that replays
// their minimised crash inputs (tests/crashers/<target>/). Each runs one input and returns
// an empty string, or a description of a promise the code broke; crashes, leaks and
// undefined behaviour are reported by the sanitizers instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzinput {

// One uncompressed NBT document through the parser with each visitor: one that reads every
// payload, one that skips every other container, the level.dat reader and the chunk decoder.
std::string nbtDocument(const uint8_t* data, size_t size);

// The bytes as folder/r.0.0.mca, walked through the region list; every present chunk read.
std::string regionFile(const std::string& folder, const uint8_t* data, size_t size);

// The bytes as a block colour file at `path`, loaded, then looked up. The two exceptions
// the loader documents for bad numbers are expected and caught.
std::string colorFile(const std::string& path, const uint8_t* data, size_t size);

}  // namespace fuzzinput
