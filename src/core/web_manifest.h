// The record a web map folder keeps of how its tiles were made, so that a re-render only
// redoes what changed: per dimension, the options its tiles were made with and, per
// region, the file's size, a digest of its 8 KiB header (the chunks' locations and
// timestamps, which survive copies and rsync, unlike file times) and whether it gave a tile.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/tile_pyramid.h"

struct RegionStamp {
  uint64_t size = 0;
  std::string header;  // hex digest of the header's bytes; empty when it could not be read
  bool tile = false;   // a level-0 tile was made for it
  bool sameFile(const RegionStamp& other) const { return size == other.size && header == other.header && !header.empty(); }
};

struct WebManifest {
  struct Dimension {
    std::string options;  // what the tiles depend on besides the regions, in words
    std::map<TileCoord, RegionStamp> regions;
  };
  std::map<std::string, Dimension> dimensions;  // by slug
};

// The stamp of a region file (tile false). An unreadable or short file gets an empty
// header digest, which never matches, so it is looked at again on every run.
RegionStamp stampRegionFile(const std::string& path);

// The manifest in `path`; nullopt when there is none or it is damaged in any way (the
// caller then renders everything). Reads at most 256 MiB.
std::optional<WebManifest> readWebManifest(const std::string& path);
// Writes it whole or not at all. Throws Error (WriteFailed).
void writeWebManifest(const std::string& path, const WebManifest& manifest);

// 64-bit FNV-1a of the bytes, as 16 hex digits.
std::string digestHex(const void* data, std::size_t size);
