#include "image/image_writer.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <png.h>

namespace {

// Where libpng's error callback leaves its message. A fixed buffer, because the callback
// runs inside libpng's C frames and must neither allocate nor throw.
struct PngError {
  char message[256] = {};
};

[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
  if (auto* error = static_cast<PngError*>(png_get_error_ptr(png)))
    std::snprintf(error->message, sizeof error->message, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

// Warnings are not errors and there is no log to put them in.
void onPngWarning(png_structp, png_const_charp) {}

// Each libpng call that may report an error runs in one of these small functions, which
// hold nothing with a destructor between setjmp and libpng's longjmp. They return false
// when libpng reported an error; the caller turns that into an exception once control is
// back in ordinary C++ frames.
bool writeHeader(png_structp png, png_infop info, uint32_t width, uint32_t height) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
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

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

// PNG allows 2^31 - 1 pixels a side; libpng's own default limits (1,000,000) are only a
// guard for readers, which the writer lifts so that very wide worlds can be written.
constexpr uint32_t kLargestSide = PNG_UINT_31_MAX;

struct PngStream::State {
  PngError error;
  PngHandles handles;
  std::unique_ptr<std::FILE, FileCloser> file;
};

PngStream::PngStream(const std::string& path, uint32_t width, uint32_t height)
    : path(path), width(width), height(height), state(std::make_unique<State>()) {
  auto& handles = state->handles;
  handles.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state->error, onPngError, onPngWarning);
  if (!handles.png) throw std::runtime_error("Unable to create png");
  handles.info = png_create_info_struct(handles.png);
  if (!handles.info) throw std::runtime_error("Unable to create png");
  png_set_user_limits(handles.png, kLargestSide, kLargestSide);

  if (width > kLargestSide || height > kLargestSide) throw std::runtime_error("Image are too large");
  // libpng would reject an empty image only after the file exists; refuse it first.
  if (width == 0 || height == 0) throw std::runtime_error("Image has no pixels (" + path + ")");

  state->file.reset(std::fopen(path.c_str(), "wb"));
  if (!state->file) throw std::runtime_error("Unable to write image");
  png_init_io(handles.png, state->file.get());
  if (!writeHeader(handles.png, handles.info, width, height)) {
    std::string message = "Unable to write png header (" + path + "): " + state->error.message;
    throw std::runtime_error(message);
  }
}

PngStream::~PngStream() = default;

void PngStream::writeRow(const Pixel* row) {
  if (rowsWritten >= height) throw std::runtime_error("More rows than the image's " + std::to_string(height) + " (" + path + ")");
  if (!::writeRow(state->handles.png, row))
    throw std::runtime_error("Unable to write png row " + std::to_string(rowsWritten) + " (" + path +
                             "): " + state->error.message);
  ++rowsWritten;
}

void PngStream::commit() {
  if (rowsWritten != height)
    throw std::runtime_error("Only " + std::to_string(rowsWritten) + " of " + std::to_string(height) + " rows (" + path + ")");
  if (!writeEnd(state->handles.png))
    throw std::runtime_error("Unable to finish png (" + path + "): " + state->error.message);
  // stdio may hold the tail of the file until it is closed; a failure there (a full
  // disk) would otherwise be lost and the truncated file reported as written.
  if (std::fclose(state->file.release()) != 0) throw std::runtime_error("Unable to write image (" + path + ")");
}

bool ImageWriter::write(const std::string& path, const RowSource& source) {
  PngStream stream(path, width, height);
  for (uint32_t r = 0; r < height; ++r) {
    PixelRow row = source(r);
    if (row.size() != width)
      throw std::runtime_error("Row " + std::to_string(r) + " has " + std::to_string(row.size()) + " pixels, " +
                               std::to_string(width) + " expected (" + path + ")");
    stream.writeRow(row.data());
  }
  stream.commit();
  return true;
}
