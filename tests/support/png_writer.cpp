/*
 * Encodes RGBA pixels into a PNG held in memory, with the solid-colour variant filling a pixel
 * vector and passing it on.
 */
#include "png_writer.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <spng.h>

std::string pngBytes(uint32_t width, uint32_t height, const std::vector<glm::vec<4, unsigned char>>& pixels) {
  // The product is computed as size_t so that large dimensions do not wrap at 32 bits.
  if (pixels.size() != std::size_t(width) * height) throw std::runtime_error("pngBytes: wrong pixel count");
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> context(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{};
  header.width = width;
  header.height = height;
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(context.get(), &header);
  // SPNG_FMT_PNG means the pixels already have the layout the header declares, so the length is
  // four bytes per pixel; 3 x 2 pixels take 24.
  if (int code = spng_encode_image(context.get(), pixels.data(), pixels.size() * 4, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE))
    throw std::runtime_error(std::string("pngBytes: ") + spng_strerror(code));
  size_t size = 0;
  int error = 0;
  void* buffer = spng_get_png_buffer(context.get(), &size, &error);
  if (!buffer) throw std::runtime_error(std::string("pngBytes: ") + spng_strerror(error));
  std::string bytes(static_cast<const char*>(buffer), size);
  // The buffer from spng_get_png_buffer belongs to the caller and comes from malloc, so it is
  // released here once copied.
  std::free(buffer);
  return bytes;
}

std::string solidPng(uint32_t width, uint32_t height, glm::vec<4, unsigned char> color) {
  return pngBytes(width, height, std::vector<glm::vec<4, unsigned char>>(std::size_t(width) * height, color));
}
