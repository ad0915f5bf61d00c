// Colours from resource packs and mod jars, built in code as zips and folders: a mod block
// through its blockstate, a model with parents and a texture; a pack that replaces only a
// vanilla texture; the order of packs; and hostile packs (a model cycle, a zip bomb entry,
// a damaged zip, climbing entry names, a texture too large). The vanilla models come from
// the shipped table, as in the program.
#include "packs/pack_colors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

#include "base/error.h"
#include "packs/pack_cache.h"
#include "png_writer.h"
#include "region_writer.h"
#include "test_files.h"
#include "zip_writer.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

constexpr Color kRuby{200, 30, 60, 255};

const BlockModelTable& shippedTable() {
  static const BlockModelTable table = [] {
    BlockModelTable t;
    t.load(TERRALYN_SHIPPED_MODELS);
    return t;
  }();
  return table;
}

const BiomeTable& shippedBiomes() {
  static const BiomeTable table = [] {
    BiomeTable t;
    std::string error;
    EXPECT_TRUE(t.load(TERRALYN_SHIPPED_BIOMES, error)) << error;
    return t;
  }();
  return table;
}

// A mod jar: a cube block whose model's parent is the mod's own model, whose parent in turn
// is the game's cube_all (from the shipped table); and a slab of the mod's own shape whose
// top texture is opaque on its western half only.
Entries rubyMod() {
  std::vector<Color> half(16 * 16, Color(0, 0, 0, 0));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) half[y * 16 + x] = Color(10, 200, 20, 255);
  return {
      {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
      {"assets/ruby/blockstates/ruby_block.json", R"({"variants": {"": {"model": "ruby:block/ruby_block"}}})"},
      {"assets/ruby/models/block/ruby_block.json", R"({"parent": "ruby:block/base", "textures": {"all": "ruby:block/ruby"}})"},
      {"assets/ruby/models/block/base.json", R"({"parent": "minecraft:block/cube_all"})"},
      {"assets/ruby/textures/block/ruby.png", solidPng(16, 16, kRuby)},
      {"assets/ruby/blockstates/moss_slab.json",
       R"({"variants": {"type=bottom": {"model": "ruby:block/moss_slab"}, "type=top": {"model": "ruby:block/other"}}})"},
      {"assets/ruby/models/block/moss_slab.json",
       R"({"textures": {"top": "ruby:block/moss"}, "elements": [{"from": [0, 0, 0], "to": [16, 8, 16],
           "faces": {"up": {"texture": "#top"}, "down": {"texture": "#top"}}}]})"},
      {"assets/ruby/textures/block/moss.png", pngBytes(16, 16, half)},
  };
}

std::map<std::string, Color> colorsByName(const PackColors& result) {
  std::map<std::string, Color> colors;
  for (const PackColor& entry : result.colors) colors[entry.name] = entry.color;
  return colors;
}

std::string allNotes(const PackColors& result) {
  std::string text;
  for (const std::string& note : result.notes) text += note + "\n";
  return text;
}

PackColors colorsOf(const std::vector<std::string>& packs) {
  return computePackColors(packs, shippedTable(), &shippedBiomes());
}

TEST(PackColors, ModBlockTakesItsTexturesColourThroughModelParents) {
  ScratchFolder scratch;
  const std::string jar = scratch.path + "/ruby-1.0.jar";
  writeZip(jar, rubyMod());
  const PackColors result = colorsOf({jar});
  const auto colors = colorsByName(result);
  ASSERT_TRUE(colors.count("ruby:ruby_block")) << allNotes(result);
  EXPECT_EQ(colors.at("ruby:ruby_block"), kRuby);
  // Half the top covered, fully opaque: alpha is the square root of the share, 255 x 0.707.
  ASSERT_TRUE(colors.count("ruby:moss_slab")) << allNotes(result);
  EXPECT_EQ(colors.at("ruby:moss_slab"), Color(10, 200, 20, 180));
  for (const PackColor& entry : result.colors)
    if (entry.name == "ruby:ruby_block") EXPECT_EQ(entry.source, "ruby-1.0.jar: ruby:block/ruby");
  // A mod jar recolours no vanilla block.
  for (const PackColor& entry : result.colors) EXPECT_EQ(entry.name.rfind("ruby:", 0), 0u) << entry.name;
}

TEST(PackColors, ATextureOnlyPackRecoloursTheVanillaBlocksThatUseIt) {
  ScratchFolder scratch;
  const std::string pack = scratch.path + "/grey.zip";
  writeZip(pack, {{"pack.mcmeta", R"({"pack": {"pack_format": 34, "description": "grey"}})"},
                  {"assets/minecraft/textures/block/stone.png", solidPng(32, 32, Color(100, 110, 120, 255))},
                  {"assets/minecraft/textures/block/grass_block_top.png", solidPng(16, 16, Color(128, 128, 128, 255))}});
  const PackColors result = colorsOf({pack});
  const auto colors = colorsByName(result);
  ASSERT_TRUE(colors.count("minecraft:stone")) << allNotes(result);
  EXPECT_EQ(colors.at("minecraft:stone"), Color(100, 110, 120, 255));
  // Slabs and stairs of stone use the same texture on top.
  EXPECT_EQ(colors.at("minecraft:stone_slab"), Color(100, 110, 120, 255));
  // Grass is grey in the texture and takes the reference tint, as in the colour file.
  const Rgb grass = shippedBiomes().reference(TintKind::Grass);
  auto tinted = [](int texel, int tint) { return static_cast<unsigned char>(std::lround(texel * tint / 255.0)); };
  EXPECT_EQ(colors.at("minecraft:grass_block"),
            Color(tinted(128, grass.r), tinted(128, grass.g), tinted(128, grass.b), 255));
  // Blocks whose textures the pack does not hold keep the colour file's colour.
  EXPECT_FALSE(colors.count("minecraft:dirt"));
  EXPECT_FALSE(colors.count("minecraft:cobblestone"));
}

TEST(PackColors, LaterPacksWin) {
  ScratchFolder scratch;
  const std::string red = scratch.path + "/red.zip", blue = scratch.path + "/blue";
  writeZip(red, {{"assets/minecraft/textures/block/stone.png", solidPng(16, 16, Color(255, 0, 0, 255))}});
  scratch.file("blue/assets/minecraft/textures/block/stone.png", [] {
    const std::string png = solidPng(16, 16, Color(0, 0, 255, 255));
    return std::vector<char>(png.begin(), png.end());
  }());
  EXPECT_EQ(colorsByName(colorsOf({red, blue})).at("minecraft:stone"), Color(0, 0, 255, 255));
  EXPECT_EQ(colorsByName(colorsOf({blue, red})).at("minecraft:stone"), Color(255, 0, 0, 255));
}

TEST(PackColors, AFolderOfJarsIsEachJarInNameOrder) {
  ScratchFolder scratch;
  writeZip(scratch.folder("mods") + "/a-ruby.jar", rubyMod());
  writeZip(scratch.path + "/mods/b-green.jar",
           {{"assets/ruby/textures/block/ruby.png", solidPng(16, 16, Color(0, 255, 0, 255))}});
  const auto colors = colorsByName(colorsOf({scratch.path + "/mods"}));
  EXPECT_EQ(colors.at("ruby:ruby_block"), Color(0, 255, 0, 255));
}

TEST(PackColors, AModelCycleIsANoteNamingTheModels) {
  ScratchFolder scratch;
  const std::string jar = scratch.path + "/loop.jar";
  writeZip(jar, {{"assets/loop/blockstates/knot.json", R"({"variants": {"": {"model": "loop:block/a"}}})"},
                 {"assets/loop/models/block/a.json", R"({"parent": "loop:block/b", "textures": {"all": "loop:block/t"}})"},
                 {"assets/loop/models/block/b.json", R"({"parent": "loop:block/a"})"},
                 {"assets/loop/textures/block/t.png", solidPng(16, 16, kRuby)}});
  const PackColors result = colorsOf({jar});
  EXPECT_FALSE(colorsByName(result).count("loop:knot"));
  EXPECT_NE(allNotes(result).find("loop:knot: model parents form a cycle: loop:block/a -> loop:block/b -> loop:block/a"),
            std::string::npos)
      << allNotes(result);
}

// Sets the uncompressed size an entry declares, in its local header and in the central directory.
void declareSize(std::string& zip, const std::string& name, uint32_t size) {
  auto patch = [&](const char* signature, std::size_t sizeAt, std::size_t nameAt) {
    for (std::size_t at = 0; (at = zip.find(signature, at, 4)) != std::string::npos; ++at)
      if (zip.compare(at + nameAt, name.size(), name) == 0)
        for (int i = 0; i < 4; ++i) zip[at + sizeAt + i] = char(size >> (8 * i));
  };
  patch("PK\x03\x04", 22, 30);  // local file header: size at 22, name at 30
  patch("PK\x01\x02", 24, 46);  // central directory header: size at 24, name at 46
}

TEST(PackColors, AnEntryThatInflatesPastItsDeclaredSizeIsAnErrorNamingIt) {
  ScratchFolder scratch;
  const std::string jar = scratch.path + "/bomb.jar";
  writeZip(jar, {{"assets/minecraft/textures/block/stone.png", std::string(std::size_t(32) << 20, '\0')}});
  std::string bytes = slurp(jar);
  declareSize(bytes, "assets/minecraft/textures/block/stone.png", 100);
  writeBytes(jar, std::vector<char>(bytes.begin(), bytes.end()));
  try {
    colorsOf({jar});
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.path(), jar);
    EXPECT_NE(e.reason().find("assets/minecraft/textures/block/stone.png"), std::string::npos) << e.what();
  }
}

TEST(PackColors, AnEntryDeclaredTooLargeIsSkippedUnread) {
  ScratchFolder scratch;
  const std::string jar = scratch.path + "/big.jar";
  // 96 MiB of zeros deflate to about 100 KB; the declared size is the true one.
  writeZip(jar, {{"assets/minecraft/textures/block/stone.png", std::string(std::size_t(96) << 20, '\0')}});
  const PackColors result = colorsOf({jar});
  EXPECT_FALSE(colorsByName(result).count("minecraft:stone"));
  EXPECT_NE(allNotes(result).find("larger than 80 MiB; skipped"), std::string::npos) << allNotes(result);
}

TEST(PackColors, ADamagedPackIsAnErrorNamingIt) {
  ScratchFolder scratch;
  const std::string jar = scratch.file("broken.jar", std::vector<char>(5000, 'x'));
  try {
    colorsOf({jar});
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.path(), jar);
    EXPECT_NE(e.reason().find("not a readable zip file"), std::string::npos) << e.what();
  }
  EXPECT_THROW(colorsOf({scratch.path + "/missing.zip"}), Error);
  scratch.folder("empty");
  EXPECT_THROW(colorsOf({scratch.path + "/empty"}), Error);
}

TEST(PackColors, ClimbingAndAbsoluteEntryNamesAreIgnored) {
  ScratchFolder scratch;
  const std::string jar = scratch.path + "/climb.zip";
  const std::string png = solidPng(16, 16, kRuby);
  writeZip(jar, {{"assets/minecraft/textures/block/../block/dirt.png", png},
                 {"/assets/minecraft/textures/block/dirt.png", png},
                 {"assets/minecraft/textures/block/./dirt.png", png},
                 {"assets\\minecraft\\textures\\block\\dirt.png", png}});
  EXPECT_FALSE(colorsByName(colorsOf({jar})).count("minecraft:dirt"));
}

TEST(PackColors, ATextureLargerThanTheLimitIsSkippedWithANote) {
  ScratchFolder scratch;
  const std::string jar = scratch.path + "/wide.zip";
  writeZip(jar, {{"assets/minecraft/textures/block/stone.png", solidPng(4097, 1, kRuby)},
                 {"assets/minecraft/textures/block/dirt.png", "not a png"}});
  const PackColors result = colorsOf({jar});
  EXPECT_FALSE(colorsByName(result).count("minecraft:stone"));
  EXPECT_FALSE(colorsByName(result).count("minecraft:dirt"));
  EXPECT_NE(allNotes(result).find("stone.png: 4097 x 1 texels, more than 4096 x 4096; skipped"), std::string::npos)
      << allNotes(result);
  EXPECT_NE(allNotes(result).find("dirt.png: not a usable PNG"), std::string::npos) << allNotes(result);
}

TEST(PackColorCache, TheSecondRunReadsTheCacheAndADamagedCacheIsMadeAgain) {
  ScratchFolder scratch;
  const std::string jar = scratch.path + "/ruby.jar";
  writeZip(jar, rubyMod());
  const PackColorSetup setup{{jar}, TERRALYN_SHIPPED_MODELS, TERRALYN_SHIPPED_BIOMES, scratch.path + "/cache"};
  const PackColorRun first = loadPackColors(setup);
  EXPECT_FALSE(first.fromCache);
  const PackColorRun second = loadPackColors(setup);
  EXPECT_TRUE(second.fromCache);
  EXPECT_EQ(second.key, first.key);
  ASSERT_EQ(colorsByName(second.colors), colorsByName(first.colors));
  EXPECT_EQ(second.colors.notes, first.colors.notes);

  // Cut short or altered, the cache file is passed over.
  const std::string file = scratch.path + "/cache/" + first.key + ".txt";
  const std::string text = slurp(file);
  ASSERT_FALSE(text.empty());
  writeBytes(file, std::vector<char>(text.begin(), text.begin() + long(text.size() / 2)));
  const PackColorRun third = loadPackColors(setup);
  EXPECT_FALSE(third.fromCache);
  EXPECT_EQ(colorsByName(third.colors), colorsByName(first.colors));
  EXPECT_EQ(slurp(file), text);

  // Another texture is another key.
  Entries changed = rubyMod();
  changed[4].second = solidPng(16, 16, Color(1, 2, 3, 255));
  writeZip(jar, changed);
  const PackColorRun fourth = loadPackColors(setup);
  EXPECT_NE(fourth.key, first.key);
  EXPECT_FALSE(fourth.fromCache);
  EXPECT_EQ(colorsByName(fourth.colors).at("ruby:ruby_block"), Color(1, 2, 3, 255));
}

TEST(PackColorCache, TextRoundTripsAndRejectsAnythingElse) {
  PackColors colors;
  colors.colors.push_back({"a:b", Color(1, 2, 3, 4), "x.jar: a:block/b"});
  colors.notes.push_back("a note");
  const std::string text = packCacheText("k", colors);
  const auto back = readPackCacheText("k", text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->colors.at(0).color, Color(1, 2, 3, 4));
  EXPECT_EQ(back->colors.at(0).source, "x.jar: a:block/b");
  EXPECT_FALSE(readPackCacheText("other", text));
  EXPECT_FALSE(readPackCacheText("k", text + "extra\n"));
  EXPECT_FALSE(readPackCacheText("k", text.substr(0, text.size() - 3)));
  std::string bad = text;
  bad.replace(bad.find("01020304"), 8, "0102030g");
  EXPECT_FALSE(readPackCacheText("k", bad));
}

}  // namespace
