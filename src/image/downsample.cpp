/*
 * Shrinks an image to half size in integer arithmetic, averaging each 2x2 block with its colours
 * weighted by alpha. The pointer version does the work, on rows that may lie further apart than
 * their width; the vector version checks the pixel count and passes tightly packed rows to it.
 */
#include "image/downsample.h"

#include <stdexcept>
#include <string>

namespace {

// round(numerator / denominator) with halves up, for non-negative values.
inline uint32_t roundedQuotient(uint32_t numerator, uint32_t denominator) {
  // Doubling both sides adds the half before the truncating division: 5 / 2 becomes (10 + 2) / 4 =
  // 3. The denominator must not be 0.
  return (2 * numerator + denominator) / (2 * denominator);
}

}  // namespace

void halveImage(const Pixel* in, uint32_t width, uint32_t height, std::size_t inStride, Pixel* out,
                std::size_t outStride) {
  const uint32_t outWidth = (width + 1) / 2, outHeight = (height + 1) / 2;
  for (uint32_t y = 0; y < outHeight; ++y) {
    const Pixel* top = in + std::size_t(2 * y) * inStride;
    // False on the last output row of an odd height: for height 5, y = 2 gives 5 < 5, and reading
    // a second row would run past the image.
    const bool twoRows = 2 * y + 1 < height;
    Pixel* row = out + std::size_t(y) * outStride;
    for (uint32_t x = 0; x < outWidth; ++x) {
      const bool twoColumns = 2 * x + 1 < width;
      const Pixel* block[4] = {top + 2 * x, twoColumns ? top + 2 * x + 1 : nullptr,
                               twoRows ? top + inStride + 2 * x : nullptr,
                               twoRows && twoColumns ? top + inStride + 2 * x + 1 : nullptr};
      // At most 4 x 255 x 255 per channel: no overflow in 32 bits.
      uint32_t n = 0, alpha = 0, red = 0, green = 0, blue = 0;
      for (const Pixel* p : block) {
        if (!p) continue;
        ++n;
        const uint32_t a = (*p)[3];
        alpha += a;
        red += (*p)[0] * a;
        green += (*p)[1] * a;
        blue += (*p)[2] * a;
      }
      // Colours are divided by this sum, so a fully transparent block must leave here.
      if (alpha == 0) {
        row[x] = Pixel(0, 0, 0, 0);
        continue;
      }
      // One opaque pixel with red 200 beside three transparent ones: red = 51000 / 255 = 200,
      // undimmed, while alpha = 255 / 4 rounds to 64.
      row[x] = Pixel(roundedQuotient(red, alpha), roundedQuotient(green, alpha), roundedQuotient(blue, alpha),
                     roundedQuotient(alpha, n));
    }
  }
}

std::vector<Pixel> halveImage(const std::vector<Pixel>& in, uint32_t width, uint32_t height) {
  if (in.size() != std::size_t(width) * height)
    throw std::invalid_argument("halveImage: " + std::to_string(in.size()) + " pixels for a " +
                                std::to_string(width) + " x " + std::to_string(height) + " image");
  std::vector<Pixel> out(std::size_t((width + 1) / 2) * ((height + 1) / 2));
  if (!out.empty()) halveImage(in.data(), width, height, width, out.data(), (width + 1) / 2);
  return out;
}
