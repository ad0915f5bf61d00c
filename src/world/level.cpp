/*
 * Fills a LevelData from a world's level.dat. readLevelData loads, inflates and parses the file;
 * the parse hands each tag to LevelReader::visit, whose answer says whether to skip what the tag
 * contains. A tag does not name its parent, so flags on the reader remember which compound is open
 * until its End tag arrives. Spawn coordinates and dimension can come from separate tags in any
 * order, so they wait on the reader and are settled after the parse.
 */
#include "world/level.h"

#include "base/paths.h"
#include "world/saved_data.h"

namespace {
// level.dat is a few kilobytes even for heavily modded worlds; anything near this is not one.
constexpr std::size_t kMaxLevelFileBytes = std::size_t(64) << 20;
}  // namespace

bool LevelReader::visit(const NBT::Tag& tag) {
  if (inVersion) {
    if (tag.type == NBT::End) {
      inVersion = false;
    } else if (tag.is("Name")) {
      if (tag.type == NBT::String) {
        target.versionName = tag.get<std::string>();
        target.hasVersionName = true;
      }
    }
    return false;
  }
  if (inWorldGenSettings) {
    // Its "dimensions" and other compounds are skipped, so this End is its own.
    if (tag.type == NBT::End) {
      inWorldGenSettings = false;
    } else if (tag.is("seed")) {
      if (const auto* value = std::get_if<int64_t>(&tag.payload)) target.randomSeed = *value;
    }
    // True skips a nested compound or list whole; for a scalar the answer changes nothing.
    return true;
  }
  if (inSpawn) {
    if (tag.type == NBT::End) {
      inSpawn = false;
    } else if (tag.is("pos") && tag.type == NBT::IntArray) {
      const auto& xyz = tag.get<std::vector<int32_t>>();
      // A pos of any other length is ignored, which leaves SpawnX/Y/Z as the fallback.
      if (xyz.size() == 3) target.spawn = LevelData::Spawn{xyz[0], xyz[1], xyz[2], {}};
    } else if (tag.is("dimension") && tag.type == NBT::String) {
      spawnDimension = std::string(tag.text());
    }
    return true;
  }
  // False makes the parser descend into the root and Data. End tags have an empty name and also
  // leave here.
  if (tag.is("") || tag.is("Data")) return false;
  auto storeInt = [&tag](std::optional<int32_t>& into) {
    if (const auto* value = std::get_if<int32_t>(&tag.payload)) into = *value;
    return false;
  };
  if (tag.is("SpawnX")) return storeInt(spawnX);
  if (tag.is("SpawnY")) return storeInt(spawnY);
  if (tag.is("SpawnZ")) return storeInt(spawnZ);
  if (tag.is("spawn")) {
    inSpawn = tag.type == NBT::Compound;
    return !inSpawn;
  }
  if (tag.is("LevelName")) {
    if (tag.type == NBT::String) target.levelName = tag.get<std::string>();
    return false;
  }
  auto storeLong = [&tag](int64_t& into) {
    if (const auto* value = std::get_if<int64_t>(&tag.payload)) into = *value;
    return false;
  };
  if (tag.is("RandomSeed")) return storeLong(target.randomSeed);
  if (tag.is("Time")) return storeLong(target.time);
  if (tag.is("DayTime")) return storeLong(target.dayTime);
  if (tag.is("LastPlayed")) {
    if (const auto* value = std::get_if<int64_t>(&tag.payload)) target.lastPlayed = *value;
    return false;
  }
  if (tag.is("version")) {
    if (const auto* value = std::get_if<int32_t>(&tag.payload)) target.storageVersion = *value;
    return false;
  }
  if (tag.is("WorldGenSettings")) {
    inWorldGenSettings = tag.type == NBT::Compound;
    return !inWorldGenSettings;
  }
  if (tag.is("Version")) {
    // Only a compound ends with the End tag that clears the flag again.
    inVersion = tag.type == NBT::Compound;
    return !inVersion;
  }
  // Skipping unknown compounds keeps their inner tags from being mistaken for Data's own values of
  // the same name.
  return true;
}

bool readLevelData(const std::string& worldFolder, LevelData& out) {
  const std::vector<char> file = readFile(joinPath(worldFolder, "level.dat"), kMaxLevelFileBytes);
  // Empty also stands for a file that is missing, unreadable or over the size limit.
  if (file.empty()) return false;
  NBT::Stream stream;
  if (!stream.inflateGzip(file, NBT::kMaxSmallDocumentBytes)) return false;
  LevelData data;
  LevelReader reader(data);
  if (!stream.parse(reader)) return false;
  // A spawn compound's pos wins; the older fields count only when all three were found.
  if (!data.spawn && reader.spawnX && reader.spawnY && reader.spawnZ)
    data.spawn = LevelData::Spawn{*reader.spawnX, *reader.spawnY, *reader.spawnZ, {}};
  // The overworld is stored as an empty dimension, the same as when none was recorded.
  if (data.spawn && reader.spawnDimension != "minecraft:overworld") data.spawn->dimension = reader.spawnDimension;
  readSavedDataValues(worldFolder, data);
  out = std::move(data);
  return true;
}
