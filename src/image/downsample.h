// Halving images for zoomed-out views (the web map's tile pyramid, the desktop map's
// overview): each 2x2 block of pixels becomes one, weighted by alpha, so that transparent
// pixels (ungenerated land) neither darken nor tint the pixels beside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/image_writer.h"

// Halves the width x height image at `in` (rows `inStride` pixels apart) into
// ceil(width/2) x ceil(height/2) pixels at `out` (rows `outStride` pixels apart). Each
// output pixel takes the n pixels of its 2x2 block (n = 4, fewer where an odd width or
// height cuts the last column or row): alpha = round(sum of alphas / n), each colour
// channel = round(sum of channel x alpha / sum of alphas), rounding halves up; a block
// with no alpha at all gives 0,0,0,0. The same input always gives the same bytes.
void halveImage(const Pixel* in, uint32_t width, uint32_t height, std::size_t inStride, Pixel* out,
                std::size_t outStride);

// The same into a new ceil(width/2) x ceil(height/2) image; `in` holds width x height
// pixels (throws std::invalid_argument when it holds another number).
std::vector<Pixel> halveImage(const std::vector<Pixel>& in, uint32_t width, uint32_t height);
