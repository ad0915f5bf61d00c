// The region files of one dimension folder: their names (r.<x>.<z>.mca), the listing of a
// folder into region coordinates, and the chunk count of a folder read from the headers.
// The walk that opens region after region for a render is RegionList (core/region_list.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using RegionCoord = std::pair<int32_t, int32_t>;  // (x, z)

// "r.<x>.<z>.mca": the file that is opened for region (x, z), whatever name listed it.
std::string regionFileName(int32_t x, int32_t z);

// Parses a listed file name: at least 4 characters, "r" first, ".mca" last, and x and z
// between the first three dots, each read like std::stoi (leading white space, a sign,
// digits up to the first non-digit; the rest of the field ignored). False when the name
// does not fit or a number has no digits or does not fit 32 bits.
bool parseRegionFileName(const std::string& name, int32_t& x, int32_t& z);

// The game's world ends 30,000,000 blocks from its centre: regions -58594 to 58593 on each
// axis hold its blocks. Region files named beyond that are no game's; their chunk and
// block coordinates would not fit the 32-bit numbers worlds and maps use.
inline constexpr int32_t kFirstRegionOfWorld = -58594, kLastRegionOfWorld = 58593;
bool regionInsideWorld(const RegionCoord& coord);

// The coordinates of the region files in `folder` (folders are skipped), ordered by x, then
// z, each region once. Regions beyond the game's world are left out (and listed in
// `outsideWorld` when given). nullopt when the folder cannot be listed (missing, not a
// folder, empty path).
std::optional<std::vector<RegionCoord>> listRegionFiles(const std::string& folder,
                                                        std::vector<RegionCoord>* outsideWorld = nullptr);

// The sum of the present chunks in the headers of the folder's region files, opened one at
// a time through the open-file limit; a file that cannot be opened counts 0.
int64_t countPresentChunks(const std::string& folder);
