#include "image/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "base/error.h"
#include "base/paths.h"

#if defined(_WIN32)
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

std::atomic<uint64_t> temporaryCount{0};

// A random word per process: processes on several machines writing into one shared folder
// (a map rendered in shards) may well have the same process id, containers often 1.
const std::string& processToken() {
  static const std::string token = [] {
    std::random_device random;
    char text[9];
    std::snprintf(text, sizeof text, "%08x", unsigned(random()));
    return std::string(text);
  }();
  return token;
}

// A hidden name of this process in the folder of `path`: short, so that a long final name
// cannot push it past the file system's limit, and unique among the writers of the folder.
std::string temporaryPathFor(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const std::string name = ".terralyn-" + std::to_string(getpid()) + "-" + processToken() + "-" +
                           std::to_string(temporaryCount++) + ".part";
  return (folder / name).string();
}

}  // namespace

AtomicFile::AtomicFile(std::string finalPath) : path(std::move(finalPath)), temporary(temporaryPathFor(path)) {
  refuseNonRegular();
  // "x": never reuse a file that happens to have the name (a leftover of a killed run).
  file = std::fopen(temporary.c_str(), "wbx");
  if (!file) throw Error(ErrorKind::WriteFailed, path, "cannot create a file in its folder: " + systemReason(errno));
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (file) std::fclose(file);
  file = nullptr;
  if (!temporary.empty()) std::remove(temporary.c_str());
  temporary.clear();
}

void AtomicFile::fail(const std::string& reason) {
  discard();
  throw Error(ErrorKind::WriteFailed, path, reason);
}

void AtomicFile::refuseNonRegular() {
  if (auto there = nonRegularFileAt(path)) {
    const std::string what = *there;
    discard();
    throw Error(ErrorKind::WriteFailed, path, "is " + what + ", not a file; it is not replaced");
  }
}

void AtomicFile::commit() {
  // stdio may hold the tail of the file until it is closed; a failure there (a full
  // disk) must fail the write, not leave a truncated file.
  const int closed = std::fclose(file);
  file = nullptr;
  if (closed != 0) fail("cannot be written: " + systemReason(errno));
  refuseNonRegular();
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) fail("cannot take its name: " + error.message());
  temporary.clear();
}
