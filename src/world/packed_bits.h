// The bit packings of chunk data. Block states and heightmaps are arrays of 64-bit words
// holding fixed-width entries from the low bits up; before 1.16 (data version 2529) an
// entry may continue in the low bits of the next word ("spanning"), from 1.16 on each
// word holds floor(64 / bits) entries and its leftover high bits are unused ("padded").
// Light and pre-1.13 block data are nibble arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr std::size_t kSectionCells = 4096;  // 16 x 16 x 16

// Nibble i of a nibble array: low half of byte i/2 for even i, high half for odd i.
inline uint32_t nibble(const std::vector<int8_t>& bytes, std::size_t i) {
  const auto byte = static_cast<uint8_t>(bytes[i / 2]);
  return (i & 1) ? byte >> 4 : byte & 0x0F;
}

// The bits needed to tell `values` values apart (0 for 0 or 1 value, at most 64).
inline unsigned bitsFor(uint64_t values) {
  unsigned bits = 0;
  while (bits < 64 && (uint64_t(1) << bits) < values) ++bits;
  return bits;
}

// Entry i of a spanning stream of b-bit entries; 0 for b of 0 or above 64 and for
// entries past the array.
uint64_t unpackBits(const std::vector<int64_t>& words, std::size_t i, unsigned b);

// Entry i of a padded array of b-bit entries (1 <= b <= 64); the caller keeps i inside
// the array (paddedWords(i + 1, b) <= words.size()).
inline uint64_t unpackPadded(const std::vector<int64_t>& words, std::size_t i, unsigned b) {
  const std::size_t perWord = 64 / b;
  const uint64_t word = static_cast<uint64_t>(words[i / perWord]);
  const uint64_t mask = b == 64 ? ~uint64_t(0) : (uint64_t(1) << b) - 1;
  return (word >> ((i % perWord) * b)) & mask;
}

// The words a padded array of `entries` b-bit entries takes (1 <= b <= 64).
inline std::size_t paddedWords(std::size_t entries, unsigned b) {
  const std::size_t perWord = 64 / b;
  return (entries + perWord - 1) / perWord;
}

// Whether entries 0..entries-1 of a padded array of b-bit entries (1 <= b <= 64) are all
// below `limit`; the caller keeps paddedWords(entries, b) <= words.size(). Checks a word's
// entries together where they are narrow, so that validating a section costs a fraction of
// unpacking it.
bool paddedEntriesBelow(const std::vector<int64_t>& words, std::size_t entries, unsigned b, uint64_t limit);

// The entry width of an array is told by its length, as the game reads it, not by the
// palette: a writer may pack a 16-entry palette at 5 bits (342 words, not 256).
//
// Padded: the width b whose paddedWords(entries, b) is `words`. Where widths share a
// length (11 and 12 bits both take 820 words for 4096 entries) the one the writer meant
// is `preferred` when that is among them, else the smallest. 0 when no width fits.
unsigned paddedWidth(std::size_t entries, std::size_t words, unsigned preferred);
// Spanning: words * 64 / entries when that is a whole number from 1 to 64; 0 otherwise.
unsigned spanningWidth(std::size_t entries, std::size_t words);
