// Compares two render outputs, two PNG files or two folders of them (walked recursively): for
// each file, identical bytes, else identical pixels once decoded to 8-bit RGBA (libspng, the
// decoder the tests use), else different with the number of differing pixels.
//
//   compare_pngs [-v] OLD NEW
// prints one line per file that is not byte-identical (every file with -v):
//   pixels REL                     bytes differ, decoded pixels are the same
//   differ REL N of M pixels       N of the M pixels differ
//   differ REL WxH vs WxH          the sizes differ
//   differ REL unreadable: WHY     a file that differs in bytes cannot be decoded
//   only-old REL / only-new REL    the file exists on one side only
// then "summary files=F bytes=B pixels=P differ=D only-old=O only-new=N differing-pixels=X".
// Exit status: 0 when every file matches in bytes or pixels, 1 otherwise, 2 on bad arguments.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "png_reader.h"

namespace fs = std::filesystem;

namespace {

struct Totals {
  long files = 0, bytes = 0, pixels = 0, differ = 0, onlyOld = 0, onlyNew = 0;
  unsigned long long differingPixels = 0;
};

bool sameBytes(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const auto sizeA = fs::file_size(a, error);
  if (error) return false;
  const auto sizeB = fs::file_size(b, error);
  if (error || sizeA != sizeB) return false;
  std::ifstream inA(a, std::ios::binary), inB(b, std::ios::binary);
  std::vector<char> bufA(1 << 16), bufB(1 << 16);
  while (inA && inB) {
    inA.read(bufA.data(), std::streamsize(bufA.size()));
    inB.read(bufB.data(), std::streamsize(bufB.size()));
    if (inA.gcount() != inB.gcount() || std::memcmp(bufA.data(), bufB.data(), size_t(inA.gcount())) != 0) return false;
  }
  return !inA.bad() && !inB.bad() && inA.eof() && inB.eof();
}

void compareFile(const fs::path& oldPath, const fs::path& newPath, const std::string& name, bool verbose, Totals& totals) {
  ++totals.files;
  if (sameBytes(oldPath, newPath)) {
    ++totals.bytes;
    if (verbose) std::printf("bytes %s\n", name.c_str());
    return;
  }
  std::string error;
  const auto oldImage = readPng(oldPath.string(), &error);
  const auto newImage = oldImage ? readPng(newPath.string(), &error) : std::nullopt;
  if (!oldImage || !newImage) {
    ++totals.differ;
    std::printf("differ %s unreadable: %s\n", name.c_str(), error.c_str());
    return;
  }
  if (oldImage->width != newImage->width || oldImage->height != newImage->height) {
    ++totals.differ;
    totals.differingPixels += std::max<unsigned long long>(oldImage->pixels.size(), newImage->pixels.size());
    std::printf("differ %s %ux%u vs %ux%u\n", name.c_str(), oldImage->width, oldImage->height, newImage->width,
                newImage->height);
    return;
  }
  unsigned long long differing = 0;
  for (size_t i = 0; i < oldImage->pixels.size(); ++i) differing += oldImage->pixels[i] != newImage->pixels[i];
  if (differing == 0) {
    ++totals.pixels;
    std::printf("pixels %s\n", name.c_str());
    return;
  }
  ++totals.differ;
  totals.differingPixels += differing;
  std::printf("differ %s %llu of %zu pixels\n", name.c_str(), differing, oldImage->pixels.size());
}

std::set<std::string> filesUnder(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), root).generic_string());
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-v") == 0)
      verbose = true;
    else
      paths.emplace_back(argv[i]);
  }
  if (paths.size() != 2) {
    std::fprintf(stderr, "usage: %s [-v] OLD NEW (two PNG files or two folders)\n", argv[0]);
    return 2;
  }
  const fs::path oldRoot = paths[0], newRoot = paths[1];
  Totals totals;
  try {
    if (fs::is_directory(oldRoot) && fs::is_directory(newRoot)) {
      const auto oldNames = filesUnder(oldRoot), newNames = filesUnder(newRoot);
      std::set<std::string> all = oldNames;
      all.insert(newNames.begin(), newNames.end());
      for (const std::string& name : all) {
        if (!newNames.count(name)) {
          ++totals.onlyOld;
          std::printf("only-old %s\n", name.c_str());
        } else if (!oldNames.count(name)) {
          ++totals.onlyNew;
          std::printf("only-new %s\n", name.c_str());
        } else {
          compareFile(oldRoot / name, newRoot / name, name, verbose, totals);
        }
      }
    } else if (fs::is_regular_file(oldRoot) && fs::is_regular_file(newRoot)) {
      compareFile(oldRoot, newRoot, newRoot.filename().string(), verbose, totals);
    } else {
      std::fprintf(stderr, "%s, %s: need two files or two folders\n", oldRoot.c_str(), newRoot.c_str());
      return 2;
    }
  } catch (const fs::filesystem_error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  std::printf("summary files=%ld bytes=%ld pixels=%ld differ=%ld only-old=%ld only-new=%ld differing-pixels=%llu\n",
              totals.files, totals.bytes, totals.pixels, totals.differ, totals.onlyOld, totals.onlyNew,
              totals.differingPixels);
  return totals.differ + totals.onlyOld + totals.onlyNew == 0 ? 0 : 1;
}
