/*
 * Parks image rows in a nameless temporary file beside the output, each compressed on its own with
 * LZ4, so that an appended row can be read back by index in any order. The list of offsets ties
 * the two together: append extends it, read takes a row's bounds from two neighbouring entries.
 * Both work through the same packed buffer, so calls on one spool must not overlap.
 */
#include "image/row_spool.h"

#include <lz4.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/error.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

RowSpool::RowSpool(std::string path, uint32_t width) : outputPath(std::move(path)), width(width) {
  std::string folder = std::filesystem::path(outputPath).parent_path().string();
  if (folder.empty()) folder = ".";
  std::string name = (std::filesystem::path(folder) / ".terralyn-spool-XXXXXX").string();
  fd = mkstemp(name.data());
  if (fd < 0) throw Error(ErrorKind::WriteFailed, outputPath, "cannot create a file in its folder: " + systemReason(errno));
  // The open descriptor keeps the file's data alive without a name, so the system frees it on
  // close, even when the process is killed.
  unlink(name.c_str());
  // LZ4's worst case for one row, so packed holds any row in either direction.
  packed.resize(std::size_t(LZ4_compressBound(int(width) * int(sizeof(Pixel)))));
}

RowSpool::~RowSpool() {
  if (fd >= 0) close(fd);
}

void RowSpool::append(const Pixel* row) {
  const int size = LZ4_compress_default(reinterpret_cast<const char*>(row), packed.data(),
                                        int(width * sizeof(Pixel)), int(packed.size()));
  if (size <= 0) throw Error(ErrorKind::WriteFailed, outputPath, "cannot compress an image row");
  uint64_t at = offsets.back();
  // pwrite may take only part of the bytes, so the rest is retried from where it stopped.
  for (int done = 0; done < size;) {
    const ssize_t n = pwrite(fd, packed.data() + done, std::size_t(size - done), off_t(at + uint64_t(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Error(ErrorKind::WriteFailed, outputPath, "cannot park image rows beside it: " + systemReason(errno));
    done += int(n);
  }
  // Recorded only after the whole row is written: a failed append leaves the index as it was. From
  // 0, rows of 120 and 80 bytes give 0, 120, 200.
  offsets.push_back(at + uint64_t(size));
}

void RowSpool::read(uint32_t index, Pixel* out) {
  // at() throws std::out_of_range for a row not yet appended.
  const uint64_t from = offsets.at(index), size = offsets.at(index + 1) - from;
  for (uint64_t done = 0; done < size;) {
    const ssize_t n = pread(fd, packed.data() + done, std::size_t(size - done), off_t(from + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Error(ErrorKind::WriteFailed, outputPath, "cannot read back parked image rows: " + systemReason(errno));
    done += uint64_t(n);
  }
  const int bytes = int(width * sizeof(Pixel));
  if (LZ4_decompress_safe(packed.data(), reinterpret_cast<char*>(out), int(size), bytes) != bytes)
    throw Error(ErrorKind::WriteFailed, outputPath, "parked image rows came back damaged");
}
