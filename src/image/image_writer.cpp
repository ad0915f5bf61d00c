#include "image/image_writer.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <new>
#include <stdexcept>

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
bool writeHeader(png_structp png, png_infop info, uint32_t width, uint32_t height, png_textp text, int textCount) {
  if (setjmp(png_jmpbuf(png))) return false;
  // Speed over the last bytes: libpng's default tries all five filters on every row and
  // deflates at level 6, several times the cost of a fast level with one filter. "Up" suits
  // maps, whose rows repeat the one above in long stretches, and costs the least; the files
  // come out about a third larger than at the defaults, the pixels are the same.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_level(png, 2);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (textCount > 0) png_set_text(png, info, text, textCount);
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

void ImageWriter::write(const std::string& path, const RowSource& source) {
  PngError error;
  PngHandles handles;
  handles.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, onPngError, onPngWarning);
  if (!handles.png) throw std::bad_alloc();
  handles.info = png_create_info_struct(handles.png);
  if (!handles.info) throw std::bad_alloc();

  if (width == 0 || height == 0)
    throw Error(ErrorKind::Unsupported, path, "an image of " + std::to_string(width) + " x " +
                                                  std::to_string(height) + " pixels has no pixels");
  if (png_get_user_width_max(handles.png) < width || png_get_user_height_max(handles.png) < height)
    throw Error(ErrorKind::Unsupported, path,
                "an image of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels is larger than a PNG may be (" + std::to_string(png_get_user_width_max(handles.png)) +
                    " pixels a side)");

  AtomicFile file(path);
  png_init_io(handles.png, file.stream());
  // libpng takes the text as C strings it does not own; they live as long as `text` does.
  std::vector<png_text> chunks(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
    chunks[i].key = const_cast<char*>(text[i].first.c_str());
    chunks[i].text = const_cast<char*>(text[i].second.c_str());
    chunks[i].text_length = text[i].second.size();
  }
  if (!writeHeader(handles.png, handles.info, width, height, chunks.data(), int(chunks.size())))
    file.fail("cannot be written: " + describe(error));
  for (uint32_t r = 0; r < height; ++r) {
    PixelRow row = source(r);
    if (row.size() != width)
      throw std::logic_error("Row " + std::to_string(r) + " has " + std::to_string(row.size()) + " pixels, " +
                             std::to_string(width) + " expected (" + path + ")");
    if (!writeRow(handles.png, row.data())) file.fail("cannot be written: " + describe(error));
  }
  if (!writeEnd(handles.png)) file.fail("cannot be written: " + describe(error));
  file.commit();
}
