#include "image/image_writer.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "png_reader.h"

namespace {

namespace fs = std::filesystem;

class ImageWriterTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("terralyn-image-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }

  fs::path dir;
};

Pixel patternPixel(uint32_t x, uint32_t y) { return Pixel(x * 16, y * 16, uint8_t(x ^ y), uint8_t(255 - x - y)); }

// Open file descriptors of this process, to show that a failed write closes its file.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Runs f, which must throw std::runtime_error, and returns its message.
template <class F> std::string errorOf(F&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  ADD_FAILURE() << "no std::runtime_error";
  return {};
}

TEST_F(ImageWriterTest, WritesRowsInOrderAsEightBitRgba) {
  std::vector<uint32_t> requested;
  ASSERT_TRUE(ImageWriter(16, 16).write(path("a.png"), [&](uint32_t row) {
    requested.push_back(row);
    PixelRow pixels(16);
    for (uint32_t x = 0; x < 16; ++x) pixels[x] = patternPixel(x, row);
    return pixels;
  }));
  std::vector<uint32_t> expected(16);
  for (uint32_t i = 0; i < 16; ++i) expected[i] = i;
  EXPECT_EQ(requested, expected);

  std::string error;
  auto image = readPng(path("a.png"), &error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(image->width, 16u);
  EXPECT_EQ(image->height, 16u);
  EXPECT_EQ(image->colorType, 6);
  EXPECT_EQ(image->bitDepth, 8);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) ASSERT_EQ(image->at(x, y), patternPixel(x, y)) << x << "," << y;
}

// A wide, short image keeps x and y apart (a swapped width and height would show).
TEST_F(ImageWriterTest, NonSquareImage) {
  ASSERT_TRUE(ImageWriter(3, 2).write(path("b.png"), [](uint32_t row) {
    return PixelRow{patternPixel(0, row), patternPixel(1, row), patternPixel(2, row)};
  }));
  auto image = readPng(path("b.png"));
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 3u);
  ASSERT_EQ(image->height, 2u);
  EXPECT_EQ(image->at(2, 1), patternPixel(2, 1));
}

TEST_F(ImageWriterTest, MissingFolderCreatesNoFile) {
  auto file = path("absent/a.png");
  EXPECT_EQ(errorOf([&] { ImageWriter(1, 1).write(file, [](uint32_t) { return PixelRow(1); }); }),
            "Unable to write image");
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ImageWriterTest, SizeAboveLibpngLimitCreatesNoFile) {
  bool called = false;
  auto source = [&](uint32_t) {
    called = true;
    return PixelRow();
  };
  for (auto [w, h] : {std::pair{1000001u, 1u}, std::pair{1u, 1000001u}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    EXPECT_EQ(errorOf([&] { ImageWriter(w, h).write(path("big.png"), source); }), "Image are too large");
    EXPECT_FALSE(fs::exists(path("big.png")));
  }
  EXPECT_FALSE(called);
}

TEST_F(ImageWriterTest, ZeroSizeThrowsAndCreatesNoFile) {
  for (auto [w, h] : {std::pair{0u, 4u}, std::pair{4u, 0u}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    EXPECT_THROW(ImageWriter(w, h).write(path("empty.png"), [&](uint32_t) { return PixelRow(w); }), std::runtime_error);
    EXPECT_FALSE(fs::exists(path("empty.png")));
  }
}

TEST_F(ImageWriterTest, RowOfWrongLengthThrows) {
  std::size_t before = openDescriptors();
  for (std::size_t length : {std::size_t(0), std::size_t(7), std::size_t(9)}) {
    SCOPED_TRACE(length);
    EXPECT_THROW(ImageWriter(8, 2).write(path("row.png"), [&](uint32_t) { return PixelRow(length); }),
                 std::runtime_error);
  }
  EXPECT_EQ(openDescriptors(), before);
}

// An exception from the row source passes through unchanged, after the file is closed.
TEST_F(ImageWriterTest, RowSourceExceptionPassesThrough) {
  std::size_t before = openDescriptors();
  EXPECT_THROW(ImageWriter(4, 4).write(path("c.png"),
                                       [](uint32_t row) -> PixelRow {
                                         if (row == 2) throw std::logic_error("source failed");
                                         return PixelRow(4);
                                       }),
               std::logic_error);
  EXPECT_EQ(openDescriptors(), before);
}

// /dev/full accepts the open and fails every write: libpng's own error (reported through
// its callback while rows are written) and the failure of the final flush must both come
// back as exceptions, never as a process exit or a reported success.
TEST_F(ImageWriterTest, WriteFailuresBecomeExceptions) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::size_t before = openDescriptors();
  for (uint32_t side : {1u, 2048u}) {
    SCOPED_TRACE(side);
    std::string message = errorOf([&] {
      ImageWriter(side, side).write("/dev/full",
                                               [&](uint32_t row) {
                                                 // Noise, so that compression cannot hide the data.
                                                 PixelRow pixels(side);
                                                 uint32_t s = row * 2654435761u + 1;
                                                 for (auto& p : pixels) {
                                                   s = s * 1664525u + 1013904223u;
                                                   p = Pixel(s >> 24, s >> 16, s >> 8, s);
                                                 }
                                                 return pixels;
                                               });
    });
    // A small image fails when the file is closed, a large one inside libpng.
    EXPECT_EQ(message.rfind(side == 1 ? "Unable to write image" : "Unable to write png row", 0), 0u) << message;
  }
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
