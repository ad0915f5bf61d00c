// The biome file reader: the shipped data/biomes.conf loads and holds the game's values, the
// reader names the line of every fault and keeps its table on failure, and the colour-map
// sampling and tint maths work as the file's header describes, on small files written here.
#include "colors/biome_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Packs a numeric block the way tintOfKey() takes it: the id in the low 12 bits, the data value in
// the four above. key(31, 1) is 1 << 12 | 31 = 4127. An id over 4095 would spill into the data
// bits, and a data value over 15 would lose its high bits in the cast.
uint16_t key(unsigned id, unsigned data) { return uint16_t(data << 12 | id); }

// A missing name is reported with a non-fatal check, so the caller goes on with kUnknownBiome and
// its comparisons then run against the reference tints. One missing biome can therefore show
// several mismatches after it; the first failure is the one to read.
BiomeIndex index(const BiomeTable& table, const std::string& name) {
  auto found = table.biomeOfName(name);
  EXPECT_TRUE(found) << name;
  return found.value_or(BiomeTable::kUnknownBiome);
}

// Folds "no such id for this version" into the text "(none)", so a table of cases can state hits
// and misses in one column. An empty string would not do as the mark, because that is the name the
// unknown biome itself has.
std::string nameOfId(const BiomeTable& table, int32_t id, int32_t dataVersion) {
  auto found = table.biomeOfId(id, dataVersion);
  return found ? table.biome(*found).name : "(none)";
}

// Gives a test its own folder for the files it writes. Process id and test name are both part of
// the folder's name, so test processes running side by side don't overwrite or delete each other's
// files.
class BiomeFile : public ::testing::Test {
protected:
  void SetUp() override {
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Parameterised tests have names with a slash, such as NamesFileLineAndFault/LongLine. Left
    // in, the slash would make a nested path, and TearDown() would remove just the inner folder.
    std::replace(test.begin(), test.end(), '/', '_');
    dir = fs::temp_directory_path() / ("terralyn-biomes-" + std::to_string(::getpid()) + "-" + test);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Returns the full path, since load() takes it and its error messages begin with it. A second
  // call with the same name replaces the first file, so a test that needs two files side by side
  // passes a name. The stream is a temporary that closes at the end of its statement, so the
  // content is written out before load() opens it; binary mode keeps the bytes as given.
  std::string write(const std::string& content, const std::string& name = "biomes.conf") {
    auto path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path dir;
};

// ---------------------------------------------------------------------------------------
// The shipped file

class ShippedBiomes : public ::testing::Test {
protected:
  // Loads the shipped file once for the whole suite. The tests below read the table and don't
  // change it, which is why they can share it; a test that loads something else needs a table of
  // its own.
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(table.load(TERRALYN_SHIPPED_BIOMES, error)) << error;
  }
  static BiomeTable table;
};
BiomeTable ShippedBiomes::table;

TEST_F(ShippedBiomes, HoldsEveryBiomeOldAndNew) {
  EXPECT_GT(table.size(), 100u);
  // mountains and windswept_hills are the older and the newer name of one biome. Both must be
  // found, because a world carries the name used by the version that saved it.
  for (const char* name : {"minecraft:plains", "minecraft:cherry_grove", "minecraft:pale_garden", "minecraft:mountains",
                           "minecraft:windswept_hills", "minecraft:basalt_deltas", "minecraft:end_highlands"}) {
    EXPECT_TRUE(table.biomeOfName(name)) << name;
  }
  EXPECT_FALSE(table.biomeOfName("minecraft:no_such_biome"));
  EXPECT_FALSE(table.biomeOfName("plains"));  // names are namespaced
}

// Compares the final tints, after colour-map sampling, fixed colours and modifiers, so a change in
// the shipped file and a change in the sampling maths both show up here.
TEST_F(ShippedBiomes, TintsAsTheGameHasThem) {
  struct Case {
    const char* biome;
    Rgb grass, foliage, water;
  };
  // For snowy_taiga the clamped temperature 0 gives x = (1 - 0) * 255 = 255. Downfall is
  // multiplied by the temperature before it is used, so y = (1 - 0) * 255 = 255 as well, whatever
  // the downfall.
  const Case cases[] = {
      {"minecraft:plains", {0x91, 0xbd, 0x59}, {0x77, 0xab, 0x2f}, {0x3f, 0x76, 0xe4}},
      {"minecraft:swamp", {0x6a, 0x70, 0x39}, {0x6a, 0x70, 0x39}, {0x61, 0x7b, 0x64}},
      {"minecraft:badlands", {0x90, 0x81, 0x4d}, {0x9e, 0x81, 0x4d}, {0x3f, 0x76, 0xe4}},
      // The dark forest modifier applied to the colour-map sample 79c05a.
      {"minecraft:dark_forest", {0x50, 0x7a, 0x32}, {0x59, 0xae, 0x30}, {0x3f, 0x76, 0xe4}},
      {"minecraft:cherry_grove", {0xb6, 0xdb, 0x61}, {0xb6, 0xdb, 0x61}, {0x5d, 0xb7, 0xef}},
      {"minecraft:warm_ocean", {0x8e, 0xb9, 0x71}, {0x71, 0xa7, 0x4d}, {0x43, 0xd5, 0xee}},
      // Temperature 0.6 as a float samples column 101, where double precision would give 102.
      {"minecraft:birch_forest", {0x88, 0xbb, 0x66}, {0x6b, 0xa9, 0x40}, {0x3f, 0x76, 0xe4}},
      // Below zero the temperature is clamped: the map's bottom-right corner.
      {"minecraft:snowy_taiga", {0x80, 0xb4, 0x97}, {0x60, 0xa1, 0x7b}, {0x3d, 0x57, 0xd6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.biome);
    BiomeIndex b = index(table, c.biome);
    EXPECT_EQ(table.tintColor(b, TintKind::Grass), c.grass);
    EXPECT_EQ(table.tintColor(b, TintKind::Foliage), c.foliage);
    EXPECT_EQ(table.tintColor(b, TintKind::Water), c.water);
  }
  // The colour file was made with the plains tints: in plains every block keeps its colour.
  BiomeIndex plains = index(table, "minecraft:plains");
  // A default-built TintScale leaves a colour as it is, so the second check asks for the exact
  // unit scale and not for one that happens to round to the same colours.
  for (auto kind : {TintKind::Grass, TintKind::Foliage, TintKind::Water}) {
    EXPECT_EQ(table.reference(kind), table.tintColor(plains, kind));
    EXPECT_EQ(table.scale(plains, kind), TintScale{});
  }
  // The map colour is a column of its own on the biome line and plays no part in the tints, so it
  // needs its own check.
  EXPECT_NE(table.biome(index(table, "minecraft:swamp")).mapColor, table.biome(plains).mapColor);
}

// Versions on either side of a change show that an id is looked up within the scheme for the
// chunk's data version: id 44 is no biome at 1343 and warm ocean at 1519. A version past the last
// scheme gives nothing, even for an id as common as 1.
TEST_F(ShippedBiomes, NumericIdsByDataVersion) {
  struct Case {
    int32_t id, dataVersion;
    const char* name;
  };
  const Case cases[] = {
      {1, 0, "minecraft:plains"},       // no DataVersion tag: before 1.9
      {3, 1343, "minecraft:mountains"},  // 1.12.2's extreme hills, under its 1.13 name
      {44, 1343, "(none)"},              // warm ocean came with 1.13
      {44, 1519, "minecraft:warm_ocean"},
      {168, 1631, "(none)"},             // bamboo jungle came with 1.14
      {168, 1976, "minecraft:bamboo_jungle"},
      {174, 2586, "(none)"},             // dripstone caves came with 1.17
      {174, 2730, "minecraft:dripstone_caves"},
      {1, 2860, "(none)"},               // 1.18 chunks name their biomes
      {255, 1343, "(none)"},             // a pre-1.13 column without biome
      {-1, 1519, "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " @ " + std::to_string(c.dataVersion));
    EXPECT_EQ(nameOfId(table, c.id, c.dataVersion), c.name);
  }
}

TEST_F(ShippedBiomes, WhichBlocksTakeWhichTint) {
  struct Case {
    const char* block;
    TintKind kind;
  };
  // Leaves are not treated as one family: oak and mangrove follow the biome's foliage tint, while
  // birch and spruce keep the colour they have. grass and short_grass are two names of one block
  // from different versions, so both need the tint.
  const Case names[] = {
      {"minecraft:grass_block", TintKind::Grass}, {"minecraft:short_grass", TintKind::Grass},
      {"minecraft:grass", TintKind::Grass},       {"minecraft:sugar_cane", TintKind::Grass},
      {"minecraft:large_fern", TintKind::Grass},  {"minecraft:oak_leaves", TintKind::Foliage},
      {"minecraft:mangrove_leaves", TintKind::Foliage}, {"minecraft:vine", TintKind::Foliage},
      {"minecraft:water", TintKind::Water},       {"minecraft:birch_leaves", TintKind::None},
      {"minecraft:spruce_leaves", TintKind::None}, {"minecraft:lily_pad", TintKind::None},
      {"minecraft:stone", TintKind::None},
  };
  for (const auto& c : names) EXPECT_EQ(table.tintOfName(c.block), c.kind) << c.block;
  struct KeyCase {
    uint16_t key;
    TintKind kind;
  };
  // The data value decides, not the id alone. 31:1 takes the grass tint but 31:0 takes none, and
  // within id 18 the data values 0 and 4 are tinted while 1 and 2 are not, so a tint line for such
  // an id has to list its data values.
  const KeyCase keys[] = {
      {key(2, 0), TintKind::Grass},    {key(31, 1), TintKind::Grass},   {key(31, 0), TintKind::None},  // dead bush
      {key(18, 0), TintKind::Foliage}, {key(18, 4), TintKind::Foliage}, {key(18, 1), TintKind::None},  // spruce
      {key(18, 2), TintKind::None},    {key(161, 1), TintKind::Foliage}, {key(111, 0), TintKind::None},  // lily pad
      {key(9, 0), TintKind::None},  // pre-1.13 water keeps its own texture
  };
  // The message unpacks the key again, so a failure for 4127 reads as 31:1.
  for (const auto& c : keys) EXPECT_EQ(table.tintOfKey(c.key), c.kind) << (c.key & 0xFFF) << ":" << (c.key >> 12);
  // Being waterlogged is recorded apart from the tint: oak_leaves takes a tint and is still not on
  // this list.
  EXPECT_TRUE(table.alwaysWaterlogged("minecraft:seagrass"));
  EXPECT_FALSE(table.alwaysWaterlogged("minecraft:oak_leaves"));
}

// The exact colour-map pixels the generator wrote are the ones the reader samples: without the
// grid rows the file still loads and gives the same tints.
TEST_F(ShippedBiomes, EveryBiomeSamplesAnExactPixel) {
  std::ifstream in(TERRALYN_SHIPPED_BIOMES, std::ios::binary);
  std::string line, trimmed;
  while (std::getline(in, line)) {
    // rfind() with start position 0 can match at the beginning of the line and nowhere else, so it
    // works as a starts-with test. The "colormap ... pixel" lines survive. With no grid to fall
    // back on, a biome whose climate has no listed pixel makes load() fail with that biome's name.
    if (line.rfind("colormap grass row", 0) != 0 && line.rfind("colormap foliage row", 0) != 0) trimmed += line + "\n";
  }
  auto path = fs::temp_directory_path() / ("terralyn-biomes-" + std::to_string(::getpid()) + "-nogrid.conf");
  std::ofstream(path, std::ios::binary) << trimmed;
  BiomeTable withoutGrid;
  std::string error;
  bool loaded = withoutGrid.load(path.string(), error);
  // Removed before the assertions, because a failing ASSERT_TRUE returns from the test at once and
  // would leave the file in the temp folder. This suite has no TearDown() to clear it.
  fs::remove(path);
  ASSERT_TRUE(loaded) << error;
  // The loop uses one index for both tables, so a differing size must end the test first. Water is
  // not compared: the biome line gives it as a plain colour, with no colour map behind it.
  ASSERT_EQ(withoutGrid.size(), table.size());
  for (BiomeIndex b = 0; b < table.size(); ++b) {
    SCOPED_TRACE(table.biome(b).name);
    EXPECT_EQ(withoutGrid.tintColor(b, TintKind::Grass), table.tintColor(b, TintKind::Grass));
    EXPECT_EQ(withoutGrid.tintColor(b, TintKind::Foliage), table.tintColor(b, TintKind::Foliage));
  }
}

TEST(BiomeTable, DefaultBiomeFileIsFound) {
  std::string path = defaultBiomeFile();
  // An empty path means that no file was found, which says nothing about the reader, so the test
  // is skipped. A file that is found has to load.
  if (path.empty()) GTEST_SKIP() << "no biome file installed or in the source tree";
  BiomeTable table;
  std::string error;
  EXPECT_TRUE(table.load(path, error)) << error;
}

// ---------------------------------------------------------------------------------------
// Reader errors

const std::string kReferences = "reference grass 808080\nreference foliage 808080\nreference water 808080\n";

// Each colour brings its own leading blank, so the result can follow a row number directly.
// colours(15) makes a row one short of the 16 the reader wants.
std::string colours(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += " aabbcc";
  return out;
}

// The name becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores. The message of MissingReference starts with a blank because a line that is absent
// has no number to report.
struct ErrorCase {
  const char* name;
  std::string content;
  std::string message;  // after "<path>:"
};

// gtest prints the parameter when a test fails; without this operator it would dump the struct's
// raw bytes.
std::ostream& operator<<(std::ostream& out, const ErrorCase& c) { return out << c.name; }

class ReaderError : public BiomeFile, public ::testing::WithParamInterface<ErrorCase> {};

// The whole message is compared, so a reworded error or a line count that is off by one fails
// here. The table starts empty and must still be empty, even when good lines come before the
// fault.
TEST_P(ReaderError, NamesFileLineAndFault) {
  BiomeTable table;
  std::string error;
  auto path = write(GetParam().content);
  EXPECT_FALSE(table.load(path, error));
  EXPECT_EQ(error, path + ":" + GetParam().message);
  EXPECT_EQ(table.size(), 0u);
}

const ErrorCase kErrorCases[] = {
    {"UnknownKeyword", kReferences + "\nbiomes test:a\n",
     "5: unknown keyword 'biomes' (expected biome, ids, id, colormap, tint, waterlogged or reference)"},
    {"BiomeFieldCount", kReferences + "biome test:a 0.5 0.5 - - 112233\n",
     "4: expected \"biome NAME TEMPERATURE DOWNFALL GRASS FOLIAGE WATER MAP\""},
    {"BiomeNameWithoutNamespace", kReferences + "biome plains 0.5 0.5 - - 112233 445566\n",
     "4: biome name 'plains' is not namespace:name"},
    {"TemperatureNotANumber", kReferences + "biome test:a warm 0.5 - - 112233 445566\n",
     "4: temperature 'warm' is not a number"},
    {"InfiniteDownfall", kReferences + "biome test:a 0.5 inf - - 112233 445566\n", "4: downfall 'inf' is not a number"},
    {"GrassWord", kReferences + "biome test:a 0.5 0.5 green - 112233 445566\n",
     "4: grass 'green' is not RRGGBB, '-' or 'dark_forest'"},
    {"FoliageModifier", kReferences + "biome test:a 0.5 0.5 - dark_forest 112233 445566\n",
     "4: foliage 'dark_forest' is not RRGGBB, '-'"},
    {"ShortWater", kReferences + "biome test:a 0.5 0.5 aabbcc aabbcc 11223 445566\n",
     "4: water colour '11223' is not six hex digits RRGGBB"},
    {"MissingReference", "reference grass 808080\nreference foliage 808080\n",
     " no \"reference water RRGGBB\" line"},
    {"IdBeforeIds", kReferences + "id 1 test:a\n", "4: id line before any ids line"},
    {"OverlappingSchemes", kReferences + "ids 0 100\nids 100 200\n",
     "5: data versions from 100 overlap or precede the scheme before (up to 100)"},
    {"IdOfUnknownBiome", kReferences + "ids 0 100\nid 7 test:nowhere\n",
     "5: id 7 names 'test:nowhere', which no biome line defines"},
    {"NegativeId", kReferences + "ids 0 100\nid -7 test:a\n", "5: biome id '-7' is not a number from 0 to 2147483647"},
    {"GridRowTooShort", kReferences + "colormap grass row 17" + colours(15) + "\n",
     "4: expected \"colormap KIND row Y C0 ... C15 (16 colours)\""},
    {"GridRowOffGrid", kReferences + "colormap foliage row 16" + colours(16) + "\n",
     "4: grid row '16' is not one of 0, 17, 34, ..., 255"},
    {"NoColourMapForClimate", kReferences + "colormap grass pixel 127 191 aabbcc\nbiome test:a 0.5 0.5 - - 112233 445566\n",
     "5: test:a samples the foliage colour map at pixel (127, 191), which is not listed, and the grid lacks row 0"},
    {"BadBlockKey", kReferences + "tint grass minecraft:grass_block 2:16\n",
     "4: block key '2:16' is not id or id:data:... (id up to 4095, data up to 15)"},
    {"ControlBytesQuoted", kReferences + "tint grass \x1b[2J\n", "4: block '?[2J' is neither namespace:name nor a numeric key"},
    {"LongLine", kReferences + "# " + std::string(5000, 'x') + "\n", "4: line longer than 4096 bytes"},
};

// Naming tests after their case instead of its position means that inserting or moving a row
// doesn't rename the others.
INSTANTIATE_TEST_SUITE_P(BiomeFile, ReaderError, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BiomeFile, FailedLoadKeepsTheTable) {
  BiomeTable table;
  std::string error;
  ASSERT_TRUE(table.load(write(kReferences + "biome test:a 0.5 0.5 aabbcc aabbcc 112233 445566\n", "good.conf"), error)) << error;
  // The fault comes after a valid biome line, so the reader has already passed test:b when it
  // stops at "bogus". A load has to take effect as a whole or not at all: test:a stays and test:b
  // must not appear.
  EXPECT_FALSE(table.load(write(kReferences + "biome test:b 0.5 0.5 aabbcc aabbcc 112233 445566\nbogus\n"), error));
  EXPECT_TRUE(table.biomeOfName("test:a"));
  EXPECT_FALSE(table.biomeOfName("test:b"));
}

TEST_F(BiomeFile, RefusesWhatIsNotASmallRegularFile) {
  BiomeTable table;
  std::string error;
  EXPECT_FALSE(table.load(dir.string(), error));
  EXPECT_EQ(error, dir.string() + ": not a regular file");
  auto absent = (dir / "absent.conf").string();
  EXPECT_FALSE(table.load(absent, error));
  // The part after the path is the system's own wording for a missing file, so this expectation
  // depends on the platform and its message language.
  EXPECT_EQ(error, absent + ": cannot open: No such file or directory");
  // A sparse file one byte over the limit: refused by size, not by what it holds.
  auto big = (dir / "big.conf").string();
  { std::ofstream(big) << kReferences; }
  fs::resize_file(big, BiomeTable::kMaxFileBytes + 1);
  EXPECT_FALSE(table.load(big, error));
  EXPECT_EQ(error, big + ": larger than 4 MiB");
}

// A render packs a biome index into 14 bits: a file with more biomes than that is refused at
// the first one too many, and a file at the limit loads.
TEST_F(BiomeFile, RefusesMoreBiomesThanARenderCanHold) {
  std::string content = kReferences;
  // The names must differ, because a repeated name replaces the earlier line and would not raise
  // the count. Grass and foliage are fixed colours, so no colour map is needed.
  for (std::size_t i = 0; i < BiomeTable::kMaxBiomes; ++i)
    content += "biome test:b" + std::to_string(i) + " 0.5 0.5 aabbcc aabbcc 112233 445566\n";
  BiomeTable table;
  std::string error;
  ASSERT_TRUE(table.load(write(content, "full.conf"), error)) << error;
  EXPECT_EQ(table.size(), BiomeTable::kMaxBiomes);
  const std::string path = write(content + "biome test:one_more 0.5 0.5 aabbcc aabbcc 112233 445566\n");
  EXPECT_FALSE(table.load(path, error));
  EXPECT_EQ(error, path + ":" + std::to_string(BiomeTable::kMaxBiomes + 4) + ": more than 16383 biomes");
  EXPECT_EQ(table.size(), BiomeTable::kMaxBiomes) << "the table loaded before stays";
}

// ---------------------------------------------------------------------------------------
// Colour maps, ids and tint maths on small files

// A grid whose red channel is x and green channel is y, so interpolation is exact.
std::string gradientGrid(const char* kind) {
  std::string out;
  // Steps of 17 from 0 to 255 give 16 rows, since 15 * 17 = 255. These are the row numbers the
  // reader accepts, and the columns below use the same spacing.
  for (int y = 0; y <= 255; y += 17) {
    out += std::string("colormap ") + kind + " row " + std::to_string(y);
    // Room for exactly one colour: a blank, six hex digits and the terminating zero. x and y stop
    // at 255, so %02x stays at two digits and nothing is cut off.
    char colour[8];
    for (int x = 0; x <= 255; x += 17) {
      std::snprintf(colour, sizeof colour, " %02x%02x00", x, y);
      out += colour;
    }
    out += "\n";
  }
  return out;
}

TEST_F(BiomeFile, ColourMapPixelsGridAndModifier) {
  BiomeTable table;
  std::string error;
  // test:float tells float from double: y = (1 - 0.36) * 255 = 163 either way, but x is just under
  // 102 in float and 102 in double, so the two neighbouring pixels hold different colours. The
  // pixel at 127 191 is where the 0.5 and 0.5 of test:dark lead.
  ASSERT_TRUE(table.load(write(kReferences + gradientGrid("grass") + gradientGrid("foliage") +
                               "colormap grass pixel 101 163 010203\n"
                               "colormap grass pixel 102 163 040506\n"
                               "colormap grass pixel 127 191 79c05a\n"
                               "biome test:float    0.6 0.6 -           -      112233 000001\n"
                               "biome test:grid     0.3 0.2 -           -      112233 000002\n"
                               "biome test:clamped  5   -1  -           -      112233 000003\n"
                               "biome test:dark     0.5 0.5 dark_forest -      112233 000004\n"
                               "biome test:fixed    0.5 0.5 a0b0c0      d0e0f0 112233 000005\n"
                               "biome test:fixed    0.5 0.5 a0b0c1      d0e0f0 112233 000006\n"),
                         error))
      << error;
  auto tint = [&](const char* name, TintKind kind) { return table.tintColor(index(table, name), kind); };
  // Temperature and downfall are floats: 0.6 samples x = 101, not 102.
  EXPECT_EQ(tint("test:float", TintKind::Grass), Rgb(1, 2, 3));
  // x = (1 - 0.3) * 255 = 178, y = (1 - 0.06) * 255 = 239: not listed, read from the grid.
  EXPECT_EQ(tint("test:grid", TintKind::Grass), Rgb(178, 239, 0));
  EXPECT_EQ(tint("test:grid", TintKind::Foliage), Rgb(178, 239, 0));
  // Temperature 5 is clamped to 1 and downfall -1 to 0, so x = (1 - 1) * 255 = 0 and y = (1 - 1 *
  // 0) * 255 = 255.
  EXPECT_EQ(tint("test:clamped", TintKind::Grass), Rgb(0, 255, 0));
  // A listed pixel goes before the grid: the sample is 79c05a and not the gradient's 7fbf00. The
  // dark forest modifier is then applied to it.
  EXPECT_EQ(tint("test:dark", TintKind::Grass), Rgb(0x50, 0x7a, 0x32));
  // The modifier stands in the grass column and leaves foliage alone. The foliage map lists no
  // pixels here, so the plain grid value at (127, 191) comes out.
  EXPECT_EQ(tint("test:dark", TintKind::Foliage), Rgb(127, 191, 0));
  // A biome listed again replaces the earlier line in place.
  EXPECT_EQ(table.size(), 5u);
  EXPECT_EQ(tint("test:fixed", TintKind::Grass), Rgb(0xa0, 0xb0, 0xc1));
  EXPECT_EQ(table.biome(index(table, "test:fixed")).mapColor, Rgb(0, 0, 6));
}

TEST_F(BiomeFile, IdSchemesInheritAndCoverTheirRangesOnly) {
  BiomeTable table;
  std::string error;
  // A scheme starts from the one before it and its id lines change or add to that. The second
  // keeps 1 as test:a, turns 2 into test:c and adds 3; the third has no id lines and so answers
  // exactly like the second.
  ASSERT_TRUE(table.load(write(kReferences +
                               "biome test:a 0.5 0.5 aabbcc aabbcc 112233 000001\n"
                               "biome test:b 0.5 0.5 aabbcc aabbcc 112233 000002\n"
                               "biome test:c 0.5 0.5 aabbcc aabbcc 112233 000003\n"
                               "ids 0 99\nid 1 test:a\nid 2 test:b\n"
                               "ids 100 199\nid 2 test:c\nid 3 test:c\n"
                               "ids 300 400\n"),
                         error))
      << error;
  struct Case {
    int32_t id, dataVersion;
    const char* name;
  };
  // Both ends of a range belong to it, as 99, 100, 199, 300 and 400 show. Version 250 lies in the
  // gap between two schemes and finds nothing: inheritance carries ids into the next scheme, not
  // into versions that no scheme covers.
  const Case cases[] = {
      {1, 0, "test:a"},   {2, 99, "test:b"},   {3, 99, "(none)"},    {1, 150, "test:a"},  {2, 100, "test:c"},
      {3, 199, "test:c"}, {1, 250, "(none)"},  {1, 300, "test:a"},   {3, 400, "test:c"},  {1, 401, "(none)"},
      {4, 150, "(none)"}, {1, -5, "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " @ " + std::to_string(c.dataVersion));
    EXPECT_EQ(nameOfId(table, c.id, c.dataVersion), c.name);
  }
}

TEST_F(BiomeFile, TintScalesByTheRatioToTheReference) {
  BiomeTable table;
  std::string error;
  // The references cover three situations: 80 is 128 and gives real ratios, black would mean
  // dividing by zero, and the water reference equals the biome's own water. "31:1:2" is id 31 with
  // the data values 1 and 2, so it makes two keys.
  ASSERT_TRUE(table.load(write("reference grass 808080\nreference foliage 000000\nreference water 3f76e4\n"
                               "biome test:a 0.5 0.5 ff4080 204060 3f76e4 000001\n"
                               "tint grass test:grass 2 31:1:2\ntint foliage test:leaves\ntint water test:water\n"),
                         error))
      << error;
  BiomeIndex a = index(table, "test:a");
  struct Case {
    const char* name;
    Color block;
    TintKind kind;
    BiomeIndex biome;
    Color expected;
  };
  // Results are rounded to the nearest value, not down: green in CappedAt255 is 7 * 64 / 128 = 3.5
  // and gives 4, while red, 200 * 255 / 128 = 398, stops at 255. In ZeroReference red is 1 * 32 /
  // 1 = 32 and blue 2 * 96 / 1 = 192.
  const Case cases[] = {
      // 100 * ff/80 = 199.2; 100 * 40/80 = 50; 100 * 80/80 = 100. Alpha stays.
      {"Ratio", {100, 100, 100, 200}, TintKind::Grass, a, {199, 50, 100, 200}},
      {"CappedAt255", {200, 7, 0, 255}, TintKind::Grass, a, {255, 4, 0, 255}},
      // A zero reference channel counts as 1.
      {"ZeroReference", {1, 0, 2, 255}, TintKind::Foliage, a, {32, 0, 192, 255}},
      {"SameAsReference", {12, 34, 56, 78}, TintKind::Water, a, {12, 34, 56, 78}},
      {"NotTinted", {12, 34, 56, 78}, TintKind::None, a, {12, 34, 56, 78}},
      {"UnknownBiome", {12, 34, 56, 78}, TintKind::Grass, BiomeTable::kUnknownBiome, {12, 34, 56, 78}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(table.tint(c.block, c.kind, c.biome), c.expected);
  }
  EXPECT_EQ(table.tintOfName("test:grass"), TintKind::Grass);
  EXPECT_EQ(table.tintOfName("test:leaves"), TintKind::Foliage);
  EXPECT_EQ(table.tintOfKey(key(2, 0)), TintKind::Grass);
  EXPECT_EQ(table.tintOfKey(key(31, 2)), TintKind::Grass);
  // The tint line names data 1 and 2 of id 31, and that doesn't spread to data 0.
  EXPECT_EQ(table.tintOfKey(key(31, 0)), TintKind::None);
  // Blended tints made by a caller go through the same scale.
  EXPECT_EQ(BiomeTable::applyScale({100, 100, 100, 9}, BiomeTable::scaleOf({64, 128, 255}, {128, 128, 128})),
            Color(50, 100, 199, 9));
  // Unknown biomes: reference tints, no name.
  EXPECT_EQ(table.biome(BiomeTable::kUnknownBiome).name, "");
  EXPECT_EQ(table.tintColor(BiomeTable::kUnknownBiome, TintKind::Water), Rgb(0x3f, 0x76, 0xe4));
}

}  // namespace
