// What stands at one block column of a region folder, read back from the world on demand
// (for a viewer's "what is under the cursor"): the top block's name and world Y (at or below
// a slice's height when the map is sliced), and the biome saved there. Reads one chunk; keeps
// the last chunk it decoded, so moving across a chunk costs nothing more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "colors/biome_table.h"
#include "world/chunk.h"
#include "world/dimension_type.h"

struct TopBlock {
  std::string name;  // "minecraft:grass_block"; legacy worlds: "minecraft:grass (2:0)" (id:data)
  int32_t y = 0;     // world Y of the block
  std::string biome;  // "minecraft:plains" ("biome 21" for a numeric id without a table); empty: none saved
};

class BlockProbe {
public:
  // `dimension` decides the range of chunks that record none; none: the game's defaults.
  explicit BlockProbe(std::string regionFolder, std::optional<DimensionType> dimension = std::nullopt);

  // The top block of column (blockX, blockZ), or with `sliceY` the highest one that is not
  // air at or below world Y sliceY (what a sliced map shows there); nullopt when its chunk is
  // absent, damaged or the column empty. Never throws for bad files.
  std::optional<TopBlock> topBlock(int64_t blockX, int64_t blockZ, std::optional<int32_t> sliceY = std::nullopt);
  // Names numeric biome ids (worlds before 1.18) with this table; not owned, must outlive
  // the probe. Without it they read "biome <id>".
  void setBiomes(const BiomeTable* table) { biomes = table; }

private:
  std::string folder;
  std::optional<DimensionType> dimension;
  const BiomeTable* biomes = nullptr;
  bool haveChunk = false, chunkUsable = false;
  int32_t chunkX = 0, chunkZ = 0;
  Chunk chunk;
};
