// Proto-chunks (1.16 on, "Status" other than full) are left out of a render by default and
// counted apart from failures; the "unfinished" option draws them too.
#include <gtest/gtest.h>

#include <atomic>

#include "core/world_render.h"
#include "png_reader.h"
#include "world_fixture.h"

namespace {

// A 1.21 chunk: one stone section at the bottom of a -64..-49 range, its surface at Y -49.
std::vector<char> flatChunk(int32_t x, int32_t z, const std::string& status) {
  const int64_t height16 = 16;  // 9-bit heights, 7 per word
  std::vector<int64_t> heights(37, 0);
  for (size_t i = 0; i < 256; ++i) heights[i / 7] |= height16 << ((i % 7) * 9);
  nbt::Compound section{{"Y", nbt::Byte(-4)},
                        {"block_states", nbt::Compound{{"palette", nbt::List(NBT::Compound, {nbt::Compound{
                                                            {"Name", nbt::String("minecraft:stone")}}})}}}};
  return nbt::zlib(nbt::document(nbt::Compound{
      {"DataVersion", nbt::Int(3955)}, {"xPos", nbt::Int(x)}, {"zPos", nbt::Int(z)}, {"yPos", nbt::Int(-4)},
      {"Status", nbt::String(status)}, {"sections", nbt::List(NBT::Compound, {section})},
      {"Heightmaps", nbt::Compound{{"WORLD_SURFACE", nbt::LongArray(heights)}}}}));
}

TEST(ModernDriver, UnfinishedChunksAreLeftOutUnlessAskedFor) {
  for (bool drawUnfinished : {false, true}) {
    SCOPED_TRACE(drawUnfinished ? "drawn" : "left out");
    ScratchFolder scratch;
    const std::string folder = scratch.folder("region");
    RegionWriter region;
    region.add(0, 0, flatChunk(0, 0, "minecraft:full"));
    region.add(1, 0, flatChunk(1, 0, "full"));
    region.add(2, 0, flatChunk(2, 0, "minecraft:features"));
    region.add(3, 0, flatChunk(3, 0, "minecraft:noise"));
    region.add(4, 0, {'x'}, 3);  // a real failure, counted apart
    region.write(folder + "/r.0.0.mca");
    const std::string text = "minecraft:stone = 808080ff\n";
    OptionMap options{{"threads", 1}, {"imageType", std::string("image_direct")}, {"unfinished", drawUnfinished},
                      {"colors", scratch.file("colors.conf", std::vector<char>(text.begin(), text.end()))}};
    std::atomic<bool> running{false};
    WorldRender render(&running, options);
    const std::string out = scratch.path + "/world.png";
    render.render(folder, out);
    EXPECT_EQ(render.stats.chunksRendered.load(), drawUnfinished ? 4 : 2);
    EXPECT_EQ(render.stats.chunksUnfinished.load(), drawUnfinished ? 0 : 2);
    EXPECT_EQ(render.stats.chunksFailed.load(), 1);

    std::string error;
    auto image = readPng(out, &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->at(1 * 16 + 5, 5).a, 255);                         // full chunk (1, 0)
    EXPECT_EQ(image->at(2 * 16 + 5, 5).a, drawUnfinished ? 255 : 0);   // proto-chunk (2, 0)
  }
}

}  // namespace
