// What stands at one block column of a region folder, read back from the world on demand
// (for a viewer's "what is under the cursor"): the top block's name and world Y. Reads one
// chunk; keeps the last chunk it decoded, so moving across a chunk costs nothing more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "world/chunk.h"
#include "world/dimension_type.h"

struct TopBlock {
  std::string name;  // "minecraft:grass_block"; legacy worlds: "block 2:0" (id:data)
  int32_t y = 0;     // world Y of the block
};

class BlockProbe {
public:
  // `dimension` decides the range of chunks that record none; none: the game's defaults.
  explicit BlockProbe(std::string regionFolder, std::optional<DimensionType> dimension = std::nullopt);

  // The top block of column (blockX, blockZ); nullopt when its chunk is absent, damaged
  // or the column empty. Never throws for bad files.
  std::optional<TopBlock> topBlock(int64_t blockX, int64_t blockZ);

private:
  std::string folder;
  std::optional<DimensionType> dimension;
  bool haveChunk = false, chunkUsable = false;
  int32_t chunkX = 0, chunkZ = 0;
  Chunk chunk;
};
