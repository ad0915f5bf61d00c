#include "world/packed_bits.h"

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
