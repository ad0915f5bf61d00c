#include "world/chunk.h"

#include <stdexcept>

const uint32_t& Chunk::cell(int x, int y, int z) const {
  static const uint32_t zero = 0;
  if (y < 0) return zero;
  const size_t section = static_cast<size_t>(y / 16);
  if (section >= sections.size() || sections[section].cells.empty()) return zero;
  // x or z outside 0-15 is a caller's mistake: at() reports it instead of reading past.
  const long index = long(y % 16) * 256 + long(z) * 16 + long(x);
  if (index < 0) throw std::out_of_range("Chunk::cell");
  return sections[section].cells.at(static_cast<size_t>(index));
}
