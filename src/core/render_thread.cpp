#include "core/render_thread.h"

#include <exception>
#include <memory>
#include <optional>

#include "base/platform.h"
#include "core/world_render.h"

namespace {

// One thirtieth of a second as the float nearest to it: the front end gets at most about
// thirty updates per counter per second.
constexpr float kProgressInterval = 0.033333335f;

template <class... Args> void callGuarded(CallbackList<Args...>& list, Args... args) {
  try {
    list.call(args...);
  } catch (...) {
    // A front end's callback that throws must not end the render thread.
  }
}

}  // namespace

ProgressThrottle::ProgressThrottle(std::function<void(int)> forward, float interval)
    : interval(interval), forward(std::move(forward)), last(platform::monotonicNanos()) {}

ProgressThrottle::~ProgressThrottle() {
  try {
    flush();
  } catch (...) {
    // A throwing receiver loses its last sum rather than ending the process.
  }
}

void ProgressThrottle::add(int n) {
  std::lock_guard lock(mutex);
  sum += n;
  int64_t now = platform::monotonicNanos();
  if (static_cast<float>(now - last) / 1e9f >= interval) {
    forwardLocked();
    pending = false;
  } else {
    pending = true;
  }
}

void ProgressThrottle::flush() {
  std::lock_guard lock(mutex);
  if (!pending) return;
  forwardLocked();
  pending = false;
}

void ProgressThrottle::forwardLocked() {
  forward(sum);
  sum = 0;
  last = platform::monotonicNanos();
}

RenderThread::RenderThread() {
  if (!thread.joinable()) thread = std::thread([this] { loop(); });
}

RenderThread::~RenderThread() {
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  workAvailable.notify_all();
  if (thread.joinable()) thread.join();
}

// One posted job: what to render, where to, with the options of its start.
struct RenderThread::Job {
  std::string regionFolder, outputPath;
  OptionMap options;
  uint64_t id = 0;
};

void RenderThread::setOptions(const OptionMap& newOptions) {
  std::lock_guard lock(mutex);
  if (&newOptions != &options) options = newOptions;
}

void RenderThread::start(const std::string& regionFolder, const std::string& outputPath) {
  {
    std::lock_guard lock(mutex);
    queue.push_back(Any(Job{regionFolder, outputPath, options, ++jobsStarted}));
  }
  workAvailable.notify_one();
}

bool RenderThread::cancel() {
  {
    std::lock_guard lock(mutex);
    if (busy == 0 && queue.empty()) return true;
    cancelledThrough = jobsStarted;
  }
  return running.exchange(false);
}

// Sets the running flag for job `id` unless a cancel has reached it. The check and the set
// share the lock with cancel(), so a cancel lands either before (the job does not start)
// or after (it clears the flag the job polls): never in between, where it would be lost.
bool RenderThread::arm(uint64_t id) {
  std::lock_guard lock(mutex);
  if (id <= cancelledThrough) return false;
  running.store(true);
  return true;
}

void RenderThread::loop() {
  std::unique_lock lock(mutex);
  while (!stop) {
    if (queue.empty()) {
      workAvailable.wait(lock);
      continue;
    }
    Any message = queue.front();
    queue.pop_front();
    ++busy;
    lock.unlock();
    try {
      handle(message);
    } catch (...) {
      // Only a malformed message gets here; the thread serves the next one.
    }
    lock.lock();
    --busy;
  }
}

void RenderThread::handle(const Any& message) { runJob(message.as<Job>()); }

namespace {

// The progress path of one job: the driver's finished counts go through a throttle each.
struct Throttles {
  std::optional<ProgressThrottle> chunks, render;
};

RenderResult summarise(const WorldRender& world, RenderResult result) {
  result.totalChunks = world.totalChunks.load();
  result.chunksRendered = world.stats.chunksRendered.load();
  result.chunksFailed = world.stats.chunksFailed.load();
  result.chunksUnfinished = world.stats.chunksUnfinished.load();
  result.regionsSkipped = world.stats.regionsSkipped.load();
  result.regionsUnreadable = world.stats.regionsUnreadable.load();
  result.regionsOutsideWorld = world.stats.regionsOutsideWorld.load();
  result.chunksNotWritten = world.stats.chunksNotWritten.load();
  result.chunksMisplaced = world.stats.chunksMisplaced.load();
  for (int i = 0; i < kChunkFailureKinds; ++i) result.failuresByReason[size_t(i)] = world.stats.failuresByReason[size_t(i)].load();
  result.chunksOutsideRange = world.stats.chunksOutsideRange.load();
  result.columnsUnknownBiome = world.stats.columnsUnknownBiome.load();
  result.packNotes = world.packNotes;
  result.packColorsCached = world.packColorsCached;
  result.dimension = world.dimensionType();
  result.origin = world.imageOrigin;
  result.biomeLegend = world.biomeLegend;
  if (!world.biomeLegend.empty()) result.biomeLegendFile = world.biomeLegendPath();
  return result;
}

std::string countOf(int32_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// A render that drew nothing is no success, and the user is told why in true words. An
// empty folder, or one whose regions are all skipped, unreadable or beyond the world,
// writes no file at all; one whose every chunk failed writes an empty image.
std::optional<Error> nothingDrawn(const RenderResult& result, int32_t regionsScheduled) {
  if (regionsScheduled == 0) {
    std::vector<std::string> why;
    if (result.regionsSkipped > 0) why.push_back("no region holds two chunks side by side");
    if (result.regionsUnreadable > 0) why.push_back(countOf(result.regionsUnreadable, "region file", "region files") + " could not be read");
    if (result.regionsOutsideWorld > 0)
      why.push_back(countOf(result.regionsOutsideWorld, "region file lies", "region files lie") +
                    " beyond the game's world (30,000,000 blocks from its centre)");
    if (why.empty()) why.push_back("no region file holds chunks");
    std::string reason = "nothing to render: " + why[0];
    for (std::size_t i = 1; i < why.size(); ++i) reason += (i + 1 == why.size() ? " and " : ", ") + why[i];
    return Error(ErrorKind::NotFound, result.regionFolder, reason);
  }
  if (result.chunksRendered == 0 && result.chunksFailed > 0) {
    std::string kinds;
    for (int i = 0; i < kChunkFailureKinds; ++i)
      if (const int32_t n = result.failuresByReason[size_t(i)]; n > 0)
        kinds += (kinds.empty() ? "" : ", ") + std::to_string(n) + " " + chunkFailureName(ChunkFailure(i));
    return Error(ErrorKind::BadData, result.regionFolder,
                 "nothing could be drawn: " + std::string(result.chunksFailed == 1 ? "the one chunk" : "all ") +
                     (result.chunksFailed == 1 ? "" : std::to_string(result.chunksFailed) + " chunks") + " failed" +
                     (kinds.empty() ? "" : " (" + kinds + ")"));
  }
  return std::nullopt;
}

}  // namespace

void RenderThread::runJob(const Job& job) {
  RenderResult result;
  result.regionFolder = job.regionFolder;
  result.outputPath = job.outputPath;
  const int64_t started = platform::monotonicNanos();

  std::unique_ptr<WorldRender> world;
  Throttles throttles;
  bool ran = false;
  try {
    callGuarded(buildingList);
    world = std::make_unique<WorldRender>(&running, job.options);
    throttles.chunks.emplace([this](int n) { finishedChunksList.call(n); }, kProgressInterval);
    throttles.render.emplace([this](int n) { finishedRenderList.call(n); }, kProgressInterval);
    world->onTotalChunks([this](int n) { totalChunksList.call(n); });
    world->onTotalRender([this](int n) { totalRenderList.call(n); });
    world->onFinishedChunks([&throttles](int n) { throttles.chunks->add(n); });
    world->onFinishedRender([&throttles](int n) { throttles.render->add(n); });
    world->onChunksFlushed([&throttles] { throttles.chunks->flush(); });
    world->onRenderFlushed([&throttles] { throttles.render->flush(); });
    if (!regionPixelsList.empty())
      world->onRegionPixels([this](const RegionPixels& region) { regionPixelsList.call(region); });
    if (!regionMarkersList.empty())
      world->onRegionMarkers([this](const RegionBlockMarkers& region) { regionMarkersList.call(region); });
    if (arm(job.id)) {
      ran = true;
      world->run(job.regionFolder, job.outputPath);
    }
  } catch (...) {
    result.error = asError(std::current_exception());
  }

  if (world) {
    result = summarise(*world, std::move(result));
    result.firstChunkFailure = world->chunkFailure();
    result.firstRegionFailure = world->regionFailure();
    result.failedChunks = world->failedChunks();
    if (!result.error) result.error = world->outputError();
    // Cancelled while writing the image: the writer stopped on the running flag.
    if (result.error && result.error->kind() == ErrorKind::Cancelled) result.error.reset();
    result.cancelled = !result.error && (!ran || !world->outputComplete);
    result.firstOutsideWorld = world->regionOutsideWorld();
    if (!result.error && !result.cancelled) result.error = nothingDrawn(result, world->stats.regionsScheduled.load());
  }
  result.ok = !result.error && !result.cancelled;
  result.seconds = static_cast<double>(platform::monotonicNanos() - started) / 1e9;

  callGuarded<const RenderResult&>(resultList, result);
  callGuarded(doneList);
  try {
    throttles.render.reset();
    throttles.chunks.reset();
  } catch (...) {
  }
  world.reset();
}
