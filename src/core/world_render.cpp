#include "core/world_render.h"

#include <algorithm>
#include <exception>
#include <typeinfo>

#include "base/paths.h"
#include "base/platform.h"
#include "core/image_extent.h"
#include "core/region_list.h"
#include "world/chunk_decode.h"
#include "world/nbt.h"
#include "world/region.h"
#include "world/region_folder.h"

namespace {

constexpr int32_t kChunkPriority = 2;
constexpr int32_t kRegionPriority = 1;

int workerCount(const OptionMap& options) {
  int threads = optionInt(options, "threads", static_cast<int>(platform::hardwareThreads()));
  return std::max(threads, 1);
}

// The region file a chunk lives in, for messages.
std::string regionFileOf(const std::string& folder, int32_t chunkX, int32_t chunkZ) {
  return joinPath(folder, regionFileName(chunkX >> 5, chunkZ >> 5));
}

// A region passes when two present chunks touch along x or z inside it; a region without
// such a pair (a lone chunk, scattered chunks) is not worth rendering.
bool hasSideBySideChunks(const AnvilRegion& region) {
  for (int32_t z = 0; z < 32; ++z)
    for (int32_t x = 0; x < 32; ++x) {
      if (!region.hasChunk(x, z)) continue;
      if ((x < 31 && region.hasChunk(x + 1, z)) || (z < 31 && region.hasChunk(x, z + 1))) return true;
    }
  return false;
}

}  // namespace

WorldRender::WorldRender(std::atomic<bool>* running, const OptionMap& options)
    : running(running), pool(workerCount(options)) {
  settings.running = running;
  // A colour file that cannot be used fails the job here, before anything is written.
  if (options.count("colors")) colors.load(optionString(options, "colors", ""));
  job = readJobSettings(options);
  settings.imageType = job.imageType;
  settings.crop = job.crop;
  drawUnfinished = job.drawUnfinished;
  // The type the options name; run() settles it once the region folder is known.
  configure(job.world.empty() ? *builtInDimensionType("minecraft:overworld", 0) : jobDimension(job, ""));
}

void WorldRender::configure(const DimensionType& type) {
  dimension = type;
  PassSettings bound;
  selectedPasses = selectPasses(job, dimension, bound);
  std::vector<RenderPass> passes;
  for (const auto& name : selectedPasses) passes.push_back(makePass(name, bound));
  pass = composePasses(std::move(passes));
}

WorldRender::~WorldRender() {
  // Tasks read the members below the pool; none may outlive them.
  pool.waitIdle();
}

std::optional<Error> WorldRender::outputError() {
  std::lock_guard lock(errorMutex);
  return firstOutputError;
}

std::optional<Error> WorldRender::chunkFailure() {
  std::lock_guard lock(errorMutex);
  return firstChunkFailure;
}

std::optional<Error> WorldRender::regionFailure() {
  std::lock_guard lock(errorMutex);
  return firstRegionFailure;
}

void WorldRender::recordOutputError(const std::exception_ptr& error) {
  std::lock_guard lock(errorMutex);
  if (!firstOutputError) firstOutputError = asError(error);
}

void WorldRender::recordChunkFailure(int32_t x, int32_t z, ChunkFailure kind, const std::string& reason) {
  ++stats.chunksFailed;
  ++stats.failuresByReason[size_t(kind)];
  std::string file = regionFileOf(regionFolder, x, z);
  std::lock_guard lock(errorMutex);
  if (!firstChunkFailure)
    firstChunkFailure = Error(kind == ChunkFailure::UnknownFormat ? ErrorKind::Unsupported : ErrorKind::BadData, file,
                              "chunk " + std::to_string(x) + ", " + std::to_string(z) + ": " + reason);
  if (failures.size() < kMaxListedFailures) failures.push_back({std::move(file), x, z, kind, reason});
}

std::vector<FailedChunk> WorldRender::failedChunks() {
  std::lock_guard lock(errorMutex);
  return failures;
}

void WorldRender::render(const std::string& regionFolder, const std::string& outputPath) {
  running->exchange(true);
  run(regionFolder, outputPath);
}

void WorldRender::run(const std::string& regionFolder, const std::string& outputPath) {
  outputComplete = false;
  this->regionFolder = regionFolder;
  settings.outputPath = outputPath;
  try {
    drive(regionFolder);
  } catch (...) {
    // Let running tasks wind down before the error leaves: they use this object.
    running->store(false);
    pool.waitIdle();
    throw;
  }
  running->exchange(false);
}

void WorldRender::drive(const std::string& regionFolder) {
  configure(jobDimension(job, regionFolder));
  auto wanted = [this](int32_t x, int32_t z) { return !onlyRegions || onlyRegions->count({x, z}) > 0; };
  RegionList regions(regionFolder);
  auto image = std::make_shared<ImageRender>(&settings, &colors);
  image->onProgress([this](int n) { finishedRenderList.call(n); });

  // The totals count what will be drawn: skipped regions stay out, and a chunk that
  // fails or is left out is taken off as it is found (leaveOut).
  std::vector<CoordPair> drawn;
  for (auto it = regions.begin(); it != regions.end(); ++it) {
    const auto& region = *it;
    if (!region->unreadable.empty()) {
      ++stats.regionsUnreadable;
      std::lock_guard lock(errorMutex);
      if (!firstRegionFailure)
        firstRegionFailure = Error(ErrorKind::Unreadable, joinPath(regionFolder, regionFileName(region->x, region->z)),
                                   region->unreadable);
    }
    int32_t count = region->chunkCount;
    if (count <= 0 || !wanted(region->x, region->z)) continue;
    if (!hasSideBySideChunks(*region)) {
      skipRegions.insert({region->x, region->z});
      continue;
    }
    drawn.emplace_back(region->x, region->z);
    totalChunksList.call(totalChunks += count);
    totalRenderList.call(totalRender += count);
  }
  if (auto refusal = imageTooLarge(settings.imageType, drawn, job.maxImagePixels, settings.outputPath)) throw *refusal;

  for (auto it = regions.begin(); it != regions.end(); ++it) {
    const auto& region = *it;
    if (!running->load()) {
      region->close();
      break;
    }
    int32_t count = region->chunkCount;
    if (count <= 0 || !wanted(region->x, region->z)) continue;
    if (skipRegions.count({region->x, region->z})) {
      ++stats.regionsSkipped;
      continue;
    }
    region->markInUse();
    ++stats.regionsScheduled;
    try {
      auto regionRender = image->regionRender(region->x, region->z);
      pool.submit(kRegionPriority, &WorldRender::regionTask, this, region, regionRender);
    } catch (...) {
      region->release();
      throw;
    }
  }

  pool.waitIdle();
  chunksFlushedList.call();
  if (running->load()) {
    image->finish();
    imageOrigin = image->data->origin;
    outputComplete = true;
    renderFlushedList.call();
  }
}

void WorldRender::regionTask(std::shared_ptr<AnvilRegion> region, std::shared_ptr<RegionRender> regionRender) {
  try {
    regionWork(*region, regionRender);
  } catch (...) {
    recordOutputError(std::current_exception());
  }
  region->release();  // returns the open-file permit, also after an error
}

void WorldRender::regionWork(AnvilRegion& region, const std::shared_ptr<RegionRender>& regionRender) {
  int32_t count = region.chunkCount;
  if (settings.imageType == ImageType::TinyRegion) {
    regionRender->finish(region.x, region.z);
    stats.chunksRendered += count;
    finishedChunksList.call(count);
    return;
  }
  // The latch counts the chunks this walk will hand out, so that a damaged record that
  // cannot be read never leaves the assembly waiting.
  std::vector<AnvilRegion::Entry> present = region.presentEntries();
  auto latch = std::make_shared<RegionData>(static_cast<int32_t>(present.size()));
  for (const auto& entry : present) {
    if (!running->load()) return;
    ChunkFault fault;
    std::shared_ptr<ChunkData> chunkData = region.readChunk(entry, &fault);
    if (!chunkData) {
      recordChunkFailure(region.x * 32 + int32_t(entry.index % 32), region.z * 32 + int32_t(entry.index / 32),
                         fault.kind, fault.reason);
      leaveOut(true);
      latch->chunkDone();
      continue;
    }
    auto chunkRender = regionRender->chunkRender(chunkData->x, chunkData->z);
    if (settings.imageType == ImageType::TinyChunk) {
      latch->chunkDone();
      chunkRender->render(Chunk(), RenderPass(pass));
      ++stats.chunksRendered;
      finishedChunksList.call(1);
    } else if (totalRender.load() < pool.activeCount()) {
      chunkTask(chunkData, chunkRender, latch);
    } else {
      pool.submit(kChunkPriority, &WorldRender::chunkTask, this, chunkData, chunkRender, latch);
    }
  }
  if (running->load())
    pool.submit(kRegionPriority, &WorldRender::assemblyTask, this, latch, regionRender, region.x, region.z);
}

void WorldRender::chunkTask(std::shared_ptr<ChunkData> chunkData, std::shared_ptr<ChunkRender> chunkRender,
                            std::shared_ptr<RegionData> latch) {
  if (!running->load()) {
    latch->finish();
    return;
  }
  bool decoded = false;
  // Each worker decodes into the same Chunk chunk after chunk (and loadChunk inflates into
  // one buffer per thread), so that the steady state allocates nothing for them.
  thread_local Chunk chunk;
  chunk.reset();
  try {
    ChunkFailure kind = ChunkFailure::BadNbt;
    const Status status = loadChunk(*chunkData, chunk, &dimension, kind, job.maxChunkBytes);
    decoded = status.ok();
    if (!decoded) recordChunkFailure(chunkData->x, chunkData->z, kind, status.error().reason());
  } catch (...) {
    // Whatever a decoder throws (memory running out on a huge document) marks the document.
    recordChunkFailure(chunkData->x, chunkData->z, ChunkFailure::BadNbt, asError(std::current_exception()).reason());
  }
  if (decoded && chunk.unfinished && !drawUnfinished) {
    // A proto-chunk the game has not finished generating: left out on purpose, which is
    // neither a failure nor a rendered chunk.
    ++stats.chunksUnfinished;
    leaveOut(true);
    latch->chunkDone();
    return;
  }
  if (decoded && chunk.rangeDisagrees) ++stats.chunksOutsideRange;
  if (decoded && (chunk.x != chunkData->x || chunk.z != chunkData->z)) {
    // The slot in the region file decides where a chunk is drawn and which chunk image it
    // writes: two chunks claiming one place must not overwrite each other.
    ++stats.chunksMisplaced;
    chunk.x = chunkData->x;
    chunk.z = chunkData->z;
  }
  bool rendered = false, writeFailed = false;
  if (decoded) {
    try {
      chunkRender->render(chunk, pass);  // passes are const and shared by the workers
      rendered = true;
    } catch (...) {
      writeFailed = asError(std::current_exception()).kind() == ErrorKind::WriteFailed;
      recordOutputError(std::current_exception());
    }
  }
  if (!rendered) {
    // An output error is counted as such, not as a damaged chunk.
    if (writeFailed) ++stats.chunksNotWritten;
    else if (decoded) ++stats.chunksFailed;
    leaveOut(true);
    latch->chunkDone();
    return;
  }
  ++stats.chunksRendered;
  finishedChunksList.call(1);
  // A chunk without block types is rendered but has nothing to draw.
  if (!chunkRender->data->drawn) leaveOut(false);
  if (running->load())
    latch->chunkDone();
  else
    latch->finish();
}

void WorldRender::leaveOut(bool chunkToo) {
  // Totals go out as absolute values: the lock keeps the last one sent the smallest.
  std::lock_guard lock(totalsMutex);
  if (chunkToo) totalChunksList.call(--totalChunks);
  totalRenderList.call(--totalRender);
}

void WorldRender::assemblyTask(std::shared_ptr<RegionData> latch, std::shared_ptr<RegionRender> regionRender,
                               int32_t x, int32_t z) {
  latch->waitFinished();
  if (!running->load()) return;
  if (!regionPixelsList.empty()) {
    // Before finish(), which may move the chunk buffers into the output.
    RegionPixels region{x, z, std::vector<Color>(512 * 512, Color(0, 0, 0, 0))};
    bool any = false;
    for (const auto& [position, chunk] : regionRender->chunks) {
      const std::vector<Color>& pixels = chunk->data->pixels;
      if (pixels.size() != 256) continue;
      any = true;
      Color* origin = region.pixels.data() + std::size_t(position.second & 31) * 16 * 512 + std::size_t(position.first & 31) * 16;
      for (int row = 0; row < 16; ++row) std::copy_n(pixels.data() + row * 16, 16, origin + row * 512);
    }
    if (any) regionPixelsList.call(region);
  }
  try {
    regionRender->finish(x, z);
  } catch (...) {
    recordOutputError(std::current_exception());
  }
}

Error asError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e;
  } catch (const std::bad_cast&) {
    return Error(ErrorKind::BadData, "", "a render option has a value of the wrong type");
  } catch (const std::exception& e) {
    return Error(ErrorKind::BadData, "", *e.what() ? e.what() : "unknown error");
  } catch (...) {
    return Error(ErrorKind::BadData, "", "unknown error");
  }
}
