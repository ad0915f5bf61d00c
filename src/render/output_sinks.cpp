#include "render/output_sinks.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>
#include <string>

#include "base/paths.h"
#include "image/image_writer.h"

namespace {

constexpr uint32_t kBlocks = RegionCanvas::kBlocks;
constexpr Color kTransparent(0, 0, 0, 0);

std::string regionFileName(int32_t x, int32_t z) {
  return "r." + std::to_string(x) + "." + std::to_string(z) + ".png";
}

// Row r of a square canvas, side pixels long.
const Color* canvasRow(const RegionCanvas& canvas, uint32_t r) {
  return canvas.pixels.data() + std::size_t(r) * std::size_t(canvas.side);
}

class RegionFiles : public RegionSink {
public:
  RegionFiles(const RenderSettings* settings, ProgressListeners* progress) : settings(settings), progress(progress) {}

  void begin(const RegionLayout&) override {}

  void region(std::shared_ptr<const RegionCanvas> canvas) override {
    const int32_t handedOut = canvas->chunksHandedOut.load();
    if (handedOut == 0) return;  // nothing was read from this region
    // A region whose chunks had no block types finds no folder, as nothing else made it.
    if (canvas->drawnCount() > 0) makeDirectory(settings->outputPath);
    ImageWriter(kBlocks, kBlocks)
        .write(joinPath(settings->outputPath, regionFileName(canvas->x, canvas->z)), [&](uint32_t r) {
          return PixelRow(canvasRow(*canvas, r), canvasRow(*canvas, r) + kBlocks);
        });
    // Progress counts the chunks drawn: the job takes the others off its total.
    progress->call(canvas->drawnCount());
  }

  void finish() override {}

private:
  const RenderSettings* settings;
  ProgressListeners* progress;
};

class ChunkFiles : public RegionSink {
public:
  ChunkFiles(const RenderSettings* settings, ProgressListeners* progress) : settings(settings), progress(progress) {}

  void begin(const RegionLayout&) override {}

  // Each drawn chunk gets its file, named by the chunk's own coordinates: folder
  // r.(x >> 4).(z >> 4), file chunk.(x & 15).(z & 15).png. A file that cannot be written
  // does not stop the others; the first error leaves afterwards.
  void region(std::shared_ptr<const RegionCanvas> canvas) override {
    std::exception_ptr firstError;
    for (std::size_t slot = 0; slot < canvas->drawn.size(); ++slot) {
      if (!canvas->drawn[slot]) continue;
      try {
        write(*canvas, slot);
        progress->call(1);
      } catch (...) {
        if (!firstError) firstError = std::current_exception();
      }
    }
    if (firstError) std::rethrow_exception(firstError);
  }

  void finish() override {}

private:
  void write(const RegionCanvas& canvas, std::size_t slot) {
    auto [cx, cz] = canvas.chunkNames.at(slot);
    std::string folder = joinPath(settings->outputPath, "r." + std::to_string(cx >> 4) + "." + std::to_string(cz >> 4));
    makeDirectory(folder);
    std::string file = joinPath(folder, "chunk." + std::to_string(cx & 15) + "." + std::to_string(cz & 15) + ".png");
    const Color* origin = canvas.pixels.data() + RegionCanvas::blockOffset(slot);
    ImageWriter(16, 16).write(file, [&](uint32_t r) {
      const Color* row = origin + std::size_t(r) * kBlocks;
      return PixelRow(row, row + 16);
    });
  }

  const RenderSettings* settings;
  ProgressListeners* progress;
};

// An image side in pixels; sizes that do not fit in 32 bits are passed on as the largest
// value so that the writer refuses them as too large.
uint32_t imageSide(int64_t regions, uint32_t perRegion) {
  int64_t pixels = regions * int64_t(perRegion);
  return pixels > int64_t(std::numeric_limits<uint32_t>::max()) ? std::numeric_limits<uint32_t>::max()
                                                                 : uint32_t(pixels);
}

// The whole-dimension image. Regions arrive in any order; a row of regions is written as
// soon as it and every row above it are complete, and its canvases are let go, so that
// memory holds the rows not yet written (a few, as the render draws row by row), never
// the image.
class WholeImage : public RegionSink {
public:
  WholeImage(const RenderSettings* settings, ProgressListeners* progress, const std::atomic<bool>* running)
      : settings(settings), progress(progress), running(running), side(uint32_t(canvasSide(settings->imageType))) {}

  void begin(const RegionLayout& plan) override {
    layout = plan;
    if (layout.regions.empty()) return;
    // A size that does not fit is refused here, before any region is drawn.
    stream = std::make_unique<PngStream>(settings->outputPath, imageSide(layout.width(), side),
                                         imageSide(layout.height(), side));
    rows.assign(std::size_t(layout.height()), Row{});
    for (const auto& [x, z] : layout.regions) ++rows[std::size_t(int64_t(z) - layout.minZ)].expected;
  }

  void region(std::shared_ptr<const RegionCanvas> canvas) override {
    if (!stream) return;
    const ImageType type = settings->imageType;
    if ((type == ImageType::Image || type == ImageType::TinyChunk) && canvas->chunksHandedOut.load() > 0)
      progress->call(canvas->drawnCount());
    {
      std::lock_guard lock(stateMutex);
      Row& row = rows[std::size_t(int64_t(canvas->z) - layout.minZ)];
      row.regions.push_back(std::move(canvas));
    }
    writeReadyRows();
  }

  void finish() override {
    if (!stream) return;
    {
      std::lock_guard lock(writeMutex);
      writeRowsLocked();
    }
    if (writeError) std::rethrow_exception(writeError);
    stream->commit();
  }

private:
  struct Row {
    int32_t expected = 0;
    std::vector<std::shared_ptr<const RegionCanvas>> regions;
  };

  // Writes whatever rows are ready, unless another worker is writing; that one looks
  // again once it is done, so no ready row is left waiting.
  void writeReadyRows() {
    for (;;) {
      std::unique_lock writing(writeMutex, std::try_to_lock);
      if (!writing) return;
      writeRowsLocked();
      writing.unlock();
      std::lock_guard lock(stateMutex);
      if (!nextRowReadyLocked()) return;
    }
  }

  bool nextRowReadyLocked() const {
    return nextRow < rows.size() && rows[nextRow].regions.size() == std::size_t(rows[nextRow].expected);
  }

  // Under writeMutex.
  void writeRowsLocked() {
    for (;;) {
      std::vector<std::shared_ptr<const RegionCanvas>> regions;
      {
        std::lock_guard lock(stateMutex);
        if (writeError || !nextRowReadyLocked()) return;
        regions = std::move(rows[nextRow].regions);
        rows[nextRow].regions.clear();
      }
      try {
        writeRow(regions);
      } catch (...) {
        writeError = std::current_exception();
        return;
      }
      if (!running->load()) return;  // cancelled: the unfinished file is removed with the sink
      std::lock_guard lock(stateMutex);
      ++nextRow;
    }
  }

  void writeRow(std::vector<std::shared_ptr<const RegionCanvas>>& regions) {
    std::sort(regions.begin(), regions.end(), [](const auto& a, const auto& b) { return a->x < b->x; });
    if (buffer.empty()) buffer.assign(stream->width, kTransparent);
    const bool countChunks = settings->imageType == ImageType::ImageDirect;
    for (uint32_t p = 0; p < side; ++p) {
      if (!running->load()) return;
      std::fill(buffer.begin(), buffer.end(), kTransparent);
      for (const auto& region : regions) {
        const std::size_t left = std::size_t(int64_t(region->x) - layout.minX) * side;
        std::copy_n(canvasRow(*region, p), side, buffer.begin() + std::ptrdiff_t(left));
        // Each chunk is reported once, at the first of its 16 rows.
        if (countChunks && p % 16 == 0) {
          const std::size_t first = std::size_t(p / 16) * RegionCanvas::kChunks;
          int count = 0;
          for (std::size_t i = first; i < first + RegionCanvas::kChunks; ++i) count += region->drawn[i];
          progress->call(count);
        }
      }
      stream->writeRow(buffer.data());
    }
  }

  const RenderSettings* settings;
  ProgressListeners* progress;
  const std::atomic<bool>* running;
  const uint32_t side;
  RegionLayout layout;
  std::unique_ptr<PngStream> stream;

  std::mutex stateMutex;  // rows, nextRow
  std::vector<Row> rows;  // per region row of the bounding box
  std::size_t nextRow = 0;

  std::mutex writeMutex;  // the stream, buffer, writeError
  PixelRow buffer;
  std::exception_ptr writeError;
};

}  // namespace

int canvasSide(ImageType type) {
  switch (type) {
    case ImageType::TinyChunk:
      return RegionCanvas::kChunks;
    case ImageType::TinyRegion:
      return 1;
    default:
      return RegionCanvas::kBlocks;
  }
}

std::shared_ptr<RegionSink> makeOutputSink(const RenderSettings* settings, ProgressListeners* progress,
                                           const std::atomic<bool>* running) {
  switch (settings->imageType) {
    case ImageType::Chunk:
      return std::make_shared<ChunkFiles>(settings, progress);
    case ImageType::Region:
      return std::make_shared<RegionFiles>(settings, progress);
    default:
      return std::make_shared<WholeImage>(settings, progress, running);
  }
}
