// World discovery: the game folder and its saves, a world's dimensions and region
// folders, their chunk counts, and the assembled world information.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "world/level.h"

std::string getEnv(const char* name);          // empty when unset
std::string minecraftFolder();                 // APPDATA/.minecraft, else the platform's game folder
std::vector<std::string> listSaves();          // folder names in minecraftFolder()/saves
std::string savePath(const std::string& worldName);
std::vector<std::string> listSubdirectories(const std::string& folder);  // listing order
std::string regionFolder(const std::string& world, const std::string& dimension);
// (region folder, dimension name) pairs in listing order.
std::vector<std::pair<std::string, std::string>> listDimensions(const std::string& world);
// The folder and the sum of its region files' present chunks (headers only).
std::pair<std::string, int64_t> countRegionFolder(const std::string& folder);
std::shared_ptr<Minecraft::WorldInfo> getWorldInfo(const std::string& world);
