#include "render/image_render.h"

#include "base/error.h"

#include <algorithm>
#include <limits>
#include <string>

#include "base/paths.h"
#include "image/image_writer.h"

namespace {

constexpr uint32_t kRegionSide = 512;                         // pixels across a region
constexpr std::size_t kRegionPixels = 512 * 512;
constexpr std::size_t kChunkPixels = 256;
constexpr std::size_t kChunkSlots = 1024;                     // 32 x 32 chunks per region
constexpr Color kTransparent(0, 0, 0, 0);
constexpr Color kMarker(255, 0, 0, 255);                      // opaque red: "a region is here"

// A chunk's place in its region: the low five bits are the floor remainder by 32 also
// for negative coordinates.
std::size_t slotOf(const CoordPair& chunk) { return std::size_t(chunk.second & 31) * 32 + std::size_t(chunk.first & 31); }

// Copies row `row` (0-15) of a chunk buffer; a chunk without pixels leaves the place as it is.
void copyChunkRow(const std::vector<Color>& chunk, uint32_t row, Color* out) {
  if (chunk.size() == kChunkPixels) std::copy_n(chunk.data() + row * 16, 16, out);
}

std::string regionFileName(int32_t x, int32_t z) {
  return "r." + std::to_string(x) + "." + std::to_string(z) + ".png";
}

// The regions of one row of the bounding box, looked up once per region row instead of
// once per pixel row.
class RegionRow {
public:
  // Allocates nothing yet: the image size is checked by the writer before the first row.
  RegionRow(const ImageRender& image, int64_t width) : image(image), width(width) {}

  // The region data of row rz, indexed by rx - minX; null where no region was handed out.
  const std::vector<const RegionRenderData*>& at(int64_t rz) {
    if (rz == current) return regions;
    current = rz;
    regions.resize(std::size_t(width));
    const auto& box = *image.data;
    for (std::size_t i = 0; i < regions.size(); ++i) {
      auto it = image.regions.find({int32_t(box.minX + int64_t(i)), int32_t(rz)});
      regions[i] = it == image.regions.end() ? nullptr : it->second->data.get();
    }
    return regions;
  }

private:
  const ImageRender& image;
  int64_t width;
  std::vector<const RegionRenderData*> regions;
  int64_t current = std::numeric_limits<int64_t>::min();
};

}  // namespace

std::shared_ptr<RegionRender> ImageRender::regionRender(int32_t x, int32_t z) {
  auto& box = *data;
  if (regions.empty()) {
    box = ImageRenderData{x, z, x, z, std::nullopt};
  } else {
    box.minX = std::min(box.minX, x);
    box.maxX = std::max(box.maxX, x);
    box.minZ = std::min(box.minZ, z);
    box.maxZ = std::max(box.maxZ, z);
  }
  auto region = std::make_shared<RegionRender>(settings, colors, &listeners);
  regions[{x, z}] = region;
  return region;
}

std::shared_ptr<ChunkRender> RegionRender::chunkRender(int32_t x, int32_t z) {
  auto chunk = std::make_shared<ChunkRender>(settings, colors, progress);
  chunks[{x, z}] = chunk;
  return chunk;
}

void RegionRender::finish(int32_t x, int32_t z) {
  ImageType type = settings->imageType;
  if (chunks.empty() && type != ImageType::TinyRegion) return;
  // Progress counts the chunks that were drawn: a chunk that failed or was left out is
  // taken off the job's total instead.
  int n = 0;
  for (const auto& [position, chunk] : chunks) {
    if (!chunk->data->drawn) continue;
    ++n;
    ChunkBox& box = data->drawn ? *data->drawn : data->drawn.emplace(ChunkBox{position.first, position.second,
                                                                                 position.first, position.second});
    box.minX = std::min(box.minX, position.first);
    box.maxX = std::max(box.maxX, position.first);
    box.minZ = std::min(box.minZ, position.second);
    box.maxZ = std::max(box.maxZ, position.second);
  }

  switch (type) {
    case ImageType::Chunk:
      return;  // every chunk wrote its own file

    case ImageType::Region: {
      std::vector<std::vector<Color>> slots(kChunkSlots);
      for (auto& [position, chunk] : chunks) slots[slotOf(position)] = std::move(chunk->data->pixels);
      if (settings->regionOutput) {
        std::vector<Color> pixels(kRegionPixels, kTransparent);
        for (uint32_t r = 0; r < kRegionSide; ++r)
          for (uint32_t i = 0; i < 32; ++i)
            copyChunkRow(slots[(r / 16) * 32 + i], r % 16, pixels.data() + r * kRegionSide + i * 16);
        settings->regionOutput(x, z, std::move(pixels));
        progress->call(n);
        return;
      }
      ImageWriter(kRegionSide, kRegionSide).write(joinPath(settings->outputPath, regionFileName(x, z)), [&](uint32_t r) {
        PixelRow row(kRegionSide, kTransparent);
        for (uint32_t i = 0; i < 32; ++i) copyChunkRow(slots[(r / 16) * 32 + i], r % 16, row.data() + i * 16);
        return row;
      });
      progress->call(n);
      return;
    }

    case ImageType::Image:
      data->pixels.assign(kRegionPixels, kTransparent);
      for (const auto& [position, chunk] : chunks) {
        std::size_t origin = std::size_t(position.second & 31) * 16 * kRegionSide + std::size_t(position.first & 31) * 16;
        for (uint32_t i = 0; i < 16; ++i) copyChunkRow(chunk->data->pixels, i, data->pixels.data() + origin + i * kRegionSide);
      }
      progress->call(n);
      return;

    case ImageType::ImageDirect:
      // The chunk buffers move over as they are; the final write reads them directly.
      data->chunks.assign(kChunkSlots, {});
      for (auto& [position, chunk] : chunks) data->chunks[slotOf(position)] = std::move(chunk->data->pixels);
      return;

    case ImageType::TinyChunk:
      data->pixels.assign(kChunkSlots, kTransparent);
      for (const auto& [position, chunk] : chunks)
        if (!chunk->data->pixels.empty()) data->pixels[slotOf(position)] = chunk->data->pixels.front();
      progress->call(n);
      return;

    case ImageType::TinyRegion:
      data->pixels.assign(1, kMarker);
      return;
  }
}

namespace {

// The row sources of the whole-world image, one per image type. Each builds row r of an
// image `width` regions wide from the regions of its region row.

RowSource imageRows(RegionRow& regionRow, const ImageRenderData& box, int64_t width) {
  return [&regionRow, box, width](uint32_t r) {
    PixelRow row(std::size_t(width) * kRegionSide, kTransparent);
    const auto& line = regionRow.at(box.minZ + int64_t(r / kRegionSide));
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (!line[i] || line[i]->pixels.size() != kRegionPixels) continue;
      std::copy_n(line[i]->pixels.data() + (r % kRegionSide) * kRegionSide, kRegionSide, row.data() + i * kRegionSide);
    }
    return row;
  };
}

// Straight from the chunk buffers; reports each chunk once, at the first of its 16 rows.
RowSource directRows(RegionRow& regionRow, const ImageRenderData& box, int64_t width, ProgressListeners& listeners) {
  return [&regionRow, &listeners, box, width](uint32_t r) {
    PixelRow row(std::size_t(width) * kRegionSide, kTransparent);
    const auto& line = regionRow.at(box.minZ + int64_t(r / kRegionSide));
    uint32_t q = (r / 16) % 32, p = r % 16;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (!line[i]) continue;
      int count = 0;
      if (line[i]->chunks.size() == kChunkSlots) {
        for (uint32_t j = 0; j < 32; ++j) {
          const auto& chunk = line[i]->chunks[q * 32 + j];
          if (chunk.size() != kChunkPixels) continue;
          copyChunkRow(chunk, p, row.data() + i * kRegionSide + j * 16);
          ++count;
        }
      }
      if (p == 0) listeners.call(count);
    }
    return row;
  };
}

RowSource tinyChunkRows(RegionRow& regionRow, const ImageRenderData& box, int64_t width) {
  return [&regionRow, box, width](uint32_t r) {
    PixelRow row(std::size_t(width) * 32, kTransparent);
    const auto& line = regionRow.at(box.minZ + int64_t(r / 32));
    for (std::size_t i = 0; i < line.size(); ++i)
      if (line[i] && line[i]->pixels.size() == kChunkSlots)
        std::copy_n(line[i]->pixels.data() + (r % 32) * 32, 32, row.data() + i * 32);
    return row;
  };
}

RowSource tinyRegionRows(RegionRow& regionRow, const ImageRenderData& box, int64_t width) {
  return [&regionRow, box, width](uint32_t r) {
    PixelRow row(std::size_t(width), kTransparent);
    const auto& line = regionRow.at(box.minZ + int64_t(r));
    for (std::size_t i = 0; i < line.size(); ++i)
      if (line[i] && !line[i]->pixels.empty()) row[i] = line[i]->pixels.front();
    return row;
  };
}

}  // namespace

void ImageRender::finish() {
  if (regions.empty()) return;
  const ImageRenderData box = *data;
  const int64_t w = int64_t(box.maxX) - box.minX + 1;
  const int64_t h = int64_t(box.maxZ) - box.minZ + 1;
  if (w <= 0 || h <= 0) return;

  RegionRow regionRow(*this, w);
  RowSource rows;
  uint32_t perRegion = 0;  // pixels a region takes across and down
  switch (settings->imageType) {
    case ImageType::Image:
      perRegion = kRegionSide;
      rows = imageRows(regionRow, box, w);
      break;
    case ImageType::ImageDirect:
      perRegion = kRegionSide;
      rows = directRows(regionRow, box, w, listeners);
      break;
    case ImageType::TinyChunk:
      perRegion = 32;
      rows = tinyChunkRows(regionRow, box, w);
      break;
    case ImageType::TinyRegion:
      perRegion = 1;
      rows = tinyRegionRows(regionRow, box, w);
      break;
    case ImageType::Chunk:
    case ImageType::Region:
    default:
      return;  // their files were written as the chunks and regions were finished
  }
  // The region rows above are laid out over whole regions; cropping takes the window of
  // them that holds the chunks drawn. A chunk is 16 pixels at full size, 1 in TinyChunk.
  ImageOrigin origin{int64_t(box.minX) * 512, int64_t(box.minZ) * 512, int32_t(512 / perRegion)};
  uint64_t width = uint64_t(w) * perRegion, height = uint64_t(h) * perRegion;
  RowSource output = rows;
  if (settings->crop && settings->imageType != ImageType::TinyRegion) {
    std::optional<ChunkBox> drawn;
    for (const auto& entry : regions) {
      const auto& part = entry.second->data->drawn;
      if (!part) continue;
      if (!drawn) drawn = *part;
      drawn->minX = std::min(drawn->minX, part->minX);
      drawn->maxX = std::max(drawn->maxX, part->maxX);
      drawn->minZ = std::min(drawn->minZ, part->minZ);
      drawn->maxZ = std::max(drawn->maxZ, part->maxZ);
    }
    if (drawn) {
      const uint32_t perChunk = perRegion / 32;
      const uint64_t left = uint64_t(int64_t(drawn->minX) - int64_t(box.minX) * 32) * perChunk;
      const uint64_t top = uint64_t(int64_t(drawn->minZ) - int64_t(box.minZ) * 32) * perChunk;
      width = uint64_t(int64_t(drawn->maxX) - drawn->minX + 1) * perChunk;
      height = uint64_t(int64_t(drawn->maxZ) - drawn->minZ + 1) * perChunk;
      origin.x = int64_t(drawn->minX) * 16;
      origin.z = int64_t(drawn->minZ) * 16;
      output = [&rows, left, top, width](uint32_t r) {
        PixelRow full = rows(uint32_t(top + r));
        return PixelRow(full.begin() + std::ptrdiff_t(left), full.begin() + std::ptrdiff_t(left + width));
      };
    }
  }
  data->origin = origin;
  // Sides that do not fit in 32 bits are passed on as the largest value, so that the
  // writer refuses them as too large.
  auto side = [](uint64_t pixels) {
    return pixels > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : uint32_t(pixels);
  };
  ImageWriter writer(side(width), side(height));
  // Uncropped images stay as they always were; a cropped one starts at no region corner, so it
  // says where it starts.
  if (settings->crop) writer.text = {{kOriginKeyword, originText(origin)}};
  // A large image writes for minutes: cancelling must reach the row loop too.
  writer.write(settings->outputPath, [this, &output](uint32_t r) {
    if (settings->running && !settings->running->load())
      throw Error(ErrorKind::Cancelled, settings->outputPath, "cancelled while writing the image");
    return output(r);
  });
}
