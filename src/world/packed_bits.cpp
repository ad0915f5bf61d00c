#include "world/packed_bits.h"

#include <algorithm>

uint64_t unpackBits(const std::vector<int64_t>& words, std::size_t i, unsigned b) {
  if (b == 0 || b > 64) return 0;
  const uint64_t bit = uint64_t(i) * b;
  const std::size_t word = static_cast<std::size_t>(bit / 64);
  if (word >= words.size()) return 0;
  if (b == 64) return static_cast<uint64_t>(words[word]);
  const unsigned shift = static_cast<unsigned>(bit % 64);
  uint64_t value = static_cast<uint64_t>(words[word]) >> shift;
  // Before 1.16 an entry may continue in the low bits of the next word.
  if (shift + b > 64 && word + 1 < words.size()) value |= static_cast<uint64_t>(words[word + 1]) << (64 - shift);
  return value & ((uint64_t(1) << b) - 1);
}

unsigned paddedWidth(std::size_t entries, std::size_t words, unsigned preferred) {
  if (entries == 0) return 0;
  if (preferred >= 1 && preferred <= 64 && paddedWords(entries, preferred) == words) return preferred;
  for (unsigned b = 1; b <= 64; ++b)
    if (paddedWords(entries, b) == words) return b;
  return 0;
}

unsigned spanningWidth(std::size_t entries, std::size_t words) {
  if (entries == 0 || words == 0 || words > entries) return 0;  // more than 64 bits an entry
  return (words * 64) % entries == 0 ? static_cast<unsigned>(words * 64 / entries) : 0;
}

bool paddedEntriesBelow(const std::vector<int64_t>& words, std::size_t entries, unsigned b, uint64_t limit) {
  if (b < 64 && limit >= (uint64_t(1) << b)) return true;  // no b-bit value reaches it
  if (limit == 0) return entries == 0;
  const std::size_t perWord = 64 / b;
  std::size_t word = 0;
  if (b <= 16) {
    // The entries at even and at odd places of a word, taken apart so that each has b spare
    // bits above it: adding 2^b - limit to every one carries into bit b exactly where an
    // entry is at least limit. Only words whose every place holds an entry go this way.
    const uint64_t field = (uint64_t(1) << b) - 1, add = (uint64_t(1) << b) - limit;
    uint64_t evenMask = 0, evenAdd = 0, evenCarry = 0, oddMask = 0, oddAdd = 0, oddCarry = 0;
    for (std::size_t k = 0; k < perWord; k += 2) {
      evenMask |= field << (k * b);
      evenAdd |= add << (k * b);
      evenCarry |= uint64_t(1) << (k * b + b);
      if (k + 1 < perWord) {
        oddMask |= field << (k * b);
        oddAdd |= add << (k * b);
        oddCarry |= uint64_t(1) << (k * b + b);
      }
    }
    const std::size_t whole = std::min(words.size(), entries / perWord);
    for (; word < whole; ++word) {
      const auto w = static_cast<uint64_t>(words[word]);
      if ((((w & evenMask) + evenAdd) & evenCarry) | ((((w >> b) & oddMask) + oddAdd) & oddCarry)) return false;
    }
  }
  for (std::size_t i = word * perWord; i < entries; ++i)
    if (unpackPadded(words, i, b) >= limit) return false;
  return true;
}
