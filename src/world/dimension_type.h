// The height range and sky of a world's dimensions, as the world declares them. In this
// order: the dimension's "type" in level.dat's Data.WorldGenSettings.dimensions (1.16.2
// on) or in data/minecraft/world_gen_settings.dat (26.1 on), either inline or by name; a
// name resolves through the world's enabled data packs (later packs winning), then the
// game's built-in types; without any of that, the game's defaults by data version.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct DimensionType {
  int32_t minY = 0;           // world Y of the lowest block
  int32_t height = 256;       // blocks from minY up
  int32_t logicalHeight = 256;
  bool hasCeiling = false;    // a roof over the whole dimension (the nether's bedrock)
  bool hasSkylight = true;    // without sky light the saved heightmaps mean little
  // A built-in type whose range changed with the game (the overworld: 0..256 before 1.18,
  // -64..320 from 1.18). Worlds keep old chunks until the game rewrites them, so such a
  // chunk's own data version picks its range (rangeFor).
  bool followsDataVersion = false;
  std::string source;         // where the type came from, in words (for info and reports)

  int32_t maxY() const { return minY + height; }  // one above the highest block
  struct Range {
    int32_t minY, height;
  };
  // The range a chunk saved with this data version was built for.
  Range rangeFor(int32_t chunkDataVersion) const;
};

// Data version of 21w43a (1.18): the overworld from -64 to 320.
inline constexpr int32_t kTallOverworldDataVersion = 2844;

// The game's built-in type `id` ("minecraft:overworld", "minecraft:the_nether",
// "minecraft:the_end", "minecraft:overworld_caves") as of that data version; nullopt for
// other ids. Its source says "built-in".
std::optional<DimensionType> builtInDimensionType(const std::string& id, int32_t dataVersion);

// The dimension id of a dimension folder name: "minecraft:overworld" for "DIM0",
// "minecraft:the_nether" for "DIM-1", "minecraft:the_end" for "DIM1", the name itself for
// an id "namespace:path", "" for anything else.
std::string dimensionIdOf(const std::string& dimensionName);

struct WorldDimensionTypes {
  int32_t dataVersion = 0;                     // level.dat's Data.DataVersion; 0 when unknown
  std::map<std::string, DimensionType> types;  // by dimension id, each dimension the settings list
  std::vector<std::string> problems;           // what could not be used, and what stood in for it
  // By dimension id, why its declared type could not be used (a pack's type with impossible
  // values, a name no pack or built-in type defines): the default's source says so.
  std::map<std::string, std::string> refused;

  // The type of dimension `id`: the world's, else the built-in one, else the overworld's
  // built-in range (a dimension the world does not describe); a default that stands in for
  // a refused type names it and why in its source.
  DimensionType typeOf(const std::string& id) const;
};

// Reads worldFolder's level.dat, data/minecraft/world_gen_settings.dat and the data packs
// they name. Never fails: what is missing or broken gives the game's defaults, and each
// broken piece (an unreadable pack, a type with impossible values, a name no pack or
// built-in type defines) adds a line to `problems`.
WorldDimensionTypes readDimensionTypes(const std::string& worldFolder);

// A type read from a dimension type JSON document ({"min_y": -64, "height": 384, ...});
// nullopt (with `why` set) when it does not parse or its values are impossible for the
// game (height not a positive multiple of 16, range beyond -2032..2032, ...). Fields the
// 1.16 format lacks (min_y, height) take 0 and 256, as 1.16 did.
std::optional<DimensionType> parseDimensionTypeJson(const std::string& text, std::string& why);
