#include "colors/block_color_table.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "base/error.h"

namespace {

// The C locale's whitespace, spelled out so that a user locale never changes how a
// colour file is read (a CR before the LF is whitespace, so CRLF files just work).
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Reads one line of the file. The cursor `pos` walks the line; every parse function
// returns false for an invalid line.
class LineParser {
public:
  LineParser(std::string_view line, Color& color) : line(line), color(color) {}

  bool parse(std::vector<std::string>& names, std::vector<uint16_t>& keys) {
    while (skipSpace()) {
      if (line[pos] == '=') {
        ++pos;
        return parseColor();
      }
      if (isDigit(line[pos])) {
        if (!parseNumericKey(keys)) return false;
      } else if (!parseName(names)) {
        return false;
      }
    }
    return true;  // keys without "=": the entry keeps the carried-over channels
  }

private:
  // Skips whitespace; false at the end of the line.
  bool skipSpace() {
    while (pos < line.size() && isSpace(line[pos])) ++pos;
    return pos < line.size();
  }
  bool atTokenEnd() const { return pos >= line.size() || isSpace(line[pos]); }

  // A run of decimal digits as a number. Throws like the standard stoul does for a run
  // that does not fit in 32 bits; nullopt for an empty run.
  std::optional<uint32_t> readNumber() {
    std::size_t start = pos;
    uint64_t value = 0;
    while (pos < line.size() && isDigit(line[pos])) {
      value = value * 10 + uint64_t(line[pos] - '0');
      if (value > 0xFFFFFFFFu) throw std::out_of_range("stoul argument out of range");
      ++pos;
    }
    if (pos == start) return std::nullopt;
    return uint32_t(value);
  }

  // id, or id:data[:data...] giving one key per data value.
  bool parseNumericKey(std::vector<uint16_t>& keys) {
    auto id = readNumber();
    if (!id || *id > 0xFFFF) return false;
    bool withData = false;
    while (pos < line.size() && line[pos] == ':') {
      ++pos;
      auto data = readNumber();
      if (!data || *data > 0xFFFF) return false;
      keys.push_back(uint16_t((*data << 12) | *id));
      withData = true;
    }
    if (!atTokenEnd()) return false;
    if (!withData) keys.push_back(uint16_t(*id));
    return true;
  }

  // namespace:name or name; a name ends only at whitespace.
  bool parseName(std::vector<std::string>& names) {
    std::size_t start = pos;
    bool colon = false, slash = false;
    for (; !atTokenEnd(); ++pos) {
      char c = line[pos];
      if (c == '/') slash = true;
      if (c != ':') continue;
      if (colon || slash || pos == start) return false;
      colon = true;
    }
    names.emplace_back(line.substr(start, pos - start));
    return true;
  }

  bool parseColor() {
    bool decimal = false;
    int channel = 1;  // after a decimal red, the next token is green
    while (skipSpace()) {
      if (decimal) {
        if (!parseDecimalChannel(channel++)) return false;
      } else if (!parseFirstColorToken(decimal)) {
        return false;
      }
    }
    return true;
  }

  // Six or eight hex digits (RRGGBB, RRGGBBAA), or a short token that is taken as the
  // decimal red channel and switches the rest of the line to decimal channels.
  bool parseFirstColorToken(bool& decimal) {
    std::size_t start = pos;
    while (pos < line.size() && pos - start < 6 && isHexDigit(line[pos])) ++pos;
    if (pos - start < 6) {
      if (!atTokenEnd()) return false;
      color.r = uint8_t(leadingDecimal(line.substr(start, pos - start)));
      decimal = true;
      return true;
    }
    uint32_t value = 0;
    for (std::size_t i = start; i < pos; ++i) value = value << 4 | uint32_t(hexValue(line[i]));
    std::size_t digits = 6;
    while (!atTokenEnd()) {
      if (digits == 8 || !isHexDigit(line[pos])) return false;
      value = value << 4 | uint32_t(hexValue(line[pos++]));
      ++digits;
    }
    if (digits == 6) {
      color = Color(uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value), color.a);
    } else if (digits == 8) {
      color = Color(uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value));
    }
    return true;  // seven digits are read and ignored
  }

  // The number that the leading decimal digits of a short token spell; a token with no
  // leading digit (such as "ff") cannot be converted, as with the standard stoul.
  static uint32_t leadingDecimal(std::string_view token) {
    uint32_t value = 0;
    std::size_t i = 0;
    for (; i < token.size() && isDigit(token[i]); ++i) value = value * 10 + uint32_t(token[i] - '0');
    if (i == 0) throw std::invalid_argument("invalid stoul argument");
    return value;
  }

  // Decimal digits consumed three at a time into one channel; the last group counts.
  // Channels past alpha are read and ignored.
  bool parseDecimalChannel(int channel) {
    while (!atTokenEnd()) {
      uint32_t value = 0;
      for (int n = 0; n < 3 && !atTokenEnd(); ++n, ++pos) {
        if (!isDigit(line[pos])) return false;
        value = value * 10 + uint32_t(line[pos] - '0');
      }
      if (channel <= 3) color[channel] = uint8_t(value);
    }
    return true;
  }

  std::string_view line;
  Color& color;
  std::size_t pos = 0;
};

}  // namespace

namespace {

// What a colour file line shows in a message: its start, without control characters.
std::string quoteLine(std::string_view line) {
  std::string out;
  for (char c : line.substr(0, 60)) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  return "\"" + out + (line.size() > 60 ? "...\"" : "\"");
}

}  // namespace

void BlockColorTable::load(const std::string& path) {
  std::error_code status;
  const auto type = std::filesystem::status(path, status).type();
  if (type == std::filesystem::file_type::not_found)
    throw Error(ErrorKind::NotFound, path, "no such colour file");
  if (type == std::filesystem::file_type::directory)
    throw Error(ErrorKind::Unreadable, path, "is a folder, not a colour file");
  // A named pipe would wait for a writer, a device might never end.
  if (type != std::filesystem::file_type::regular) throw Error(ErrorKind::Unreadable, path, "is not a regular file");
  const auto size = std::filesystem::file_size(path, status);
  if (!status && size > kMaxFileBytes)
    throw Error(ErrorKind::BadData, path, "larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB: not a colour file");
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Error(ErrorKind::Unreadable, path, "cannot be opened: " + systemReason(errno));

  // Red, green and blue carry over from line to line; only alpha is reset.
  Color color(0, 0, 0, 255);
  std::string line;
  std::vector<std::string> lineNames;
  std::vector<uint16_t> lineKeys;
  std::size_t lineNumber = 0, added = 0;
  while (std::getline(file, line)) {
    ++lineNumber;
    if (line.size() > kMaxLineBytes)
      throw Error(ErrorKind::BadData, path,
                  "line " + std::to_string(lineNumber) + " is longer than " + std::to_string(kMaxLineBytes) + " bytes");
    std::string_view text = trim(std::string_view(line).substr(0, line.find('#')));
    if (text.empty()) continue;
    color.a = 255;
    lineNames.clear();
    lineKeys.clear();
    const std::string where = "line " + std::to_string(lineNumber) + " ";
    try {
      if (!LineParser(text, color).parse(lineNames, lineKeys))
        throw Error(ErrorKind::BadData, path, where + quoteLine(text) + " is not a colour line");
    } catch (const std::invalid_argument&) {
      throw Error(ErrorKind::BadData, path, where + quoteLine(text) + ": a colour is not a number");
    } catch (const std::out_of_range&) {
      throw Error(ErrorKind::BadData, path, where + quoteLine(text) + ": a number is too large");
    }
    add(lineNames, lineKeys, color);
    ++added;
  }
  if (file.bad()) throw Error(ErrorKind::Unreadable, path, "cannot be read: " + systemReason(errno));
  if (added == 0) throw Error(ErrorKind::BadData, path, "holds no colour lines");
}

int32_t BlockColorTable::add(const std::vector<std::string>& newNames, const std::vector<uint16_t>& keys, Color color) {
  auto index = static_cast<int32_t>(colors.size());
  for (uint16_t key : keys) numeric[key] = index;
  for (const auto& name : newNames) names[name] = index;
  colors.push_back(color);
  return index;
}

Color BlockColorTable::colorAt(uint32_t index) const {
  return index < colors.size() ? colors[index] : Color(0, 0, 0, 0);
}

int32_t BlockColorTable::indexOfName(const std::string& name) const {
  auto it = names.find(name);
  return it == names.end() ? 0 : it->second;
}

int32_t BlockColorTable::indexOfKey(uint16_t key) const {
  auto it = numeric.find(key);
  if (it != numeric.end()) return it->second;
  // A key with a data value the file does not list falls back to the bare block id.
  if (key > 0xFF) {
    it = numeric.find(uint16_t(key & 0xFF));
    if (it != numeric.end()) return it->second;
  }
  return 0;
}

namespace {

std::string executableDirectory() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.parent_path().string();
}

}  // namespace

std::string defaultColorFile() {
  std::vector<std::filesystem::path> candidates;
  if (auto dir = executableDirectory(); !dir.empty())
    candidates.push_back(std::filesystem::path(dir) / ".." / "share" / "terralyn" / "blockcolors.conf");
#ifdef TERRALYN_INSTALL_DATA_DIR
  candidates.push_back(std::filesystem::path(TERRALYN_INSTALL_DATA_DIR) / "blockcolors.conf");
#endif
#ifdef TERRALYN_SOURCE_DATA_DIR
  candidates.push_back(std::filesystem::path(TERRALYN_SOURCE_DATA_DIR) / "blockcolors.conf");
#endif
  for (const auto& candidate : candidates) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate.lexically_normal().string();
  }
  return {};
}
