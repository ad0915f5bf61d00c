// The vanilla blocks' models, shipped as data/blockmodels.json (written by the colour
// generator beside the colour file, from the same game data; names and shapes, no
// textures): for each block its default state, the models that state draws, the model its
// particle texture falls back to, its tint and, for blocks the game draws as entities, the
// stand-in texture. With it a pack that replaces only textures recolours the blocks that
// use them, and mod models find the game's parent models (block/cube_all, ...).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "packs/block_model.h"

struct VanillaBlock {
  std::vector<std::pair<std::string, std::string>> state;  // default state
  std::vector<ModelRef> models;
  std::optional<std::string> particleModel;
  std::string tint;  // "", "grass", "foliage", "water" or RRGGBB
  struct View {
    std::optional<std::string> texture;  // absent: the model's particle texture
    std::optional<std::array<int, 4>> region;
    double cover = 1;
  };
  std::optional<View> view;
};

class BlockModelTable {
public:
  static constexpr std::size_t kMaxFileBytes = std::size_t(16) << 20;

  // Throws Error naming the file: NotFound, Unreadable, BadData (not the table's JSON).
  void load(const std::string& path);

  const VanillaBlock* block(const std::string& name) const;
  const BlockModelDefinition* model(const std::string& name) const;
  const std::unordered_map<std::string, VanillaBlock>& blocks() const { return blocks_; }
  const std::string& digest() const { return digest_; }  // of the file's bytes

private:
  std::unordered_map<std::string, VanillaBlock> blocks_;
  std::unordered_map<std::string, BlockModelDefinition> models_;
  std::string digest_;
};

// The installed table (next to the program's share folder, or the source tree's); empty
// when none is found.
std::string defaultBlockModelFile();
