// Which blocks a dimension's map shows that the colour table does not name: for every
// column of every chunk, the top block, counted by name (or by numeric id:data in worlds
// before 1.13). For `terralyn colors --unknown` and the desktop's report, so that a user
// sees which mod blocks are drawn in the fallback colour and how much of the map they cover.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "colors/block_color_table.h"
#include "world/dimension_type.h"

struct BlockColumns {
  std::string block;     // "mymod:ruby_block", or "1234:3" (id:data) in a pre-1.13 chunk
  uint64_t columns = 0;  // columns whose top block it is
};

struct BlockCensus {
  int64_t chunks = 0;      // chunks read
  int64_t unreadable = 0;  // chunks that could not be read or decoded
  uint64_t columns = 0;    // columns with a top block
  std::vector<BlockColumns> unknown;  // most columns first, then by name
};

// Counts the region folder's chunks (finished ones; all of them, however many). A numeric
// key counts as named when the table has it, or its bare id below 256 (as lookups fall
// back). Damaged files and chunks are counted in `unreadable` or left out; never throws for
// bad files. Stops early, with what was counted, when `running` turns false.
BlockCensus countUnknownBlocks(const std::string& regionFolder, const std::optional<DimensionType>& dimension,
                               const BlockColorTable& table, const std::atomic<bool>* running = nullptr);

// Adds `part` into `total` (several dimensions into one list), keeping the order rule.
void mergeCensus(BlockCensus& total, const BlockCensus& part);
