/*
 * Turns PNG bytes into averaged, premultiplied texels in three stages: the header is read and
 * checked, the image is decoded to 8-bit RGBA in one buffer, and the frames of a strip are summed
 * and divided. The header check must come before the buffer is allocated, since its size follows
 * from the header alone.
 */
#include "packs/pack_texture.h"

#include <memory>

#include <spng.h>

namespace {

struct ContextFree {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

}  // namespace

std::optional<PackTexture> decodeTexture(std::string_view png, TextureProblem& problem, std::string& why) {
  // Set first so that each early return reports NotPng unless it says otherwise; None is set only
  // once decoding has succeeded.
  problem = TextureProblem::NotPng;
  std::unique_ptr<spng_ctx, ContextFree> context(spng_ctx_new(0));
  if (!context) {
    why = "out of memory";
    return std::nullopt;
  }
  // The size is checked below, against the header, before anything is allocated for the
  // image; libspng's own limits only stop sizes no PNG may have.
  spng_set_image_limits(context.get(), 1u << 24, 1u << 24);
  spng_set_chunk_limits(context.get(), 1 << 20, 4 << 20);
  // Chunks with a wrong checksum are used all the same, so a texture with a bad CRC can still
  // decode.
  spng_set_crc_action(context.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  if (int code = spng_set_png_buffer(context.get(), png.data(), png.size()); code != 0) {
    why = spng_strerror(code);
    return std::nullopt;
  }
  spng_ihdr header{};
  if (int code = spng_get_ihdr(context.get(), &header); code != 0) {
    why = spng_strerror(code);
    if (code == SPNG_EWIDTH || code == SPNG_EHEIGHT || code == SPNG_EUSER_WIDTH || code == SPNG_EUSER_HEIGHT)
      problem = TextureProblem::TooLarge;
    return std::nullopt;
  }
  const std::size_t texels = std::size_t(header.width) * header.height;
  if (header.width == 0 || header.height == 0) {
    why = "an empty image";
    return std::nullopt;
  }
  // Height alone is not limited, because animation strips are tall: at 16 texels wide, 4096 * 4096
  // / 16 = 1048576 rows still pass.
  if (header.width > uint32_t(kMaxTextureSide) || texels > kMaxTextureTexels) {
    problem = TextureProblem::TooLarge;
    why = std::to_string(header.width) + " x " + std::to_string(header.height) + " texels, more than " +
          std::to_string(kMaxTextureSide) + " x " + std::to_string(kMaxTextureSide);
    return std::nullopt;
  }
  std::vector<unsigned char> rgba(texels * 4);
  if (int code = spng_decode_image(context.get(), rgba.data(), rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
      code != 0) {
    why = spng_strerror(code);
    return std::nullopt;
  }
  problem = TextureProblem::None;
  const int w = int(header.width), fullHeight = int(header.height);
  // An animation is a strip of square frames, top to bottom; the map shows their mean.
  const int frames = fullHeight > w && fullHeight % w == 0 ? fullHeight / w : 1;
  PackTexture texture;
  texture.width = w;
  texture.height = fullHeight / frames;
  const std::size_t n = std::size_t(w) * texture.height;
  texture.r.assign(n, 0);
  texture.g.assign(n, 0);
  texture.b.assign(n, 0);
  texture.a.assign(n, 0);
  for (int f = 0; f < frames; ++f)
    for (std::size_t i = 0; i < n; ++i) {
      // Weighting by alpha keeps transparent texels from darkening the mean: one opaque red and
      // one clear frame give r 0.5 and a 0.5, which is still pure red at half cover.
      const unsigned char* p = &rgba[(f * n + i) * 4];
      const double alpha = p[3] / 255.0;
      texture.r[i] += p[0] / 255.0 * alpha;
      texture.g[i] += p[1] / 255.0 * alpha;
      texture.b[i] += p[2] / 255.0 * alpha;
      texture.a[i] += alpha;
    }
  for (std::size_t i = 0; i < n; ++i) {
    texture.r[i] /= frames;
    texture.g[i] /= frames;
    texture.b[i] /= frames;
    texture.a[i] /= frames;
  }
  return texture;
}
