// Shared pieces of the render tests: a scratch output folder, chunks whose every column
// has its own colour (so a misplaced pixel shows), and a whole-image comparison.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "png_reader.h"
#include "render/output_sinks.h"
#include "render/region_assembly.h"
#include "test_chunk.h"

// A fresh output folder per test, removed afterwards.
class OutputFolder : public ::testing::Test {
protected:
  void SetUp() override {
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '_');
    dir = std::filesystem::temp_directory_path() / ("terralyn-render-" + std::to_string(::getpid()) + "-" + test);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string path(const std::string& relative) const { return (dir / relative).string(); }

  std::filesystem::path dir;
};

// Column (x, z) of the pattern chunk with this tag.
inline Color patternColor(int x, int z, uint8_t tag) { return Color(x * 16 + 8, z * 16 + 8, tag, 255); }

// A chunk at (cx, cz) whose column (x, z) is one block at height 0 in patternColor(x, z,
// tag); the block names and their colours are added to `colors`.
inline Chunk patternChunk(int32_t cx, int32_t cz, uint8_t tag, BlockColorTable& colors) {
  TestChunk t;
  t.chunk.x = cx;
  t.chunk.z = cz;
  for (int z = 0; z < 16; ++z)
    for (int x = 0; x < 16; ++x) {
      std::string name = "test:p" + std::to_string(tag) + "_" + std::to_string(x) + "_" + std::to_string(z);
      colors.add({name}, {}, patternColor(x, z, tag));
      t.set(x, 0, z, t.type(name, patternColor(x, z, tag)));
      t.height(x, z, 1);
    }
  return t.chunk;
}

// Checks every pixel of the image against `expected`, reporting the first mismatch.
inline void expectPixels(const PngImage& image, const std::function<Color(uint32_t, uint32_t)>& expected) {
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x)
      if (image.at(x, y) != expected(x, y)) {
        Color want = expected(x, y), got = image.at(x, y);
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << int(got.r) << "," << int(got.g) << ","
                      << int(got.b) << "," << int(got.a) << " expected " << int(want.r) << "," << int(want.g) << ","
                      << int(want.b) << "," << int(want.a);
        return;
      }
}
