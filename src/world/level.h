// level.dat: the world's name, seed, time, day time and game version, and the world
// record handed to the front ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "world/dimension_type.h"
#include "world/nbt.h"

struct LevelData {
  std::string levelName;
  int64_t randomSeed = 0;
  int64_t time = 0;
  int64_t dayTime = 0;
  std::string versionName = "N/A";
  bool hasVersionName = false;  // Version.Name was there (1.9 on)
  // Data.version: the storage format, 19133 for Anvil (1.2 to 1.8 write no Version),
  // 19132 for McRegion (Beta 1.3 to 1.1); absent in very old or hand-made files.
  std::optional<int32_t> storageVersion;
  // Data.LastPlayed: when the game last saved the world, milliseconds since 1970.
  std::optional<int64_t> lastPlayed;
  // The world spawn: Data.SpawnX/Y/Z, or Data.spawn.pos from 1.21.9 on; absent when the
  // file records neither. From 1.21.9 the spawn may lie in another dimension
  // (Data.spawn.dimension); empty means the overworld.
  struct Spawn {
    int32_t x = 0, y = 0, z = 0;
    std::string dimension;
  };
  std::optional<Spawn> spawn;
};

// Picks the values out of a level.dat document; every other compound is skipped.
class LevelReader : public NBT::Visitor {
public:
  explicit LevelReader(LevelData& target) : target(target) {}
  bool visit(const NBT::Tag& tag) override;
  bool visit(const NBT::Value&) override { return false; }

  LevelData& target;
  bool inVersion = false;
  bool inWorldGenSettings = false;  // 1.16 to 1.21 keep the seed there
  bool inSpawn = false;             // 1.21.9 on: the spawn compound
  std::optional<int32_t> spawnX, spawnY, spawnZ;
  std::string spawnDimension;
};

// Reads worldFolder/level.dat (gzip NBT). True only when the whole document parsed; `out`
// is written only then, so after a failure it keeps what it held.
bool readLevelData(const std::string& worldFolder, LevelData& out);

namespace Minecraft {
struct WorldInfo {
  struct Dimension {
    std::string name;          // "DIM0" for the world's own region folder, else the folder name
    std::string regionFolder;
    int64_t chunkCount = 0;
    DimensionType type;        // its build range, ceiling and sky, and where they came from
  };
  std::string name;
  int64_t seed = 0;
  int64_t time = 0;
  int64_t dayTime = 0;
  std::string version;
  // What the game shows as the version even for worlds from before Version.Name, see
  // gameVersionLabel in discovery; and when it was last played (ms since 1970).
  std::string versionLabel;
  std::optional<int64_t> lastPlayed;
  std::optional<LevelData::Spawn> spawn;  // the world spawn (in the overworld), when recorded
  std::vector<Dimension> dimensions;  // only dimensions holding chunks, in discovery order
  std::vector<std::string> typeProblems;  // dimension type pieces that could not be used
};
}  // namespace Minecraft
