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
bool writeHeader(png_structp png, png_infop info, uint32_t width, uint32_t height, png_textp text, int textCount) {
  if (setjmp(png_jmpbuf(png))) return false;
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

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool ImageWriter::write(const std::string& path, const RowSource& source) {
  PngError error;
  auto fail = [&](const std::string& what) {
    return std::runtime_error(what + " (" + path + "): " + error.message);
  };

  PngHandles handles;
  handles.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, onPngError, onPngWarning);
  if (!handles.png) throw std::runtime_error("Unable to create png");
  handles.info = png_create_info_struct(handles.png);
  if (!handles.info) throw std::runtime_error("Unable to create png");

  if (png_get_user_width_max(handles.png) < width || png_get_user_height_max(handles.png) < height)
    throw std::runtime_error("Image are too large");
  // libpng would reject an empty image only after the file exists; refuse it first.
  if (width == 0 || height == 0) throw std::runtime_error("Image has no pixels (" + path + ")");

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) throw std::runtime_error("Unable to write image");
  png_init_io(handles.png, file.get());

  // libpng takes the text as C strings it does not own; they live as long as `text` does.
  std::vector<png_text> chunks(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
    chunks[i].key = const_cast<char*>(text[i].first.c_str());
    chunks[i].text = const_cast<char*>(text[i].second.c_str());
    chunks[i].text_length = text[i].second.size();
  }
  if (!writeHeader(handles.png, handles.info, width, height, chunks.data(), int(chunks.size())))
    throw fail("Unable to write png header");
  for (uint32_t r = 0; r < height; ++r) {
    PixelRow row = source(r);
    if (row.size() != width)
      throw std::runtime_error("Row " + std::to_string(r) + " has " + std::to_string(row.size()) + " pixels, " +
                               std::to_string(width) + " expected (" + path + ")");
    if (!writeRow(handles.png, row.data())) throw fail("Unable to write png row " + std::to_string(r));
  }
  if (!writeEnd(handles.png)) throw fail("Unable to finish png");

  // stdio may hold the tail of the file until it is closed; a failure there (a full
  // disk) would otherwise be lost and the truncated file reported as written.
  if (std::fclose(file.release()) != 0) throw std::runtime_error("Unable to write image (" + path + ")");
  return true;
}
