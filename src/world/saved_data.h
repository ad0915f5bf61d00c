// The world values that 26.1 moved out of level.dat into the world's saved-data files:
// the seed into data/minecraft/world_gen_settings.dat ("data" -> "seed") and the day time
// into data/minecraft/world_clocks.dat ("data" -> "minecraft:overworld" -> "total_ticks").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "world/level.h"

// The Long at `path` (compound names from below the root) in a gzip NBT file. False when
// the file is missing or unreadable, does not parse, or holds no Long there.
bool readSavedLong(const std::string& file, const std::vector<std::string>& path, int64_t& out);

// Overwrites the seed and day time of `data` with the values of the saved-data files that
// the world has; values the world does not keep there are left as they are.
void readSavedDataValues(const std::string& worldFolder, LevelData& data);
