// Paths of the real game worlds that tests and benchmarks read in place.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// The folder configured at build time, or the environment variable TERRALYN_WORLDS_DIR.
inline std::string worldsDir() {
  const char* chosen = std::getenv("TERRALYN_WORLDS_DIR");
  return chosen && *chosen ? chosen : TERRALYN_WORLDS_DIR;
}
inline std::string worldPath(const std::string& relative) { return worldsDir() + "/" + relative; }

// Why the real worlds cannot be read (their folder is not there), or empty when they can.
inline std::string realWorldsMissing() {
  std::error_code error;
  if (std::filesystem::is_directory(worldsDir(), error)) return {};
  return "the real worlds are not at " + worldsDir() + " (set TERRALYN_WORLDS_DIR)";
}

// True where a run must have the real worlds: the environment variable CI is set.
inline bool realWorldsRequired() { return std::getenv("CI") != nullptr; }

// First statement of a GoogleTest test that reads the real worlds: without them the test
// is skipped with the reason, or fails when CI is set.
#define REQUIRE_REAL_WORLDS()                                    \
  do {                                                           \
    if (const std::string why_ = realWorldsMissing(); !why_.empty()) { \
      if (realWorldsRequired()) FAIL() << why_;                  \
      GTEST_SKIP() << why_;                                      \
    }                                                            \
  } while (0)
