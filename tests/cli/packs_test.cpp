// Resource packs and mod jars on the command line, end to end: a world with a mod block
// rendered with the mod's jar, a pack that replaces only a vanilla texture, `colors
// --unknown` and `colors -o` (whose file reproduces the render's pixels with --colors), and
// a damaged pack refused before anything is written. Everything is built in code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "nbt_writer.h"
#include "png_reader.h"
#include "png_writer.h"
#include "region_writer.h"
#include "zip_writer.h"

namespace {

using nbt::Compound;
using Rgba = glm::vec<4, unsigned char>;

// Both differ from the two greys of the fixture's colour file, so a pixel tells whether its colour
// came from a texture or from that file. In hex kRuby is c81e3c, the value expected in the written
// colour file.
constexpr Rgba kRuby{200, 30, 60, 255}, kGrey{100, 110, 120, 255};

// A 1.21 chunk whose bottom section is all `block`, air above.
std::vector<char> chunkOf(int32_t cx, int32_t cz, const std::string& block) {
  // Sections -4 to 19 make the full 24 of a 1.21 overworld chunk. Each palette has a single entry,
  // and the format needs no index data for such a section, so none is written.
  std::vector<nbt::Node> sections;
  for (int y = -4; y < 20; ++y)
    sections.push_back(Compound{
        {"Y", nbt::Byte(static_cast<int8_t>(y))},
        {"block_states", Compound{{"palette", nbt::List(NBT::Compound, {Compound{{"Name", nbt::String(y == -4 ? block : "minecraft:air")}}})}}},
        {"biomes", Compound{{"palette", nbt::List(NBT::String, {nbt::String("minecraft:plains")})}}}});
  // The bytes are already zlib-compressed, ready to be handed to the region writer.
  return nbt::zlib(nbt::document(Compound{{"DataVersion", nbt::Int(3955)}, {"xPos", nbt::Int(cx)}, {"zPos", nbt::Int(cz)},
                                          {"yPos", nbt::Int(-4)}, {"Status", nbt::String("minecraft:full")},
                                          {"sections", nbt::List(NBT::Compound, sections)}}));
}

// Builds a small world, its colour file and two packs anew for each test, and runs the program on
// them. Paths are put into a shell command unquoted, so none of them may contain spaces.
struct Fixture {
  ScratchFolder scratch;
  std::string world, colors, jar, pack;

  Fixture() {
    // The region file lies directly in this folder, with no level.dat or region subfolder, so the
    // program is given a folder of regions rather than a full world.
    world = scratch.folder("world");
    RegionWriter region;
    // Chunk 0 fills pixels 0 to 15 across and chunk 1 fills 16 to 31. That is why the tests read x
    // = 5 for the mod block and x = 20 for stone.
    region.add(0, 0, chunkOf(0, 0, "ruby:ruby_block"));
    region.add(1, 0, chunkOf(1, 0, "minecraft:stone"));
    region.write(world + "/r.0.0.mca");
    // The line with an empty name sets the fallback for blocks that have no line of their own:
    // 808080 is the 128, 128, 128 that the ruby block shows without packs. Air has alpha 0, so the
    // empty sections above do not hide the bottom one.
    const std::string text = "= 808080\nminecraft:stone = 7d7d7d\nminecraft:air = 00000000\n";
    colors = scratch.file("colors.conf", std::vector<char>(text.begin(), text.end()));
    // The file name matters: the written colour file quotes it as the source of the ruby block's
    // colour.
    jar = scratch.path + "/ruby-1.0.jar";
    // The three entries form the chain a block's colour is found through: the block state names
    // the model, the model names the texture for all its faces, and the texture is a single solid
    // colour, so averaging or sampling it gives exactly kRuby.
    writeZip(jar, {{"assets/ruby/blockstates/ruby_block.json", R"({"variants": {"": {"model": "ruby:block/ruby_block"}}})"},
                   {"assets/ruby/models/block/ruby_block.json",
                    R"({"parent": "minecraft:block/cube_all", "textures": {"all": "ruby:block/ruby"}})"},
                   {"assets/ruby/textures/block/ruby.png", solidPng(16, 16, kRuby)}});
    pack = scratch.path + "/grey.zip";
    writeZip(pack, {{"assets/minecraft/textures/block/stone.png", solidPng(16, 16, kGrey)}});
  }

  // The program's output (stdout and stderr), prefixed with the exit status when not 0.
  std::string run(const std::string& args) const {
    // Each run truncates and reuses this one file, so a test must keep the returned text if it
    // needs it after the next run.
    const std::string out = scratch.path + "/output.txt";
    // XDG_CACHE_HOME points into the scratch folder, so whatever the program caches under it stays
    // out of the user's own cache.
    const std::string command = "XDG_CACHE_HOME=" + scratch.path + "/cache " + std::string(TERRALYN_BINARY) + " " +
                                args + " > " + out + " 2>&1";
    // Waits for the program to end, so the output is complete when it is read back.
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return (status == 0 ? "" : "exit status " + std::to_string(status) + ": ") + text.str();
  }

  // Relief and biome tints are switched off so that a pixel holds its block's plain colour and can
  // be compared exactly.
  std::string render(const std::string& image, const std::string& more) const {
    return run("render " + world + " -o " + image + " --opaque --no-relief --no-biomes --threads 2 " + more);
  }
};

TEST(PacksCommand, RenderWithPacksDrawsTheTexturesColours) {
  Fixture f;
  const std::string image = f.scratch.path + "/packs.png";
  const std::string output = f.render(image, "--colors " + f.colors + " --pack " + f.jar + " --pack " + f.pack);
  // run() adds this prefix only when the program fails, so its absence stands for success.
  ASSERT_EQ(output.find("exit status"), std::string::npos) << output;
  std::string error;
  const auto png = readPng(image, &error);
  ASSERT_TRUE(png) << error;
  EXPECT_EQ(png->at(5, 5), kRuby);   // the mod block, from the jar's texture
  EXPECT_EQ(png->at(20, 5), kGrey);  // vanilla stone, from the pack's texture

  // Without the packs: the fallback grey and the file's stone.
  const std::string plain = f.scratch.path + "/plain.png";
  ASSERT_EQ(f.render(plain, "--colors " + f.colors).find("exit status"), std::string::npos);
  const auto before = readPng(plain, &error);
  ASSERT_TRUE(before) << error;
  EXPECT_EQ(before->at(5, 5), Rgba(128, 128, 128, 255));
  EXPECT_EQ(before->at(20, 5), Rgba(0x7d, 0x7d, 0x7d, 255));
}

// The top block of chunk 0 has no line in the colour file: 16 * 16 = 256 of the 512 columns in two
// chunks. Stone has a line, so only one block is listed.
TEST(PacksCommand, UnknownListsTheModBlockWithItsColumns) {
  Fixture f;
  const std::string text = f.run("colors " + f.world + " --unknown --colors " + f.colors);
  EXPECT_NE(text.find("1 block(s) without a colour, the top block of 256 of 512 columns (2 chunks)"), std::string::npos)
      << text;
  // The count is padded to 12 characters, so the spaces are part of what is checked.
  EXPECT_NE(text.find("         256  ruby:ruby_block\n"), std::string::npos) << text;
  const std::string json = f.run("colors " + f.world + " --unknown --json --colors " + f.colors);
  EXPECT_NE(json.find(R"({"block": "ruby:ruby_block", "columns": 256})"), std::string::npos) << json;
  // With the mod's jar every block has a colour.
  const std::string covered = f.run("colors " + f.world + " --unknown --colors " + f.colors + " --pack " + f.jar);
  EXPECT_NE(covered.find("Every top block of 512 columns (2 chunks) has a colour."), std::string::npos) << covered;
}

TEST(PacksCommand, AWrittenColourFileReproducesTheRenderWithPacks) {
  Fixture f;
  const std::string file = f.scratch.path + "/all.conf";
  const std::string packs = " --pack " + f.jar + " --pack " + f.pack;
  const std::string written = f.run("colors " + f.world + " --colors " + f.colors + packs + " -o " + file);
  ASSERT_EQ(written.find("exit status"), std::string::npos) << written;
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // A line ends in a comment naming where its colour came from, here the archive's file name and
  // the texture inside it.
  EXPECT_NE(text.str().find("ruby:ruby_block = c81e3c  # ruby-1.0.jar: ruby:block/ruby\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("minecraft:stone = 7d7d7d  # colors.conf\n"), std::string::npos) << text.str();

  const std::string withPacks = f.scratch.path + "/with-packs.png", withFile = f.scratch.path + "/with-file.png";
  ASSERT_EQ(f.render(withPacks, "--colors " + f.colors + packs).find("exit status"), std::string::npos);
  ASSERT_EQ(f.render(withFile, "--colors " + file).find("exit status"), std::string::npos);
  const auto a = readPng(withPacks), b = readPng(withFile);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->pixels, b->pixels);
}

TEST(PacksCommand, ADamagedPackStopsTheRenderBeforeAnythingIsWritten) {
  Fixture f;
  // 3000 equal bytes contain none of the signatures a zip file needs, so the file can be read but
  // not as an archive.
  const std::string broken = f.scratch.file("broken.jar", std::vector<char>(3000, 'z'));
  // The out folder does not exist beforehand, so the image can only be there if the program
  // created both.
  const std::string image = f.scratch.path + "/out/never.png";
  const std::string output = f.render(image, "--colors " + f.colors + " --pack " + broken);
  EXPECT_NE(output.find("exit status"), std::string::npos) << output;
  EXPECT_NE(output.find(broken + ": not a readable zip file"), std::string::npos) << output;
  std::ifstream probe(image);
  EXPECT_FALSE(probe.good());
  // The colours command must refuse the same pack in the same way and leave its own output file
  // uncreated.
  const std::string colors = f.run("colors " + f.world + " --pack " + broken + " -o " + f.scratch.path + "/c.conf");
  EXPECT_NE(colors.find("not a readable zip file"), std::string::npos) << colors;
  EXPECT_FALSE(std::ifstream(f.scratch.path + "/c.conf").good());
}

}  // namespace
