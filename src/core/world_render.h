// The render core of one job: built from the option map (workers, colours, image type,
// composed passes), it renders one region folder once and is then destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "colors/block_color_table.h"
#include "core/any.h"
#include "core/callback_list.h"
#include "render/image_render.h"
#include "render/render_pass.h"
#include "render/render_settings.h"
#include "tasks/thread_pool.h"

// What became of a job's chunks, for summaries. Failed chunks are left out of the image.
struct RenderStats {
  std::atomic<int32_t> chunksRendered{0};
  std::atomic<int32_t> chunksFailed{0};      // unsupported compression, inflate, parse or render errors
  std::atomic<int32_t> chunksUnfinished{0};  // proto-chunks left out
  std::atomic<int32_t> regionsSkipped{0};
};

class WorldRender {
public:
  // Throws std::bad_cast for an option of the wrong type (a started pool is joined).
  WorldRender(std::atomic<bool>* running, const OptionMap& options);

  // Renders regionFolder into outputPath. Exceptions from writing the final image leave it.
  void render(const std::string& regionFolder, const std::string& outputPath);

  void onTotalChunks(std::function<void(int)> f) { totalChunksList.add(std::move(f)); }
  void onFinishedChunks(std::function<void(int)> f) { finishedChunksList.add(std::move(f)); }
  void onChunksFlushed(std::function<void()> f) { chunksFlushedList.add(std::move(f)); }
  void onTotalRender(std::function<void(int)> f) { totalRenderList.add(std::move(f)); }
  void onFinishedRender(std::function<void(int)> f) { finishedRenderList.add(std::move(f)); }
  void onRenderFlushed(std::function<void()> f) { renderFlushedList.add(std::move(f)); }

  // The selected pass names, in order (for tests).
  const std::vector<std::string>& passNames() const { return selectedPasses; }

  std::atomic<bool>* running;
  ThreadPool pool;
  BlockColorTable colors;
  RenderSettings settings;
  RenderPass pass;
  std::atomic<int32_t> totalChunks{0};
  std::atomic<int32_t> totalRender{0};
  std::unordered_set<CoordPair, CoordHash> skipRegions;
  RenderStats stats;
  bool drawUnfinished = false;  // option "unfinished": also draw proto-chunks

  CallbackList<int> totalChunksList, finishedChunksList;
  CallbackList<> chunksFlushedList;
  CallbackList<int> totalRenderList, finishedRenderList;
  CallbackList<> renderFlushedList;

private:
  std::vector<std::string> selectedPasses;
};
