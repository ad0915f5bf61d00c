// A file that appears under its final name only when it is complete: written to a fresh
// temporary name in the same folder (same file system, so the rename is atomic), then
// renamed over the final name by commit(). Destroyed without a commit, it removes the
// temporary file and leaves the final name as it was.
#pragma once

#include <cstdio>
#include <string>

class AtomicFile {
public:
  // Creates the temporary file. Throws Error (WriteFailed, naming `path`) when the folder
  // does not exist or takes no new file, or when `path` is there and is not a regular file
  // (a link, a folder, a device, a named pipe): only a file is ever replaced.
  explicit AtomicFile(std::string path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  std::FILE* stream() const { return file; }
  const std::string& temporaryPath() const { return temporary; }

  // Closes the temporary file and renames it to the final name. Throws Error (WriteFailed)
  // when the close (the last buffered bytes) or the rename fails, or the final name has
  // become something other than a regular file meanwhile; the temporary file is then
  // removed.
  void commit();
  // Throws Error (WriteFailed) for `reason`, after removing the temporary file.
  [[noreturn]] void fail(const std::string& reason);

private:
  void discard();
  void refuseNonRegular();
  std::string path, temporary;
  std::FILE* file = nullptr;
};
