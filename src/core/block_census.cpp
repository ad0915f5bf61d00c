/*
 * Finds the blocks on a dimension's surface that a colour table has no entry for. Each chunk of
 * the listed regions is decoded into one reused Chunk, and the top block of its columns is looked
 * up. Misses are tallied by block name or, for numeric chunks, as id:data text. Censuses made
 * separately can be added up with mergeCensus, which restores the same order.
 */
#include "core/block_census.h"

#include <algorithm>
#include <map>
#include <memory>

#include "world/chunk.h"
#include "world/chunk_decode.h"
#include "world/region.h"
#include "world/region_folder.h"

namespace {

// Stricter than indexOfKey: key 0x2023 (35:2) may use the entry of bare id 35, but 0x0123 (id 291)
// may not, since cutting it to eight bits would give it block 35's colour.
bool keyNamed(const BlockColorTable& table, uint16_t key) {
  return table.hasKey(key) || ((key & 0xF00) == 0 && table.hasKey(uint16_t(key & 0xFF)));
}

std::string keyText(uint16_t key) { return std::to_string(key & 0xFFF) + ":" + std::to_string(key >> 12); }

// Ties are ordered by name, so equal counts always list the same way.
void sortCensus(BlockCensus& census) {
  std::sort(census.unknown.begin(), census.unknown.end(), [](const BlockColumns& a, const BlockColumns& b) {
    return a.columns != b.columns ? a.columns > b.columns : a.block < b.block;
  });
}

}  // namespace

BlockCensus countUnknownBlocks(const std::string& regionFolder, const std::optional<DimensionType>& dimension,
                               const BlockColorTable& table, const std::atomic<bool>* running) {
  BlockCensus census;
  const std::optional<std::vector<RegionCoord>> regions = listRegionFiles(regionFolder);
  if (!regions) return census;
  std::map<std::string, uint64_t> counts;
  Chunk chunk;
  std::vector<int8_t> known;  // per palette entry of the chunk: -1 not looked up, 0 unknown, 1 named
  for (const RegionCoord& coord : *regions) {
    // Tested once per region, so a stopped census holds the totals of whole regions only.
    if (running && !running->load()) break;
    AnvilRegion region(coord.first, coord.second);
    if (!region.open(regionFolder)) continue;
    for (const AnvilRegion::Entry& entry : region.presentEntries()) {
      std::shared_ptr<ChunkData> data = region.readChunk(entry);
      chunk.reset();
      ChunkFailure kind{};
      // Counted before decoding, so the total includes unreadable and unfinished chunks.
      ++census.chunks;
      if (!data || !loadChunk(*data, chunk, dimension ? &*dimension : nullptr, kind).ok()) {
        ++census.unreadable;
        continue;
      }
      if (chunk.unfinished) continue;
      const bool named = chunk.format() == 2;
      const std::size_t types = named ? chunk.palette.size() : chunk.legacyPalette.size();
      known.assign(types, -1);
      for (int z = 0; z < 16; ++z)
        for (int x = 0; x < 16; ++x) {
          const int32_t height = chunk.heightAt(x, z);
          if (height <= 0) continue;
          // The height is one above the top block: height 64 reads the cell at y 63.
          const uint32_t type = chunk.cell(x, height - 1, z) & Chunk::kIndexMask;
          if (type >= types) continue;
          ++census.columns;
          // Each palette entry is looked up at most once per chunk, however many columns share it.
          if (known[type] < 0)
            known[type] = named ? table.hasName(chunk.palette[type]) : keyNamed(table, chunk.legacyPalette[type]);
          if (!known[type]) ++counts[named ? chunk.palette[type] : keyText(chunk.legacyPalette[type])];
        }
    }
    region.close();
  }
  for (auto& [block, columns] : counts) census.unknown.push_back({block, columns});
  sortCensus(census);
  return census;
}

void mergeCensus(BlockCensus& total, const BlockCensus& part) {
  total.chunks += part.chunks;
  total.unreadable += part.unreadable;
  total.columns += part.columns;
  for (const BlockColumns& entry : part.unknown) {
    auto found = std::find_if(total.unknown.begin(), total.unknown.end(),
                              [&](const BlockColumns& e) { return e.block == entry.block; });
    if (found == total.unknown.end()) total.unknown.push_back(entry);
    else found->columns += entry.columns;
  }
  sortCensus(total);
}
