// The blockstate and model readers: the shapes packs write them in, and bad files.
#include "packs/block_model.h"

#include <gtest/gtest.h>

namespace {

// Variants are tried in file order and the first whose listed properties all match is used, so the
// catch-all empty key has to come last here. A model name without a namespace comes back with
// "minecraft:" in front.
TEST(BlockState, VariantsPickTheFirstThatHoldsElseTheFirst) {
  std::string error;
  const auto state = readBlockState(R"({"variants": {
      "facing=north,half=top": {"model": "mymod:block/a"},
      "facing=east": [{"model": "mymod:block/b", "y": 90}, {"model": "mymod:block/c"}],
      "": {"model": "block/d", "x": -90}}})",
                                    error);
  ASSERT_TRUE(state) << error;
  // The weighted list under facing=east counts as one variant holding two models.
  ASSERT_EQ(state->variants.size(), 3u);
  EXPECT_EQ(state->modelsFor({{"facing", "east"}}).at(0).model, "mymod:block/b");
  EXPECT_EQ(state->modelsFor({{"facing", "east"}}).at(0).y, 90);
  // The empty key holds for any state; the file's order decides before it.
  EXPECT_EQ(state->modelsFor({{"facing", "west"}}).at(0).model, "minecraft:block/d");
  // Angles are brought into the 0 to 359 range: -90 + 360 = 270.
  EXPECT_EQ(state->modelsFor({{"facing", "west"}}).at(0).x, 270);
  EXPECT_EQ(state->modelsFor({{"facing", "north"}, {"half", "top"}}).at(0).model, "mymod:block/a");
}

// Unlike variants, every part whose condition holds adds its model, in file order, and a part
// without "when" always applies.
TEST(BlockState, MultipartConditions) {
  std::string error;
  const auto state = readBlockState(R"({"multipart": [
      {"apply": {"model": "m:post"}},
      {"when": {"north": "true|low"}, "apply": {"model": "m:side"}},
      {"when": {"OR": [{"east": true}, {"west": "tall"}]}, "apply": {"model": "m:either"}},
      {"when": {"AND": [{"up": "true"}, {"level": 3}]}, "apply": {"model": "m:both"}}]})",
                                    error);
  ASSERT_TRUE(state) << error;
  // Joins the model names in the order returned, so one string comparison checks which parts
  // applied, their order and that none came twice.
  auto names = [&](const std::vector<std::pair<std::string, std::string>>& props) {
    std::string text;
    for (const ModelRef& ref : state->modelsFor(props)) text += ref.model + " ";
    return text;
  };
  EXPECT_EQ(names({}), "m:post ");
  // "low" is the second alternative of "true|low", and west=tall satisfies OR although east is
  // absent. The AND part fails because neither of its properties is given.
  EXPECT_EQ(names({{"north", "low"}, {"west", "tall"}}), "m:post m:side m:either ");
  // The JSON values true and 3 match the property texts "true" and "3".
  EXPECT_EQ(names({{"east", "true"}, {"up", "true"}, {"level", "3"}}), "m:post m:either m:both ");
  // AND needs both conditions: up matches, but level 2 is not 3.
  EXPECT_EQ(names({{"up", "true"}, {"level", "2"}}), "m:post ");
}

TEST(BlockModel, ParentTexturesAndElements) {
  std::string error;
  // Comments are allowed, as the game allows them.
  const auto model = readBlockModel(R"({
      // a slab of the mod
      "parent": "block/slab", "textures": {"top": "mymod:block/top", "side": {"sprite": "mymod:block/side"}},
      "elements": [{"from": [0, 0, 0], "to": [16, 8, 16], "rotation": {"angle": 22.5, "axis": "y", "origin": [8,8,8]},
                    "faces": {"up": {"texture": "#top", "uv": [0, 0, 16, 16], "tintindex": 0},
                              "north": {"texture": "#side"}, "sideways": {"texture": "#x"}}}]})",
                                    error);
  ASSERT_TRUE(model) << error;
  EXPECT_EQ(model->parent, "minecraft:block/slab");
  ASSERT_EQ(model->textures.size(), 2u);
  // Textures keep the file's order, so "side" is at index 1, and the object form yields its
  // "sprite" name.
  EXPECT_EQ(model->textures[1].second, "mymod:block/side");
  ASSERT_TRUE(model->elements);
  const ModelElement& element = model->elements->at(0);
  EXPECT_TRUE(element.rotated);
  EXPECT_EQ(element.to[1], 8);
  ASSERT_TRUE(element.faces[int(FaceDirection::Up)]);
  // Tint index 0 counts as tinted; a reader testing the number for non-zero would lose it.
  EXPECT_TRUE(element.faces[int(FaceDirection::Up)]->tinted);
  EXPECT_TRUE(element.faces[int(FaceDirection::Up)]->uv);
  ASSERT_TRUE(element.faces[int(FaceDirection::North)]);
  // A face without "uv" is left without one, not filled with a default.
  EXPECT_FALSE(element.faces[int(FaceDirection::North)]->uv);
  // The unknown face "sideways" neither fails the read nor lands in another direction's slot.
  EXPECT_FALSE(element.faces[int(FaceDirection::Down)]);
}

// One refused input. The name becomes part of the test's name, so it must be unique and hold only
// letters, digits or underscores.
struct BadFile {
  const char* name;
  bool blockstate;
  std::string text;
  const char* error;  // part of the message
};

// The brackets sit under an extra key beside a valid variant, so depth is the only reason to
// refuse. For 2 levels the text ends in "x": [[]]}.
std::string deepNesting(int levels) {
  std::string text = R"({"variants": {"": {"model": "a"}}, "x": )";
  for (int i = 0; i < levels; ++i) text += "[";
  for (int i = 0; i < levels; ++i) text += "]";
  return text + "}";
}

// Each part is valid by itself, which leaves the count as the only fault; 70000 parts exceed the
// limit of 65536.
std::string manyEntries(int count) {
  std::string text = R"({"multipart": [)";
  for (int i = 0; i < count; ++i) text += std::string(i ? "," : "") + R"({"apply": {"model": "a"}})";
  return text + "]}";
}

class BadPackFile : public testing::TestWithParam<BadFile> {};

TEST_P(BadPackFile, IsRefusedWithAReason) {
  const BadFile& c = GetParam();
  std::string error;
  // The two readers return different optional types, so both are reduced to a bool.
  const bool read = c.blockstate ? readBlockState(c.text, error).has_value() : readBlockModel(c.text, error).has_value();
  EXPECT_FALSE(read);
  EXPECT_NE(error.find(c.error), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadPackFile,
    testing::Values(BadFile{"NotJson", true, "{\"variants\": ", "not JSON"},
                    BadFile{"TrailingComma", false, R"({"parent": "a",})", "not JSON"},
                    BadFile{"NotAnObject", true, "[1, 2]", "not a JSON object"},
                    BadFile{"NeitherForm", true, R"({"variant": {}})", "neither"},
                    BadFile{"ModelNotAString", true, R"({"variants": {"": {"model": 3}}})", "without a \"model\""},
                    BadFile{"EmptyWeightedList", true, R"({"variants": {"": []}})", "empty list"},
                    BadFile{"PartWithoutApply", true, R"({"multipart": [{"when": {}}]})", "without \"apply\""},
                    BadFile{"ElementWithoutTo", false, R"({"elements": [{"from": [0,0,0]}]})", "three numbers"},
                    BadFile{"ElementWithText", false, R"({"elements": [{"from": [0,0,0], "to": [1,"a",1]}]})", "three numbers"},
                    BadFile{"TooDeep", true, deepNesting(200), "nested deeper"},
                    BadFile{"TooManyParts", true, manyEntries(70000), "more than 65536"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
