/*
 * Keeps one temporary folder per process and turns a reported problem into an abort.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fuzz {

namespace {

struct Scratch {
  Scratch() {
    // mkdtemp writes the chosen name over the X's, hence the mutable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "terralyn-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = pattern;
  }
  ~Scratch() {
    // With an error_code, a failed removal cannot throw from the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

}  // namespace

const std::string& scratchFolder() {
  static Scratch scratch;
  return scratch.path;
}

void check(const std::string& problem) {
  if (problem.empty()) return;
  std::fprintf(stderr, "broken promise: %s\n", problem.c_str());
  std::abort();
}

}  // namespace fuzz
