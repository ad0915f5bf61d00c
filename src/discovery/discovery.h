// World discovery: the game folder and its saves, a world's dimensions and region
// folders, their chunk counts, and the assembled world information.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "world/level.h"

std::string getEnv(const char* name);          // empty when unset
std::string minecraftFolder();                 // APPDATA/.minecraft, else the platform's game folder
std::string savesFolder();                     // minecraftFolder()/saves
std::vector<std::string> listSaves();          // folder names in savesFolder()
std::string savePath(const std::string& worldName);
std::vector<std::string> listSubdirectories(const std::string& folder);  // listing order
// world/region for "DIM0", world/dimensions/<namespace>/<path>/region for an id
// "<namespace>:<path>", else world/<name>/region.
std::string regionFolder(const std::string& world, const std::string& dimension);
// (region folder, dimension name) pairs: "region" as "DIM0" and the DIM folders in listing
// order, then every dimensions/<namespace>/<path>/region (26.1 on, and data-pack
// dimensions since 1.16) named by its id, "minecraft:overworld", "cc:void", sorted.
std::vector<std::pair<std::string, std::string>> listDimensions(const std::string& world);
// The dimension of that name, or for "overworld", "nether" and "end" the one they mean in
// either layout (minecraft:overworld or DIM0, ...); nullptr when the world has none.
const Minecraft::WorldInfo::Dimension* findDimension(const Minecraft::WorldInfo& info, const std::string& name);
// The folder and the sum of its region files' present chunks (headers only).
std::pair<std::string, int64_t> countRegionFolder(const std::string& folder);
// Name, seed, times and version from world/level.dat into `info`; false (and `info`
// unchanged) when it is missing or cannot be read.
bool readLevelInto(const std::string& world, Minecraft::WorldInfo& info);
// Appends the dimensions of `world` that hold chunks, in listDimensions order.
void addDimensions(const std::string& world, Minecraft::WorldInfo& info);
// Both of the above for one folder (what a folder holds as a whole: world_folder.h).
std::shared_ptr<Minecraft::WorldInfo> getWorldInfo(const std::string& world);
// The type of dimension `name` (as listDimensions names it) whose chunks are in
// regionFolder. A built-in type that follows the data version, in a world that records
// none (a bare region folder, a world without level.dat), takes the range of the data
// version of the folder's first readable chunk.
DimensionType dimensionTypeFor(const WorldDimensionTypes& types, const std::string& name,
                               const std::string& regionFolder);
// The data version of the first chunk of the folder that decompresses and parses (of at
// most a few tried, each inflated to at most 16 MiB); nullopt when none does.
std::optional<int32_t> firstChunkDataVersion(const std::string& regionFolder);
