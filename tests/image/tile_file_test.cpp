// Map tiles in PNG and lossless WebP: exact round trips, atomic writes, damaged files.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/error.h"
#include "image/tile_file.h"
#include "png_reader.h"
#include "region_writer.h"
#include "test_files.h"

namespace {

// A tile with every kind of pixel: opaque, half and fully transparent (with colour under
// it, which WebP must keep exactly), and a gradient that PNG filters and WebP predictors see.
std::vector<Pixel> sampleTile(uint32_t side) {
  std::vector<Pixel> pixels(std::size_t(side) * side);
  for (uint32_t z = 0; z < side; ++z)
    for (uint32_t x = 0; x < side; ++x) {
      const uint8_t alpha = x < side / 4 ? 0 : x < side / 2 ? 128 : 255;
      pixels[std::size_t(z) * side + x] = Pixel(uint8_t(x * 7), uint8_t(z * 3), uint8_t((x ^ z) & 0xFF), alpha);
    }
  return pixels;
}

class TileFile : public testing::TestWithParam<TileFormat> {};

TEST_P(TileFile, RoundTripIsExact) {
  ScratchFolder scratch;
  const std::string path = scratch.path + "/t." + tileFormatName(GetParam());
  const auto pixels = sampleTile(64);
  writeTile(path, pixels, 64, GetParam());
  const auto back = readTile(path, 64, GetParam());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // Under alpha 0 only the alpha is certain to survive in PNG readers; WebP keeps all.
    if (pixels[i][3] == 0 && GetParam() == TileFormat::Png) continue;
    ASSERT_EQ((*back)[i], pixels[i]) << "pixel " << i;
  }
  // Only the tile is left in the folder: no temporary file.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path)) files += entry.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_P(TileFile, MissingIsAbsentDamagedIsAnError) {
  ScratchFolder scratch;
  const std::string path = scratch.path + "/t." + tileFormatName(GetParam());
  EXPECT_FALSE(readTile(path, 64, GetParam()));
  // Another size, a cut-off file, garbage, a folder in the tile's place.
  writeTile(path, sampleTile(32), 32, GetParam());
  EXPECT_THROW(readTile(path, 64, GetParam()), Error);
  writeTile(path, sampleTile(64), 64, GetParam());
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
  EXPECT_THROW(readTile(path, 64, GetParam()), Error);
  writeBytes(path, std::vector<char>(1000, 'x'));
  EXPECT_THROW(readTile(path, 64, GetParam()), Error);
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_THROW(readTile(path, 64, GetParam()), Error);
}

TEST_P(TileFile, AFailedWriteLeavesTheOldTile) {
  ScratchFolder scratch;
  const std::string path = scratch.path + "/t." + tileFormatName(GetParam());
  writeTile(path, sampleTile(16), 16, GetParam());
  EXPECT_THROW(writeTile(scratch.path + "/missing/t.png", sampleTile(16), 16, GetParam()), Error);
  EXPECT_THROW(writeTile(path, std::vector<Pixel>(10), 16, GetParam()), std::invalid_argument);
  EXPECT_TRUE(readTile(path, 16, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Formats, TileFile, testing::Values(TileFormat::Png, TileFormat::Webp),
                         [](const auto& info) { return std::string(tileFormatName(info.param)); });

TEST(TileFile, PngTilesReadBackWithAnIndependentDecoder) {
  ScratchFolder scratch;
  const std::string path = scratch.path + "/t.png";
  const auto pixels = sampleTile(32);
  writeTile(path, pixels, 32, TileFormat::Png);
  const auto image = readPng(path);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 32u);
  EXPECT_EQ(image->at(31, 5), pixels[5 * 32 + 31]);
}

TEST(TileFile, FormatNames) {
  EXPECT_EQ(tileFormatFromName("png"), TileFormat::Png);
  EXPECT_EQ(tileFormatFromName("webp"), TileFormat::Webp);
  EXPECT_FALSE(tileFormatFromName("WEBP"));
  EXPECT_FALSE(tileFormatFromName(""));
}

}  // namespace
