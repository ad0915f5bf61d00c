#include "render/output_sinks.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/error.h"
#include "base/paths.h"
#include "image/image_writer.h"
#include "image/row_spool.h"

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
    if (settings->regionOutput) {
      settings->regionOutput(canvas->x, canvas->z, std::vector<Color>(canvas->pixels));
      progress->call(canvas->drawnCount());
      return;
    }
    // A region whose chunks had no block types finds no folder, as nothing else made it.
    if (canvas->drawnCount() > 0) makeDirectory(settings->outputPath);
    // Straight from the canvas: no row is copied or allocated.
    PngStream image(joinPath(settings->outputPath, regionFileName(canvas->x, canvas->z)), kBlocks, kBlocks);
    for (uint32_t r = 0; r < kBlocks; ++r) image.writeRow(canvasRow(*canvas, r));
    image.commit();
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
    // A link in the name's place (to the world's region folder, say) is never followed.
    std::string why;
    if (!makeRealDirectory(folder, &why))
      throw Error(ErrorKind::WriteFailed, folder, "cannot hold chunk images: " + why);
    std::string file = joinPath(folder, "chunk." + std::to_string(cx & 15) + "." + std::to_string(cz & 15) + ".png");
    const Color* origin = canvas.pixels.data() + RegionCanvas::blockOffset(slot);
    PngStream image(file, 16, 16);
    for (uint32_t r = 0; r < 16; ++r) image.writeRow(origin + std::size_t(r) * kBlocks);
    image.commit();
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

// The whole-dimension image. Regions arrive in any order; once a row of regions is
// complete, its pixel rows are compressed in strips by the worker that delivered its last
// region and by any the render lends (and by finish()), several at once, and its canvases
// are let go; the strips are written
// in order as their turn comes. Memory holds the rows not compressed yet and the strips not
// written yet (a few rows, as the render draws row by row), never the image. A cropped image learns its size only at the end: its rows are parked on disk,
// compressed, and copied into the image once the chunks drawn are known.
class WholeImage : public RegionSink, public std::enable_shared_from_this<WholeImage> {
public:
  WholeImage(const RenderSettings* settings, ProgressListeners* progress, const std::atomic<bool>* running)
      : settings(settings), progress(progress), running(running), side(uint32_t(canvasSide(settings->imageType))) {}

  void begin(const RegionLayout& plan) override {
    layout = plan;
    if (layout.regions.empty()) return;
    origin = ImageOrigin{int64_t(layout.minX) * 512, int64_t(layout.minZ) * 512, int32_t(512 / side)};
    rows.assign(std::size_t(layout.height()), Row{});
    for (const auto& [x, z] : layout.regions) ++rows[std::size_t(int64_t(z) - layout.minZ)].expected;
    // A size that does not fit is refused here, before any region is drawn. A cropped image
    // learns its size from the chunks drawn, so it is opened at the end; its size can only
    // shrink from the one checked here.
    const uint32_t width = imageSide(layout.width(), side), height = imageSide(layout.height(), side);
    if (cropping()) {
      PngStream::checkSize(settings->outputPath, width, height);
      spool = std::make_unique<RowSpool>(settings->outputPath, width);
      return;
    }
    // Asked to crop, TinyRegion still says where it starts, as a cropped image does.
    std::vector<PngText> texts;
    if (settings->crop) texts.push_back({kOriginKeyword, originText(origin)});
    stream = std::make_unique<PngStream>(settings->outputPath, width, height, texts);
    stripRows = std::min<uint32_t>(side, kStripRows);
    stripsPerRow = (side + stripRows - 1) / stripRows;
    totalStrips = rows.size() * stripsPerRow;
    std::lock_guard lock(stateMutex);
    queueReadyRowsLocked();  // leading rows without regions
  }

  std::optional<ImageOrigin> written() const { return writtenOrigin; }

  void lendWorkers(PostWork post) override { workers = std::move(post); }

  void region(std::shared_ptr<const RegionCanvas> canvas) override {
    if (!stream && !spool) return;
    const ImageType type = settings->imageType;
    if ((type == ImageType::Image || type == ImageType::TinyChunk) && canvas->chunksHandedOut.load() > 0)
      progress->call(canvas->drawnCount());
    const std::size_t r = std::size_t(int64_t(canvas->z) - layout.minZ);
    std::size_t queued = 0;
    {
      std::lock_guard lock(stateMutex);
      Row& row = rows[r];
      row.regions.push_back(std::move(canvas));
      if (!spool) queued = queueReadyRowsLocked();
    }
    if (spool) return writeReadyRows();
    // Idle workers (at the end of a render, all but this one) take a share of the strips.
    if (workers)
      for (std::size_t i = 1; i < queued; ++i) workers([self = shared_from_this()] { self->compressQueued(); });
    compressQueued();
  }

  void finish() override {
    if (layout.regions.empty()) return;
    if (!stream && !spool) return;
    if (spool) {
      std::lock_guard lock(writeMutex);
      writeRowsLocked();
    } else {
      // Every region is in: what is left to compress is done here, and all is written.
      compressQueued();
      std::lock_guard lock(writeMutex);
      writeStripsLocked();
    }
    {
      std::lock_guard lock(stateMutex);
      if (writeError) std::rethrow_exception(writeError);
    }
    throwIfCancelled();
    if (spool) return writeCropped();
    if (nextStrip != totalStrips) throw std::logic_error("image strips missing (" + settings->outputPath + ")");
    stream->commit();
    writtenOrigin = origin;
  }

private:
  struct Row {
    int32_t expected = 0;
    std::vector<std::shared_ptr<const RegionCanvas>> regions;
  };
  // A row of regions complete, while its strips are compressed.
  struct ReadyRow {
    std::vector<std::shared_ptr<const RegionCanvas>> regions;  // sorted by x
  };
  struct StripJob {
    std::size_t index = 0;  // in the image
    uint32_t strip = 0;     // in its row of regions
    std::shared_ptr<ReadyRow> source;
  };

  // A large image writes for minutes: a cancel stops it within a row, and the unfinished
  // file goes with the stream.
  void throwIfCancelled() const {
    if (!running->load()) throw Error(ErrorKind::Cancelled, settings->outputPath, "cancelled while writing the image");
  }

  // TinyRegion always covers whole regions.
  bool cropping() const { return settings->crop && settings->imageType != ImageType::TinyRegion; }

  // A cropped image: the window of the parked rows that holds the chunks drawn (all of
  // them when none was drawn), with its top-left block in the PNG.
  void writeCropped() {
    ImageOrigin at = origin;
    uint64_t left = 0, top = 0;
    uint64_t width = uint64_t(layout.width()) * side, height = uint64_t(layout.height()) * side;
    if (drawn) {
      const uint32_t perChunk = side / 32;
      left = uint64_t(drawn->minX - int64_t(layout.minX) * 32) * perChunk;
      top = uint64_t(drawn->minZ - int64_t(layout.minZ) * 32) * perChunk;
      width = uint64_t(drawn->maxX - drawn->minX + 1) * perChunk;
      height = uint64_t(drawn->maxZ - drawn->minZ + 1) * perChunk;
      at.x = drawn->minX * 16;
      at.z = drawn->minZ * 16;
    }
    stream = std::make_unique<PngStream>(settings->outputPath, uint32_t(width), uint32_t(height),
                                         std::vector<PngText>{{kOriginKeyword, originText(at)}});
    if (buffer.empty()) buffer.assign(std::size_t(layout.width()) * side, kTransparent);
    for (uint64_t r = top; r < top + height; ++r) {
      if (r % side == 0) throwIfCancelled();
      spool->read(uint32_t(r), buffer.data());
      stream->writeRow(buffer.data() + left);
    }
    spool.reset();
    stream->commit();
    writtenOrigin = at;
  }

  // The chunks a row of regions drew, into the cropped image's box.
  void growBox(const std::vector<std::shared_ptr<const RegionCanvas>>& regions) {
    for (const auto& region : regions)
      for (std::size_t slot = 0; slot < region->drawn.size(); ++slot) {
        if (!region->drawn[slot]) continue;
        const int64_t cx = int64_t(region->x) * 32 + int64_t(slot % 32), cz = int64_t(region->z) * 32 + int64_t(slot / 32);
        if (!drawn) drawn = Box{cx, cz, cx, cz};
        drawn->minX = std::min(drawn->minX, cx);
        drawn->maxX = std::max(drawn->maxX, cx);
        drawn->minZ = std::min(drawn->minZ, cz);
        drawn->maxZ = std::max(drawn->maxZ, cz);
      }
  }

  // Rows of regions that are complete (or have none), with every row above them: their
  // pixel rows become strips that any worker may compress. In order, so that the rows
  // waiting to be written are the rows not complete yet, as the assembly expects.
  // Returns how many strips it queued.
  std::size_t queueReadyRowsLocked() {
    const std::size_t before = queue.size();
    for (; nextQueuedRow < rows.size() && rows[nextQueuedRow].regions.size() == std::size_t(rows[nextQueuedRow].expected);
         ++nextQueuedRow)
      queueStripsLocked(nextQueuedRow);
    return queue.size() - before;
  }

  void queueStripsLocked(std::size_t r) {
    auto source = std::make_shared<ReadyRow>();
    source->regions = std::move(rows[r].regions);
    rows[r].regions.clear();
    sortByX(source->regions);
    for (uint32_t k = 0; k < stripsPerRow; ++k) queue.push_back(StripJob{r * stripsPerRow + k, k, source});
  }

  // Compresses queued strips until none is left, writing those whose turn has come. The
  // canvases of a row of regions go with its last strip's job.
  void compressQueued() {
    for (;;) {
      StripJob job;
      {
        std::lock_guard lock(stateMutex);
        if (queue.empty() || writeError || !running->load()) return;
        job = std::move(queue.front());
        queue.pop_front();
      }
      try {
        Compressed done;
        done.strip = compress(*job.source, job.strip, done.reports);
        job.source.reset();
        std::lock_guard lock(stateMutex);
        compressed.emplace(job.index, std::move(done));
      } catch (...) {
        std::lock_guard lock(stateMutex);
        if (!writeError) writeError = std::current_exception();
        return;
      }
      writeReadyStrips();
    }
  }

  // Strip k of a row of regions: pixel rows k * stripRows on, filtered against the row
  // above it where that row is in the same row of regions.
  PngStrip compress(const ReadyRow& source, uint32_t k, std::vector<int>& reports) {
    const std::size_t width = std::size_t(layout.width()) * side;
    thread_local std::unique_ptr<PngStripEncoder> encoder;
    thread_local PixelRow line;
    if (!encoder || encoder->width != stream->width) encoder = std::make_unique<PngStripEncoder>(stream->width);
    line.resize(width);
    const uint32_t from = k * stripRows, to = std::min(side, from + stripRows);
    if (from > 0) {
      composeRow(source.regions, from - 1, line.data());
      encoder->begin(line.data());
    } else {
      encoder->begin(nullptr);
    }
    const bool countChunks = settings->imageType == ImageType::ImageDirect;
    for (uint32_t p = from; p < to; ++p) {
      composeRow(source.regions, p, line.data());
      encoder->addRow(line.data());
      // Each chunk is reported once, at the first of its 16 rows, when the strip is written.
      if (countChunks && p % 16 == 0)
        for (const auto& region : source.regions) reports.push_back(drawnInChunkRow(*region, p));
    }
    return encoder->end();
  }

  static void sortByX(std::vector<std::shared_ptr<const RegionCanvas>>& regions) {
    std::sort(regions.begin(), regions.end(), [](const auto& a, const auto& b) { return a->x < b->x; });
  }

  // The chunks drawn in a region's row of chunks that starts at pixel row p.
  static int drawnInChunkRow(const RegionCanvas& region, uint32_t p) {
    const std::size_t first = std::size_t(p / 16) * RegionCanvas::kChunks;
    int count = 0;
    for (std::size_t i = first; i < first + RegionCanvas::kChunks; ++i) count += region.drawn[i];
    return count;
  }

  // Pixel row p of a row of regions (sorted by x), across the whole image.
  void composeRow(const std::vector<std::shared_ptr<const RegionCanvas>>& regions, uint32_t p, Color* out) const {
    std::size_t filled = 0;
    for (const auto& region : regions) {
      const std::size_t left = std::size_t(int64_t(region->x) - layout.minX) * side;
      std::fill(out + filled, out + left, kTransparent);
      std::copy_n(canvasRow(*region, p), side, out + left);
      filled = left + side;
    }
    std::fill(out + filled, out + std::size_t(layout.width()) * side, kTransparent);
  }

  // Runs writeLocked under writeMutex unless another worker is writing; that one looks again
  // once it is done (ready, under stateMutex), so nothing ready is left waiting.
  template <class Write, class Ready> void writeWhileReady(Write writeLocked, Ready readyLocked) {
    for (;;) {
      std::unique_lock writing(writeMutex, std::try_to_lock);
      if (!writing) return;
      writeLocked();
      writing.unlock();
      std::lock_guard lock(stateMutex);
      if (writeError || !readyLocked()) return;
    }
  }

  // Writes the compressed strips whose turn has come.
  void writeReadyStrips() {
    writeWhileReady([this] { writeStripsLocked(); }, [this] { return nextStripReadyLocked(); });
  }

  bool nextStripReadyLocked() const { return !compressed.empty() && compressed.begin()->first == nextStrip; }

  // Under writeMutex.
  void writeStripsLocked() {
    for (;;) {
      Compressed done;
      {
        std::lock_guard lock(stateMutex);
        if (writeError || !nextStripReadyLocked()) return;
        done = std::move(compressed.begin()->second);
        compressed.erase(compressed.begin());
      }
      try {
        stream->writeStrip(done.strip);
      } catch (...) {
        std::lock_guard lock(stateMutex);
        writeError = std::current_exception();
        return;
      }
      {
        // Read under stateMutex alone by writeReadyStrips, so it changes under it too.
        std::lock_guard lock(stateMutex);
        ++nextStrip;
      }
      for (int count : done.reports) progress->call(count);
    }
  }

  // Cropping: writes whatever rows are ready.
  void writeReadyRows() {
    writeWhileReady([this] { writeRowsLocked(); }, [this] { return nextRowReadyLocked(); });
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
        growBox(regions);
        parkRow(regions);
      } catch (...) {
        std::lock_guard lock(stateMutex);
        writeError = std::current_exception();
        return;
      }
      if (!running->load()) return;  // cancelled: the unfinished file is removed with the sink
      std::lock_guard lock(stateMutex);
      ++nextRow;
    }
  }

  // The pixel rows of a row of regions, parked whole (cropping).
  void parkRow(std::vector<std::shared_ptr<const RegionCanvas>>& regions) {
    sortByX(regions);
    buffer.resize(std::size_t(layout.width()) * side);
    const bool countChunks = settings->imageType == ImageType::ImageDirect;
    for (uint32_t p = 0; p < side; ++p) {
      if (!running->load()) return;
      composeRow(regions, p, buffer.data());
      // Each chunk is reported once, at the first of its 16 rows.
      if (countChunks && p % 16 == 0)
        for (const auto& region : regions) progress->call(drawnInChunkRow(*region, p));
      spool->append(buffer.data());
    }
  }

  const RenderSettings* settings;
  ProgressListeners* progress;
  const std::atomic<bool>* running;
  const uint32_t side;
  PostWork workers;  // the render's, to compress strips; may be empty
  RegionLayout layout;
  ImageOrigin origin;                      // of the uncropped image
  std::optional<ImageOrigin> writtenOrigin;  // of the image written
  std::unique_ptr<PngStream> stream;
  std::unique_ptr<RowSpool> spool;  // cropping: the rows until the box is known
  struct Box {
    int64_t minX, minZ, maxX, maxZ;  // chunk coordinates
  };
  std::optional<Box> drawn;  // cropping: the chunks drawn so far

  // Pixel rows per strip: a row of 512-pixel regions makes eight, enough for every worker
  // to take a share, each a megabyte or so of pixels for a 64-region-wide image.
  static constexpr uint32_t kStripRows = 64;
  uint32_t stripRows = kStripRows, stripsPerRow = 1;
  std::size_t totalStrips = 0;

  std::mutex stateMutex;  // rows, nextRow, queue, compressed, writeError
  std::vector<Row> rows;  // per region row of the bounding box
  std::size_t nextRow = 0;
  std::deque<StripJob> queue;                 // strips to compress, in image order
  struct Compressed {
    PngStrip strip;
    std::vector<int> reports;  // chunks to report once it is written (image_direct)
  };
  std::map<std::size_t, Compressed> compressed;  // strips compressed but not written yet
  std::size_t nextQueuedRow = 0;
  std::exception_ptr writeError;

  std::mutex writeMutex;  // the stream, nextStrip, buffer
  std::size_t nextStrip = 0;
  PixelRow buffer;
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

std::optional<ImageOrigin> imageOriginOf(const RegionSink& sink) {
  const auto* image = dynamic_cast<const WholeImage*>(&sink);
  return image ? image->written() : std::nullopt;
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
