// terralyn info: what the desktop front end shows for a world (name, seed, day count and
// phase, version, and the dimensions with their chunk counts), as text or as JSON.
#include <filesystem>
#include <iostream>
#include <string>

#include "base/paths.h"
#include "cli/commands.h"
#include "discovery/day_phase.h"
#include "discovery/discovery.h"
#include "world/level.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the bytes of a name from a world file into code points. Worlds store text as
// Java's modified UTF-8: NUL as C0 80, and characters beyond the BMP as two encoded
// surrogates. Anything that is not a well-formed sequence becomes U+FFFD, byte by byte.
std::u32string decodeText(const std::string& bytes) {
  std::u32string out;
  auto at = [&](size_t i) -> unsigned { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100; };
  auto continuation = [&](size_t i) { return (at(i) & 0xC0) == 0x80 && at(i) < 0x100; };
  auto decodeSurrogate = [&](size_t i) -> char32_t {  // ED A0..BF xx, 0 when not one
    if (at(i) != 0xED || !continuation(i + 1) || !continuation(i + 2) || at(i + 1) < 0xA0) return 0;
    return 0xD000 | ((at(i + 1) & 0x3F) << 6) | (at(i + 2) & 0x3F);
  };
  for (size_t i = 0; i < bytes.size();) {
    const unsigned b = at(i);
    if (b < 0x80) {
      out += char32_t(b);
      i += 1;
    } else if (b == 0xC0 && at(i + 1) == 0x80) {
      out += char32_t(0);
      i += 2;
    } else if (char32_t high = decodeSurrogate(i); high != 0) {
      const char32_t low = decodeSurrogate(i + 3);
      if (high < 0xDC00 && low >= 0xDC00) {
        out += 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
        i += 6;
      } else {
        out += kReplacement;
        i += 3;
      }
    } else {
      const int extra = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xC2 && b <= 0xDF ? 1 : -1;
      bool valid = extra > 0;
      char32_t cp = valid ? (b & (0x3Fu >> extra)) : 0;
      for (int k = 1; valid && k <= extra; ++k) {
        valid = continuation(i + k);
        cp = (cp << 6) | (at(i + k) & 0x3F);
      }
      static const char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
      if (valid && cp >= kSmallest[extra] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
        out += cp;
        i += 1 + extra;
      } else {
        out += kReplacement;
        i += 1;
      }
    }
  }
  return out;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Text for a terminal: control characters (which could move the cursor or recolour the
// terminal) are shown as U+FFFD.
std::string printable(const std::string& bytes) {
  std::string out;
  for (char32_t cp : decodeText(bytes)) appendUtf8(out, cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ? kReplacement : cp);
  return out;
}

std::string jsonString(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char32_t cp : decodeText(bytes)) {
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (cp < 0x20) {
          out += "\\u00";
          out += kHex[cp >> 4];
          out += kHex[cp & 0xF];
        } else {
          appendUtf8(out, cp);
        }
    }
  }
  return out + "\"";
}

// "Y -64 to 319, no ceiling, sky light (built-in type minecraft:overworld named in level.dat)"
std::string describeType(const DimensionType& type) {
  return "Y " + std::to_string(type.minY) + " to " + std::to_string(type.maxY() - 1) +
         (type.hasCeiling ? ", ceiling" : ", no ceiling") + (type.hasSkylight ? ", sky light" : ", no sky light") +
         " (" + printable(type.source) + ")";
}

void printText(const Minecraft::WorldInfo& info, std::ostream& out) {
  out << "Name:      " << printable(info.name) << "\n"
      << "Seed:      " << info.seed << "\n"
      << "Days:      " << dayCount(info.dayTime) << "\n"
      << "Day time:  " << dayPhase(info.dayTime) << "\n"
      << "Version:   " << printable(info.version) << "\n"
      << (info.dimensions.empty() ? "Dimensions: none with chunks\n" : "Dimensions:\n");
  for (const auto& dimension : info.dimensions)
    out << "  " << printable(dimension.name) << ": " << dimension.chunkCount << " chunks in "
        << printable(dimension.regionFolder) << "\n"
        << "    " << describeType(dimension.type) << "\n";
  for (const auto& problem : info.typeProblems) out << "Note:      " << printable(problem) << "\n";
}

void printJson(const Minecraft::WorldInfo& info, std::ostream& out) {
  out << "{\n"
      << "  \"name\": " << jsonString(info.name) << ",\n"
      << "  \"seed\": " << info.seed << ",\n"
      << "  \"time\": " << info.time << ",\n"
      << "  \"dayTime\": " << info.dayTime << ",\n"
      << "  \"days\": " << dayCount(info.dayTime) << ",\n"
      << "  \"dayPhase\": " << jsonString(dayPhase(info.dayTime)) << ",\n"
      << "  \"version\": " << jsonString(info.version) << ",\n"
      << "  \"dimensions\": [";
  for (size_t i = 0; i < info.dimensions.size(); ++i) {
    const auto& dimension = info.dimensions[i];
    const DimensionType& type = dimension.type;
    out << (i ? "," : "") << "\n    {\"name\": " << jsonString(dimension.name)
        << ", \"regionFolder\": " << jsonString(dimension.regionFolder)
        << ", \"chunkCount\": " << dimension.chunkCount << ", \"minY\": " << type.minY
        << ", \"maxY\": " << type.maxY() << ", \"hasCeiling\": " << (type.hasCeiling ? "true" : "false")
        << ", \"hasSkylight\": " << (type.hasSkylight ? "true" : "false")
        << ", \"typeSource\": " << jsonString(type.source) << "}";
  }
  out << (info.dimensions.empty() ? "],\n" : "\n  ],\n") << "  \"notes\": [";
  for (size_t i = 0; i < info.typeProblems.size(); ++i)
    out << (i ? ", " : "") << jsonString(info.typeProblems[i]);
  out << "]\n}\n";
}

int runInfo(const std::string& folder, bool json) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    std::cerr << "terralyn info: " << printable(folder) << ": no such folder\n";
    return 1;
  }
  std::shared_ptr<Minecraft::WorldInfo> info = getWorldInfo(folder);
  // A folder of region files is shown as one dimension of unknown name, as the desktop
  // front end does.
  if (info->dimensions.empty()) {
    const int64_t chunks = countRegionFolder(folder).second;
    if (chunks != 0)
      info->dimensions.push_back({"DIMUNKNOWN", folder, chunks, dimensionTypeFor(WorldDimensionTypes{}, "DIMUNKNOWN", folder)});
  }
  const std::string levelFile = joinPath(folder, "level.dat");
  const bool hasLevel = std::filesystem::is_regular_file(levelFile, error);
  if (info->dimensions.empty() && !hasLevel) {
    std::cerr << "terralyn info: " << printable(folder)
              << ": not a world (no level.dat, no region files with chunks)\n";
    return 1;
  }
  LevelData level;
  if (hasLevel && !readLevelData(folder, level))
    std::cerr << "terralyn info: " << printable(levelFile) << " could not be read; name, seed and time are unknown\n";
  json ? printJson(*info, std::cout) : printText(*info, std::cout);
  return 0;
}

}  // namespace

void registerInfoCommand(CLI::App& app, int& exitCode) {
  auto* command = app.add_subcommand("info", "Print what Terralyn reads from a world");
  auto folder = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  command->add_option("folder", *folder, "World folder, or a folder of region files")->required();
  command->add_flag("--json", *json, "Print one JSON object");
  command->callback([&exitCode, folder, json] { exitCode = runInfo(*folder, *json); });
}
