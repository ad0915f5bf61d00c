#include "image/image_writer.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <png.h>

#include "base/error.h"
#include "image/atomic_file.h"

namespace {

// Where libpng's error callback leaves its message. A fixed buffer, because the callback
// runs inside libpng's C frames and must neither allocate nor throw.
struct PngError {
  char message[256] = {};
  int systemError = 0;  // errno when libpng gave up (a failed fwrite leaves it set)
};

[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
  if (auto* error = static_cast<PngError*>(png_get_error_ptr(png))) {
    error->systemError = errno;
    std::snprintf(error->message, sizeof error->message, "%s", message ? message : "unknown error");
  }
  png_longjmp(png, 1);
}

// Warnings are not errors and there is no log to put them in.
void onPngWarning(png_structp, png_const_charp) {}

// Each libpng call that may report an error runs in one of these small functions, which
// hold nothing with a destructor between setjmp and libpng's longjmp. They return false
// when libpng reported an error; the caller turns that into an exception once control is
// back in ordinary C++ frames.
bool writeHeader(png_structp png, png_infop info, uint32_t width, uint32_t height, std::vector<png_text>& texts) {
  if (setjmp(png_jmpbuf(png))) return false;
  // Speed over the last bytes: libpng's default tries all five filters on every row and
  // deflates at level 6, several times the cost of a fast level with one filter. "Up" suits
  // maps, whose rows repeat the one above in long stretches, and costs the least; the files
  // come out about a third larger than at the defaults, the pixels are the same.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_level(png, 2);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!texts.empty()) png_set_text(png, info, texts.data(), int(texts.size()));
  png_write_info(png, info);
  return true;
}

bool writeRow(png_structp png, const Pixel* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_row(png, reinterpret_cast<png_const_bytep>(row));
  return true;
}

bool writeEnd(png_structp png) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_end(png, nullptr);
  return true;
}

// Owns the write and info structures; destroys them (info first) on every way out.
struct PngHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngHandles() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
};

std::string describe(const PngError& error) {
  std::string text = error.message;
  if (error.systemError != 0) text += " (" + systemReason(error.systemError) + ")";
  return text;
}

}  // namespace

struct PngStream::State {
  explicit State(const std::string& path) : file(path) {}
  PngError error;
  PngHandles handles;
  AtomicFile file;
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
  auto& handles = state->handles;
  handles.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state->error, onPngError, onPngWarning);
  if (!handles.png) throw std::bad_alloc();
  handles.info = png_create_info_struct(handles.png);
  if (!handles.info) throw std::bad_alloc();
  png_init_io(handles.png, state->file.stream());
  // libpng refuses sides above a million pixels unless told otherwise; a wide world's image
  // may be larger, up to what the format allows.
  png_set_user_limits(handles.png, kMaxSide, kMaxSide);
  // libpng copies the texts while writing the header; these only need to live until then.
  std::vector<png_text> entries;
  for (const auto& text : texts) {
    png_text entry{};
    entry.compression = PNG_TEXT_COMPRESSION_NONE;
    entry.key = const_cast<char*>(text.keyword.c_str());
    entry.text = const_cast<char*>(text.text.c_str());
    entry.text_length = text.text.size();
    entries.push_back(entry);
  }
  if (!writeHeader(handles.png, handles.info, width, height, entries))
    state->file.fail("cannot be written: " + describe(state->error));
}

PngStream::~PngStream() = default;

void PngStream::writeRow(const Pixel* row) {
  if (rowsWritten >= height)
    throw std::logic_error("More rows than the image's " + std::to_string(height) + " (" + path + ")");
  if (!::writeRow(state->handles.png, row)) state->file.fail("cannot be written: " + describe(state->error));
  ++rowsWritten;
}

void PngStream::commit() {
  if (rowsWritten != height)
    throw std::logic_error("Only " + std::to_string(rowsWritten) + " of " + std::to_string(height) + " rows (" +
                           path + ")");
  if (!writeEnd(state->handles.png)) state->file.fail("cannot be written: " + describe(state->error));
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
