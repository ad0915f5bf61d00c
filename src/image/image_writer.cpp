#include "image/image_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "base/error.h"
#include "image/atomic_file.h"

namespace {

constexpr std::array<unsigned char, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The zlib stream's header: deflate with a 32 KiB window, "fast" level, no dictionary.
constexpr std::array<unsigned char, 2> kZlibHeader = {0x78, 0x5E};
// An empty final block with fixed codes: ends the deflate stream after the strips' flushes.
constexpr std::array<unsigned char, 2> kFinalBlock = {0x03, 0x00};
// Deflated data is written in IDAT chunks of at most this size.
constexpr std::size_t kMaxIdat = std::size_t(1) << 20;
// A row-by-row image hands its deflated bytes to the file in pieces of about this size.
constexpr std::size_t kDrainAt = 256 * 1024;

void putBigEndian(unsigned char* at, uint32_t value) {
  at[0] = uint8_t(value >> 24);
  at[1] = uint8_t(value >> 16);
  at[2] = uint8_t(value >> 8);
  at[3] = uint8_t(value);
}

// A tEXt keyword: 1-79 printable Latin-1 characters, no leading, trailing or double spaces.
bool validKeyword(const std::string& keyword) {
  if (keyword.empty() || keyword.size() > 79 || keyword.front() == ' ' || keyword.back() == ' ') return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(keyword[i]);
    if ((c < 32 || c > 126) && c < 161) return false;
    if (c == ' ' && keyword[i + 1] == ' ') return false;
  }
  return true;
}

}  // namespace

struct PngStream::State {
  explicit State(const std::string& path) : file(path) {}
  AtomicFile file;
  uint32_t adler = 1;            // of every filtered row so far
  bool streamStarted = false;    // the zlib header is written
  std::unique_ptr<PngStripEncoder> rows;  // writeRow's strip, while one is open
  bool rowStripOpen = false;
  std::vector<unsigned char> drained;
};

void PngStream::checkSize(const std::string& path, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0)
    throw Error(ErrorKind::Unsupported, path, "an image of " + std::to_string(width) + " x " +
                                                  std::to_string(height) + " pixels has no pixels");
  if (width > kMaxSide || height > kMaxSide)
    throw Error(ErrorKind::Unsupported, path,
                "an image of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels is larger than a PNG may be (" + std::to_string(kMaxSide) + " pixels a side)");
}

PngStream::PngStream(const std::string& path, uint32_t width, uint32_t height, const std::vector<PngText>& texts)
    : path(path), width(width), height(height) {
  // The size is checked first, so that no file exists for a refused one.
  checkSize(path, width, height);
  state = std::make_unique<State>(path);
  auto write = [this](const unsigned char* data, std::size_t size) {
    if (std::fwrite(data, 1, size, state->file.stream()) != size)
      state->file.fail("cannot be written: " + systemReason(errno));
  };
  write(kSignature.data(), kSignature.size());
  // 8-bit RGBA, deflate, adaptive filtering, not interlaced.
  unsigned char header[13] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 6, 0, 0, 0};
  putBigEndian(header, width);
  putBigEndian(header + 4, height);
  writeChunk("IHDR", header, sizeof header);
  // A text with a keyword no reader would accept is left out, as libpng leaves it out.
  for (const auto& text : texts) {
    if (!validKeyword(text.keyword)) continue;
    std::string body = text.keyword;
    body.push_back('\0');
    body += text.text.substr(0, text.text.find('\0'));
    writeChunk("tEXt", reinterpret_cast<const unsigned char*>(body.data()), body.size());
  }
}

PngStream::~PngStream() = default;

void PngStream::writeChunk(const char* type, const unsigned char* data, std::size_t size, const unsigned char* tail,
                           std::size_t tailSize) {
  unsigned char head[8];
  putBigEndian(head, uint32_t(size + tailSize));
  std::copy_n(type, 4, head + 4);
  uint32_t crc = libdeflate_crc32(0, head + 4, 4);
  if (size) crc = libdeflate_crc32(crc, data, size);
  if (tailSize) crc = libdeflate_crc32(crc, tail, tailSize);
  unsigned char end[4];
  putBigEndian(end, crc);
  std::FILE* out = state->file.stream();
  const bool written = std::fwrite(head, 1, 8, out) == 8 && (!size || std::fwrite(data, 1, size, out) == size) &&
                       (!tailSize || std::fwrite(tail, 1, tailSize, out) == tailSize) &&
                       std::fwrite(end, 1, 4, out) == 4;
  if (!written) state->file.fail("cannot be written: " + systemReason(errno));
}

void PngStream::writeDeflated(const unsigned char* data, std::size_t size) {
  while (size > 0 || !state->streamStarted) {
    const std::size_t piece = std::min(size, kMaxIdat);
    // The stream's header goes in front of its first deflated bytes.
    if (state->streamStarted)
      writeChunk("IDAT", data, piece);
    else
      writeChunk("IDAT", kZlibHeader.data(), kZlibHeader.size(), data, piece);
    state->streamStarted = true;
    data += piece;
    size -= piece;
  }
}

void PngStream::appendStrip(const PngStrip& strip) {
  state->adler = uint32_t(adler32_combine(state->adler, strip.adler, z_off_t(strip.filteredBytes)));
  writeDeflated(strip.deflated.data(), strip.deflated.size());
}

void PngStream::endRowStrip() {
  if (!state->rowStripOpen) return;
  state->rowStripOpen = false;
  appendStrip(state->rows->end());
}

void PngStream::writeRow(const Pixel* row) {
  if (rowsWritten >= height)
    throw std::logic_error("More rows than the image's " + std::to_string(height) + " (" + path + ")");
  if (!state->rows) state->rows = std::make_unique<PngStripEncoder>(width);
  if (!state->rowStripOpen) {
    state->rows->begin(nullptr);
    state->rowStripOpen = true;
  }
  state->rows->addRow(row);
  ++rowsWritten;
  if (state->rows->pendingBytes() >= kDrainAt) {
    state->rows->drain(state->drained);
    writeDeflated(state->drained.data(), state->drained.size());
    state->drained.clear();
  }
}

void PngStream::writeStrip(const PngStrip& strip) {
  if (uint64_t(rowsWritten) + strip.rows > height)
    throw std::logic_error("More rows than the image's " + std::to_string(height) + " (" + path + ")");
  endRowStrip();
  appendStrip(strip);
  rowsWritten += strip.rows;
}

void PngStream::commit() {
  if (rowsWritten != height)
    throw std::logic_error("Only " + std::to_string(rowsWritten) + " of " + std::to_string(height) + " rows (" +
                           path + ")");
  endRowStrip();
  // The stream's end: the final block, then the checksum of all rows.
  unsigned char checksum[4];
  putBigEndian(checksum, state->adler);
  writeChunk("IDAT", kFinalBlock.data(), kFinalBlock.size(), checksum, sizeof checksum);
  writeChunk("IEND", nullptr, 0);
  state->file.commit();
}

void ImageWriter::write(const std::string& path, const RowSource& source) {
  std::vector<PngText> texts;
  for (const auto& [keyword, value] : text) texts.push_back({keyword, value});
  PngStream stream(path, width, height, texts);
  for (uint32_t r = 0; r < height; ++r) {
    PixelRow row = source(r);
    if (row.size() != width)
      throw std::logic_error("Row " + std::to_string(r) + " has " + std::to_string(row.size()) + " pixels, " +
                             std::to_string(width) + " expected (" + path + ")");
    stream.writeRow(row.data());
  }
  stream.commit();
}
