/*
 * Opens the file, decodes it to 8-bit RGBA whatever its stored format, and gathers its text
 * chunks. Failures to open or decode leave through one helper that puts the path before the
 * message.
 */
#include "png_reader.h"

#include <cstdio>
#include <memory>

#include <spng.h>

std::optional<PngImage> readPng(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& message) -> std::optional<PngImage> {
    if (error) *error = path + ": " + message;
    return std::nullopt;
  };
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return fail("cannot open");
  // Declared after the file so that it is destroyed first, while the file it reads from is still
  // open.
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return fail("cannot create decoder");

  spng_ihdr ihdr{};
  std::size_t size = 0;
  int rc = spng_set_png_file(ctx.get(), file.get());
  // Each step runs only if the one before returned 0, so rc keeps the first error.
  if (!rc) rc = spng_get_ihdr(ctx.get(), &ihdr);
  if (!rc) rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
  if (rc) return fail(spng_strerror(rc));

  PngImage image;
  image.width = ihdr.width;
  image.height = ihdr.height;
  image.colorType = ihdr.color_type;
  image.bitDepth = ihdr.bit_depth;
  // size counts bytes, four per pixel: a 2 x 2 image has 16 bytes and 4 elements.
  image.pixels.resize(size / 4);
  rc = spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_RGBA8, 0);
  if (rc) return fail(spng_strerror(rc));
  uint32_t texts = 0;
  // A null array asks for the count alone. An error here leaves the text empty and still returns
  // the image.
  if (spng_get_text(ctx.get(), nullptr, &texts) == 0 && texts > 0) {
    std::vector<spng_text> chunks(texts);
    if (spng_get_text(ctx.get(), chunks.data(), &texts) == 0)
      for (const spng_text& t : chunks) image.text.emplace_back(t.keyword, std::string(t.text, t.length));
  }
  return image;
}
