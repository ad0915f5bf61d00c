// The render service: one background thread that runs render jobs one after another in
// posting order, reports their progress (finished work throttled to 30 reports a second)
// and lets them be cancelled.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/any.h"
#include "base/callback_list.h"
#include "base/error.h"
#include "core/biome_legend.h"
#include "render/render_settings.h"
#include "world/chunk_failure.h"
#include "world/dimension_type.h"

struct RegionPixels;
struct RegionBlockMarkers;

// How a job ended, delivered just before the done callbacks.
struct RenderResult {
  bool ok = false;            // the output was written completely
  bool cancelled = false;
  std::optional<Error> error;  // why the job failed (none when ok or cancelled)
  std::optional<Error> firstChunkFailure;  // the first of chunksFailed, naming its region file
  std::optional<Error> firstRegionFailure;  // the first of regionsUnreadable, naming the file
  std::string regionFolder, outputPath;
  int32_t totalChunks = 0, chunksRendered = 0, chunksFailed = 0, chunksUnfinished = 0, regionsSkipped = 0;
  int32_t regionsUnreadable = 0;  // region files left out because they cannot be read
  int32_t regionsOutsideWorld = 0;  // region files left out as lying beyond the game's world
  std::optional<std::string> firstOutsideWorld;  // the first of those
  int32_t chunksNotWritten = 0;   // chunk images that could not be written
  int32_t chunksMisplaced = 0;    // chunks whose stored coordinates disagree with their slot
  ChunkFailureCounts failuresByReason{};  // of chunksFailed, by ChunkFailure
  std::vector<FailedChunk> failedChunks;  // each failed chunk (the first 100000)
  int32_t chunksOutsideRange = 0;         // drawn, though saved with another range than their dimension's
  int64_t columnsUnknownBiome = 0;        // drawn in a biome the biome file does not know
  std::vector<std::string> packNotes;     // what the resource packs left out, and why
  bool packColorsCached = false;          // the packs' colours came from the cache
  DimensionType dimension;                // the type the job rendered with
  std::optional<ImageOrigin> origin;      // where a whole-world image lies in the world
  std::vector<LegendBiome> biomeLegend;    // a complete map of biomes: the biomes drawn, most first
  std::string biomeLegendFile;             // where that legend was written
  double seconds = 0;
};

// Accumulates increments and forwards their sum at most once per interval.
class ProgressThrottle {
public:
  ProgressThrottle(std::function<void(int)> forward, float interval);
  ~ProgressThrottle();
  void add(int n);
  void flush();

private:
  void forwardLocked();
  std::mutex mutex;
  bool pending = false;
  int32_t sum = 0;
  float interval;
  std::function<void(int)> forward;
  int64_t last;
};

class RenderThread {
public:
  RenderThread();
  ~RenderThread();  // waits for a running job; queued ones are dropped

  // The options of the jobs started from now on.
  void setOptions(const OptionMap& options);
  // Queues a job with a copy of the current options: changing them later does not touch it.
  void start(const std::string& regionFolder, const std::string& outputPath);
  // Cancels every job started so far: the one running, one still being built, and any that
  // is queued (each still ends with its result and done callbacks). True when there was
  // nothing to cancel, else whether the running job had been running.
  bool cancel();

  void onTotalChunks(std::function<void(int)> f) { totalChunksList.add(std::move(f)); }
  void onFinishedChunks(std::function<void(int)> f) { finishedChunksList.add(std::move(f)); }
  void onTotalRender(std::function<void(int)> f) { totalRenderList.add(std::move(f)); }
  void onFinishedRender(std::function<void(int)> f) { finishedRenderList.add(std::move(f)); }
  // Each finished region's pixels, from a worker thread (WorldRender::onRegionPixels).
  void onRegionPixels(std::function<void(const RegionPixels&)> f) { regionPixelsList.add(std::move(f)); }
  // Each delivered region's signs and banners, from a worker thread
  // (WorldRender::onRegionMarkers): registering one makes every job read them.
  void onRegionMarkers(std::function<void(const RegionBlockMarkers&)> f) { regionMarkersList.add(std::move(f)); }
  void onDone(std::function<void()> f) { doneList.add(std::move(f)); }
  // Called on the render thread as each job starts being built (options read, colours
  // loaded), before it runs: a cancel from here on reaches it.
  void onJobBuilding(std::function<void()> f) { buildingList.add(std::move(f)); }
  // Called once per job, before done, with how it ended (errors included).
  void onResult(std::function<void(const RenderResult&)> f) { resultList.add(std::move(f)); }

private:
  struct Job;
  void loop();
  void handle(const Any& message);
  void runJob(const Job& job);
  bool arm(uint64_t id);

  std::thread thread;
  std::mutex mutex;
  std::condition_variable workAvailable;
  bool stop = false;
  int32_t busy = 0;
  std::deque<Any> queue;
  uint64_t jobsStarted = 0;      // ids of the jobs posted so far
  uint64_t cancelledThrough = 0;  // jobs with an id up to this were cancelled
  std::atomic<bool> running{false};
  CallbackList<int> totalChunksList, finishedChunksList, totalRenderList, finishedRenderList;
  CallbackList<> doneList, buildingList;
  CallbackList<const RenderResult&> resultList;
  CallbackList<const RegionPixels&> regionPixelsList;
  CallbackList<const RegionBlockMarkers&> regionMarkersList;
  OptionMap options;
};
