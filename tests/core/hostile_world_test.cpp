// Renders of worlds built to hurt: a chunk that inflates beyond the limit fails alone, an
// image too large to write is refused before any chunk is read, and a region file that is
// there but cannot be read is counted and named.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "core/image_extent.h"
#include "core/world_render.h"
#include "world_fixture.h"

namespace {

// Each render test builds a region folder in a scratch directory, runs WorldRender over it
// in-process, then reads back the outcome from its counters, its recorded first-hand failures and
// the files on disk. The ImageExtent tests in between need no files: they check the size
// arithmetic and the refusal text directly on lists of region coordinates. The file check below
// uses stat, which follows symbolic links, so a dangling link counts as absent.
bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

TEST(HostileWorld, AChunkBeyondTheSizeLimitFailsAndTheRenderGoesOn) {
  ScratchFolder scratch;
  const std::string folder = scratch.folder("region");
  RegionWriter region;
  // Slots 0..1 by 0..1 hold four good chunks; the oversized one goes to 5, 5, so it replaces none
  // of them.
  for (auto [x, z] : fixture::block(0, 0, 2, 2)) region.add(x, z, fixture::stoneChunk(x, z));
  // Two megabytes of zeros after the data version: a few kilobytes compressed.
  region.add(5, 5, nbt::zlib(nbt::document(nbt::Compound{
                       {"DataVersion", nbt::Int(1343)},
                       {"junk", nbt::ByteArray(std::vector<int8_t>(std::size_t(2) << 20, 0))}})));
  region.write(joinPath(folder, "r.0.0.mca"));

  std::atomic<bool> running{false};
  WorldRender world(&running, OptionMap{{"threads", 2},
                                        {"colors", fixture::writeColors(scratch)},
                                        {"imageType", std::string("image")},
                                        {"maxChunkSize", 1}});
  world.render(folder, joinPath(scratch.path, "out.png"));
  // One failed chunk does not make the output incomplete: the image is still finished, and the
  // failure shows only in the counter and in chunkFailure().
  EXPECT_TRUE(world.outputComplete);
  EXPECT_EQ(world.stats.chunksRendered.load(), 4);
  EXPECT_EQ(world.stats.chunksFailed.load(), 1);
  const auto failure = world.chunkFailure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->reason(), "chunk 5, 5: Inflates beyond the limit of 1 MiB");
}

TEST(HostileWorld, LimitOptionsAreChecked) {
  std::atomic<bool> running{false};
  // The constructor itself must throw, so a bad limit is caught before a folder is even named.
  // Zero is refused for both options, and 65537 MiB is just past 64 GiB.
  for (const OptionMap& bad : {OptionMap{{"maxChunkSize", 0}}, OptionMap{{"maxChunkSize", 65537}},
                               OptionMap{{"maxImageMegapixels", 0}}}) {
    EXPECT_THROW(WorldRender(&running, bad), std::invalid_argument);
  }
}

// Regions are x, z pairs and the expected sides are in pixels. The sides are 64-bit because the
// span of 32-bit region coordinates times 512 does not fit in 32 bits.
struct ExtentCase {
  const char* name;
  ImageType type;
  std::vector<std::pair<int32_t, int32_t>> regions;
  int64_t width, height;
};

TEST(ImageExtent, RegionsGiveTheSizeOfEachWholeImageType) {
  // Both ends of a span count: x 0 to 2 is 3 regions, 3 * 512 = 1536 pixels, and z -1 to 0 is 2
  // regions, 1024 pixels. A region is 512 pixels wide in a full image, 32 in a tiny chunk image
  // and 1 in a tiny region image, hence 2001 for x -1000 to 1000. Region and chunk images have no
  // single whole image, so their extent is 0 by 0, the same as for no regions.
  const std::vector<ExtentCase> cases = {
      {"image", ImageType::Image, {{0, 0}, {2, -1}}, 1536, 1024},
      {"direct", ImageType::ImageDirect, {{-5, 3}}, 512, 512},
      {"tiny chunk", ImageType::TinyChunk, {{0, 0}, {1000, 0}}, 1001 * 32, 32},
      {"tiny region", ImageType::TinyRegion, {{-1000, 0}, {1000, 7}}, 2001, 8},
      {"region images", ImageType::Region, {{0, 0}, {1000, 0}}, 0, 0},
      {"chunk images", ImageType::Chunk, {{0, 0}}, 0, 0},
      {"no regions", ImageType::Image, {}, 0, 0},
      {"extreme", ImageType::Image, {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}}, (int64_t(1) << 32) * 512,
       (int64_t(1) << 32) * 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageExtent extent = imageExtent(c.type, c.regions);
    EXPECT_EQ(extent.width, c.width);
    EXPECT_EQ(extent.height, c.height);
  }
}

TEST(ImageExtent, TooLargeNamesTheSizeAndTheRegionsThatStretchIt) {
  // x 0 to 1000 gives 1001 * 512 = 512512 pixels and z 0 to 1 gives 1024, together 524,812,288
  // pixels, reported as 525 megapixels. Region 3, 1 matters only for the north to south span.
  const std::vector<std::pair<int32_t, int32_t>> far = {{0, 0}, {1000, 0}, {3, 1}};
  // The limit is passed here in pixels, not in megapixels as in the option.
  const auto refusal = imageTooLarge(ImageType::ImageDirect, far, 100LL * 1'000'000, "out.png");
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->kind(), ErrorKind::Unsupported);
  EXPECT_EQ(refusal->path(), "out.png");
  EXPECT_EQ(refusal->reason(),
            "the image would be 512512 x 1024 pixels (525 megapixels), more than the limit of 100 megapixels; "
            "r.0.0.mca and r.1000.0.mca are 1000 regions apart west to east; r.0.0.mca and r.3.1.mca are 1 region "
            "apart north to south. Raise the limit, or render region images instead");
  // With an extent of 0 by 0, even a limit of one pixel does not refuse region images.
  EXPECT_FALSE(imageTooLarge(ImageType::Region, far, 1, "out"));
  // Two by two regions are exactly 1024 * 1024 pixels: an image equal to the limit passes, and a
  // limit one pixel lower refuses it.
  EXPECT_FALSE(imageTooLarge(ImageType::Image, {{0, 0}, {1, 1}}, 1024 * 1024, "out.png"));
  EXPECT_TRUE(imageTooLarge(ImageType::Image, {{0, 0}, {1, 1}}, 1024 * 1024 - 1, "out.png"));
  // Sides of 2^41 pixels: the area is never multiplied out.
  EXPECT_TRUE(imageTooLarge(ImageType::Image, {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}}, INT64_MAX, "o"));
}

// Two regions a thousand regions apart started a 512,512² pixel image that wrote for hours.
TEST(HostileWorld, AnImageBeyondTheLimitIsRefusedBeforeAnyChunkIsRead) {
  ScratchFolder scratch;
  const std::string folder = scratch.folder("region");
  fixture::writeRegion(folder, 0, 0, fixture::block(0, 0, 2, 1));
  // Both axes span 1001 regions, so a full-size image would be 512512 pixels on each side.
  fixture::writeRegion(folder, 1000, 1000, fixture::block(0, 0, 2, 1));
  std::atomic<bool> running{false};
  WorldRender world(&running, OptionMap{{"threads", 2},
                                        {"colors", fixture::writeColors(scratch)},
                                        {"imageType", std::string("image_direct")}});
  const std::string output = joinPath(scratch.path, "far.png");
  try {
    world.render(folder, output);
    // FAIL returns from the test, so the checks after the catch run only once the render has been
    // refused.
    FAIL() << "rendered";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Unsupported);
    EXPECT_NE(e.reason().find("512512 x 512512 pixels (262,669 megapixels)"), std::string::npos) << e.what();
    EXPECT_NE(e.reason().find("r.0.0.mca and r.1000.1000.mca"), std::string::npos) << e.what();
  }
  // Adding both counters shows that no chunk was even tried; a zero rendered count alone would
  // also fit chunks that were read and failed.
  EXPECT_EQ(world.stats.chunksRendered.load() + world.stats.chunksFailed.load(), 0);
  EXPECT_FALSE(exists(output));

  // Raised, the same world renders.
  WorldRender raised(&running, OptionMap{{"threads", 2},
                                         {"colors", fixture::writeColors(scratch)},
                                         {"imageType", std::string("tiny_region")},
                                         {"maxImageMegapixels", 2}});
  // At one pixel per region the image is 1001 * 1001 = 1,002,001 pixels, just over one megapixel,
  // so it needs the limit of 2 given above.
  raised.render(folder, output);
  EXPECT_TRUE(raised.outputComplete);
}

// A region file that is there but cannot be read was left out silently.
TEST(HostileWorld, UnreadableRegionFilesAreCountedAndNamed) {
  ScratchFolder scratch;
  const std::string folder = scratch.folder("region");
  fixture::writeRegion(folder, 0, 0, fixture::block(0, 0, 2, 2));
  // Opening a pipe for reading waits until something opens it for writing, so the render must
  // recognise the file type first or this test would hang.
  ASSERT_EQ(::mkfifo(joinPath(folder, "r.1.0.mca").c_str(), 0600), 0);  // would block a reader
  ASSERT_EQ(::symlink("r.2.0.mca", joinPath(folder, "r.2.0.mca").c_str()), 0);  // a link to itself
  ASSERT_EQ(::symlink("r.9.9.mca", joinPath(folder, "r.3.0.mca").c_str()), 0);  // dangling: simply not there
  std::atomic<bool> running{false};
  WorldRender world(&running, OptionMap{{"threads", 2},
                                        {"colors", fixture::writeColors(scratch)},
                                        {"imageType", std::string("image")}});
  world.render(folder, joinPath(scratch.path, "out.png"));
  EXPECT_TRUE(world.outputComplete);
  EXPECT_EQ(world.stats.chunksRendered.load(), 4);
  // The pipe and the self-link make two; the dangling link is treated as a missing region and adds
  // nothing.
  EXPECT_EQ(world.stats.regionsUnreadable.load(), 2);
  const auto failure = world.regionFailure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), ErrorKind::Unreadable);
  // Two files are unreadable but regionFailure() reports one, here the pipe.
  EXPECT_EQ(failure->path(), joinPath(folder, "r.1.0.mca"));
  EXPECT_EQ(failure->reason(), "not a regular file");
}

// A chunk claiming another chunk's coordinates overwrote that chunk's image.
TEST(HostileWorld, ChunksAreDrawnAtTheirSlotAndDisagreementsCounted) {
  ScratchFolder scratch;
  const std::string folder = scratch.folder("region");
  RegionWriter region;
  region.add(0, 0, fixture::stoneChunk(0, 0));
  // The first two arguments choose the slot in the region file, while those of stoneChunk are the
  // coordinates saved inside the chunk, so the two can be made to disagree.
  region.add(1, 0, fixture::stoneChunk(0, 0));     // says it is chunk 0, 0
  region.add(2, 0, fixture::stoneChunk(-70, 9));   // says it lives in another region
  region.write(joinPath(folder, "r.0.0.mca"));
  std::atomic<bool> running{false};
  WorldRender world(&running, OptionMap{{"threads", 2},
                                        {"colors", fixture::writeColors(scratch)},
                                        {"imageType", std::string("chunk")}});
  const std::string output = scratch.folder("chunks");
  world.render(folder, output);
  // A disagreement is counted but is not a failure: all three chunks are still drawn.
  EXPECT_EQ(world.stats.chunksRendered.load(), 3);
  EXPECT_EQ(world.stats.chunksMisplaced.load(), 2);
  // Files are named by slot, so the two chunks that both claim 0, 0 end up in separate images.
  for (const char* file : {"r.0.0/chunk.0.0.png", "r.0.0/chunk.1.0.png", "r.0.0/chunk.2.0.png"})
    EXPECT_TRUE(exists(joinPath(output, file))) << file;
  EXPECT_FALSE(exists(joinPath(output, "r.-5.0")));
}

}  // namespace
