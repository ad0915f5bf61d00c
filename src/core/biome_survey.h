// Which biomes a dimension's surface lies in, counted over a bounded sample of its chunks:
// for each column with blocks, the biome of its top block (the cell at that height where
// the chunk saves biomes in 3-D). For `terralyn info`, and for any front end that shows a
// world's details. The work is bounded by the sample, whatever the world's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "colors/biome_table.h"
#include "world/dimension_type.h"

struct BiomeShare {
  std::string name;      // "minecraft:plains"; "id 200" for a numeric id the table does not know
  bool known = false;    // the biome table knows it
  uint64_t columns = 0;  // columns of the sample whose top block lies in it
};

struct BiomeSurvey {
  int64_t chunks = 0;         // chunks present in the region files
  int64_t sampled = 0;        // chunks of those read for the count
  int64_t unreadable = 0;     // sampled chunks that could not be read or decoded
  uint64_t columns = 0;       // columns with blocks in the sampled chunks (finished ones)
  uint64_t noBiome = 0;       // of those, columns whose chunk saved no biome there
  std::vector<BiomeShare> biomes;  // most columns first, then by name
};

inline constexpr std::size_t kDefaultBiomeSample = 4096;

// Counts the biomes of the region files in `regionFolder`, reading at most `maxChunks`
// chunks spread evenly over all present ones (all when there are fewer). Chunks the game
// has not finished are read but not counted (they are not drawn). `dimension` is the type
// chunks are decoded for (nullopt: the game's defaults); `table` names numeric ids
// (nullptr: every id is listed as "id N", unknown). Damaged regions and chunks are
// counted in `unreadable` (chunks) or left out (region files); never throws for bad files.
BiomeSurvey surveyBiomes(const std::string& regionFolder, const std::optional<DimensionType>& dimension,
                        const BiomeTable* table, std::size_t maxChunks = kDefaultBiomeSample);
