// Names for the numeric block ids of worlds saved before 1.13 (the game's own id table of
// 1.12, the last with numeric ids), for showing a block to a person ("minecraft:wool (35:14)"
// rather than "block 35:14"). Rendering never needs them: colours go by the numeric key.
#pragma once

#include <cstdint>
#include <string>

// The 1.12 name of block id `id` ("minecraft:stone"), or empty for an id the game never
// used (253, 254, and anything past 255: mods' blocks, saved with an Add array).
std::string legacyBlockName(uint16_t id);

// A numeric key (data << 12 | add << 8 | id) as a person reads it: "minecraft:stone (1:0)",
// or "block 300:2" for an id without a name.
std::string legacyBlockLabel(uint16_t key);
