/*
 * Checks how block colours are read and looked up by writing small colour files, loading them into
 * a fresh BlockColorTable and asking for colours by name or numeric key. ColorFile supplies the
 * folder and the file, and LoadTest runs one load per row of kLoadCases. A lookup goes from key to
 * index and from index to colour; a key that isn't found gets index 0, so the first entry doubles
 * as the default. A bad line throws an Error but leaves the entries before it in the table, so
 * contents are checked after failed loads too.
 */
#include "colors/block_color_table.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <variant>

#include <gtest/gtest.h>

#include "base/error.h"

namespace {

namespace fs = std::filesystem;

// Writes colour files into a fresh folder that is removed afterwards.
class ColorFile : public ::testing::Test {
protected:
  void SetUp() override {
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The slash in a parameterised test's name would otherwise split the folder's name into two
    // path levels.
    std::replace(test.begin(), test.end(), '/', '_');
    dir = fs::temp_directory_path() / ("terralyn-colors-" + std::to_string(::getpid()) + "-" + test);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The file name is fixed, so a later call within one test replaces the earlier content. Tests
  // that loop over several contents rely on that and load each one before writing the next.
  std::string write(const std::string& content) {
    auto path = (dir / "blockcolors.conf").string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path dir;
};

using Key = std::variant<std::string, uint16_t>;

// A miss is not visible in the result: it yields the colour of entry 0, or transparent black when
// the table is empty. An expectation for an absent key therefore has to name the first entry's
// colour.
Color lookup(const BlockColorTable& table, const Key& key) {
  if (auto* name = std::get_if<std::string>(&key)) return table.colorAt(uint32_t(table.indexOfName(*name)));
  return table.colorAt(uint32_t(table.indexOfKey(std::get<uint16_t>(key))));
}

// The cases spell out S(...) or uint16_t(...) for the key, which settles whether the lookup goes
// by name or by number.
struct Expect {
  Key key;
  Color color;
};

struct LoadCase {
  const char* name;
  const char* content;
  bool loads;  // false: load throws a BadData Error (the lines before the bad one stay)
  // Counts entries, not names: two names on one line make one entry, while two lines for the same
  // name make two, because the replaced entry stays in the table.
  std::size_t entries;
  std::vector<Expect> expect;
};

std::ostream& operator<<(std::ostream& out, const LoadCase& c) { return out << c.name; }

class LoadTest : public ColorFile, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTest, ReadsEntries) {
  const LoadCase& c = GetParam();
  BlockColorTable table;
  const std::string path = write(c.content);
  // Both outcomes are checked in one place: the line after load() is reached when nothing was
  // thrown, and the handler runs when it was. The checks below the block apply to either, since a
  // failed load keeps its earlier entries.
  try {
    table.load(path);
    EXPECT_TRUE(c.loads) << "no error";
  } catch (const Error& e) {
    EXPECT_FALSE(c.loads) << e.what();
    EXPECT_EQ(e.kind(), ErrorKind::BadData);
    EXPECT_EQ(e.path(), path);
  }
  EXPECT_EQ(table.size(), c.entries);
  for (const auto& e : c.expect) {
    // A numeric key is shown in packed form, so data 1 of id 35 appears as 4096 + 35 = 4131.
    SCOPED_TRACE(std::holds_alternative<std::string>(e.key) ? std::get<std::string>(e.key)
                                                            : std::to_string(std::get<uint16_t>(e.key)));
    EXPECT_EQ(lookup(table, e.key), e.color);
  }
}

using S = std::string;
// The data value comes first here, unlike in the key() helper of the biome table tests. key(14,
// 35) is 14 * 4096 + 35 = 57379, and swapped arguments would compile without a warning sign.
constexpr uint16_t key(unsigned data, unsigned id) { return uint16_t(data << 12 | id); }

// Colour channels last from line to line while alpha returns to 255: after "a = 1 2 3", "b = 9"
// gives 9, 2, 3. Decimals keep their low eight bits, so 300 becomes 300 - 256 = 44. In "102030 40
// 50" the hex token sets 16, 32, 48, then 40 and 50 overwrite red and green and leave blue at 48.
// A six-digit hex token doesn't touch alpha, so ffffff after 10203040 keeps 64. A key above 255
// that isn't found is tried again by its low byte, which takes 35:14 to 35.
const LoadCase kLoadCases[] = {
    // A file without a single colour is no colour file: it would draw nothing.
    {"EmptyFile", "", false, 0, {{S("minecraft:stone"), {0, 0, 0, 0}}, {uint16_t(1), {0, 0, 0, 0}}}},
    {"CommentAndBlankLinesAddNothing", "# only a comment\n   \t \n\n", false, 0, {}},
    {"NamesShareOneEntry", "minecraft:grass_block minecraft:grass = 7fb238\n", true, 1,
     {{S("minecraft:grass_block"), {127, 178, 56, 255}}, {S("minecraft:grass"), {127, 178, 56, 255}}}},
    {"EachDataValueIsAKey", "35:1:2 = 235 125 52\n", true, 1,
     {{key(1, 35), {235, 125, 52, 255}}, {key(2, 35), {235, 125, 52, 255}}}},
    {"EightHexDigitsSetAlpha", "minecraft:water = 3f76e4a0\n", true, 1, {{S("minecraft:water"), {63, 118, 228, 160}}}},
    {"CommentAfterColour", "red = ff0000   # a remark\n", true, 1, {{S("red"), {255, 0, 0, 255}}}},
    {"RunsOfSpacesAndTabsSeparate", "a  \t =  \t10  20\n", true, 1, {{S("a"), {10, 20, 0, 255}}}},
    {"HexIsCaseInsensitive", "a = FFA500\nb = ffa500\n", true, 2,
     {{S("a"), {255, 165, 0, 255}}, {S("b"), {255, 165, 0, 255}}}},
    {"TransparentAndOpaqueWhite", "clear = ffffff00\nwhite = ffffff\n", true, 2,
     {{S("clear"), {255, 255, 255, 0}}, {S("white"), {255, 255, 255, 255}}}},
    {"LaterLineWins", "a = 010203\na = 040506\n", true, 2, {{S("a"), {4, 5, 6, 255}}}},
    {"ThreeDecimalChannels", "a = 10 20 30\n", true, 1, {{S("a"), {10, 20, 30, 255}}}},
    {"FourthDecimalIsAlphaFifthIgnored", "a = 10 20 30 40 50\n", true, 1, {{S("a"), {10, 20, 30, 40}}}},
    {"DataKeyFallsBackToBareId", "1 = 010101\n35 = 0a0b0c\n", true, 2,
     {{key(14, 35), {10, 11, 12, 255}}, {uint16_t(35), {10, 11, 12, 255}},
      // Low byte 0 is not in the file: index 0, the first entry.
      {uint16_t(0x1100), {1, 1, 1, 255}},
      // A key of 255 or less has no fallback.
      {uint16_t(200), {1, 1, 1, 255}}}},
    {"BareIdNotAddedWithData", "0 = 000000\n35:14 = 0a0b0c\n", true, 2,
     {{key(14, 35), {10, 11, 12, 255}}, {uint16_t(35), {0, 0, 0, 255}}}},
    {"NamespacedAndSlashNames", "minecraft:stone = 1 1 1\na:b/c = 2 2 2\nplain = 3 3 3\n", true, 3,
     {{S("minecraft:stone"), {1, 1, 1, 255}}, {S("a:b/c"), {2, 2, 2, 255}}, {S("plain"), {3, 3, 3, 255}}}},
    {"NamesAreCaseSensitive", "x = 1 1 1\nStone = 9 9 9\n", true, 2, {{S("stone"), {1, 1, 1, 255}}}},
    {"NameStartingWithColonStops", "a = 1 2 3\n:stone = 4 5 6\nc = 7 8 9\n", false, 1,
     {{S("a"), {1, 2, 3, 255}}, {S(":stone"), {1, 2, 3, 255}}, {S("c"), {1, 2, 3, 255}}}},
    {"NameWithTwoColonsStops", "a:b:c = 1 2 3\n", false, 0, {}},
    {"ColonAfterSlashStops", "a/b:c = 1 2 3\n", false, 0, {}},
    {"ChannelsCarryOver", "a = 1 2 3\nb = 9\nc = \n", true, 3,
     {{S("b"), {9, 2, 3, 255}}, {S("c"), {9, 2, 3, 255}}}},
    {"AlphaResetsEachLine", "a = 1 2 3 4\nb = 5\n", true, 2, {{S("a"), {1, 2, 3, 4}}, {S("b"), {5, 2, 3, 255}}}},
    {"ChannelKeepsLowEightBits", "a = 300 256\n", true, 1, {{S("a"), {44, 0, 0, 255}}}},
    {"LongDecimalTokenLastGroupCounts", "a = 1 1234 2\n", true, 1, {{S("a"), {1, 4, 2, 255}}}},
    {"SevenHexDigitsIgnored", "a = 1 2 3\nb = 1234567\n", true, 2, {{S("b"), {1, 2, 3, 255}}}},
    {"NineHexDigitsStop", "a = 123456789\n", false, 0, {}},
    {"TokenAfterHexIsFirstTokenAgain", "a = 102030 40 50\n", true, 1, {{S("a"), {40, 50, 48, 255}}}},
    {"HexAfterHexOverrides", "a = 10203040 ffffff\n", true, 1, {{S("a"), {255, 255, 255, 64}}}},
    {"LeadingDigitsOfShortToken", "a = 12ab\n", true, 1, {{S("a"), {12, 0, 0, 255}}}},
    {"EqualsGluedToColour", "a =102030\n", true, 1, {{S("a"), {16, 32, 48, 255}}}},
    {"EqualsGluedToNameIsPartOfIt", "stone= = 1 2 3\n", true, 1, {{S("stone="), {1, 2, 3, 255}}}},
    {"EqualsGluedToNumericKeyStops", "35= 1 2 3\n", false, 0, {}},
    {"SecondEqualsStops", "a = = 1\n", false, 0, {}},
    {"EqualsAmongColoursStops", "a = 1 = 2\n", false, 0, {}},
    {"NonHexBeforeSixthDigitStops", "a = 12345g\n", false, 0, {}},
    {"NonDigitInDecimalChannelStops", "a = 10 2x\n", false, 0, {}},
    {"NumericKeyAbove65535Stops", "65536 = 1 2 3\n", false, 0, {}},
    {"DataValueAbove65535Stops", "1:65536 = 1 2 3\n", false, 0, {}},
    {"TrailingColonStops", "35: = 1 2 3\n", false, 0, {}},
    {"DoubleColonStops", "35::1 = 1 2 3\n", false, 0, {}},
    {"LetterInNumericKeyStops", "35a = 1 2 3\n", false, 0, {}},
    {"LineWithoutKeyIsTheDefault", "= 1 2 3\nx = 4 5 6\n", true, 2, {{S("missing"), {1, 2, 3, 255}}}},
    {"CrLfAndNoFinalNewline", "a = 1 2 3\r\nb = 4 5 6", true, 2, {{S("a"), {1, 2, 3, 255}}, {S("b"), {4, 5, 6, 255}}}},
};

INSTANTIATE_TEST_SUITE_P(ColorFile, LoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Files that cannot be read fail with the path and a category the user can act on, and
// leave the table empty.
TEST_F(ColorFile, UnreadableFilesThrowWithThePath) {
  const fs::path folder = dir / "folder.conf";
  fs::create_directories(folder);
  const fs::path locked = dir / "locked.conf";
  // The content is a valid line, so a failure to load this file can come from its permissions
  // alone.
  std::ofstream(locked) << "a = 1 2 3\n";
  fs::permissions(locked, fs::perms::none);
  // Tries the file instead of asking for the user id: if it still opens, the permissions don't
  // bind this process, and the case is left out below because load() would succeed.
  const bool canLock = !std::ifstream(locked);  // root reads it anyway
  struct Case { const char* name; fs::path path; ErrorKind kind; const char* reason; };
  std::vector<Case> cases = {
      {"missing", dir / "absent.conf", ErrorKind::NotFound, "no such colour file"},
      {"a folder", folder, ErrorKind::Unreadable, "is a folder"},
  };
  if (canLock) cases.push_back({"no permission", locked, ErrorKind::Unreadable, "Permission denied"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockColorTable table;
    try {
      table.load(c.path.string());
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.path(), c.path.string());
      // Looks for a fragment, so the reason may carry more text around it. Kind and path are
      // compared exactly.
      EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
    }
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.colorAt(0), Color(0, 0, 0, 0));
  }
  fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(ColorFile, ColorAtPastTheEndIsTransparent) {
  BlockColorTable table;
  table.load(write("a = 1 2 3\n"));
  // One entry means that index 0 is the last valid one, so 1 is the first past the end. 0xFFFFFFFF
  // is what -1 turns into as a uint32_t, and it must not reach the stored colours either.
  EXPECT_EQ(table.colorAt(1), Color(0, 0, 0, 0));
  EXPECT_EQ(table.colorAt(0xFFFFFFFFu), Color(0, 0, 0, 0));
}

// A bad line is named by its number and text; the lines read before stay in the table.
TEST_F(ColorFile, BadLinesAreNamed) {
  struct Case {
    const char* content;
    const char* reason;
  };
  const Case cases[] = {
      {"a = 1 2 3\n\n:stone = 4 5 6\n", "line 3 \":stone = 4 5 6\" is not a colour line"},
      {"a = 1 2 3\nb = ff\n", "line 2 \"b = ff\": a colour is not a number"},
      // The "#" cuts the token to "ff00", which is then read as a decimal red.
      {"a = 1 2 3\nb = ff00#0000\n", "line 2 \"b = ff00\": a colour is not a number"},
      {"a = 1 2 3\n4294967296 = 1 2 3\n", "line 2 \"4294967296 = 1 2 3\": a number is too large"},
      {"a = 1 2 3\nb\x1b[2J = 7 8 9 =\n", "line 2 \"b?[2J = 7 8 9 =\" is not a colour line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    BlockColorTable table;
    auto path = write(c.content);
    try {
      table.load(path);
      ADD_FAILURE() << "no exception";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::BadData);
      EXPECT_EQ(e.what(), path + ": " + c.reason);
    }
    // The first line of each case is good and the second or third is bad, so exactly one entry has
    // to be left.
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.colorAt(0), Color(1, 2, 3, 255));
  }
}

TEST(BlockColorTable, AddMapsNamesAndKeysToOneNewIndex) {
  BlockColorTable table;
  // add() returns the index of the entry it makes, counting up from 0 in the order of the calls.
  EXPECT_EQ(table.add({"a"}, {}, Color(1, 1, 1, 1)), 0);
  EXPECT_EQ(table.add({"b", "c"}, {7}, Color(2, 2, 2, 2)), 1);
  EXPECT_EQ(table.indexOfName("c"), 1);
  EXPECT_EQ(table.indexOfKey(7), 1);
  // Only the bare 7 was added. key(3, 7) = 12295 isn't in the table itself, and its low byte, 7,
  // leads to the same entry.
  EXPECT_EQ(table.indexOfKey(key(3, 7)), 1);
  // Replacing a key's index leaves the old entry in place.
  EXPECT_EQ(table.add({"a"}, {}, Color(3, 3, 3, 3)), 2);
  EXPECT_EQ(table.colorAt(uint32_t(table.indexOfName("a"))), Color(3, 3, 3, 3));
  EXPECT_EQ(table.colorAt(0), Color(1, 1, 1, 1));
}

// The colour file installed with the program must load completely with this reader.
TEST(BlockColorTable, DefaultColorFileLoads) {
  std::string path = defaultColorFile();
  if (path.empty()) GTEST_SKIP() << "no colour file installed or in the source tree";
  BlockColorTable table;
  EXPECT_NO_THROW(table.load(path)) << path;
  // Asks for more than one entry, since a file with a lone default colour would load without an
  // error too.
  EXPECT_GT(table.size(), 1u);
}

}  // namespace
