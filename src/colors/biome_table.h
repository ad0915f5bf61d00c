// Biome colours: each biome's grass, foliage and water tint and its biome-map colour, the
// numeric biome ids of chunks before 1.18, and which blocks take which tint, filled from the
// plain-text biome file (data/biomes.conf, whose header describes the format). A renderer
// maps a chunk's biome palette or ids to indices once, then tints per pixel.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/vec3.hpp>

#include "colors/block_color_table.h"

using Rgb = glm::vec<3, unsigned char>;
using BiomeIndex = uint16_t;

enum class TintKind : uint8_t { None, Grass, Foliage, Water };

// A tint relative to its reference tint, per channel in 16.16 fixed point (65536 = keep).
struct TintScale {
  std::array<uint32_t, 3> channel{65536, 65536, 65536};
  bool operator==(const TintScale&) const = default;
};

struct Biome {
  std::string name;  // namespaced, such as "minecraft:plains"
  float temperature = 0, downfall = 0;
  Rgb grass{}, foliage{}, water{};  // the tints, after overrides and the dark forest modifier
  Rgb mapColor{};                    // the biome's colour in a map of biomes
};

class BiomeTable {
public:
  static constexpr BiomeIndex kUnknownBiome = 0xFFFF;  // never a real index
  // Indices stay below 14 bits, so that a render keeps a column's biome and its tint kind in
  // two bytes; the game has fewer than a hundred biomes, large mod packs a few hundred.
  static constexpr std::size_t kMaxBiomes = 0x3FFF;
  static constexpr std::size_t kMaxFileBytes = 4 << 20, kMaxLineBytes = 4096;

  // Replaces the table with the file's content. False when the file is not a regular file,
  // cannot be read, is larger than kMaxFileBytes or has an invalid line; `error` then says
  // "file:line: what is wrong" (or "file: ...") and the table is left as it was.
  bool load(const std::string& path, std::string& error);

  std::size_t size() const { return biomes.size(); }
  // Any index past the end (kUnknownBiome) gives an unnamed biome with the reference tints
  // (blocks keep their colour) and a black map colour.
  const Biome& biome(BiomeIndex index) const;
  std::optional<BiomeIndex> biomeOfName(const std::string& name) const;
  // A numeric id of a chunk with the given data version; nullopt when no scheme covers the
  // data version or the scheme does not know the id.
  std::optional<BiomeIndex> biomeOfId(int32_t id, int32_t dataVersion) const;

  TintKind tintOfName(const std::string& blockName) const;  // None for blocks not tinted
  TintKind tintOfKey(uint16_t key) const;                   // pre-1.13 key: data << 12 | id
  bool alwaysWaterlogged(const std::string& blockName) const;  // seagrass, kelp, ...

  Rgb reference(TintKind kind) const;  // the plains tint the colour file was made with
  Rgb tintColor(BiomeIndex biome, TintKind kind) const;  // the reference for None
  TintScale scale(BiomeIndex biome, TintKind kind) const;  // identity for None, unknown biomes
  // The block's colour scaled channel by channel by the biome's tint over the reference,
  // rounded and capped at 255; alpha is kept. Identity for None and unknown biomes.
  Color tint(Color block, TintKind kind, BiomeIndex biome) const { return applyScale(block, scale(biome, kind)); }

  // For tints made elsewhere (such as blended over neighbouring biomes). A zero reference
  // channel counts as 1.
  static TintScale scaleOf(Rgb tint, Rgb reference);
  static Color applyScale(Color block, const TintScale& scale);

private:
  struct IdScheme {
    int32_t firstDataVersion, lastDataVersion;
  };
  struct IdEntry {
    uint32_t scheme;  // the first scheme the entry belongs to; later schemes inherit it
    BiomeIndex biome;
  };

  std::vector<Biome> biomes;
  std::vector<std::array<TintScale, 3>> scales;  // per biome: grass, foliage, water
  std::unordered_map<std::string, BiomeIndex> biomeNames;
  std::vector<IdScheme> schemes;                           // ascending data versions
  std::unordered_map<int32_t, std::vector<IdEntry>> ids;  // ascending schemes
  std::unordered_map<std::string, TintKind> tintNames;
  std::unordered_map<uint16_t, TintKind> tintKeys;
  std::unordered_set<std::string> waterlogged;
  std::array<Rgb, 3> references{};
  Biome unknown;

  friend class BiomeFileParser;
};

// The biome file installed with the program (data/biomes.conf next to the executable's share
// folder, or the source tree's); empty when none is found.
std::string defaultBiomeFile();
