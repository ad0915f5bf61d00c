/*
 * Works out the height range, ceiling and sky light of the dimensions a world declares, with
 * defaults for the others. readDimensionTypes streams the gzipped NBT settings through
 * SettingsReader, which only collects raw values, then resolves each declared dimension from its
 * inline compound, a data pack's JSON file or the built-in table. Inline and JSON values alike
 * pass through StoredType into checked(), so the same limits and defaults hold for both. A
 * dimension ends up in `types`, in `refused` with a reason, or in neither; typeOf answers from
 * those maps and dataVersion.
 */
#include "world/dimension_type.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "base/paths.h"
#include "world/data_packs.h"
#include "world/nbt.h"

namespace {

// level.dat and world_gen_settings.dat are kilobytes even for heavily modded worlds.
constexpr std::size_t kMaxSettingsFileBytes = std::size_t(64) << 20;
// The game's limits on a dimension's range: 12 bits of Y, in whole sections.
constexpr int64_t kLowestY = -2032, kHighestY = 2032, kMaxHeight = 4064;

// A type's values as stored, before they are checked.
struct StoredType {
  // An empty optional means no usable value was given, and checked() puts a default in its place.
  // The integers are 64 bits wide so that they are judged before they are narrowed.
  std::optional<int64_t> minY, height, logicalHeight;
  std::optional<bool> hasCeiling, hasSkylight;
};

// Sets `why` whenever it returns nullopt. The source is left empty for the caller to fill, and
// followsDataVersion stays false, so a declared type gives the same range to every chunk in
// rangeFor.
std::optional<DimensionType> checked(const StoredType& stored, std::string& why) {
  DimensionType type;
  // 1.16's types had no min_y or height: the range was 0..256.
  const int64_t minY = stored.minY.value_or(0), height = stored.height.value_or(256);
  const int64_t logical = stored.logicalHeight.value_or(height);
  // Height comes first because the next two checks build on it. 384 passes as 24 sections of 16; 0
  // and 100 are refused.
  if (height < 16 || height > kMaxHeight || height % 16 != 0) {
    why = "height " + std::to_string(height) + " is not a multiple of 16 from 16 to 4064";
    return std::nullopt;
  }
  // The top is exclusive: min_y 2016 with height 16 ends at 2032 and passes, while height 32 would
  // end at 2048 and is refused.
  if (minY % 16 != 0 || minY < kLowestY || minY + height > kHighestY) {
    why = "min_y " + std::to_string(minY) + " with height " + std::to_string(height) +
          " is not a multiple of 16 inside -2032..2032";
    return std::nullopt;
  }
  if (logical < 0 || logical > height) {
    why = "logical_height " + std::to_string(logical) + " is outside 0.." + std::to_string(height);
    return std::nullopt;
  }
  type.minY = int32_t(minY);
  type.height = int32_t(height);
  type.logicalHeight = int32_t(logical);
  type.hasCeiling = stored.hasCeiling.value_or(false);
  type.hasSkylight = stored.hasSkylight.value_or(true);
  return type;
}

// What the settings say of one dimension's type: a name, or an inline compound.
struct DeclaredType {
  std::optional<std::string> name;
  std::optional<StoredType> inlineType;
};

struct Settings {
  int32_t dataVersion = 0;
  // Kept in the file's order, which findInDataPacks depends on: it searches from the end.
  std::vector<std::string> enabledPacks;
  std::map<std::string, DeclaredType> dimensions;
};

// Walks level.dat (Data -> DataVersion, DataPacks.Enabled, WorldGenSettings.dimensions) or
// world_gen_settings.dat (data -> dimensions), entering only those compounds and lists;
// everything else is skipped by the parser, so the frame stack follows the document.
class SettingsReader : public NBT::Visitor {
public:
  enum class File { LevelDat, WorldGenSettingsDat };
  SettingsReader(File file, Settings& out) : file(file), out(out) {}

  // Returning false goes into the tag, returning true passes over it. Each compound entered pushes
  // one frame and its End tag pops it, so a branch that enters a compound must push a frame, or
  // that End would pop the wrong one.
  bool visit(const NBT::Tag& tag) override {
    if (frames.empty()) return enter(Frame::Root);
    if (tag.type == NBT::End) {
      frames.pop_back();
      return false;
    }
    const bool compound = tag.type == NBT::Compound;
    switch (frames.back().where) {
      case Frame::Root:
        if (file == File::LevelDat && tag.is("Data") && compound) return enter(Frame::Data);
        if (file == File::WorldGenSettingsDat && tag.is("data") && compound) return enter(Frame::WorldGen);
        return true;
      case Frame::Data:
        if (tag.is("DataVersion") && tag.type == NBT::Int) out.dataVersion = tag.get<int32_t>();
        if (tag.is("DataPacks") && compound) return enter(Frame::DataPacks);
        if (tag.is("WorldGenSettings") && compound) return enter(Frame::WorldGen);
        return true;
      case Frame::DataPacks:
        // A list has no End tag, so its frame is popped by counting values. An empty list would
        // deliver no value to count and its frame would stay on the stack, hence the size test.
        if (tag.is("Enabled") && tag.type == NBT::List && tag.listSize() > 0) {
          frames.push_back({Frame::Enabled, tag.listSize(), {}});
          return false;
        }
        return true;
      case Frame::WorldGen:
        if (tag.is("dimensions") && compound) return enter(Frame::Dimensions);
        return true;
      case Frame::Dimensions:
        if (!compound) return true;
        frames.push_back({Frame::Dimension, -1, std::string(tag.name)});
        // Indexing creates the entry even when the dimension turns out to have no type.
        // readDimensionTypes then finds the map not empty and does not turn to
        // world_gen_settings.dat.
        out.dimensions[std::string(tag.name)];
        return false;
      case Frame::Dimension: {
        DeclaredType& declared = out.dimensions[frames.back().id];
        if (tag.is("type") && tag.type == NBT::String) declared.name = tag.get<std::string>();
        if (tag.is("type") && compound) {
          // Must exist before the InlineType frame is pushed, because that case dereferences it. A
          // compound with no known field still counts as an inline type and gets the defaults.
          declared.inlineType.emplace();
          frames.push_back({Frame::InlineType, -1, frames.back().id});
          return false;
        }
        return true;
      }
      case Frame::InlineType: {
        StoredType& type = *out.dimensions[frames.back().id].inlineType;
        // A field counts only in its expected NBT type: a height stored as a Long is passed over,
        // and checked() then uses 256.
        if (tag.type == NBT::Int) {
          if (tag.is("min_y")) type.minY = tag.get<int32_t>();
          if (tag.is("height")) type.height = tag.get<int32_t>();
          if (tag.is("logical_height")) type.logicalHeight = tag.get<int32_t>();
        } else if (tag.type == NBT::Byte) {
          if (tag.is("has_ceiling")) type.hasCeiling = tag.get<int8_t>() != 0;
          if (tag.is("has_skylight")) type.hasSkylight = tag.get<int8_t>() != 0;
        }
        return true;
      }
      case Frame::Enabled:
        return true;
    }
    return true;
  }

  bool visit(const NBT::Value& value) override {
    if (frames.empty() || frames.back().where != Frame::Enabled) return true;
    if (value.type == NBT::String && out.enabledPacks.size() < kMaxPacks)
      out.enabledPacks.push_back(value.get<std::string>());
    // Counts values that were not kept too, since they fill a place in the list. With three packs
    // the count goes 3, 2, 1, 0, and the pop at 0 makes the next tag a sibling of Enabled again.
    if (--frames.back().remaining == 0) frames.pop_back();
    return true;
  }

private:
  // A world enables a handful of packs; a list far longer is not worth looking through.
  static constexpr std::size_t kMaxPacks = 4096;
  struct Frame {
    enum Where { Root, Data, DataPacks, Enabled, WorldGen, Dimensions, Dimension, InlineType } where;
    int32_t remaining;  // elements left in a list frame; -1 for a compound
    std::string id;     // the dimension of a Dimension or InlineType frame
  };
  bool enter(Frame::Where where) {
    frames.push_back({where, -1, {}});
    return false;
  }
  File file;
  Settings& out;
  std::vector<Frame> frames;
};

// Lets readDimensionTypes tell an absent file, which is normal and not reported, from one that is
// there but cannot be read.
bool fileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Reads one settings file; false (with `why`) when it is there but cannot be used.
bool readSettings(const std::string& path, SettingsReader::File file, Settings& out, std::string& why) {
  const std::vector<char> bytes = readFile(path, kMaxSettingsFileBytes);
  NBT::Stream stream;
  if (bytes.empty() || !stream.inflateGzip(bytes, NBT::kMaxSmallDocumentBytes)) {
    why = "cannot be read or decompressed";
    return false;
  }
  // Parsed into a local and moved out only on success, so a file damaged halfway leaves `out` as
  // it was and no partial list of dimensions is used.
  Settings read;
  SettingsReader reader(file, read);
  if (!stream.parse(reader)) {
    why = "is damaged (" + stream.error + ")";
    return false;
  }
  out = std::move(read);
  return true;
}

// A resource name "namespace:path" (namespace "minecraft" when absent) in the characters
// the game allows, so that it can become a path inside a pack. False for anything else.
bool splitResourceName(const std::string& name, std::string& space, std::string& path) {
  // Only the first colon splits, so "a:b:c" gives the path "b:c", which the character check below
  // refuses.
  const size_t colon = name.find(':');
  space = colon == std::string::npos ? "minecraft" : name.substr(0, colon);
  path = colon == std::string::npos ? name : name.substr(colon + 1);
  auto allowed = [](const std::string& text, bool slash) {
    for (char c : text)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || (slash && c == '/')))
        return false;
    return !text.empty();
  };
  if (!allowed(space, false) || !allowed(path, true)) return false;
  size_t start = 0;
  // Runs once more when start equals the size, so that the empty part after a trailing slash is
  // seen: in "a/" the second part starts at 2 and is refused.
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, end - start);
    // Dots are allowed characters, so ".." has to be refused as a whole part, or the name could
    // lead out of the pack's dimension_type folder.
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return space != "." && space != "..";
}

// A missing key and a value of the wrong kind both give nullopt, so the default applies: a height
// of 384.0 is no integer and counts as absent.
template <class T> std::optional<T> jsonValue(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) return it->template get<bool>();
    if (it->is_number_integer()) return it->template get<int64_t>() != 0;
  } else {
    if (it->is_number_integer()) return it->template get<int64_t>();
  }
  return std::nullopt;
}

// Deeply nested JSON costs the parser memory and the tree's destruction recursion: a
// dimension type is flat, and anything nested deeper than this is not one.
bool nestingWithin(const std::string& text, int limit) {
  // Whether the text is valid JSON is left to the parser. Brackets inside strings do not count,
  // and a backslash hides the next character, so an escaped quote does not end the string.
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

}  // namespace

// When the type follows the data version, its own minY and height are not used: a chunk saved at
// 2843 gets 0..256 even in a newer world, and one at 2844 gets 384 blocks from -64.
DimensionType::Range DimensionType::rangeFor(int32_t chunkDataVersion) const {
  if (!followsDataVersion) return {minY, height};
  return chunkDataVersion >= kTallOverworldDataVersion ? Range{-64, 384} : Range{0, 256};
}

std::optional<DimensionType> builtInDimensionType(const std::string& id, int32_t dataVersion) {
  // Fields not set below keep their defaults, so the nether and the end span 0..256; the nether's
  // 128 is only its logical height.
  DimensionType type;
  const bool tall = dataVersion >= kTallOverworldDataVersion;
  if (id == "minecraft:overworld" || id == "minecraft:overworld_caves") {
    type.minY = tall ? -64 : 0;
    type.height = type.logicalHeight = tall ? 384 : 256;
    type.hasCeiling = id == "minecraft:overworld_caves";
    type.followsDataVersion = true;
  } else if (id == "minecraft:the_nether") {
    type.logicalHeight = 128;
    type.hasCeiling = true;
    type.hasSkylight = false;
  } else if (id == "minecraft:the_end") {
    type.hasSkylight = false;
  } else {
    return std::nullopt;
  }
  type.source = "built-in type " + id;
  return type;
}

std::string dimensionIdOf(const std::string& dimensionName) {
  if (dimensionName == "DIM0") return "minecraft:overworld";
  if (dimensionName == "DIM-1") return "minecraft:the_nether";
  if (dimensionName == "DIM1") return "minecraft:the_end";
  return dimensionName.find(':') != std::string::npos ? dimensionName : std::string();
}

DimensionType WorldDimensionTypes::typeOf(const std::string& id) const {
  if (auto found = types.find(id); found != types.end()) return found->second;
  // An unknown version is 0, below the tall overworld's, so the overworld's default range is then
  // 0..256; rangeFor still goes by each chunk's own version.
  const std::string version = dataVersion > 0 ? "data version " + std::to_string(dataVersion) : "an unknown data version";
  const auto refusal = refused.find(id);
  if (auto builtIn = builtInDimensionType(id, dataVersion)) {
    builtIn->source = "game default for " + version + (refusal != refused.end() ? " (" + refusal->second + ")" : "");
    return *builtIn;
  }
  // The overworld is a known id at every version, so the optional is never empty here.
  // followsDataVersion comes along, so chunks of an undescribed dimension also get their range
  // from their own version.
  DimensionType type = *builtInDimensionType("minecraft:overworld", dataVersion);
  type.source = "the overworld's game default for " + version + " (" +
                (refusal != refused.end() ? refusal->second : std::string("the world does not describe this dimension")) +
                ")";
  return type;
}

std::optional<DimensionType> parseDimensionTypeJson(const std::string& text, std::string& why) {
  if (!nestingWithin(text, 32)) {
    why = "nested too deeply";
    return std::nullopt;
  }
  // With exceptions turned off, bad text gives a discarded value instead of a throw.
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    why = "not a JSON object";
    return std::nullopt;
  }
  StoredType stored;
  stored.minY = jsonValue<int64_t>(json, "min_y");
  stored.height = jsonValue<int64_t>(json, "height");
  stored.logicalHeight = jsonValue<int64_t>(json, "logical_height");
  stored.hasCeiling = jsonValue<bool>(json, "has_ceiling");
  stored.hasSkylight = jsonValue<bool>(json, "has_skylight");
  return checked(stored, why);
}

WorldDimensionTypes readDimensionTypes(const std::string& worldFolder) {
  WorldDimensionTypes result;
  Settings settings;
  std::string why;
  std::string settingsFile = "level.dat";
  const std::string levelPath = joinPath(worldFolder, "level.dat");
  if (fileExists(levelPath) && !readSettings(levelPath, SettingsReader::File::LevelDat, settings, why))
    result.problems.push_back("level.dat " + why + ": the game's default dimension types are used");
  result.dataVersion = settings.dataVersion;
  if (settings.dimensions.empty()) {
    // 26.1 moved the world generation settings out of level.dat.
    const std::string datPath = joinPath(worldFolder, "data", "minecraft", "world_gen_settings.dat");
    Settings fromDat;
    if (fileExists(datPath)) {
      if (readSettings(datPath, SettingsReader::File::WorldGenSettingsDat, fromDat, why)) {
        // Only the dimensions are taken over; the data version and the enabled packs remain those
        // of level.dat.
        settings.dimensions = std::move(fromDat.dimensions);
        settingsFile = "world_gen_settings.dat";
      } else {
        result.problems.push_back("world_gen_settings.dat " + why + ": the game's default dimension types are used");
      }
    }
  }

  // A declared type that cannot be used: noted, and the default that stands in says why.
  auto refuse = [&result](const std::string& id, const std::string& why) {
    result.problems.push_back("dimension " + id + ": " + why + ": the game's default is used");
    // typeOf puts this reason into the source of the default it returns for the id.
    result.refused[id] = why;
  };
  for (const auto& [id, declared] : settings.dimensions) {
    if (declared.inlineType) {
      if (auto type = checked(*declared.inlineType, why)) {
        type->source = "inline type in " + settingsFile;
        result.types[id] = *type;
      } else {
        refuse(id, "the inline type in " + settingsFile + " is impossible (" + why + ")");
      }
      continue;
    }
    if (!declared.name) continue;  // no type given: the defaults stand
    const std::string& name = *declared.name;
    std::string space, path;
    if (!splitResourceName(name, space, path)) {
      refuse(id, "type name \"" + name + "\" is not a resource name");
      continue;
    }
    const std::string fullName = space + ":" + path;
    // For "minecraft:overworld" this looks for data/minecraft/dimension_type/overworld.json. Packs
    // come before the built-in types, so that a pack can replace one.
    if (auto file = findInDataPacks(worldFolder, settings.enabledPacks,
                                    joinPath("data", space, "dimension_type", path + ".json"), result.problems)) {
      // The search has settled on this pack: if its file cannot be used, neither earlier packs nor
      // the built-in type of that name are tried, and typeOf falls back on the default for the
      // dimension's id.
      if (auto type = parseDimensionTypeJson(file->text, why)) {
        type->source = "type " + fullName + " from data pack " + file->pack;
        result.types[id] = *type;
      } else {
        refuse(id, "type " + fullName + " in data pack " + file->pack + " cannot be used (" + why + ")");
      }
      continue;
    }
    if (auto builtIn = builtInDimensionType(fullName, result.dataVersion)) {
      builtIn->source = "built-in type " + fullName + " named in " + settingsFile;
      result.types[id] = *builtIn;
      continue;
    }
    refuse(id, "type " + fullName + " is in no enabled data pack");
  }
  return result;
}
