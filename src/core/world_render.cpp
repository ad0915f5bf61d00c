#include "core/world_render.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "base/paths.h"
#include "base/platform.h"
#include "core/region_list.h"
#include "world/chunk_decode.h"
#include "world/nbt.h"
#include "world/region.h"

namespace {

constexpr int32_t kChunkPriority = 2;
constexpr int32_t kRegionPriority = 1;

int workerCount(const OptionMap& options) {
  int threads = optionInt(options, "threads", static_cast<int>(platform::hardwareThreads()));
  return std::max(threads, 1);
}

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return *e.what() ? e.what() : "unknown error";
  } catch (...) {
    return "unknown error";
  }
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
  if (options.count("colors")) {
    std::string path = optionString(options, "colors", "");
    try {
      colors.load(path);  // a missing or partly invalid file leaves what was read
    } catch (const std::exception& e) {
      throw std::runtime_error("Unable to read the colour file \"" + path + "\": " + e.what());
    }
  }
  job = readJobSettings(options);
  settings.imageType = job.imageType;
  settings.crop = job.crop;
  drawUnfinished = job.drawUnfinished;
  // The type the options name; render() settles it once the region folder is known.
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

std::string WorldRender::outputError() {
  std::lock_guard lock(errorMutex);
  return firstOutputError;
}

void WorldRender::recordOutputError(const std::string& text) {
  std::lock_guard lock(errorMutex);
  if (firstOutputError.empty()) firstOutputError = text;
}

std::vector<FailedChunk> WorldRender::failedChunks() {
  std::lock_guard lock(errorMutex);
  return failures;
}

void WorldRender::recordFailure(int32_t x, int32_t z, ChunkFailure reason, std::string detail) {
  ++stats.chunksFailed;
  ++stats.failuresByReason[size_t(reason)];
  std::lock_guard lock(errorMutex);
  if (failures.size() >= kMaxListedFailures) return;
  const std::string file = "r." + std::to_string(x >> 5) + "." + std::to_string(z >> 5) + ".mca";
  failures.push_back({joinPath(regionFolder, file), x, z, reason, std::move(detail)});
}

void WorldRender::render(const std::string& regionFolder, const std::string& outputPath) {
  this->regionFolder = regionFolder;
  running->exchange(true);
  outputComplete = false;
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
  RegionList regions(regionFolder);
  auto image = std::make_shared<ImageRender>(&settings, &colors);
  image->onProgress([this](int n) { finishedRenderList.call(n); });

  // The totals count what will be drawn: skipped regions stay out, and a chunk that
  // fails or is left out is taken off as it is found (leaveOut).
  for (auto it = regions.begin(); it != regions.end(); ++it) {
    const auto& region = *it;
    int32_t count = region->chunkCount;
    if (count <= 0) continue;
    if (!hasSideBySideChunks(*region)) {
      skipRegions.insert({region->x, region->z});
      continue;
    }
    totalChunksList.call(totalChunks += count);
    totalRenderList.call(totalRender += count);
  }

  for (auto it = regions.begin(); it != regions.end(); ++it) {
    const auto& region = *it;
    if (!running->load()) {
      region->close();
      break;
    }
    int32_t count = region->chunkCount;
    if (count <= 0) continue;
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
    recordOutputError("Region " + std::to_string(region->x) + ", " + std::to_string(region->z) + ": " +
                      describe(std::current_exception()));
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
    ChunkFailure why;
    std::shared_ptr<ChunkData> chunkData = region.readChunk(entry, &why);
    if (!chunkData) {
      recordFailure(region.x * 32 + int32_t(entry.index % 32), region.z * 32 + int32_t(entry.index / 32), why,
                    "the record cannot be read");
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
  Chunk chunk;
  std::optional<ChunkFailure> failure;
  std::string detail;
  try {
    failure = loadChunk(*chunkData, chunk, &dimension, detail);
    decoded = !failure;
  } catch (const std::bad_alloc&) {
    failure = ChunkFailure::BadNbt;
    detail = "out of memory while decoding";
  } catch (const std::exception& e) {
    failure = ChunkFailure::BadNbt;
    detail = e.what();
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
  bool rendered = false;
  if (decoded) {
    try {
      chunkRender->render(chunk, RenderPass(pass));
      rendered = true;
    } catch (...) {
      recordOutputError("Chunk " + std::to_string(chunkData->x) + ", " + std::to_string(chunkData->z) + ": " +
                        describe(std::current_exception()));
    }
  } else {
    recordFailure(chunkData->x, chunkData->z, *failure, detail);
  }
  if (!rendered) {
    if (decoded) ++stats.chunksFailed;  // an output error: counted, but not a damaged chunk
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
  try {
    regionRender->finish(x, z);
  } catch (...) {
    recordOutputError("Region " + std::to_string(x) + ", " + std::to_string(z) + ": " +
                      describe(std::current_exception()));
  }
}
