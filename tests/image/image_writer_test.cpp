#include "image/image_writer.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>
#include <png.h>

#include "base/error.h"
#include "image/png_strip.h"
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

// Runs f, which must throw Error, and returns it.
template <class F> Error errorOf(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "no Error";
  return Error(ErrorKind::BadData, "", "none");
}

// The names in a folder: a failed write must leave neither its image nor a temporary file.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Noise, so that compression cannot make the image small.
PixelRow noiseRow(uint32_t width, uint32_t row) {
  PixelRow pixels(width);
  uint32_t s = row * 2654435761u + 1;
  for (auto& p : pixels) {
    s = s * 1664525u + 1013904223u;
    p = Pixel(s >> 24, s >> 16, s >> 8, s);
  }
  return pixels;
}

// Files of this process may grow to `bytes` only while it lives, as on a full disk: a write
// past the limit fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limited = previous;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
  }

private:
  rlimit previous{};
  void (*previousHandler)(int) = nullptr;
};

TEST_F(ImageWriterTest, WritesRowsInOrderAsEightBitRgba) {
  std::vector<uint32_t> requested;
  ImageWriter(16, 16).write(path("a.png"), [&](uint32_t row) {
    requested.push_back(row);
    PixelRow pixels(16);
    for (uint32_t x = 0; x < 16; ++x) pixels[x] = patternPixel(x, row);
    return pixels;
  });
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
  ImageWriter(3, 2).write(path("b.png"), [](uint32_t row) {
    return PixelRow{patternPixel(0, row), patternPixel(1, row), patternPixel(2, row)};
  });
  auto image = readPng(path("b.png"));
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 3u);
  ASSERT_EQ(image->height, 2u);
  EXPECT_EQ(image->at(2, 1), patternPixel(2, 1));
}

TEST_F(ImageWriterTest, MissingFolderCreatesNoFile) {
  auto file = path("absent/a.png");
  const Error error = errorOf([&] { ImageWriter(1, 1).write(file, [](uint32_t) { return PixelRow(1); }); });
  EXPECT_EQ(error.kind(), ErrorKind::WriteFailed);
  EXPECT_EQ(error.path(), file);
  EXPECT_NE(error.reason().find("No such file or directory"), std::string::npos) << error.what();
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ImageWriterTest, SizeAboveThePngLimitCreatesNoFile) {
  bool called = false;
  auto source = [&](uint32_t) {
    called = true;
    return PixelRow();
  };
  for (auto [w, h] : {std::pair{0x80000000u, 1u}, std::pair{1u, 0xFFFFFFFFu}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const Error error = errorOf([&] { ImageWriter(w, h).write(path("big.png"), source); });
    EXPECT_EQ(error.kind(), ErrorKind::Unsupported);
    EXPECT_NE(error.reason().find("larger than a PNG may be"), std::string::npos) << error.what();
    EXPECT_TRUE(namesIn(dir).empty());
  }
  EXPECT_FALSE(called);
}

// libpng's own default stops at a million pixels a side; a wide world goes past that.
TEST_F(ImageWriterTest, SidesAboveAMillionPixelsAreWritten) {
  for (auto [w, h] : {std::pair{1000003u, 1u}, std::pair{1u, 1000003u}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    ImageWriter(w, h).write(path("wide.png"), [&](uint32_t y) {
      PixelRow row(w);
      for (uint32_t x = 0; x < w; ++x) row[x] = patternPixel(x % 13, y % 13);
      return row;
    });
    std::string error;
    const auto png = readPng(path("wide.png"), &error);
    ASSERT_TRUE(png) << error;
    ASSERT_EQ(png->width, w);
    ASSERT_EQ(png->height, h);
    EXPECT_EQ(png->at(w - 1, h - 1), patternPixel((w - 1) % 13, (h - 1) % 13));
  }
}

// Decodes with libpng's simplified reader, a second decoder beside libspng's.
std::optional<std::vector<Pixel>> readWithLibpng(const std::string& file, uint32_t& width, uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  std::vector<Pixel> pixels(std::size_t(image.width) * image.height);
  width = image.width;
  height = image.height;
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return pixels;
}

// A map-like picture: long runs that repeat the row above, edges, and transparent holes.
Pixel mapPixel(uint32_t x, uint32_t y) {
  if ((x / 7 + y / 5) % 11 == 0) return Pixel(0, 0, 0, 0);
  return Pixel(uint8_t(x / 9 * 37), uint8_t(y / 4 * 23), uint8_t((x ^ y) & 0xF0), 255);
}

// Strips compressed apart (in any order, each with or without the row above it) and rows
// written one by one make one image that both libspng and libpng decode to the pixels given.
TEST_F(ImageWriterTest, StripsCompressedApartMakeOneImage) {
  struct Case {
    const char* name;
    uint32_t width;
    std::vector<uint32_t> strips;  // rows per piece; 0 marks a row written by writeRow
    bool above;                    // strips filtered against the row above them
  };
  const Case cases[] = {
      {"strips with the row above", 37, {5, 5, 1, 9}, true},
      {"strips without the row above", 37, {5, 5, 1, 9}, false},
      {"rows between strips", 64, {0, 0, 3, 0, 4, 0}, true},
      {"one strip", 1, {13}, false},
      {"an empty strip", 8, {0, 0, 0, 3}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t height = 0;
    for (uint32_t rows : c.strips) height += rows == 0 ? 1 : rows;
    auto rowOf = [&](uint32_t y) {
      PixelRow row(c.width);
      for (uint32_t x = 0; x < c.width; ++x) row[x] = mapPixel(x, y);
      return row;
    };
    // Compressed first, out of order and on separate encoders, as workers would.
    std::vector<PngStrip> strips(c.strips.size());
    uint32_t y = 0;
    std::vector<uint32_t> starts;
    for (uint32_t rows : c.strips) {
      starts.push_back(y);
      y += rows == 0 ? 1 : rows;
    }
    for (std::size_t i = c.strips.size(); i-- > 0;) {
      if (c.strips[i] == 0) continue;
      PngStripEncoder encoder(c.width);
      const PixelRow above = starts[i] > 0 ? rowOf(starts[i] - 1) : PixelRow();
      encoder.begin(c.above && starts[i] > 0 ? above.data() : nullptr);
      for (uint32_t r = 0; r < c.strips[i]; ++r) encoder.addRow(rowOf(starts[i] + r).data());
      if (i == 0) {  // a drained strip hands over its bytes in two parts, as a stream does
        std::vector<unsigned char> first;
        encoder.drain(first);
        strips[i] = encoder.end();
        strips[i].deflated.insert(strips[i].deflated.begin(), first.begin(), first.end());
      } else {
        strips[i] = encoder.end();
      }
      EXPECT_EQ(strips[i].rows, c.strips[i]);
    }
    PngStream stream(path("strips.png"), c.width, height, {{"Terralyn origin", "x=0 z=0"}});
    for (std::size_t i = 0; i < c.strips.size(); ++i) {
      if (c.strips[i] == 0)
        stream.writeRow(rowOf(starts[i]).data());
      else
        stream.writeStrip(strips[i]);
    }
    stream.commit();

    std::string error;
    const auto spng = readPng(path("strips.png"), &error);
    ASSERT_TRUE(spng) << error;
    ASSERT_EQ(spng->width, c.width);
    ASSERT_EQ(spng->height, height);
    EXPECT_EQ(spng->text, (std::vector<std::pair<std::string, std::string>>{{"Terralyn origin", "x=0 z=0"}}));
    uint32_t w = 0, h = 0;
    const auto libpng = readWithLibpng(path("strips.png"), w, h);
    ASSERT_TRUE(libpng);
    ASSERT_EQ(w, c.width);
    ASSERT_EQ(h, height);
    for (uint32_t py = 0; py < height; ++py)
      for (uint32_t px = 0; px < c.width; ++px) {
        ASSERT_EQ(spng->at(px, py), mapPixel(px, py)) << px << "," << py;
        ASSERT_EQ((*libpng)[std::size_t(py) * c.width + px], mapPixel(px, py)) << px << "," << py;
      }
  }
}

// An image of many megabytes, compressed in strips whose deflated data spans several
// IDAT chunks, decodes whole; noise keeps it from compressing away.
TEST_F(ImageWriterTest, LargeStripImageDecodes) {
  constexpr uint32_t kWidth = 2048, kHeight = 1024, kStrip = 64;
  PngStream stream(path("large.png"), kWidth, kHeight);
  PngStripEncoder encoder(kWidth);
  PixelRow last;
  for (uint32_t from = 0; from < kHeight; from += kStrip) {
    encoder.begin(from > 0 ? last.data() : nullptr);
    for (uint32_t r = from; r < from + kStrip; ++r) {
      last = noiseRow(kWidth, r);
      encoder.addRow(last.data());
    }
    stream.writeStrip(encoder.end());
  }
  stream.commit();
  std::string error;
  const auto image = readPng(path("large.png"), &error);
  ASSERT_TRUE(image) << error;
  for (uint32_t y : {0u, 63u, 64u, 500u, kHeight - 1}) {
    const PixelRow expected = noiseRow(kWidth, y);
    for (uint32_t x = 0; x < kWidth; ++x) ASSERT_EQ(image->at(x, y), expected[x]) << x << "," << y;
  }
  uint32_t w = 0, h = 0;
  const auto libpng = readWithLibpng(path("large.png"), w, h);
  ASSERT_TRUE(libpng);
  EXPECT_TRUE(std::equal(libpng->begin(), libpng->end(), image->pixels.begin()));
}

// More rows in strips than the image has is the caller's fault, as with rows.
TEST_F(ImageWriterTest, StripPastTheLastRowThrows) {
  PngStream stream(path("over.png"), 4, 2);
  PngStripEncoder encoder(4);
  encoder.begin(nullptr);
  for (uint32_t r = 0; r < 3; ++r) encoder.addRow(PixelRow(4).data());
  EXPECT_THROW(stream.writeStrip(encoder.end()), std::logic_error);
}

TEST_F(ImageWriterTest, ZeroSizeThrowsAndCreatesNoFile) {
  for (auto [w, h] : {std::pair{0u, 4u}, std::pair{4u, 0u}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    EXPECT_EQ(errorOf([&] { ImageWriter(w, h).write(path("empty.png"), [&](uint32_t) { return PixelRow(w); }); })
                  .kind(),
              ErrorKind::Unsupported);
    EXPECT_TRUE(namesIn(dir).empty());
  }
}

TEST_F(ImageWriterTest, RowOfWrongLengthThrows) {
  std::size_t before = openDescriptors();
  for (std::size_t length : {std::size_t(0), std::size_t(7), std::size_t(9)}) {
    SCOPED_TRACE(length);
    EXPECT_THROW(ImageWriter(8, 2).write(path("row.png"), [&](uint32_t) { return PixelRow(length); }),
                 std::logic_error);
  }
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_TRUE(namesIn(dir).empty());
}

// An exception from the row source passes through unchanged, after the file is closed
// and removed.
TEST_F(ImageWriterTest, RowSourceExceptionPassesThrough) {
  std::size_t before = openDescriptors();
  EXPECT_THROW(ImageWriter(4, 4).write(path("c.png"),
                                       [](uint32_t row) -> PixelRow {
                                         if (row == 2) throw std::logic_error("source failed");
                                         return PixelRow(4);
                                       }),
               std::logic_error);
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_TRUE(namesIn(dir).empty());
}

// A write that fails part-way (here: a file size limit, as a full disk would) reaches the
// caller as an Error naming the image, and the image that was there before stays whole:
// the new one never takes its name. A small image fails when its file is closed, a large
// one inside libpng.
TEST_F(ImageWriterTest, FailedWriteKeepsThePreviousImage) {
  const std::string file = path("map.png");
  ImageWriter(3, 3).write(file, [](uint32_t) { return PixelRow(3, Pixel(1, 2, 3, 255)); });
  const std::string previous = contentOf(file);
  std::size_t before = openDescriptors();
  for (uint32_t side : {1u, 2048u}) {
    SCOPED_TRACE(side);
    Error error = errorOf([&] {
      FileSizeLimit limit(16);
      ImageWriter(side, side).write(file, [&](uint32_t row) { return noiseRow(side, row); });
    });
    EXPECT_EQ(error.kind(), ErrorKind::WriteFailed);
    EXPECT_EQ(error.path(), file);
    EXPECT_NE(error.reason().find("File too large"), std::string::npos) << error.what();
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"map.png"});
    EXPECT_EQ(contentOf(file), previous);
  }
  EXPECT_EQ(openDescriptors(), before);
}

// A complete write replaces what was there, and a folder under the final name is refused
// without harm to it.
TEST_F(ImageWriterTest, CompleteWriteReplacesTheFinalName) {
  const std::string file = path("map.png");
  ImageWriter(3, 3).write(file, [](uint32_t) { return PixelRow(3, Pixel(1, 2, 3, 255)); });
  ImageWriter(5, 2).write(file, [](uint32_t) { return PixelRow(5, Pixel(9, 9, 9, 255)); });
  const auto image = readPng(file);
  ASSERT_TRUE(image) << file;
  EXPECT_EQ(image->width, 5u);
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"map.png"});

  const std::string folder = path("folder.png");
  fs::create_directory(folder);
  const Error error = errorOf([&] { ImageWriter(1, 1).write(folder, [](uint32_t) { return PixelRow(1); }); });
  EXPECT_EQ(error.kind(), ErrorKind::WriteFailed);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"folder.png", "map.png"}));
}

}  // namespace
