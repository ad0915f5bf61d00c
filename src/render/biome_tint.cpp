/*
 * Resolves a chunk's biome keys to small slot numbers and precomputes a colour for each pair of
 * slot and tinted type, so that later lookups only index arrays. prepare must run before the
 * lookups and rebuilds the tables for each chunk; it keeps pointers to the chunk and the table,
 * which must outlive the lookups. BiomeCensus separately gathers column counts from several
 * threads in atomics.
 */
#include "render/biome_tint.h"

#include <algorithm>

namespace {

// Numeric ids of every scheme are below this (the game stores pre-1.13 ids in a byte).
constexpr uint32_t kNumericIds = 256;

}  // namespace

void ChunkTints::prepare(const Chunk& chunk, const BiomeTable& table, const std::vector<Color>& typeColors,
                         bool tint) {
  this->chunk = &chunk;
  this->table = &table;
  keySlot.clear();
  // Slot 0 stands for no saved biome, so its unknown flag stays 0; keys outside keySlot fall back
  // to it too.
  slotBiome.assign(1, BiomeTable::kUnknownBiome);
  slotUnknown.assign(1, 0);
  auto addSlot = [&](std::optional<BiomeIndex> biome) {
    slotBiome.push_back(biome.value_or(BiomeTable::kUnknownBiome));
    slotUnknown.push_back(biome ? 0 : 1);
    return uint16_t(slotBiome.size() - 1);
  };
  if (chunk.biomesByName) {
    keySlot.reserve(chunk.biomeNames.size());
    for (const auto& name : chunk.biomeNames) keySlot.push_back(addSlot(table.biomeOfName(name)));
  } else if (!chunk.biomes.empty()) {
    // Only the ids the chunk uses: most chunks hold one to three.
    keySlot.assign(kNumericIds, 0);
    // An id the table lacks still gets its own flagged slot, so it is looked up once and stays
    // distinct from slot 0.
    for (uint32_t id : chunk.biomes)
      if (id < kNumericIds && keySlot[id] == 0) keySlot[id] = addSlot(table.biomeOfId(int32_t(id), chunk.dataVersion));
  }

  typeTint.assign(typeColors.size(), 0);
  tintedIndex.assign(typeColors.size(), 0);
  tintedCount = 0;
  if (tint) {
    for (std::size_t type = 0; type < typeColors.size(); ++type) {
      const TintKind kind = chunk.format() == 1 ? table.tintOfKey(chunk.legacyPalette[type])
                                                : table.tintOfName(chunk.palette[type]);
      if (kind == TintKind::None) continue;
      typeTint[type] = uint8_t(kind);
      tintedIndex[type] = tintedCount++;
    }
  }
  // With 3 slots and 2 tinted types there are 6 colours, and slot 2 with tinted index 1 reads
  // entry 5.
  colors.resize(slotBiome.size() * tintedCount);
  for (std::size_t slot = 0; slot < slotBiome.size(); ++slot)
    for (std::size_t type = 0; type < typeColors.size(); ++type)
      if (typeTint[type])
        colors[slot * tintedCount + tintedIndex[type]] =
            table.tint(typeColors[type], TintKind(typeTint[type]), slotBiome[slot]);
}

void BiomeCensus::add(const std::vector<int32_t>& perBiome, int32_t unknown) {
  const std::size_t n = std::min(perBiome.size(), columns.size());
  for (std::size_t i = 0; i < n; ++i)
    if (perBiome[i]) columns[i] += perBiome[i];
  if (unknown) unknownColumns += unknown;
}

// Counters are loaded one by one, so the totals are complete only once all adds have finished.
std::vector<int64_t> BiomeCensus::counts() const {
  std::vector<int64_t> out;
  out.reserve(columns.size());
  for (const auto& c : columns) out.push_back(c.load());
  return out;
}
