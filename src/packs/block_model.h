// The two JSON formats a resource pack describes a block with, read into plain structs: a
// blockstate (assets/NS/blockstates/NAME.json: which models a state of the block draws,
// as "variants" or "multipart") and a block model (assets/NS/models/PATH.json: a parent,
// texture variables, boxes with faces). Only what a top view needs is kept. Pack files are
// outside input: the readers never throw, bound the JSON nesting and the list sizes, and
// say what is wrong in `error`.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A resource location "namespace:path"; no namespace means "minecraft".
std::string qualifiedName(std::string_view reference);

struct ModelRef {
  std::string model;  // qualified model name, such as "minecraft:block/stone"
  int x = 0, y = 0;   // rotation in degrees (multiples of 90 are drawn; others count as 0)
};

// A "when" of a multipart: all of `props` hold (each property one of its values), and all
// or any of `children` hold.
struct StateCondition {
  enum class Join { All, Any } join = Join::All;
  std::vector<std::pair<std::string, std::vector<std::string>>> props;
  std::vector<StateCondition> children;
  bool holds(const std::vector<std::pair<std::string, std::string>>& state) const;
};

struct BlockStateDefinition {
  struct Variant {
    std::vector<std::pair<std::string, std::string>> props;  // the key "facing=north,half=top"
    ModelRef model;                                          // the first of a weighted list
  };
  struct Part {
    std::optional<StateCondition> when;
    ModelRef apply;
  };
  std::vector<Variant> variants;
  std::vector<Part> multipart;

  // The models drawn for `state`: the first variant whose properties all hold (else the
  // first variant), or every part whose condition holds. A property the state does not name
  // never holds, so an unknown state draws the unconditional parts.
  std::vector<ModelRef> modelsFor(const std::vector<std::pair<std::string, std::string>>& state) const;
};

enum class FaceDirection { Down, Up, North, South, West, East };
inline constexpr std::array<const char*, 6> kFaceNames{"down", "up", "north", "south", "west", "east"};

struct ModelFace {
  std::string texture;                   // "#var" or a texture name
  std::optional<std::array<double, 4>> uv;  // u0 v0 u1 v1 in 0..16
  bool tinted = false;                   // has a tint index
};

struct ModelElement {
  std::array<double, 3> from{}, to{};
  bool rotated = false;  // turned by a non-zero angle: left out of the footprint
  std::array<std::optional<ModelFace>, 6> faces;  // by FaceDirection
};

struct BlockModelDefinition {
  std::optional<std::string> parent;  // qualified
  std::vector<std::pair<std::string, std::string>> textures;  // variable -> "#var" or name
  std::optional<std::vector<ModelElement>> elements;         // absent: the parent's
};

// Limits for hostile files; real ones stay far below.
struct ModelLimits {
  static constexpr std::size_t kMaxJsonDepth = 64;
  static constexpr std::size_t kMaxElements = 4096;
  static constexpr std::size_t kMaxEntries = 65536;  // variants, parts, textures, conditions
};

// Parse the file's text. nullopt with `error` set when the text is not JSON (comments are
// allowed, as the game allows them), nests deeper than kMaxJsonDepth, exceeds a list
// limit, or has the wrong shape (a blockstate with neither "variants" nor "multipart", a
// model reference that is not a string, an element without "from"/"to").
std::optional<BlockStateDefinition> readBlockState(std::string_view text, std::string& error);
std::optional<BlockModelDefinition> readBlockModel(std::string_view text, std::string& error);

// "a=1,b=x" as property pairs; pieces without "=" are skipped.
std::vector<std::pair<std::string, std::string>> parseStateKey(std::string_view key);
