// A deterministic colour table for render tests: every block name or numeric key gets an
// opaque colour derived from a hash of its text, so tests never depend on the shipped
// colour file and a wrong block shows as a wrong colour.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "colors/block_color_table.h"
#include "world/chunk.h"

// The colour of a block name, or of a numeric key (hashed as its decimal text).
Color testColor(std::string_view name);
Color testColor(uint16_t key);

// The colour that blocks missing from a test table get (entry 0 of every test table).
inline constexpr Color kTestUnknownColor{0, 0, 0, 0};

// A table holding these names and keys, each with its test colour.
BlockColorTable testColorTable(const std::vector<std::string>& names, const std::vector<uint16_t>& keys = {});

// Adds the test colour of every block type of the chunk that the table does not hold yet.
// The table must have been made by testColorTable (its entry 0 is the unknown colour).
void addTestColors(BlockColorTable& table, const Chunk& chunk);
