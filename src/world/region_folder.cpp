/*
 * Converts between region file names and coordinates, and builds the folder listing and the chunk
 * count on that. Each listed name is parsed, tested against the world's bounds and put into one of
 * two lists, which are then sorted and stripped of repeats. The chunk count opens regions by
 * coordinates, so it reads the file that regionFileName spells, not the name that was listed. No
 * state is kept between calls.
 */
#include "world/region_folder.h"

#include <algorithm>
#include <limits>

#include "base/platform.h"
#include "world/region.h"

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Reads a number the way std::stoi does (leading white space, optional sign, digits up to
// the first non-digit; the rest is ignored) without throwing. False when there are no
// digits or the value does not fit 32 bits.
bool parseLeadingInt(const std::string& field, int32_t& out) {
  size_t i = 0;
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (i < field.size() && isSpace(field[i])) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  // The negative range reaches one further: "-2147483648" is accepted, "2147483648" is not.
  const int64_t limit = negative ? -int64_t(std::numeric_limits<int32_t>::min()) : std::numeric_limits<int32_t>::max();
  int64_t value = 0;
  size_t digits = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i, ++digits) {
    value = value * 10 + (field[i] - '0');
    // Testing after each digit keeps the value within 32-bit range before the next multiplication,
    // so a long run of digits cannot overflow the 64-bit sum.
    if (value > limit) return false;
  }
  if (digits == 0) return false;
  out = static_cast<int32_t>(negative ? -value : value);
  return true;
}

}  // namespace

std::string regionFileName(int32_t x, int32_t z) {
  return "r." + std::to_string(x) + "." + std::to_string(z) + ".mca";
}

bool parseRegionFileName(const std::string& name, int32_t& x, int32_t& z) {
  if (name.size() < 4 || name[0] != 'r' || !endsWith(name, ".mca")) return false;
  const size_t p1 = name.find('.');
  if (p1 == std::string::npos) return false;
  const size_t p2 = name.find('.', p1 + 1);
  if (p2 == std::string::npos) return false;
  // In "r.4.5.mca" the dots are at 1, 3 and 5; "r.4.mca" has no third dot and is refused here.
  const size_t p3 = name.find('.', p2 + 1);
  if (p3 == std::string::npos) return false;
  // Parsed into locals first, so a refused name leaves the caller's x and z untouched.
  int32_t parsedX = 0, parsedZ = 0;
  if (!parseLeadingInt(name.substr(p1 + 1, p2 - p1 - 1), parsedX)) return false;
  if (!parseLeadingInt(name.substr(p2 + 1, p3 - p2 - 1), parsedZ)) return false;
  x = parsedX;
  z = parsedZ;
  return true;
}

bool regionInsideWorld(const RegionCoord& coord) {
  return coord.first >= kFirstRegionOfWorld && coord.first <= kLastRegionOfWorld &&
         coord.second >= kFirstRegionOfWorld && coord.second <= kLastRegionOfWorld;
}

std::optional<std::vector<RegionCoord>> listRegionFiles(const std::string& folder,
                                                        std::vector<RegionCoord>* outsideWorld) {
  auto listing = platform::listDirectory(folder);
  if (!listing) return std::nullopt;
  std::vector<RegionCoord> regions, outside;
  for (const platform::DirectoryEntry& entry : *listing) {
    if (entry.isDirectory) continue;
    int32_t x = 0, z = 0;
    if (!parseRegionFileName(entry.name, x, z)) continue;
    (regionInsideWorld({x, z}) ? regions : outside).emplace_back(x, z);
  }
  // Two names may spell one region (r.4.5.mca and r.+4.05.mca): it is walked once.
  for (auto* list : {&regions, &outside}) {
    // std::unique drops only neighbouring repeats, so the sort has to come first.
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  if (outsideWorld) *outsideWorld = std::move(outside);
  return regions;
}

int64_t countPresentChunks(const std::string& folder) {
  int64_t total = 0;
  for (const RegionCoord& coord : listRegionFiles(folder).value_or(std::vector<RegionCoord>{})) {
    AnvilRegion region(coord.first, coord.second);
    // The result is ignored because chunkCount is valid either way: open() resets it to 0, and a
    // file cut off inside the timestamps still gets its locations counted. close() must follow
    // even a failed open, which keeps its permit.
    region.open(folder);
    total += region.chunkCount;
    region.close();
  }
  return total;
}
