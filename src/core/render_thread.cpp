#include "core/render_thread.h"

#include <exception>
#include <memory>
#include <optional>
#include <vector>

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

void RenderThread::setOptions(const OptionMap& newOptions) {
  if (&newOptions != &options) options = newOptions;
}

void RenderThread::start(const std::string& regionFolder, const std::string& outputPath) {
  Any message = std::vector<std::string>{regionFolder, outputPath};
  {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(message));
  }
  workAvailable.notify_one();
}

bool RenderThread::cancel() {
  {
    std::lock_guard lock(mutex);
    if (busy == 0 && queue.empty()) return true;
  }
  return running.exchange(false);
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

void RenderThread::handle(const Any& message) {
  std::vector<std::string> paths = message.as<std::vector<std::string>>();
  if (paths.size() < 2) throw BadCast();
  runJob(paths[0], paths[1]);
}

void RenderThread::runJob(const std::string& regionFolder, const std::string& outputPath) {
  RenderResult result;
  result.regionFolder = regionFolder;
  result.outputPath = outputPath;
  int64_t started = platform::monotonicNanos();

  std::unique_ptr<WorldRender> world;
  std::optional<ProgressThrottle> chunkThrottle, renderThrottle;
  try {
    world = std::make_unique<WorldRender>(&running, options);
    chunkThrottle.emplace([this](int n) { finishedChunksList.call(n); }, kProgressInterval);
    renderThrottle.emplace([this](int n) { finishedRenderList.call(n); }, kProgressInterval);
    world->onTotalChunks([this](int n) { totalChunksList.call(n); });
    world->onTotalRender([this](int n) { totalRenderList.call(n); });
    world->onFinishedChunks([&chunkThrottle](int n) { chunkThrottle->add(n); });
    world->onFinishedRender([&renderThrottle](int n) { renderThrottle->add(n); });
    world->onChunksFlushed([&chunkThrottle] { chunkThrottle->flush(); });
    world->onRenderFlushed([&renderThrottle] { renderThrottle->flush(); });
    world->render(regionFolder, outputPath);
  } catch (const std::exception& e) {
    result.error = *e.what() ? e.what() : "unknown error";
  } catch (...) {
    result.error = "unknown error";
  }

  if (world) {
    result.totalChunks = world->totalChunks.load();
    result.chunksRendered = world->stats.chunksRendered.load();
    result.chunksFailed = world->stats.chunksFailed.load();
    result.chunksUnfinished = world->stats.chunksUnfinished.load();
    result.regionsSkipped = world->stats.regionsSkipped.load();
    for (int i = 0; i < kChunkFailureKinds; ++i) result.failuresByReason[size_t(i)] = world->stats.failuresByReason[size_t(i)].load();
    result.failedChunks = world->failedChunks();
    result.chunksOutsideRange = world->stats.chunksOutsideRange.load();
    result.dimension = world->dimensionType();
    result.origin = world->imageOrigin;
    if (result.error.empty()) result.error = world->outputError();
    result.cancelled = result.error.empty() && !world->outputComplete;
    // An empty folder, or one whose regions are all skipped, writes no file at all: that is
    // not a successful render.
    if (result.error.empty() && !result.cancelled && world->stats.regionsScheduled.load() == 0)
      result.error = "Nothing to render in \"" + regionFolder + "\": no region holds two chunks side by side";
  }
  result.ok = result.error.empty() && !result.cancelled;
  result.seconds = static_cast<double>(platform::monotonicNanos() - started) / 1e9;

  callGuarded<const RenderResult&>(resultList, result);
  callGuarded(doneList);
  try {
    renderThrottle.reset();
    chunkThrottle.reset();
  } catch (...) {
  }
  world.reset();
}
