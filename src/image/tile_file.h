// Square map tiles in PNG or lossless WebP: written whole or not at all (temporary name,
// then rename), and read back, e.g. to build coarser tiles from finer ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/image_writer.h"

enum class TileFormat { Png, Webp };

// "png" or "webp": the file extension and the name of the format.
const char* tileFormatName(TileFormat format);
// From "png" or "webp"; nullopt for anything else.
std::optional<TileFormat> tileFormatFromName(const std::string& name);

// Writes side x side RGBA pixels (row-major) to `path` in `format` (WebP lossless, every
// pixel exact, also in transparent places). Throws Error (WriteFailed naming `path`) when
// the file cannot be written or renamed into place; std::invalid_argument when `pixels`
// does not hold side x side pixels.
void writeTile(const std::string& path, const std::vector<Pixel>& pixels, uint32_t side, TileFormat format);

// Reads a tile written by writeTile: nullopt when there is no file at `path`. Throws
// Error (Unreadable or BadData, naming `path`) when the file cannot be read, does not
// decode, or is not side x side pixels; never reads more than a few times a tile's size.
std::optional<std::vector<Pixel>> readTile(const std::string& path, uint32_t side, TileFormat format);
