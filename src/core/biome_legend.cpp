/*
 * Turns a biome legend into text and reads such text back from a file. Both directions depend on
 * one line shape, so a change to the printed format needs a matching change to the parser's column
 * offsets. A biome without a name is written as a bracketed placeholder and gets its empty name
 * back on reading. Each error return leaves the legend empty, not half filled.
 */
#include "core/biome_legend.h"

#include <cstdio>
#include <cstdlib>

#include "world/nbt.h"

namespace {
constexpr std::size_t kMaxLegendBytes = std::size_t(1) << 20;
constexpr std::size_t kMaxLegendBiomes = 4096;
const char* const kUnknownBiomes = "(biomes the biome file does not know)";

// Needs text[at + 1] to exist; the caller's length test comes first in its condition for that
// reason.
bool hexByte(const std::string& text, std::size_t at, uint8_t& out) {
  auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
  const int high = digit(text[at]), low = digit(text[at + 1]);
  if (high < 0 || low < 0) return false;
  out = uint8_t(high * 16 + low);
  return true;
}
}  // namespace

std::string biomeLegendText(const std::vector<LegendBiome>& legend) {
  std::string text = "# Biomes of the map: each biome's colour in it (RRGGBB), its share of the drawn columns, its name.\n";
  char line[64];
  for (const LegendBiome& share : legend) {
    std::snprintf(line, sizeof line, "%02x%02x%02x %6.2f%% ", share.r, share.g, share.b, share.percent);
    text += line + (share.name.empty() ? std::string(kUnknownBiomes) : share.name) + "\n";
  }
  return text;
}

bool readBiomeLegend(const std::string& path, std::vector<LegendBiome>& legend, std::string& error) {
  legend.clear();
  const std::vector<char> bytes = readFile(path, kMaxLegendBytes);
  if (bytes.empty()) {
    error = path + ": cannot be read (missing, empty, or larger than 1 MiB)";
    return false;
  }
  const std::string text(bytes.begin(), bytes.end());
  std::size_t start = 0;
  int lineNumber = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline still counts; `start` then lies past the end and the loop
    // stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // "RRGGBB" then the share with its "%", then the name.
    LegendBiome biome;
    const std::size_t percent = line.find('%');
    char* parsed = nullptr;
    const double share = percent == std::string::npos ? 0 : std::strtod(line.c_str() + 7, &parsed);
    // strtod has to stop exactly at the percent sign, so stray text between number and sign is
    // refused. In "8db360  12.50% minecraft:plains" the sign is at index 13 and the name starts at
    // 15. The negated range test also refuses NaN, which strtod can return.
    if (line.size() < 9 || line[6] != ' ' || !hexByte(line, 0, biome.r) || !hexByte(line, 2, biome.g) ||
        !hexByte(line, 4, biome.b) || percent == std::string::npos || parsed != line.c_str() + percent ||
        !(share >= 0 && share <= 100) || percent + 2 > line.size() || line[percent + 1] != ' ') {
      error = path + ": line " + std::to_string(lineNumber) + " is not \"RRGGBB share% name\"";
      legend.clear();
      return false;
    }
    biome.percent = share;
    biome.name = line.substr(percent + 2);
    if (biome.name == kUnknownBiomes) biome.name.clear();
    if (legend.size() == kMaxLegendBiomes) {
      error = path + ": more than " + std::to_string(kMaxLegendBiomes) + " biomes";
      legend.clear();
      return false;
    }
    legend.push_back(std::move(biome));
  }
  return true;
}
