#include "core/biome_survey.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "world/chunk.h"
#include "world/chunk_decode.h"
#include "world/region.h"
#include "world/region_folder.h"

namespace {

// The name a chunk's biome value stands for, and whether the table knows it.
std::pair<std::string, bool> biomeName(const Chunk& chunk, uint32_t biome, const BiomeTable* table) {
  if (chunk.biomesByName) {
    const std::string& name = chunk.biomeNames[biome];
    return {name, table && table->biomeOfName(name)};
  }
  if (table && biome <= uint32_t(INT32_MAX))
    if (const std::optional<BiomeIndex> index = table->biomeOfId(int32_t(biome), chunk.dataVersion))
      return {table->biome(*index).name, true};
  return {"id " + std::to_string(biome), false};
}

// Adds the biome of each column's top block.
void countChunk(const Chunk& chunk, const BiomeTable* table, BiomeSurvey& survey, std::map<std::string, BiomeShare>& shares) {
  // The chunk's few biome values, each named once.
  std::vector<std::pair<uint32_t, BiomeShare*>> seen;
  for (int z = 0; z < 16; ++z)
    for (int x = 0; x < 16; ++x) {
      const int32_t height = chunk.heightAt(x, z);
      if (height <= 0) continue;
      ++survey.columns;
      const uint32_t biome = chunk.biomeAt(x, height - 1, z);
      if (biome == Chunk::kNoBiome || (chunk.biomesByName && biome >= chunk.biomeNames.size())) {
        ++survey.noBiome;
        continue;
      }
      auto cached = std::find_if(seen.begin(), seen.end(), [biome](const auto& entry) { return entry.first == biome; });
      if (cached == seen.end()) {
        auto [name, known] = biomeName(chunk, biome, table);
        BiomeShare& share = shares[name];
        share.name = name;
        share.known = known;
        cached = seen.insert(seen.end(), {biome, &share});
      }
      ++cached->second->columns;
    }
}

}  // namespace

BiomeSurvey surveyBiomes(const std::string& regionFolder, const std::optional<DimensionType>& dimension,
                        const BiomeTable* table, std::size_t maxChunks) {
  BiomeSurvey survey;
  const std::optional<std::vector<RegionCoord>> regions = listRegionFiles(regionFolder);
  if (!regions || maxChunks == 0) return survey;
  // First the present chunks of every region, so that the sample spreads over the world.
  std::vector<int64_t> present(regions->size(), 0);
  for (std::size_t i = 0; i < regions->size(); ++i) {
    AnvilRegion region((*regions)[i].first, (*regions)[i].second);
    if (region.open(regionFolder)) present[i] = region.chunkCount;
    region.close();
    survey.chunks += present[i];
  }
  const int64_t samples = std::min<int64_t>(survey.chunks, int64_t(maxChunks));
  std::map<std::string, BiomeShare> shares;
  Chunk chunk;
  int64_t before = 0, next = 0;  // present chunks of the regions passed; the next sample
  // Sample k is present chunk number k * chunks / samples in the regions' order.
  auto ordinal = [&](int64_t k) { return int64_t((__int128(k) * survey.chunks) / samples); };
  for (std::size_t i = 0; i < regions->size() && next < samples; before += present[i], ++i) {
    if (present[i] == 0 || ordinal(next) >= before + present[i]) continue;
    AnvilRegion region((*regions)[i].first, (*regions)[i].second);
    std::vector<AnvilRegion::Entry> entries;
    if (region.open(regionFolder)) entries = region.presentEntries();
    for (; next < samples && ordinal(next) < before + present[i]; ++next) {
      ++survey.sampled;
      const auto at = std::size_t(ordinal(next) - before);
      // The file may have changed since it was counted: a chunk no longer there is unreadable.
      std::shared_ptr<ChunkData> data = at < entries.size() ? region.readChunk(entries[at]) : nullptr;
      chunk.reset();
      ChunkFailure kind{};
      if (!data || !loadChunk(*data, chunk, dimension ? &*dimension : nullptr, kind).ok()) {
        ++survey.unreadable;
        continue;
      }
      if (!chunk.unfinished) countChunk(chunk, table, survey, shares);
    }
    region.close();
  }
  for (auto& [name, share] : shares) survey.biomes.push_back(std::move(share));
  std::stable_sort(survey.biomes.begin(), survey.biomes.end(),
                   [](const BiomeShare& a, const BiomeShare& b) { return a.columns > b.columns; });
  return survey;
}
