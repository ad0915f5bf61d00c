// The record a web map folder keeps of how its tiles were made, so that a re-render only
// redoes what changed: per dimension, the options its tiles were made with and, per
// region, the file's size, a digest of its 8 KiB header (the chunks' locations and
// timestamps, which survive copies and rsync, unlike file times), whether it gave a tile
// and, for a map of biomes, its columns by biome (so the legend covers the whole map).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/tile_pyramid.h"

// A region's drawn columns by biome name ("minecraft:plains"; "" for biomes the biome
// file does not know): what a map of biomes keeps per region for its legend.
using BiomeColumns = std::map<std::string, int64_t>;

// The 8 neighbours of a region, as (dx, dz) in the order RegionStamp::edges keeps them.
constexpr int kNeighbourSteps[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

struct RegionStamp {
  uint64_t size = 0;
  std::string header;  // hex digest of the header's bytes; empty when it could not be read
  // Per neighbour (kNeighbourSteps), a hex digest of the header entries of the chunks along
  // the edge or corner facing it: what a neighbour's relief may see of this region. The
  // digest of no chunks (emptyEdge) where none are there or the region is not drawn.
  std::array<std::string, 8> edges;
  int chunks = 0;         // chunks present (not stored)
  bool tile = false;      // a level-0 tile was made for it
  bool rendered = false;  // in a shard's record: rendered by that run (else kept from before)
  // A map of biomes: the region's drawn columns by biome (nullopt: not counted, as in
  // other modes or by a run that kept no count).
  std::optional<BiomeColumns> biomes;
  bool sameFile(const RegionStamp& other) const { return size == other.size && header == other.header && !header.empty(); }
};

struct WebManifest {
  struct Dimension {
    std::string options;  // what the tiles depend on besides the regions, in words
    std::map<TileCoord, RegionStamp> regions;
  };
  std::map<std::string, Dimension> dimensions;  // by slug
  // Set in the record of one shard of a map rendered in several: its index and the count.
  std::optional<std::pair<int, int>> shard;
};

// The edge digest of a region with nothing along that edge, or of no region at all.
const std::string& emptyEdge();

// The stamp of a region file (tile false). An unreadable or short file gets an empty
// header digest, which never matches, so it is looked at again on every run. *empty is
// set for a regular file of no bytes (the game leaves them behind): it holds no region.
RegionStamp stampRegionFile(const std::string& path, bool* empty = nullptr);

// The most bytes a map's records (the manifest, a shard's record, map.js) may take for a
// world of `regionFiles` region files: a few times what they hold per region, and 1 MiB.
// A larger one is no record of this world's map, and is not read.
std::size_t webRecordLimit(int64_t regionFiles);

// The manifest in `path`; nullopt when there is none, it is larger than `maxBytes`, or it
// is damaged in any way (the caller then renders everything). Read as it streams by: the
// memory it takes is its file and the stamps it holds.
std::optional<WebManifest> readWebManifest(const std::string& path, std::size_t maxBytes);
// Writes it whole or not at all. Throws Error (WriteFailed).
void writeWebManifest(const std::string& path, const WebManifest& manifest);

// 64-bit FNV-1a of the bytes, as 16 hex digits.
std::string digestHex(const void* data, std::size_t size);
