/*
 * Encodes a square of RGBA pixels as PNG or lossless WebP and decodes it back. The caller names
 * the format both ways, and a file is never probed for its type. writeTile checks the pixel count,
 * then hands rows to ImageWriter for PNG or goes through writeWebp. readTile checks the path,
 * loads the whole file under a size limit and passes the bytes to the matching decoder, which
 * compares the dimensions in the header with `side` before it allocates pixels. No state is kept
 * between calls.
 */
#include "image/tile_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include "base/error.h"
#include "image/atomic_file.h"

namespace {

// A tile file is at most a few times its raw pixels (a PNG of noise); anything larger is
// not one of ours.
std::size_t maxTileBytes(uint32_t side) { return std::size_t(side) * side * 4 * 2 + 65536; }

// The limit is checked after each 64 KiB chunk, so a huge file is dropped at most one chunk past
// it. For side 256 the caller passes 256 * 256 * 8 + 65536 = 589824 bytes.
std::vector<unsigned char> readBounded(const std::string& path, std::size_t limit) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Error(ErrorKind::Unreadable, path, "cannot be opened: " + systemReason(errno));
  std::vector<unsigned char> bytes;
  char buffer[65536];
  while (file) {
    file.read(buffer, sizeof buffer);
    // The last read usually comes up short and ends the loop, so gcount() and not the buffer size
    // says how much is valid.
    bytes.insert(bytes.end(), buffer, buffer + file.gcount());
    if (bytes.size() > limit) throw Error(ErrorKind::BadData, path, "is larger than a tile can be");
  }
  // Reaching the end of the file sets failbit too; badbit is what tells a real read error apart.
  if (file.bad()) throw Error(ErrorKind::Unreadable, path, "cannot be read");
  return bytes;
}

std::vector<Pixel> decodePng(const std::string& path, const std::vector<unsigned char>& bytes, uint32_t side) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    throw Error(ErrorKind::BadData, path, std::string("is not a PNG: ") + image.message);
  if (image.width != side || image.height != side) {
    // png_image_finish_read would release libpng's state, but this path never reaches it.
    png_image_free(&image);
    throw Error(ErrorKind::BadData, path, "is not a " + std::to_string(side) + " x " + std::to_string(side) + " tile");
  }
  // Makes libpng convert whatever colour type the file has to four 8-bit channels, the layout of
  // Pixel. The row stride of 0 below means tightly packed rows.
  image.format = PNG_FORMAT_RGBA;
  std::vector<Pixel> pixels(std::size_t(side) * side);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
    throw Error(ErrorKind::BadData, path, std::string("does not decode: ") + image.message);
  return pixels;
}

std::vector<Pixel> decodeWebp(const std::string& path, const std::vector<unsigned char>& bytes, uint32_t side) {
  int width = 0, height = 0;
  if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height)) throw Error(ErrorKind::BadData, path, "is not a WebP image");
  if (width != int(side) || height != int(side))
    throw Error(ErrorKind::BadData, path, "is not a " + std::to_string(side) + " x " + std::to_string(side) + " tile");
  std::vector<Pixel> pixels(std::size_t(side) * side);
  if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), reinterpret_cast<uint8_t*>(pixels.data()),
                          pixels.size() * sizeof(Pixel), int(side) * 4))
    throw Error(ErrorKind::BadData, path, "does not decode");
  return pixels;
}

void writeWebp(const std::string& path, const std::vector<Pixel>& pixels, uint32_t side) {
  WebPConfig config;
  WebPPicture picture;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) throw Error(ErrorKind::WriteFailed, path, "libwebp does not start");
  // Level 4 of 9: close to the smallest files for map tiles at a fraction of the time.
  WebPConfigLosslessPreset(&config, 4);
  // Keep the colour under transparent pixels: the tile stays exactly what was rendered.
  config.exact = 1;
  // Must be set before the import: otherwise libwebp converts the pixels to YUV, which loses
  // colour.
  picture.use_argb = 1;
  picture.width = int(side);
  picture.height = int(side);
  WebPMemoryWriter memory;
  WebPMemoryWriterInit(&memory);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &memory;
  // Frees the picture and the encoded bytes on every way out, the throws below included.
  struct Cleanup {
    WebPPicture* picture;
    WebPMemoryWriter* memory;
    ~Cleanup() {
      WebPPictureFree(picture);
      WebPMemoryWriterClear(memory);
    }
  } cleanup{&picture, &memory};
  if (!WebPPictureImportRGBA(&picture, reinterpret_cast<const uint8_t*>(pixels.data()), int(side) * 4))
    throw std::bad_alloc();
  if (!WebPEncode(&config, &picture))
    throw Error(ErrorKind::WriteFailed, path, "libwebp cannot encode it (error " + std::to_string(picture.error_code) + ")");
  // Opened once encoding has succeeded, so a failed encode touches no file.
  AtomicFile file(path);
  if (std::fwrite(memory.mem, 1, memory.size, file.stream()) != memory.size)
    file.fail("cannot be written: " + systemReason(errno));
  file.commit();
}

}  // namespace

const char* tileFormatName(TileFormat format) { return format == TileFormat::Webp ? "webp" : "png"; }

std::optional<TileFormat> tileFormatFromName(const std::string& name) {
  if (name == "png") return TileFormat::Png;
  if (name == "webp") return TileFormat::Webp;
  return std::nullopt;
}

void writeTile(const std::string& path, const std::vector<Pixel>& pixels, uint32_t side, TileFormat format) {
  // The code below steps through the pixels by `side` alone and would run past the end of a
  // shorter vector.
  if (pixels.size() != std::size_t(side) * side)
    throw std::invalid_argument("writeTile: " + std::to_string(pixels.size()) + " pixels for a tile of side " +
                                std::to_string(side));
  if (format == TileFormat::Webp) return writeWebp(path, pixels, side);
  ImageWriter(side, side).write(path, [&](uint32_t row) {
    return PixelRow(pixels.begin() + std::ptrdiff_t(row) * side, pixels.begin() + std::ptrdiff_t(row + 1) * side);
  });
}

std::optional<std::vector<Pixel>> readTile(const std::string& path, uint32_t side, TileFormat format) {
  struct stat info {};
  // lstat does not follow links, so a symbolic link fails the regular file test below, even when
  // it points to a tile.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw Error(ErrorKind::Unreadable, path, "cannot be read: " + systemReason(errno));
  }
  if (!S_ISREG(info.st_mode)) throw Error(ErrorKind::Unreadable, path, "is not a file");
  const std::vector<unsigned char> bytes = readBounded(path, maxTileBytes(side));
  return format == TileFormat::Webp ? decodeWebp(path, bytes, side) : decodePng(path, bytes, side);
}
