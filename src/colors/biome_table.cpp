/*
 * Reads a text file of biome data and answers lookups for biomes, block tints and tint scales from
 * it. load() reads the whole file into memory, then BiomeFileParser fills a fresh table line by
 * line and settles in finish() what needs the complete file. Only a table that passes both stages
 * replaces the current one. Biomes, their scales and the parser's pending records share one index,
 * and a scale is the fixed-point ratio of a biome's tint to the reference colour of that kind.
 * Callers can find a data file with defaultBiomeFile().
 */
#include "colors/biome_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace {

constexpr int kGridStep = 17;  // the colour-map grid holds x, y = 0, 17, ..., 255
// Sixteen nodes at a step of 17 end exactly on 255 (15 * 17), so the grid reaches the last pixel
// with no remainder.
constexpr int kGridSize = 16;

// Newline is absent because lines are already split at it. Carriage return counts as space, so
// files with CRLF line ends parse the same way.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The tokens are views into the given line, so they stay valid only as long as the file text does.
std::vector<std::string_view> splitTokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && isSpace(line[pos])) ++pos;
    std::size_t start = pos;
    while (pos < line.size() && !isSpace(line[pos])) ++pos;
    // Trailing spaces leave start at the end of the line, and this test keeps them from adding an
    // empty token. Later code reads a token's first character without checking its length.
    if (pos > start) tokens.push_back(line.substr(start, pos - start));
  }
  return tokens;
}

// A token as shown in an error message: bounded, with control and non-ASCII bytes replaced, so
// that a hostile file cannot flood or garble the terminal.
std::string shown(std::string_view token) {
  constexpr std::size_t kMax = 48;
  std::string out = "'";
  for (std::size_t i = 0; i < token.size() && i < kMax; ++i) {
    unsigned char c = static_cast<unsigned char>(token[i]);
    out += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
  }
  if (token.size() > kMax) out += "...";
  return out + "'";
}

// The length is checked first because from_chars would also accept fewer digits. "7FB238" gives
// 127, 178, 56.
std::optional<Rgb> parseHexColor(std::string_view token) {
  if (token.size() != 6) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value, 16);
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return Rgb(uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value));
}

// Both bounds are inclusive. The whole token has to be consumed, so "12x" fails, and a number too
// large for T fails through ec instead of wrapping.
template <class T>
std::optional<T> parseInteger(std::string_view token, T min, T max) {
  T value{};
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || end != token.data() + token.size() || value < min || value > max) return std::nullopt;
  return value;
}

std::optional<float> parseFloat(std::string_view token) {
  float value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // from_chars accepts "inf" and "nan", so the finite check is what keeps them out of the climate
  // arithmetic.
  if (ec != std::errc() || end != token.data() + token.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// namespace:path with the characters the game allows in resource names.
bool isResourceName(std::string_view name) {
  auto colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) return false;
  auto allowed = [](char c, bool path) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || (path && c == '/');
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    // A slash passes only after the first colon. A second colon is in no allowed set, so "a:b:c"
    // is rejected here.
    if (i != colon && !allowed(name[i], i > colon)) return false;
  }
  return true;
}

// A pre-1.13 key token in the colour file's syntax: id, or id:data:data...
bool parseKeys(std::string_view token, std::vector<uint16_t>& keys) {
  auto colon = token.find(':');
  // With no colon, substr(0, npos) yields the whole token, so one call covers both forms. The
  // limit of 0xFFF keeps the id within the low 12 bits of a key.
  auto id = parseInteger<uint32_t>(token.substr(0, colon), 0, 0xFFF);
  if (!id) return false;
  if (colon == std::string_view::npos) {
    // A bare id stands for data 0 alone, not for all data values of that id.
    keys.push_back(uint16_t(*id));
    return true;
  }
  for (std::string_view rest = token.substr(colon + 1);;) {
    auto next = rest.find(':');
    // A trailing or doubled colon leaves an empty piece, which fails to parse. Keys pushed before
    // the failure stay in the vector, so the caller must discard it on false.
    auto data = parseInteger<uint32_t>(rest.substr(0, next), 0, 15);
    if (!data) return false;
    // Data takes the top 4 bits and the id the low 12: "31:1:2" yields 4096 + 31 = 4127 and 8192 +
    // 31 = 8223.
    keys.push_back(uint16_t(*data << 12 | *id));
    if (next == std::string_view::npos) return true;
    rest = rest.substr(next + 1);
  }
}

std::optional<TintKind> parseKind(std::string_view token, bool allowWater = true) {
  if (token == "grass") return TintKind::Grass;
  if (token == "foliage") return TintKind::Foliage;
  if (token == "water" && allowWater) return TintKind::Water;
  return std::nullopt;
}

// The game's dark forest grass: the colour-map sample averaged with a dark green.
Rgb darkForest(Rgb c) {
  uint32_t packed = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
  // Clearing the low bit of each channel leaves room for the carry of the channel below, so one
  // shift halves all three without mixing them. For 91BD59 the mask gives 90BC58, the sum is
  // B8F062 and the result 5C7831.
  packed = ((packed & 0xFEFEFE) + 0x28340A) >> 1;
  return Rgb(uint8_t(packed >> 16), uint8_t(packed >> 8), uint8_t(packed));
}

// Samples of one colour map from two sources: single listed pixels, and a coarse grid that is
// usable only when all of its rows are present.
struct Colormap {
  std::unordered_map<uint16_t, Rgb> pixels;  // y << 8 | x
  // Entry i holds the row at y = 17 * i. An empty entry means the file has not given that row.
  std::array<std::optional<std::array<Rgb, kGridSize>>, kGridSize> rows;

  // Returns the y coordinate of the first absent row, not its index, because the error message in
  // finish() prints it as the file would write it.
  std::optional<int> missingRow() const {
    for (int i = 0; i < kGridSize; ++i)
      if (!rows[i]) return i * kGridStep;
    return std::nullopt;
  }

  // The exact pixel when listed, else bilinear from the grid; nullopt when neither is there.
  std::optional<Rgb> at(int x, int y) const {
    if (auto it = pixels.find(uint16_t(y << 8 | x)); it != pixels.end()) return it->second;
    if (missingRow()) return std::nullopt;
    // The cell index stops at 14 so that gx + 1 and gy + 1 stay inside the grid. At x = 255 this
    // gives gx = 14 and fx = 17, which puts the full weight on the last column.
    int gx = std::min(x / kGridStep, kGridSize - 2), gy = std::min(y / kGridStep, kGridSize - 2);
    int fx = x - gx * kGridStep, fy = y - gy * kGridStep;
    Rgb out;
    for (int c = 0; c < 3; ++c) {
      // The four weights add up to 17 * 17 = 289. For pixel (50, 173) the cell is (2, 10) with fx
      // = 16 and fy = 3, so they are 14, 224, 3 and 48.
      int sum = (kGridStep - fx) * (kGridStep - fy) * (*rows[gy])[gx][c] + fx * (kGridStep - fy) * (*rows[gy])[gx + 1][c] +
                (kGridStep - fx) * fy * (*rows[gy + 1])[gx][c] + fx * fy * (*rows[gy + 1])[gx + 1][c];
      // Adding 144, half of 289 rounded down, turns the truncating division into rounding to
      // nearest.
      out[c] = uint8_t((sum + kGridStep * kGridStep / 2) / (kGridStep * kGridStep));
    }
    return out;
  }
};

// The pixel the game samples for a climate: both values clamped to 0..1 as floats, downfall
// scaled by temperature in double precision, each coordinate truncated.
std::pair<int, int> colormapPixel(float temperature, float downfall) {
  double t = std::clamp(temperature, 0.0f, 1.0f);
  // Downfall is multiplied by the clamped temperature, so d never exceeds t and the sampled pixel
  // has y >= x.
  double d = double(std::clamp(downfall, 0.0f, 1.0f)) * t;
  // Truncation matters: temperature 0.8 gives just under 51 and so x = 50, and with downfall 0.4 y
  // is 173.39 cut to 173.
  return {int((1.0 - t) * 255.0), int((1.0 - d) * 255.0)};
}

// The whole file, if it is a regular file within the size limit.
std::optional<std::string> readBounded(const std::string& path, std::string& error) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
  // keeps a terminal from becoming the controlling one. Both kinds are then turned away by the
  // regular file test.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = path + ": cannot open: " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat info {};
  std::string text;
  // The check uses the open descriptor, not the path, so it describes the very file that is read
  // below.
  bool ok = ::fstat(fd, &info) == 0;
  if (!ok) {
    error = path + ": cannot read: " + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    error = path + ": not a regular file";
    ok = false;
  } else {
    char buffer[1 << 16];
    // Reads until end of file instead of relying on the size from fstat, since the file may grow
    // meanwhile. The limit is tested before each append, so text never exceeds it.
    while (ok) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = path + ": cannot read: " + std::strerror(errno);
        ok = false;
      } else if (n == 0) {
        break;
      } else if (text.size() + std::size_t(n) > BiomeTable::kMaxFileBytes) {
        error = path + ": larger than " + std::to_string(BiomeTable::kMaxFileBytes >> 20) + " MiB";
        ok = false;
      } else {
        text.append(buffer, std::size_t(n));
      }
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return text;
}

}  // namespace

// Reads the file line by line into a fresh table; values that depend on later lines (colour
// maps, biome names of ids) are resolved when the whole file has been read.
class BiomeFileParser {
public:
  // Keeps references to both arguments, so they must outlive the parser. Line number, fault and
  // pending lists are never reset, so one parser serves one file.
  BiomeFileParser(const std::string& path, BiomeTable& table) : path(path), table(table) {}

  bool parse(std::string_view text, std::string& error) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 byte order mark
    // A handler reports failure by setting fault, which ends the loop before the next increment,
    // so lineNumber still names the offending line.
    for (std::size_t start = 0; start < text.size() && fault.empty();) {
      auto end = text.find('\n', start);
      // The last line may lack a newline; it then runs to the end of the text.
      if (end == std::string_view::npos) end = text.size();
      ++lineNumber;
      std::string_view line = text.substr(start, end - start);
      start = end + 1;
      if (line.size() > BiomeTable::kMaxLineBytes) {
        fault = "line longer than " + std::to_string(BiomeTable::kMaxLineBytes) + " bytes";
        break;
      }
      // Everything from '#' on is dropped before splitting. The length limit above is applied to
      // the full line, comment included.
      parseLine(line.substr(0, line.find('#')));
    }
    if (!fault.empty()) {
      error = path + ":" + std::to_string(lineNumber) + ": " + fault;
      return false;
    }
    return finish(error);
  }

private:
  // What a biome line leaves open until the colour maps are complete. Entry i belongs to
  // table.biomes[i], so both vectors must grow and be replaced together.
  struct PendingBiome {
    std::size_t line;
    // Map takes the colour-map sample as it is, Fixed keeps the colour written on the line, and
    // DarkForest passes the sample through darkForest().
    enum class Rule { Map, Fixed, DarkForest } grassRule, foliageRule;
  };
  struct PendingId {
    std::size_t line;
    // Index into table.schemes of the ids line in force when the id line was read.
    uint32_t scheme;
    int32_t id;
    std::string name;
  };

  void parseLine(std::string_view line) {
    auto tokens = splitTokens(line);
    if (tokens.empty()) return;
    std::string_view keyword = tokens[0];
    tokens.erase(tokens.begin());
    if (keyword == "biome") return parseBiome(tokens);
    if (keyword == "ids") return parseScheme(tokens);
    if (keyword == "id") return parseId(tokens);
    if (keyword == "colormap") return parseColormap(tokens);
    if (keyword == "tint") return parseTint(tokens);
    if (keyword == "waterlogged") return parseWaterlogged(tokens);
    if (keyword == "reference") return parseReference(tokens);
    fault = "unknown keyword " + shown(keyword) + " (expected biome, ids, id, colormap, tint, waterlogged or reference)";
  }

  // The count leaves out the keyword, which parseLine() has already removed.
  bool expectCount(const std::vector<std::string_view>& tokens, std::size_t count, const char* form) {
    if (tokens.size() == count) return true;
    fault = std::string("expected \"") + form + "\"";
    return false;
  }

  std::optional<Rgb> color(std::string_view token, const char* what) {
    auto c = parseHexColor(token);
    if (!c) fault = std::string(what) + " " + shown(token) + " is not six hex digits RRGGBB";
    return c;
  }

  void parseBiome(const std::vector<std::string_view>& t) {
    if (!expectCount(t, 7, "biome NAME TEMPERATURE DOWNFALL GRASS FOLIAGE WATER MAP")) return;
    Biome biome;
    if (!isResourceName(t[0])) {
      fault = "biome name " + shown(t[0]) + " is not namespace:name";
      return;
    }
    biome.name = std::string(t[0]);
    auto temperature = parseFloat(t[1]), downfall = parseFloat(t[2]);
    if (!temperature || !downfall) {
      fault = std::string(temperature ? "downfall " : "temperature ") + shown(temperature ? t[2] : t[1]) + " is not a number";
      return;
    }
    biome.temperature = *temperature;
    biome.downfall = *downfall;
    // Both rules start as Map, which is what a "-" token leaves in place.
    PendingBiome pending{lineNumber, PendingBiome::Rule::Map, PendingBiome::Rule::Map};
    // Returns false only after setting fault. A fixed colour is written straight to the biome,
    // while the other rules leave it for finish() to fill. Foliage does not accept dark_forest, so
    // that word fails there as a bad colour.
    auto rule = [&](std::string_view token, Rgb& fixed, PendingBiome::Rule& out, bool grass) {
      if (token == "-") return true;
      if (grass && token == "dark_forest") {
        out = PendingBiome::Rule::DarkForest;
        return true;
      }
      auto c = parseHexColor(token);
      if (!c) {
        fault = std::string(grass ? "grass " : "foliage ") + shown(token) + " is not RRGGBB, '-'" + (grass ? " or 'dark_forest'" : "");
        return false;
      }
      fixed = *c;
      out = PendingBiome::Rule::Fixed;
      return true;
    };
    if (!rule(t[3], biome.grass, pending.grassRule, true) || !rule(t[4], biome.foliage, pending.foliageRule, false)) return;
    auto water = color(t[5], "water colour");
    if (!water) return;
    auto map = color(t[6], "map colour");
    if (!map) return;
    biome.water = *water;
    biome.mapColor = *map;
    // A biome listed again replaces the earlier line, so an edit can be appended.
    if (auto it = table.biomeNames.find(biome.name); it != table.biomeNames.end()) {
      // The biome keeps its index, so the name map needs no change. The pending record is replaced
      // too, otherwise the old line's colour rules would be applied to the new climate.
      table.biomes[it->second] = std::move(biome);
      pendingBiomes[it->second] = pending;
      return;
    }
    // Tested after the replacement case, so a full table still accepts a repeated biome.
    if (table.biomes.size() >= BiomeTable::kMaxBiomes) {
      fault = "more than " + std::to_string(BiomeTable::kMaxBiomes) + " biomes";
      return;
    }
    // The name has to be stored before the biome is moved from, and the size read before the push,
    // when it equals the new index.
    table.biomeNames.emplace(biome.name, BiomeIndex(table.biomes.size()));
    table.biomes.push_back(std::move(biome));
    pendingBiomes.push_back(pending);
  }

  void parseScheme(const std::vector<std::string_view>& t) {
    if (!expectCount(t, 2, "ids FIRST LAST")) return;
    auto first = parseInteger<int32_t>(t[0], 0, INT32_MAX), last = parseInteger<int32_t>(t[1], 0, INT32_MAX);
    if (!first || !last) {
      fault = "data version " + shown(first ? t[1] : t[0]) + " is not a number from 0 to 2147483647";
      return;
    }
    if (*last < *first) {
      fault = "data version range " + std::to_string(*first) + " to " + std::to_string(*last) + " is empty";
      return;
    }
    // Keeps the ranges ascending and disjoint, which the binary search in biomeOfId() depends on.
    // Gaps between ranges are allowed.
    if (!table.schemes.empty() && *first <= table.schemes.back().lastDataVersion) {
      fault = "data versions from " + std::to_string(*first) + " overlap or precede the scheme before (up to " +
              std::to_string(table.schemes.back().lastDataVersion) + ")";
      return;
    }
    table.schemes.push_back({*first, *last});
  }

  void parseId(const std::vector<std::string_view>& t) {
    if (!expectCount(t, 2, "id NUMBER NAME")) return;
    if (table.schemes.empty()) {
      fault = "id line before any ids line";
      return;
    }
    auto id = parseInteger<int32_t>(t[0], 0, INT32_MAX);
    if (!id) {
      fault = "biome id " + shown(t[0]) + " is not a number from 0 to 2147483647";
      return;
    }
    if (!isResourceName(t[1])) {
      fault = "biome name " + shown(t[1]) + " is not namespace:name";
      return;
    }
    // The name is stored unresolved, so an id line may come before the biome line it refers to.
    pendingIds.push_back({lineNumber, uint32_t(table.schemes.size() - 1), *id, std::string(t[1])});
  }

  void parseColormap(const std::vector<std::string_view>& t) {
    auto kind = t.empty() ? std::nullopt : parseKind(t[0], false);
    if (t.size() < 2 || !kind || (t[1] != "pixel" && t[1] != "row")) {
      fault = "expected \"colormap grass|foliage pixel X Y RRGGBB\" or \"colormap grass|foliage row Y C0 ... C15\"";
      return;
    }
    // Slot 0 is grass and slot 1 foliage, the order in which finish() walks them. parseKind() was
    // told to refuse water, which has no map here.
    Colormap& map = colormaps[*kind == TintKind::Grass ? 0 : 1];
    if (t[1] == "pixel") {
      if (!expectCount(t, 5, "colormap KIND pixel X Y RRGGBB")) return;
      auto x = parseInteger<int>(t[2], 0, 255), y = parseInteger<int>(t[3], 0, 255);
      if (!x || !y) {
        fault = "pixel coordinate " + shown(x ? t[3] : t[2]) + " is not a number from 0 to 255";
        return;
      }
      if (auto c = color(t[4], "pixel colour")) map.pixels[uint16_t(*y << 8 | *x)] = *c;
      return;
    }
    // The 19 tokens are the kind, the word row, the y coordinate and 16 colours, which is why the
    // colours start at t[3].
    if (!expectCount(t, 3 + kGridSize, "colormap KIND row Y C0 ... C15 (16 colours)")) return;
    auto y = parseInteger<int>(t[2], 0, 255);
    if (!y || *y % kGridStep != 0) {
      fault = "grid row " + shown(t[2]) + " is not one of 0, 17, 34, ..., 255";
      return;
    }
    std::array<Rgb, kGridSize> row;
    for (int i = 0; i < kGridSize; ++i) {
      auto c = color(t[3 + i], "grid colour");
      if (!c) return;
      row[i] = *c;
    }
    map.rows[*y / kGridStep] = row;
  }

  void parseTint(const std::vector<std::string_view>& t) {
    auto kind = t.empty() ? std::nullopt : parseKind(t[0]);
    if (t.size() < 2 || !kind) {
      fault = "expected \"tint grass|foliage|water NAME-OR-KEY...\"";
      return;
    }
    std::vector<uint16_t> keys;
    for (std::size_t i = 1; i < t.size(); ++i) {
      // The first character alone decides: a digit means a numeric key, and such a token is not
      // tried as a name afterwards.
      if (t[i][0] >= '0' && t[i][0] <= '9') {
        keys.clear();
        if (!parseKeys(t[i], keys)) {
          fault = "block key " + shown(t[i]) + " is not id or id:data:... (id up to 4095, data up to 15)";
          return;
        }
        // A key or name listed again takes the later kind. Entries stored before a faulty token do
        // no harm, as load() drops the whole table on error.
        for (uint16_t key : keys) table.tintKeys[key] = *kind;
      } else if (isResourceName(t[i])) {
        table.tintNames[std::string(t[i])] = *kind;
      } else {
        fault = "block " + shown(t[i]) + " is neither namespace:name nor a numeric key";
        return;
      }
    }
  }

  void parseWaterlogged(const std::vector<std::string_view>& t) {
    if (t.empty()) {
      fault = "expected \"waterlogged NAME...\"";
      return;
    }
    for (auto name : t) {
      if (!isResourceName(name)) {
        fault = "block " + shown(name) + " is not namespace:name";
        return;
      }
      table.waterlogged.emplace(name);
    }
  }

  void parseReference(const std::vector<std::string_view>& t) {
    if (!expectCount(t, 2, "reference grass|foliage|water RRGGBB")) return;
    auto kind = parseKind(t[0]);
    if (!kind) {
      fault = "tint kind " + shown(t[0]) + " is not grass, foliage or water";
      return;
    }
    if (auto c = color(t[1], "reference colour")) {
      // Subtracting 1 relies on Grass, Foliage and Water being numbered 1 to 3. The same order is
      // used for kKinds, references and the scales built in finish().
      table.references[std::size_t(*kind) - 1] = *c;
      haveReference[std::size_t(*kind) - 1] = true;
    }
  }

  // Colour-map tints, biome names of ids, and the checks that need the whole file.
  bool finish(std::string& error) {
    static const char* const kKinds[] = {"grass", "foliage", "water"};
    // The references are checked first because every biome's scales below are computed against all
    // three.
    for (std::size_t k = 0; k < 3; ++k) {
      if (!haveReference[k]) {
        error = path + ": no \"reference " + kKinds[k] + " RRGGBB\" line";
        return false;
      }
    }
    for (std::size_t i = 0; i < table.biomes.size(); ++i) {
      Biome& biome = table.biomes[i];
      const PendingBiome& pending = pendingBiomes[i];
      auto [x, y] = colormapPixel(biome.temperature, biome.downfall);
      for (int k = 0; k < 2; ++k) {
        auto rule = k == 0 ? pending.grassRule : pending.foliageRule;
        // A fixed colour never touches the colour map, so a file whose biomes all use fixed
        // colours needs no map lines.
        if (rule == PendingBiome::Rule::Fixed) continue;
        auto sample = colormaps[k].at(x, y);
        // at() gives nothing only when a grid row is absent, so missingRow() has a value to
        // dereference in this message.
        if (!sample) {
          error = path + ":" + std::to_string(pending.line) + ": " + biome.name + " samples the " + kKinds[k] +
                  " colour map at pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                  "), which is not listed, and the grid lacks row " + std::to_string(*colormaps[k].missingRow());
          return false;
        }
        (k == 0 ? biome.grass : biome.foliage) = rule == PendingBiome::Rule::DarkForest ? darkForest(*sample) : *sample;
      }
      // Scales are computed after grass and foliage are settled, since both enter the ratio. One
      // entry is pushed per biome, which keeps scales aligned with biomes.
      std::array<TintScale, 3> scales;
      scales[0] = BiomeTable::scaleOf(biome.grass, table.references[0]);
      scales[1] = BiomeTable::scaleOf(biome.foliage, table.references[1]);
      scales[2] = BiomeTable::scaleOf(biome.water, table.references[2]);
      table.scales.push_back(scales);
    }
    for (const auto& p : pendingIds) {
      auto it = table.biomeNames.find(p.name);
      if (it == table.biomeNames.end()) {
        error = path + ":" + std::to_string(p.line) + ": id " + std::to_string(p.id) + " names " + shown(p.name) +
                ", which no biome line defines";
        return false;
      }
      // Lines come in scheme order; an id repeated within one scheme replaces the earlier line.
      auto& entries = table.ids[p.id];
      if (!entries.empty() && entries.back().scheme == p.scheme) {
        entries.back().biome = it->second;
      } else {
        entries.push_back({p.scheme, it->second});
      }
    }
    // The fallback biome gets the reference colours, so an unrecognised index yields the colours
    // that the scales are measured against.
    table.unknown = Biome{};
    table.unknown.grass = table.references[0];
    table.unknown.foliage = table.references[1];
    table.unknown.water = table.references[2];
    return true;
  }

  const std::string& path;
  BiomeTable& table;
  std::size_t lineNumber = 0;
  std::string fault;
  std::vector<PendingBiome> pendingBiomes;
  std::vector<PendingId> pendingIds;
  std::array<Colormap, 2> colormaps;
  std::array<bool, 3> haveReference{};
};

bool BiomeTable::load(const std::string& path, std::string& error) {
  auto text = readBounded(path, error);
  if (!text) return false;
  // Parsing into a separate table leaves the current one unchanged when the file is unreadable or
  // faulty.
  BiomeTable fresh;
  if (!BiomeFileParser(path, fresh).parse(*text, error)) return false;
  *this = std::move(fresh);
  return true;
}

// The reference points into the table, so it must not be kept across a load().
const Biome& BiomeTable::biome(BiomeIndex index) const { return index < biomes.size() ? biomes[index] : unknown; }

std::optional<BiomeIndex> BiomeTable::biomeOfName(const std::string& name) const {
  auto it = biomeNames.find(name);
  if (it == biomeNames.end()) return std::nullopt;
  return it->second;
}

std::optional<BiomeIndex> BiomeTable::biomeOfId(int32_t id, int32_t dataVersion) const {
  // Finds the first scheme that starts after dataVersion, which makes the one before it the only
  // candidate. With ranges 0-99 and 200-299, version 150 leads to the first range and is refused
  // because it lies past 99.
  auto scheme = std::upper_bound(schemes.begin(), schemes.end(), dataVersion,
                                 [](int32_t v, const IdScheme& s) { return v < s.firstDataVersion; });
  if (scheme == schemes.begin() || dataVersion > std::prev(scheme)->lastDataVersion) return std::nullopt;
  auto schemeIndex = uint32_t(std::prev(scheme) - schemes.begin());
  auto it = ids.find(id);
  if (it == ids.end()) return std::nullopt;
  // The newest entry from this scheme or an earlier one that it inherits.
  for (auto entry = it->second.rbegin(); entry != it->second.rend(); ++entry) {
    if (entry->scheme <= schemeIndex) return entry->biome;
  }
  return std::nullopt;
}

TintKind BiomeTable::tintOfName(const std::string& blockName) const {
  auto it = tintNames.find(blockName);
  return it == tintNames.end() ? TintKind::None : it->second;
}

TintKind BiomeTable::tintOfKey(uint16_t key) const {
  auto it = tintKeys.find(key);
  return it == tintKeys.end() ? TintKind::None : it->second;
}

bool BiomeTable::alwaysWaterlogged(const std::string& blockName) const { return waterlogged.count(blockName) != 0; }

Rgb BiomeTable::reference(TintKind kind) const {
  // White stands in for blocks without a tint; None has no slot in references, so it must be
  // handled before the subtraction.
  return kind == TintKind::None ? Rgb(255, 255, 255) : references[std::size_t(kind) - 1];
}

Rgb BiomeTable::tintColor(BiomeIndex index, TintKind kind) const {
  const Biome& b = biome(index);
  switch (kind) {
    case TintKind::Grass: return b.grass;
    case TintKind::Foliage: return b.foliage;
    case TintKind::Water: return b.water;
    case TintKind::None: break;
  }
  return reference(kind);
}

TintScale BiomeTable::scale(BiomeIndex index, TintKind kind) const {
  // The bound also covers a table that has not been loaded, whose scales are empty. Such lookups
  // get a default TintScale instead of an error.
  if (kind == TintKind::None || index >= scales.size()) return TintScale{};
  return scales[index][std::size_t(kind) - 1];
}

TintScale BiomeTable::scaleOf(Rgb tint, Rgb reference) {
  TintScale scale;
  for (int c = 0; c < 3; ++c) {
    // A reference channel of 0 is raised to 1 to avoid dividing by zero.
    uint32_t r = std::max<uint32_t>(reference[c], 1);
    // At most 255 << 16, so that a channel times the scale stays within 32 bits.
    scale.channel[c] = (uint32_t(tint[c]) * 65536 + r / 2) / r;
  }
  return scale;
}

Color BiomeTable::applyScale(Color block, const TintScale& scale) {
  // Starting from a copy keeps whatever Color holds beyond the first three channels.
  Color out = block;
  // Adding 32768 rounds to nearest before the fraction is shifted out. A tint brighter than its
  // reference has a scale above 65536 and can pass 255, so the result is capped: block 200 at
  // scale 131072 gives 400, stored as 255.
  for (int c = 0; c < 3; ++c) out[c] = uint8_t(std::min<uint32_t>(255, (uint32_t(block[c]) * scale.channel[c] + 32768) >> 16));
  return out;
}

namespace {

std::string executableDirectory() {
  std::error_code error;
  // Resolves the running binary through the Linux /proc link, so the result does not depend on the
  // working directory. A failure is returned as an empty string, which the caller skips.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.parent_path().string();
}

}  // namespace

std::string defaultBiomeFile() {
  // Order is preference: data beside the executable's directory comes first, then the directories
  // set at build time, if defined.
  std::vector<std::filesystem::path> candidates;
  if (auto dir = executableDirectory(); !dir.empty())
    candidates.push_back(std::filesystem::path(dir) / ".." / "share" / "terralyn" / "biomes.conf");
#ifdef TERRALYN_INSTALL_DATA_DIR
  candidates.push_back(std::filesystem::path(TERRALYN_INSTALL_DATA_DIR) / "biomes.conf");
#endif
#ifdef TERRALYN_SOURCE_DATA_DIR
  candidates.push_back(std::filesystem::path(TERRALYN_SOURCE_DATA_DIR) / "biomes.conf");
#endif
  for (const auto& candidate : candidates) {
    std::error_code error;
    // The error_code overload makes a missing or inaccessible path count as no file instead of
    // throwing. lexically_normal() then folds the ".." out of the text without consulting the file
    // system.
    if (std::filesystem::is_regular_file(candidate, error)) return candidate.lexically_normal().string();
  }
  // An empty string tells the caller that no candidate exists.
  return {};
}
