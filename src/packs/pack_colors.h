// Block colours from resource packs: mod jars, resource pack zips and folders, the game's
// client jar. Each block whose blockstate, model or texture a pack provides is coloured
// from the textures by the colour file's own method (top_view.h), and the results are
// layered over the colour file. Vanilla blocks come from the shipped model table
// (block_model_table.h), so a pack that only replaces textures recolours them too.
#pragma once

#include <string>
#include <vector>

#include "colors/biome_table.h"
#include "colors/block_color_table.h"
#include "packs/block_model_table.h"

struct PackColor {
  std::string name;    // "mymod:ruby_block"
  Color color;
  std::string source;  // where it came from: "mymod.jar: mymod:block/ruby_block"
};

struct PackColors {
  std::vector<PackColor> colors;   // by name
  std::vector<std::string> notes;  // what was left out and why, for the user
};

// The limits of what is read from a pack.
inline constexpr std::size_t kMaxPackJsonBytes = std::size_t(1) << 20;
inline constexpr std::size_t kMaxPackTextureBytes = std::size_t(80) << 20;
inline constexpr int kMaxModelParents = 64;

// Colours of the blocks the packs provide or change; `packs` in the game's order (later
// packs win), each a path expandPackPaths() takes. `biomes` gives the reference tints that
// grass, foliage and water are multiplied by (as in the colour file) and which other blocks
// take a tint; null: none is tinted. Throws Error naming the pack and the reason when a pack
// cannot be opened or an entry it needs is damaged or a zip bomb; smaller faults (a file
// that is not JSON, a model cycle, a texture too large) leave those blocks out with a note.
PackColors computePackColors(const std::vector<std::string>& packs, const BlockModelTable& table,
                             const BiomeTable* biomes);

// Adds each colour to `colors` by name, over what it had.
void applyPackColors(const PackColors& result, BlockColorTable& colors);
