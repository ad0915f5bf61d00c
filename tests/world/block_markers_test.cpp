// Signs and named banners read from a chunk's block entities, in each format family:
// 1.8-1.12 ("Level" -> "TileEntities", Text1..4 as JSON), older plain lines, 1.14, 1.20
// ("block_entities", front_text/back_text messages as JSON) and 1.21.5 (text saved as NBT).
#include <gtest/gtest.h>

#include "nbt_writer.h"
#include "world/block_markers.h"

namespace {

using nbt::Compound;

// Runs the reader over a copy of the document and returns whatever markers it collected, even when
// the read fails. Success is reported only through `parsed`, so a test that leaves it null checks
// the markers alone. With `chunk` left at nullopt no position filter applies.
std::vector<BlockMarker> markersOf(const std::vector<char>& document,
                                   std::optional<std::pair<int32_t, int32_t>> chunk = std::nullopt,
                                   bool* parsed = nullptr) {
  NBT::Stream stream;
  stream.bytes.assign(document.begin(), document.end());
  std::vector<BlockMarker> markers;
  const bool ok = readBlockMarkers(stream, markers, chunk);
  if (parsed) *parsed = ok;
  return markers;
}

// A chunk of the "Level" layout (before 1.18) holding these block entities.
std::vector<char> levelChunk(std::optional<int32_t> dataVersion, const std::vector<nbt::Node>& entities) {
  Compound root;
  // Without a version the tag is left out altogether rather than written as 0, which is how
  // SignBefore18HasPlainLines gets a document that names no version.
  if (dataVersion) root.add("DataVersion", nbt::Int(*dataVersion));
  root.add("Level", Compound{{"xPos", nbt::Int(0)},
                             {"zPos", nbt::Int(0)},
                             {"Sections", nbt::List(NBT::Compound, {})},
                             {"TileEntities", nbt::List(NBT::Compound, entities)}});
  return nbt::document(root);
}

// A chunk of the 1.18 layout with these block entities.
std::vector<char> modernChunk(int32_t dataVersion, const std::vector<nbt::Node>& entities) {
  // The block entities sit directly in the root here, with no "Level" compound around them.
  return nbt::document(Compound{{"DataVersion", nbt::Int(dataVersion)},
                                {"xPos", nbt::Int(0)},
                                {"zPos", nbt::Int(0)},
                                {"sections", nbt::List(NBT::Compound, {})},
                                {"block_entities", nbt::List(NBT::Compound, entities)}});
}

// Lines are stored verbatim, so the caller supplies any JSON quoting. Passing fewer than four
// leaves the remaining TextN tags absent rather than empty: one line gives only Text1.
Compound legacySign(const char* id, int x, int y, int z, const std::vector<std::string>& lines) {
  Compound sign{{"id", nbt::String(id)}, {"x", nbt::Int(x)}, {"y", nbt::Int(y)}, {"z", nbt::Int(z)}};
  for (size_t i = 0; i < lines.size(); ++i) sign.add("Text" + std::to_string(i + 1), nbt::String(lines[i]));
  return sign;
}

// An NBT list holds one element type, so this builds only all-String sides. A side with component
// compounds has to be built by hand as a Compound list, as Sign1215KeepsTextAsNbt does.
nbt::Node messages(const std::vector<std::string>& lines) {
  std::vector<nbt::Node> nodes;
  for (const auto& line : lines) nodes.push_back(nbt::String(line));
  return nbt::List(NBT::String, nodes);
}

// A 1.20 sign: the messages of each side as stored (JSON before 1.21.5, plain after).
Compound sideSign(const char* id, int x, int y, int z, nbt::Node front, nbt::Node back) {
  // Both text compounds come ahead of the id, so a reader going forward through the entity meets
  // the messages before it can know that they belong to a sign. The sides are nodes rather than
  // strings so that a test can pass either list form.
  return Compound{{"front_text", Compound{{"messages", front}, {"color", nbt::String("black")},
                                          {"has_glowing_text", nbt::Byte(0)}}},
                  {"back_text", Compound{{"messages", back}, {"color", nbt::String("black")}}},
                  {"is_waxed", nbt::Byte(0)},
                  {"id", nbt::String(id)},  // the game writes the id and position after the data
                  {"x", nbt::Int(x)},
                  {"y", nbt::Int(y)},
                  {"z", nbt::Int(z)}};
}

// A chest, which a marker walk must pass over however much it holds.
Compound chest(int x, int y, int z) {
  // Each of the 27 books holds page text in the same JSON form as a sign line, so text picked up
  // by mistake would show in the results.
  std::vector<nbt::Node> items;
  for (int i = 0; i < 27; ++i)
    items.push_back(Compound{{"Slot", nbt::Byte(int8_t(i))}, {"id", nbt::String("minecraft:written_book")},
                             {"tag", Compound{{"pages", messages({"{\"text\":\"not a sign\"}"})}}}});
  return Compound{{"id", nbt::String("minecraft:chest")}, {"Items", nbt::List(NBT::Compound, items)},
                  {"x", nbt::Int(x)},  {"y", nbt::Int(y)},  {"z", nbt::Int(z)}};
}

TEST(BlockMarkers, Sign112TextLinesAreJson) {
  // 1.12.2 (data version 1343): JSON lines of each shape the game wrote, including the
  // "null" of signs converted from older worlds.
  const auto markers = markersOf(levelChunk(
      1343, {chest(1, 64, 1), legacySign("minecraft:sign", 3, 70, 5,
                                         {"{\"text\":\"Hello\"}", "\"World\"", "\"\"", "null"})}));
  // The chest precedes the sign in the list, so finding exactly one marker also shows that the
  // walk got past the nested items and resumed at the next entity.
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_EQ(markers[0].kind, BlockMarker::Kind::Sign);
  EXPECT_EQ(markers[0].x, 3);
  EXPECT_EQ(markers[0].y, 70);
  EXPECT_EQ(markers[0].z, 5);
  // The empty line and the JSON null add neither text nor line breaks; in particular, null does
  // not become the word "null".
  EXPECT_EQ(markers[0].text, "Hello\nWorld");
}

TEST(BlockMarkers, SignBefore18HasPlainLines) {
  // No data version, id "Sign", lines as typed: not JSON, so shown as they are.
  const auto markers = markersOf(levelChunk(std::nullopt, {legacySign("Sign", 0, 64, 0, {"Shop {open}", "", "5 gold", ""})}));
  ASSERT_EQ(markers.size(), 1u);
  // An empty line is dropped even between two written ones: four stored lines give two lines of
  // text with a single break.
  EXPECT_EQ(markers[0].text, "Shop {open}\n5 gold");
}

TEST(BlockMarkers, Sign114KeepsExtraAndDropsFormatting) {
  const auto markers = markersOf(levelChunk(
      1976, {legacySign("minecraft:sign", -20, 80, -7,
                        {"{\"extra\":[{\"bold\":true,\"color\":\"gold\",\"text\":\"Big\"},{\"text\":\" Shop\"}],\"text\":\"\"}",
                         "{\"text\":\"\\u00a76gold \\u00a7lcodes\"}", "{\"text\":\"\"}", "{\"text\":\"\"}"})}));
  ASSERT_EQ(markers.size(), 1u);
  // A component's own text comes before its extras: "" + "Big" + " Shop". The space that starts "
  // Shop" survives because it is inside the joined line. Each section sign goes together with the
  // code character after it, so the 6 and the l disappear too.
  EXPECT_EQ(markers[0].text, "Big Shop\ngold codes");
}

TEST(BlockMarkers, Sign120ReadsBothSides) {
  const auto markers = markersOf(modernChunk(
      3465, {sideSign("minecraft:sign", 4, 63, 9, messages({"{\"text\":\"Front\"}", "\"\"", "\"\"", "\"\""}),
                      messages({"\"\"", "{\"text\":\"Back\"}", "\"\"", "\"\""})),
             sideSign("minecraft:hanging_sign", 5, 66, 9, messages({"\"Inn\"", "\"\"", "\"\"", "\"\""}),
                      messages({"\"\"", "\"\"", "\"\"", "\"\""})),
             // Only the back written: the text is the back's.
             sideSign("minecraft:sign", 6, 63, 9, messages({"\"\"", "\"\"", "\"\"", "\"\""}),
                      messages({"\"Rear\"", "\"\"", "\"\"", "\"\""}))}));
  ASSERT_EQ(markers.size(), 3u);
  // The blank line separates the two sides; it is not the empty first line of the back, since
  // empty lines within a side are dropped.
  EXPECT_EQ(markers[0].text, "Front\n\nBack");
  EXPECT_EQ(markers[1].kind, BlockMarker::Kind::HangingSign);
  // A side without text adds no separator, so neither this sign nor the one written only on its
  // back has stray line breaks.
  EXPECT_EQ(markers[1].text, "Inn");
  EXPECT_EQ(markers[2].text, "Rear");
}

TEST(BlockMarkers, Sign1215KeepsTextAsNbt) {
  // From 1.21.5 a String message is literal text (even one that looks like JSON), and a
  // component is a compound; a list mixing both wraps the strings as {"": text}.
  const nbt::Node mixed = nbt::List(
      NBT::Compound, {Compound{{"", nbt::String("plain")}},
                      Compound{{"text", nbt::String("A")},
                               {"extra", nbt::List(NBT::Compound, {Compound{{"text", nbt::String("B")}, {"bold", nbt::Byte(1)}}})}},
                      Compound{{"", nbt::String("")}}, Compound{{"", nbt::String("")}}});
  const auto markers = markersOf(modernChunk(
      4325, {sideSign("minecraft:sign", 0, 70, 0, messages({"{\"text\":\"x\"}", "", "", ""}), messages({"", "", "", ""})),
             sideSign("minecraft:sign", 1, 70, 0, mixed, messages({"", "", "", ""}))}));
  ASSERT_EQ(markers.size(), 2u);
  EXPECT_EQ(markers[0].text, "{\"text\":\"x\"}");
  // The wrapped string gives the first line, and the component joins its text with its extra, "A"
  // + "B", into the second. The bold byte leaves no trace.
  EXPECT_EQ(markers[1].text, "plain\nAB");
}

TEST(BlockMarkers, EmptySignsAndUnnamedBannersAreSkipped) {
  const auto markers = markersOf(levelChunk(
      1976, {legacySign("minecraft:sign", 0, 64, 0, {"{\"text\":\"\"}", "\"  \"", "\"\"", "\"\""}),
             Compound{{"id", nbt::String("minecraft:banner")}, {"x", nbt::Int(1)}, {"y", nbt::Int(64)}, {"z", nbt::Int(0)},
                      {"Patterns", nbt::List(NBT::Compound, {})}},
             Compound{{"id", nbt::String("minecraft:banner")}, {"x", nbt::Int(2)}, {"y", nbt::Int(65)}, {"z", nbt::Int(0)},
                      {"CustomName", nbt::String("{\"text\":\"Town Hall\"}")}}}));
  // A line of only spaces counts as empty, so the sign is skipped although its second line is not
  // an empty string. The banner with patterns but no CustomName is skipped as well.
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_EQ(markers[0].kind, BlockMarker::Kind::Banner);
  EXPECT_EQ(markers[0].text, "Town Hall");
  EXPECT_EQ(markers[0].x, 2);
}

TEST(BlockMarkers, BannerNameAsNbtComponent) {
  const auto markers = markersOf(modernChunk(
      4325, {Compound{{"CustomName", Compound{{"text", nbt::String("Harbour")}, {"color", nbt::String("blue")}}},
                      {"id", nbt::String("minecraft:banner")}, {"x", nbt::Int(3)}, {"y", nbt::Int(64)}, {"z", nbt::Int(3)}},
             Compound{{"CustomName", nbt::String("Gate")}, {"id", nbt::String("minecraft:banner")}, {"x", nbt::Int(4)},
                      {"y", nbt::Int(64)}, {"z", nbt::Int(3)}}}));
  // At this data version both name forms occur: a compound is flattened to its text, and a String
  // is taken as it stands, without JSON quotes.
  ASSERT_EQ(markers.size(), 2u);
  EXPECT_EQ(markers[0].text, "Harbour");
  EXPECT_EQ(markers[1].text, "Gate");
}

TEST(BlockMarkers, EntitiesOutsideTheChunkAreLeftOut) {
  const auto document = modernChunk(3465, {sideSign("minecraft:sign", 20, 64, 3, messages({"\"In\"", "\"\"", "\"\"", "\"\""}),
                                                    messages({"\"\"", "\"\"", "\"\"", "\"\""})),
                                           sideSign("minecraft:sign", 40, 64, 3, messages({"\"Out\"", "\"\"", "\"\"", "\"\""}),
                                                    messages({"\"\"", "\"\"", "\"\"", "\"\""}))});
  EXPECT_EQ(markersOf(document).size(), 2u);
  // Chunk (1, 0) covers blocks x 16 to 31 and z 0 to 15, so x 20 is inside and x 40, in chunk 2,
  // is not. The document itself says xPos 0, so the filter follows the argument and not the saved
  // position.
  const auto inChunk = markersOf(document, std::make_pair(1, 0));
  ASSERT_EQ(inChunk.size(), 1u);
  EXPECT_EQ(inChunk[0].text, "In");
}

TEST(BlockMarkers, ADamagedDocumentKeepsTheMarkersBeforeTheDamage) {
  // The cut depends on the order and size of these tags. From the end, 30 bytes take three closing
  // tags (3), Text1 (18), z (8) and the last byte of y, so the second sign loses its text and part
  // of its position. Changing the text or the tag order moves the cut.
  auto document = levelChunk(1343, {legacySign("minecraft:sign", 0, 64, 0, {"\"First\""}),
                                    legacySign("minecraft:sign", 1, 64, 0, {"\"Second\""})});
  document.resize(document.size() - 30);  // cut inside the second sign
  bool parsed = true;
  const auto markers = markersOf(document, std::nullopt, &parsed);
  EXPECT_FALSE(parsed);
  // A failed read must not clear what was already collected.
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_EQ(markers[0].text, "First");
}

TEST(BlockMarkers, HostileComponentsStayBounded) {
  // A line of 60,000 characters, JSON nested 30,000 deep, and a component of 200 nested
  // compounds (deeper than any sign's text): the first is cut, the others give no text.
  std::string deep(30000, '[');
  // The brackets balance, so this is well-formed JSON and only its depth is extreme. At 60,003
  // bytes it still fits the 65,535 that an NBT string can hold.
  deep += "\"x\"" + std::string(30000, ']');
  nbt::Node nested = Compound{{"text", nbt::String("core")}};
  // Each pass wraps the previous compound as the only extra of a new one with empty text. "core"
  // ends up 200 levels down as the only visible text, so reaching it would produce a second
  // marker.
  for (int i = 0; i < 200; ++i) nested = Compound{{"text", nbt::String("")}, {"extra", nbt::List(NBT::Compound, {nested})}};
  const auto markers = markersOf(modernChunk(
      4325, {sideSign("minecraft:sign", 0, 64, 0, messages({std::string(60000, 'W'), "", "", ""}), messages({"", "", "", ""})),
             sideSign("minecraft:sign", 1, 64, 0, nbt::List(NBT::Compound, {nested}), messages({"", "", "", ""})),
             legacySign("minecraft:sign", 2, 64, 0, {deep})}));
  ASSERT_EQ(markers.size(), 1u);
  // The expected length uses the reader's own constant, so the test follows a change of the limit.
  EXPECT_EQ(markers[0].text, std::string(kMaxMarkerLineBytes, 'W'));
}

struct ComponentCase {
  // Becomes the suffix of the generated test name, so it must be unique and made of letters and
  // digits only.
  const char* name;
  std::string stored;
  // Tells componentText whether to parse `stored` as JSON. The same quoted "Hi" loses its quotes
  // when this is true and keeps them when it is false.
  bool json;
  std::string text;
};

class ComponentText : public testing::TestWithParam<ComponentCase> {};

TEST_P(ComponentText, FlattensToPlainText) {
  EXPECT_EQ(componentText(GetParam().stored, GetParam().json), GetParam().text);
}

// Text that is not one complete JSON value comes back whole, which covers both NotJson and
// TrailingGarbage. A translation prefers its fallback to its key. Control characters, line breaks
// included, are removed, so one component stays one line. In ModifiedUtf8 the surrogates D83D and
// DE00 join into U+1F600, and six bytes become four. CutOnACharacter stores 201 bytes, and the cut
// drops the two-byte character whole, leaving 199, rather than keeping half of it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComponentText,
    testing::Values(ComponentCase{"Literal", "\"Hi\"", true, "Hi"},
                    ComponentCase{"NotJson", "Hi there", true, "Hi there"},
                    ComponentCase{"JsonKeptLiteral", "\"Hi\"", false, "\"Hi\""},
                    ComponentCase{"Array", "[\"a\",{\"text\":\"b\"},\"c\"]", true, "abc"},
                    ComponentCase{"Number", "42", true, "42"},
                    ComponentCase{"TranslateFallback", "{\"translate\":\"x.y\",\"fallback\":\"Door\"}", true, "Door"},
                    ComponentCase{"TranslateKey", "{\"translate\":\"block.minecraft.oak_sign\"}", true, "block.minecraft.oak_sign"},
                    ComponentCase{"Keybind", "{\"keybind\":\"key.jump\"}", true, "key.jump"},
                    ComponentCase{"TrailingGarbage", "{\"text\":\"a\"} x", true, "{\"text\":\"a\"} x"},
                    ComponentCase{"Trimmed", "{\"text\":\"  pad  \"}", true, "pad"},
                    ComponentCase{"ControlCharacters", "{\"text\":\"a\\u0007b\\nc\"}", true, "abc"},
                    // Modified UTF-8 (an NBT string): an emoji as two encoded surrogates.
                    ComponentCase{"ModifiedUtf8", "\xED\xA0\xBD\xED\xB8\x80 ok", false, "\xF0\x9F\x98\x80 ok"},
                    ComponentCase{"CutOnACharacter", std::string(199, 'a') + "\xC3\xA9", false, std::string(199, 'a')}),
    [](const testing::TestParamInfo<ComponentCase>& info) { return std::string(info.param.name); });

}  // namespace
