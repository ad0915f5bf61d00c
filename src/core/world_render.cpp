#include "core/world_render.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>
#include <typeinfo>
#include <unordered_map>

#include "base/paths.h"
#include "base/platform.h"
#include "image/atomic_file.h"
#include "packs/pack_cache.h"
#include "core/image_extent.h"
#include "core/region_list.h"
#include "world/chunk_decode.h"
#include "world/nbt.h"
#include "render/output_sinks.h"
#include "render/biome_blend.h"
#include "render/relief.h"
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
// Each worker decodes into the same Chunk chunk after chunk (and loadChunk inflates into
// one buffer per thread), so that the steady state allocates nothing for them.
Chunk& workerChunk() {
  thread_local Chunk chunk;
  return chunk;
}

// Light is decoded only for the pass that reads it, unfinished chunks only when drawn.
ChunkReading readingFor(const JobSettings& job) {
  ChunkReading reading;
  reading.light = job.night;
  reading.unfinished = job.drawUnfinished;
  return reading;
}

bool hasSideBySideChunks(const AnvilRegion& region) {
  for (int32_t z = 0; z < 32; ++z)
    for (int32_t x = 0; x < 32; ++x) {
      if (!region.hasChunk(x, z)) continue;
      if ((x < 31 && region.hasChunk(x + 1, z)) || (z < 31 && region.hasChunk(x, z + 1))) return true;
    }
  return false;
}

// Hands each finished region's pixels to the job's region listeners (viewers that show a
// render as it happens); only while someone listens.
class ListenerSink : public RegionSink {
public:
  explicit ListenerSink(CallbackList<const RegionPixels&>* listeners) : listeners(listeners) {}
  void begin(const RegionLayout&) override {}
  void region(std::shared_ptr<const RegionCanvas> canvas) override {
    if (canvas->side != RegionCanvas::kBlocks || canvas->drawnCount() == 0) return;
    listeners->call(RegionPixels{canvas->x, canvas->z, canvas->pixels});
  }
  void finish() override {}

private:
  CallbackList<const RegionPixels&>* listeners;
};

}  // namespace

WorldRender::WorldRender(std::atomic<bool>* running, const OptionMap& options)
    : running(running), pool(workerCount(options)) {
  settings.running = running;
  // A colour file that cannot be used fails the job here, before anything is written.
  if (options.count("colors")) colors.load(optionString(options, "colors", ""));
  job = readJobSettings(options);
  // So is a pack that cannot be read: its colours are layered over the file's first.
  // A front end that has computed them already (to report on them first) hands them over.
  if (const auto given = options.find("packColors"); given != options.end()) {
    const auto& packs = given->second.as<std::shared_ptr<const PackColors>>();
    applyPackColors(*packs, colors);
    packNotes = packs->notes;
  } else if (!job.packs.empty()) {
    PackColorRun packs = loadPackColors({job.packs, "", "", job.packCache});
    applyPackColors(packs.colors, colors);
    packNotes = std::move(packs.colors.notes);
    packColorsCached = packs.fromCache;
  }
  if (job.biomes || job.mode == "biome") loadBiomes();
  settings.imageType = job.imageType;
  settings.crop = job.crop;
  drawUnfinished = job.drawUnfinished;
  // The type the options name; run() settles it once the region folder is known.
  configure(job.world.empty() ? *builtInDimensionType("minecraft:overworld", 0) : jobDimension(job, ""));
}

void WorldRender::loadBiomes() {
  const std::string file = defaultBiomeFile();
  if (file.empty()) throw Error(ErrorKind::NotFound, "biomes.conf", "no biome file installed; biome colours need one");
  std::string error;
  if (!biomes.load(file, error)) throw Error(ErrorKind::BadData, file, error);
  biomeCensus = std::make_unique<BiomeCensus>(biomes.size());
  settings.biomes.table = &biomes;
  // A map of biomes draws the biomes themselves: no block is tinted.
  settings.biomes.tint = job.mode != "biome";
  settings.biomes.blend = job.biomeBlend;
  settings.biomes.census = biomeCensus.get();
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

std::vector<CoordPair> WorldRender::unreadableRegions() {
  std::lock_guard lock(errorMutex);
  return unreadable;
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
  markersWanted = !regionMarkersList.empty();
  biomesWanted = !regionBiomesList.empty() && biomeCensus != nullptr;
  auto wanted = [this](int32_t x, int32_t z) { return !onlyRegions || onlyRegions->count({x, z}) > 0; };
  RegionList regions(regionFolder);
  ProgressListeners progress;  // chunks placed in the output, as the outputs report them
  progress.add([this](int n) { finishedRenderList.call(n); });
  const std::shared_ptr<RegionSink> output = makeOutputSink(&settings, &progress, running);
  // A whole image's strips are compressed by idle workers too; the waitIdle below waits for them.
  output->lendWorkers([this](std::function<void()> task) { pool.submit(kChunkPriority, std::move(task)); });
  std::vector<std::shared_ptr<RegionSink>> sinks{output};
  if (!regionPixelsList.empty() && settings.imageType != ImageType::Chunk)
    sinks.push_back(std::make_shared<ListenerSink>(&regionPixelsList));
  RegionAssembly assembly(&settings, &colors, finishSteps(), std::move(sinks), running);
  assembly.onOutputError([this](int32_t, int32_t, std::exception_ptr error) { recordOutputError(error); });

  // The first walk reads each region's header and lets the file go at once: only the
  // coordinates and chunk counts of regions with chunks are kept, so a folder of empty
  // files costs its listing. The totals count the chunks of the regions to draw: skipped
  // regions stay out, and a chunk that fails or is left out counts as done when it is
  // found (leaveOut).
  std::vector<CoordPair> outsideWorld;
  std::vector<CoordPair> listed;
  if (onlyRegions) {
    // A few regions of the folder (a web map draws a folder in bands): those and the ones
    // beside them are all the walk looks at, so a band costs its regions, not the folder's.
    std::set<CoordPair> near;
    for (const CoordPair& at : *onlyRegions) {
      if (!regionInsideWorld(at)) continue;
      for (int dz = -1; dz <= 1; ++dz)
        for (int dx = -1; dx <= 1; ++dx) {
          const CoordPair beside{at.first + dx, at.second + dz};
          if (regionInsideWorld(beside)) near.insert(beside);
        }
    }
    listed.assign(near.begin(), near.end());
  } else {
    listed = listRegionFiles(regionFolder, &outsideWorld).value_or(std::vector<CoordPair>{});
  }
  stats.regionsOutsideWorld = int32_t(outsideWorld.size());
  if (!outsideWorld.empty()) {
    std::lock_guard lock(errorMutex);
    firstOutsideWorld = joinPath(regionFolder, regionFileName(outsideWorld.front().first, outsideWorld.front().second));
  }
  std::sort(listed.begin(), listed.end(), RegionList::RowOrder());
  std::vector<CoordPair> planned, drawable;
  std::unordered_map<CoordPair, int32_t, CoordHash> counted;  // chunks of the planned regions
  for (const CoordPair& at : listed) {
    if (!running->load()) break;
    AnvilRegion region(at.first, at.second);
    region.open(regionFolder);
    region.close();  // the header stays read
    // The regions beside a chosen part are only looked at: theirs are their own renders' failures.
    if (!region.unreadable.empty() && wanted(at.first, at.second)) noteUnreadable(region.x, region.z, region.unreadable);
    const int32_t count = region.chunkCount;
    if (count <= 0) continue;
    const bool sideBySide = hasSideBySideChunks(region);
    if (onlyRegions && sideBySide) drawable.push_back(at);
    if (!wanted(at.first, at.second)) continue;
    if (!sideBySide) {
      skipRegions.insert(at);
      ++stats.regionsSkipped;
      continue;
    }
    totalChunks += count;
    totalRender += count;
    planned.push_back(at);
    counted[at] = count;
  }
  std::vector<CoordPair>().swap(listed);
  if (!running->load()) {
    chunksFlushedList.call();  // cancelled while counting: nothing was handed out
    return;
  }
  // Once, from the region headers, before any chunk is read: the goal the progress fills
  // towards stays put for the whole job.
  totalChunksList.call(totalChunks);
  totalRenderList.call(totalRender);
  // With part of the folder chosen, the regions beside it that a whole render would draw
  // lend their edges to the finishing.
  std::vector<CoordPair> context;
  finishMargin = assembly.margin();
  delivered = std::unordered_set<CoordPair, CoordHash>(planned.begin(), planned.end());
  if (onlyRegions && finishMargin > 0) {
    for (const auto& at : drawable) {
      if (delivered.count(at)) continue;
      bool beside = false;
      for (int dz = -1; dz <= 1 && !beside; ++dz)
        for (int dx = -1; dx <= 1 && !beside; ++dx) beside = delivered.count({at.first + dx, at.second + dz}) > 0;
      if (beside) context.push_back(at);
    }
  }
  const std::unordered_set<CoordPair, CoordHash> contextSet(context.begin(), context.end());
  // The outputs begin here: one that cannot be made (an image too large) fails the job
  // before anything is drawn.
  if (auto refusal = imageTooLarge(settings.imageType, planned, job.maxImagePixels, settings.outputPath)) throw *refusal;
  assembly.plan(std::move(planned), std::move(context));

  // The second walk follows the plan (row order). Each region is opened again only when
  // there is room to draw it, and its file stays open until its last chunk is read: the
  // open-file budget bounds how many are open, so a low limit slows the render down. A
  // region that cannot be opened again is named and counted, never left out in silence;
  // it is delivered empty, as is one whose file has lost its chunks since the first walk,
  // so that the rows after it are not held up.
  for (const CoordPair& coord : assembly.layout().regions) {
    if (!running->load()) break;
    const bool isContext = contextSet.count(coord) > 0;
    // Before a region is drawn, the regions some way before it must have gone to the outputs.
    if (!assembly.waitForRoom(coord.first, coord.second)) break;
    auto region = std::make_shared<AnvilRegion>(coord.first, coord.second);
    region->open(regionFolder);
    if (region->chunkCount <= 0) {
      if (!isContext) {
        noteUnreadable(coord.first, coord.second,
                       region->unreadable.empty() ? "it was removed or emptied during the render" : region->unreadable);
        leaveOutRegion(counted[coord]);
      }
      region->close();
      assembly.regionAbsent(coord.first, coord.second);
      continue;
    }
    region->markInUse();
    if (!isContext) ++stats.regionsScheduled;
    try {
      pool.submit(kRegionPriority, &WorldRender::regionTask, this, region, assembly.regionRender(coord.first, coord.second),
                  isContext);
    } catch (...) {
      region->release();
      region->close();
      throw;
    }
    region->close();  // once the region's last chunk is read
  }

  pool.waitIdle();
  if (biomeCensus) stats.columnsUnknownBiome = biomeCensus->unknown();
  chunksFlushedList.call();
  if (running->load()) {
    assembly.finish();
    imageOrigin = imageOriginOf(*output);
    if (job.mode == "biome" && !settings.regionOutput) writeBiomeLegend();
    outputComplete = true;
    renderFlushedList.call();
  }
}

FinishSteps WorldRender::finishSteps() const { return jobFinishSteps(job, settings.biomes.table ? &biomes : nullptr); }

FinishSteps jobFinishSteps(const JobSettings& job, const BiomeTable* biomes) {
  FinishSteps steps;
  // Tints are blended before relief shades the blended colours. A map of biomes draws the
  // biomes themselves: no block is tinted.
  const bool tinted = biomes && job.mode != "biome" && job.mode != "gray" && job.mode != "color";
  if (tinted && job.biomeBlend > 0) steps.push_back(std::make_unique<BiomeBlend>(*biomes, job.biomeBlend));
  if (job.relief > 0) steps.push_back(std::make_unique<Relief>(job.relief));
  return steps;
}

int jobFinishMargin(const JobSettings& job) {
  // The steps as a render of the job makes them; an empty table stands in for the biome
  // file, which only a render loads.
  static const BiomeTable noBiomes;
  int margin = 0;
  for (const auto& step : jobFinishSteps(job, job.biomes || job.mode == "biome" ? &noBiomes : nullptr))
    margin = std::max(margin, step->margin());
  return margin;
}

std::string WorldRender::biomeLegendPath() const {
  if (settings.imageType == ImageType::Region || settings.imageType == ImageType::Chunk)
    return joinPath(settings.outputPath, "biomes.txt");
  return settings.outputPath + ".biomes.txt";
}

void WorldRender::writeBiomeLegend() {
  const std::vector<int64_t> counts = biomeCensus->counts();
  int64_t total = biomeCensus->unknown();
  std::vector<std::size_t> present;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    total += counts[i];
    if (counts[i] > 0) present.push_back(i);
  }
  std::stable_sort(present.begin(), present.end(), [&](std::size_t a, std::size_t b) { return counts[a] > counts[b]; });
  biomeLegend.clear();
  for (std::size_t i : present) {
    const Biome& biome = biomes.biome(BiomeIndex(i));
    biomeLegend.push_back({biome.name, biome.mapColor.r, biome.mapColor.g, biome.mapColor.b,
                           100.0 * double(counts[i]) / double(total)});
  }
  if (biomeCensus->unknown() > 0)
    biomeLegend.push_back({"", 0, 0, 0, 100.0 * double(biomeCensus->unknown()) / double(total)});
  const std::string text = biomeLegendText(biomeLegend);
  const std::string path = biomeLegendPath();
  AtomicFile file(path);
  if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size()) file.fail("the biome legend could not be written");
  file.commit();
}

bool WorldRender::nearDelivered(int32_t x, int32_t z, uint32_t index) const {
  // The chunk's blocks, and each delivered neighbour's blocks grown by the margin, in
  // blocks from this region's corner.
  const int64_t left = int64_t(index % 32) * 16, top = int64_t(index / 32) * 16;
  for (int dz = -1; dz <= 1; ++dz)
    for (int dx = -1; dx <= 1; ++dx) {
      if ((dx == 0 && dz == 0) || !delivered.count({x + dx, z + dz})) continue;
      const int64_t minX = int64_t(dx) * 512 - finishMargin, maxX = int64_t(dx) * 512 + 512 + finishMargin;
      const int64_t minZ = int64_t(dz) * 512 - finishMargin, maxZ = int64_t(dz) * 512 + 512 + finishMargin;
      if (left < maxX && left + 16 > minX && top < maxZ && top + 16 > minZ) return true;
    }
  return false;
}

// One region's chunks while they are drawn. The region's task makes a job per chunk in
// one go, so that handing a chunk to a worker allocates nothing; each chunk's task reads
// its own record (into its worker's buffer), decodes and draws it. A job keeps the region's
// work alive until it has run: the last one lets the region file go.
struct WorldRender::ChunkJob {
  AnvilRegion::Entry entry;
  std::shared_ptr<RegionJob> work;  // set while the job is handed out
};

struct WorldRender::RegionJob {
  RegionJob(WorldRender* owner, std::shared_ptr<AnvilRegion> region, std::shared_ptr<RegionRender> regionRender,
            bool context)
      : owner(owner), region(std::move(region)), regionRender(std::move(regionRender)), context(context) {}
  ~RegionJob() { region->release(); }  // returns the open-file permit, also after an error
  RegionJob(const RegionJob&) = delete;
  RegionJob& operator=(const RegionJob&) = delete;

  WorldRender* const owner;
  const std::shared_ptr<AnvilRegion> region;
  const std::shared_ptr<RegionRender> regionRender;
  const bool context;
  // The region's signs and banners, when markers are wanted: per chunk (by its index in
  // the region), in the order the chunks were done.
  std::mutex markersMutex;
  std::vector<std::pair<uint32_t, std::vector<BlockMarker>>> chunkMarkers;
  std::size_t markerCount = 0;
  std::atomic<bool> markersWhole{true};
  // The region's drawn columns by biome, when they are wanted.
  std::mutex biomesMutex;
  std::vector<int64_t> biomeColumns;
  int64_t unknownBiomeColumns = 0;
  // Counts the chunks handed out, so that a damaged record that cannot be read never
  // leaves the assembly waiting.
  std::shared_ptr<RegionData> latch;
  std::vector<ChunkJob> chunks;
};

namespace {

// Each worker reads chunk after chunk into one buffer; a record in a region file is at most
// about 1 MiB, and a larger buffer (an external chunk's file) is given back afterwards.
constexpr std::size_t kKeptRecordBytes = std::size_t(4) << 20;

ChunkData& workerRecord() {
  thread_local ChunkData record;
  return record;
}

}  // namespace

void WorldRender::regionTask(std::shared_ptr<AnvilRegion> region, std::shared_ptr<RegionRender> regionRender,
                             bool context) {
  std::shared_ptr<RegionJob> work;
  try {
    work = std::make_shared<RegionJob>(this, region, std::move(regionRender), context);
  } catch (...) {
    recordOutputError(std::current_exception());
    region->release();
    return;
  }
  try {
    regionWork(work);
  } catch (...) {
    recordOutputError(std::current_exception());
  }
}

void WorldRender::regionWork(const std::shared_ptr<RegionJob>& work) {
  AnvilRegion& region = *work->region;
  const bool context = work->context;
  std::vector<AnvilRegion::Entry> present = region.presentEntries();
  if (context) {
    // Only the chunks along the delivered regions' edges, and nothing counted: they are
    // some other region's, drawn here for what they lend to this render's edges.
    std::erase_if(present, [&](const AnvilRegion::Entry& entry) { return !nearDelivered(region.x, region.z, entry.index); });
  } else if (settings.imageType == ImageType::TinyRegion) {
    const int32_t count = region.chunkCount;
    work->regionRender->markRegion();
    stats.chunksRendered += count;
    finishedChunksList.call(count);
    work->regionRender->finish();
    return;
  }
  work->latch = std::make_shared<RegionData>(static_cast<int32_t>(present.size()));
  work->chunks.reserve(present.size());
  for (const auto& entry : present) work->chunks.push_back({entry, nullptr});
  work->regionRender->canvas();  // made here, before the chunks' tasks hand out their renders
  if (present.empty()) {
    // Nothing to count down (a context region with no chunk near a delivered one): the
    // region is finished as it is.
    finishRegion(*work);
    return;
  }
  if (!running->load()) return;
  // The last chunks of a render are drawn here rather than queued behind this task.
  if (!context && totalRender.load() < pool.activeCount()) {
    for (ChunkJob& job : work->chunks) {
      job.work = work;
      runChunkJob(&job);
    }
    return;
  }
  std::vector<void*> queued;
  try {
    queued.reserve(work->chunks.size());
    for (ChunkJob& job : work->chunks) {
      job.work = work;
      queued.push_back(&job);
    }
    pool.postAll(kChunkPriority, &WorldRender::runChunkJob, queued.data(), queued.size());
  } catch (...) {
    // Nothing was queued: the chunks count as done, and the region is still finished (with
    // nothing drawn) so that the rows after it do not wait for it.
    for (ChunkJob& job : work->chunks) job.work.reset();
    if (work->latch->finish()) finishRegion(*work);
    throw;
  }
}

void WorldRender::finishRegion(RegionJob& work) {
  // Cancelled: nothing more is finished or delivered.
  if (!running->load()) return;
  if (markersWanted && !work.context) {
    try {
      // In the file's order, as a reader of the region file finds them, whichever worker
      // drew which chunk.
      std::sort(work.chunkMarkers.begin(), work.chunkMarkers.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      RegionBlockMarkers found{work.region->x, work.region->z, {}, work.markersWhole.load()};
      found.markers.reserve(work.markerCount);
      for (auto& [index, markers] : work.chunkMarkers)
        for (BlockMarker& marker : markers) found.markers.push_back(std::move(marker));
      regionMarkersList.call(found);
    } catch (...) {
      recordOutputError(std::current_exception());
    }
  }
  if (biomesWanted && !work.context) {
    try {
      RegionBiomeColumns counted{work.region->x, work.region->z, std::move(work.biomeColumns), work.unknownBiomeColumns};
      counted.columns.resize(biomes.size(), 0);
      regionBiomesList.call(counted);
    } catch (...) {
      recordOutputError(std::current_exception());
    }
  }
  try {
    work.regionRender->finish();
  } catch (...) {
    recordOutputError(std::current_exception());
  }
}

void WorldRender::runChunkJob(void* job) {
  ChunkJob& chunk = *static_cast<ChunkJob*>(job);
  // Held for this call only: the region's work may end with it, and `chunk` with it.
  const std::shared_ptr<RegionJob> work = std::move(chunk.work);
  try {
    work->owner->chunkJob(*work, chunk);
  } catch (...) {
    // Only reporting can throw here (memory running out): the chunk still counts as done,
    // or its region would never be finished.
    if (work->latch->chunkDone()) work->owner->finishRegion(*work);
  }
}

void WorldRender::chunkJob(RegionJob& work, const ChunkJob& job) {
  RegionData& latch = *work.latch;
  if (!running->load()) {
    latch.finish();  // cancelled: the region is not finished
    return;
  }
  const uint32_t index = job.entry.index;
  ChunkData& record = workerRecord();
  ChunkFault fault;
  bool read = false;
  try {
    read = work.region->readChunk(job.entry, record, &fault);
  } catch (...) {
    fault = {ChunkFailure::Truncated, "the record could not be read into memory"};
  }
  if (!read) {
    if (!work.context) {
      missMarkers(work);
      recordChunkFailure(work.region->x * 32 + int32_t(index % 32), work.region->z * 32 + int32_t(index / 32),
                         fault.kind, fault.reason);
      leaveOut(true);
    }
    // The job that completes the region finishes it: no worker waits for another.
    if (latch.chunkDone()) finishRegion(work);
    return;
  }
  {
    // Gone before the count down: the canvas is the region's once its chunks are done.
    const ChunkRender chunkRender = work.regionRender->chunkRender(record.x, record.z);
    if (work.context) {
      contextChunk(record, chunkRender);
    } else if (settings.imageType == ImageType::TinyChunk) {
      static const Chunk kUnread;  // the marker does not look at the chunk
      chunkRender.render(kUnread, pass);
      ++stats.chunksRendered;
      finishedChunksList.call(1);
    } else {
      chunkTask(record, chunkRender, work);
    }
  }
  if (record.data.capacity() > kKeptRecordBytes) std::vector<char>().swap(record.data);
  if (work.context || running->load()) {
    if (latch.chunkDone()) finishRegion(work);
  } else {
    latch.finish();
  }
}

void WorldRender::collectMarkers(const ChunkData& chunkData, RegionJob& work) {
  thread_local std::vector<BlockMarker> found;
  found.clear();
  try {
    // A damaged block entity list still gives the markers before the damage; the chunk
    // itself decoded, so it is no failure of the render.
    if (!readBlockMarkers(loadedChunkDocument(), found, std::make_pair(chunkData.x, chunkData.z)))
      work.markersWhole = false;
    if (found.empty()) return;
    const uint32_t index = uint32_t(chunkData.z & 31) * 32 + uint32_t(chunkData.x & 31);
    std::lock_guard lock(work.markersMutex);
    const std::size_t room = kMaxMarkersPerRegion - std::min(work.markerCount, kMaxMarkersPerRegion);
    if (found.size() > room) {
      work.markersWhole = false;
      found.resize(room);
    }
    work.markerCount += found.size();
    work.chunkMarkers.emplace_back(index, std::move(found));
    found = {};
  } catch (...) {
    // Memory running out for markers leaves the chunk's out; the map is still drawn.
    work.markersWhole = false;
  }
}

void WorldRender::missMarkers(RegionJob& work) {
  if (markersWanted) work.markersWhole = false;
}

void WorldRender::collectBiomes(const ChunkScratch& scratch, RegionJob& work) {
  if (scratch.census.empty() && scratch.unknownColumns == 0) return;
  std::lock_guard lock(work.biomesMutex);
  if (work.biomeColumns.size() < scratch.census.size()) work.biomeColumns.resize(scratch.census.size(), 0);
  for (std::size_t i = 0; i < scratch.census.size(); ++i) work.biomeColumns[i] += scratch.census[i];
  work.unknownBiomeColumns += scratch.unknownColumns;
}

void WorldRender::chunkTask(const ChunkData& chunkData, const ChunkRender& chunkRender, RegionJob& work) {
  bool decoded = false;
  Chunk& chunk = workerChunk();
  chunk.reset();
  try {
    ChunkFailure kind = ChunkFailure::BadNbt;
    const Status status = loadChunk(chunkData, chunk, &dimension, kind, job.maxChunkBytes, readingFor(job));
    decoded = status.ok();
    if (!decoded) {
      missMarkers(work);
      recordChunkFailure(chunkData.x, chunkData.z, kind, status.error().reason());
    } else if (markersWanted) {
      collectMarkers(chunkData, work);
    }
  } catch (...) {
    // Whatever a decoder throws (memory running out on a huge document) marks the document.
    missMarkers(work);
    recordChunkFailure(chunkData.x, chunkData.z, ChunkFailure::BadNbt, asError(std::current_exception()).reason());
  }
  if (decoded && chunk.unfinished && !drawUnfinished) {
    // A proto-chunk the game has not finished generating: left out on purpose, which is
    // neither a failure nor a rendered chunk.
    ++stats.chunksUnfinished;
    leaveOut(true);
    return;
  }
  if (decoded && chunk.rangeDisagrees) ++stats.chunksOutsideRange;
  if (decoded && (chunk.x != chunkData.x || chunk.z != chunkData.z)) {
    // The slot in the region file decides where a chunk is drawn and which chunk image it
    // writes: two chunks claiming one place must not overwrite each other.
    ++stats.chunksMisplaced;
    chunk.x = chunkData.x;
    chunk.z = chunkData.z;
  }
  bool rendered = false, writeFailed = false;
  if (decoded) {
    try {
      ChunkScratch& scratch = ChunkRender::threadScratch();
      chunkRender.render(chunk, pass, scratch);  // passes are const and shared by the workers
      rendered = true;
      if (biomesWanted) collectBiomes(scratch, work);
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
    return;
  }
  ++stats.chunksRendered;
  finishedChunksList.call(1);
  // A chunk without block types is rendered but has nothing to draw.
  if (!chunkRender.drawn()) leaveOut(false);
}

void WorldRender::contextChunk(const ChunkData& chunkData, const ChunkRender& chunkRender) {
  // As chunkTask draws it, minus the counting: a chunk that fails here is reported by the
  // render that delivers its region.
  Chunk& chunk = workerChunk();
  chunk.reset();
  try {
    ChunkFailure kind = ChunkFailure::BadNbt;
    if (!loadChunk(chunkData, chunk, &dimension, kind, job.maxChunkBytes, readingFor(job)).ok()) return;
    if (chunk.unfinished && !drawUnfinished) return;
    chunk.x = chunkData.x;
    chunk.z = chunkData.z;
    chunkRender.render(chunk, pass);
  } catch (...) {
  }
}

void WorldRender::leaveOutRegion(int32_t chunks) {
  // Done with, as leaveOut does for one chunk: the totals stay as the headers gave them.
  finishedChunksList.call(chunks);
  finishedRenderList.call(chunks);
}

void WorldRender::noteUnreadable(int32_t x, int32_t z, const std::string& reason) {
  ++stats.regionsUnreadable;
  std::lock_guard lock(errorMutex);
  unreadable.emplace_back(x, z);
  if (!firstRegionFailure)
    firstRegionFailure = Error(ErrorKind::Unreadable, joinPath(regionFolder, regionFileName(x, z)), reason);
}

std::optional<std::string> WorldRender::regionOutsideWorld() {
  std::lock_guard lock(errorMutex);
  return firstOutsideWorld;
}

void WorldRender::leaveOut(bool chunkToo) {
  // Done with, though not drawn: the totals stay as the headers gave them, so progress only
  // moves forward and still ends full.
  if (chunkToo) finishedChunksList.call(1);
  finishedRenderList.call(1);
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
