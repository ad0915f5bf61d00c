// The render core of one job: built from the option map (workers, colours, image type,
// composed passes), it renders one region folder once and is then destroyed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/any.h"
#include "base/callback_list.h"
#include "base/error.h"
#include "colors/block_color_table.h"
#include "core/biome_legend.h"
#include "core/job_settings.h"
#include "render/region_assembly.h"
#include "render/render_pass.h"
#include "render/render_settings.h"
#include "tasks/thread_pool.h"
#include "world/block_markers.h"
#include "world/chunk_failure.h"

// What became of a job's chunks, for summaries. Failed chunks are left out of the image.
struct RenderStats {
  std::atomic<int32_t> chunksRendered{0};
  std::atomic<int32_t> chunksFailed{0};      // unsupported compression, inflate, parse or render errors
  std::atomic<int32_t> chunksNotWritten{0};  // decoded and drawn, but their chunk image could not be written
  std::atomic<int32_t> chunksUnfinished{0};  // proto-chunks left out
  std::atomic<int32_t> chunksMisplaced{0};  // stored coordinates not those of their slot: drawn at the slot
  std::atomic<int32_t> chunksOutsideRange{0};  // drawn, but saved with a range their dimension does not give
  std::atomic<int32_t> regionsSkipped{0};
  std::atomic<int32_t> regionsUnreadable{0};  // region files there but not readable: the map is incomplete
  // Region files named for places beyond the game's world (30,000,000 blocks from its
  // centre), left out: no game writes them, and their blocks do not fit the map's numbers.
  std::atomic<int32_t> regionsOutsideWorld{0};
  std::atomic<int32_t> regionsScheduled{0};  // handed to region tasks; 0 means nothing is drawn
  std::array<std::atomic<int32_t>, kChunkFailureKinds> failuresByReason{};  // of chunksFailed
  // Drawn columns whose biome the biome file does not know (modded, or newer than the
  // file): tinted with the reference tints. Counted only with biome colours or the biome map.
  std::atomic<int64_t> columnsUnknownBiome{0};
};

class AnvilRegion;
struct ChunkData;
class RegionData;

// A finished region's pixels, for onRegionPixels.
struct RegionPixels {
  int32_t x = 0, z = 0;       // region coordinates
  std::vector<Color> pixels;  // 512 * 512, row-major from the region's north-west corner
};

// A finished region's signs and banners, for onRegionMarkers.
struct RegionBlockMarkers {
  int32_t x = 0, z = 0;              // region coordinates
  std::vector<BlockMarker> markers;  // at most kMaxMarkersPerRegion, chunk by chunk in the file's order
  // False when they may not be all the region holds: a chunk could not be read or decoded,
  // its block entities were damaged, or the region holds more than kMaxMarkersPerRegion.
  bool whole = true;
};

// A finished region's drawn columns by biome, for onRegionBiomes.
struct RegionBiomeColumns {
  int32_t x = 0, z = 0;          // region coordinates
  std::vector<int64_t> columns;  // per biome of the render's table (WorldRender::biomes), by index
  int64_t unknown = 0;           // columns in biomes the table does not know
};

class WorldRender {
public:
  // Throws std::bad_cast for an option of the wrong type, and the colour table's Error when
  // the colour file cannot be used, Error (NotFound, BadData) when biome colours are asked
  // for and the biome file is missing or invalid (a started pool is joined either way).
  WorldRender(std::atomic<bool>* running, const OptionMap& options);
  ~WorldRender();  // waits for every task first

  // Sets *running, then run().
  void render(const std::string& regionFolder, const std::string& outputPath);
  // Renders regionFolder into outputPath while *running stays true (the caller has set it):
  // counting first, then scheduling one region task per region. Errors from writing the
  // final image leave it (after the pool has drained). Failures inside tasks do not: chunks
  // that do not decode are counted in `stats` (the first kept for chunkFailure()), output
  // errors kept for outputError().
  void run(const std::string& regionFolder, const std::string& outputPath);

  // The first error met while writing chunk or region output.
  std::optional<Error> outputError();
  // The first chunk that could not be read, decompressed or decoded, naming its region file.
  std::optional<Error> chunkFailure();
  // The first region file that could not be read (Unreadable, naming the file).
  std::optional<Error> regionFailure();
  // Every region that could not be read (stats.regionsUnreadable counts them).
  std::vector<CoordPair> unreadableRegions();
  // The first region file left out as lying beyond the game's world.
  std::optional<std::string> regionOutsideWorld();
  // The chunks that could not be drawn, in no particular order (at most kMaxListedFailures;
  // stats.chunksFailed counts them all).
  std::vector<FailedChunk> failedChunks();
  static constexpr std::size_t kMaxListedFailures = 100000;
  // True once the final image step has run (not cancelled, nothing thrown).
  bool outputComplete = false;
  // Where the legend of a map of biomes (mode "biome") is written.
  std::string biomeLegendPath() const;
  // That legend, most drawn first, once the render is complete (empty for other modes).
  std::vector<LegendBiome> biomeLegend;
  // Where the whole-world image lies in the world, once it is written.
  std::optional<ImageOrigin> imageOrigin;

  void onTotalChunks(std::function<void(int)> f) { totalChunksList.add(std::move(f)); }
  void onFinishedChunks(std::function<void(int)> f) { finishedChunksList.add(std::move(f)); }
  void onChunksFlushed(std::function<void()> f) { chunksFlushedList.add(std::move(f)); }
  void onTotalRender(std::function<void(int)> f) { totalRenderList.add(std::move(f)); }
  void onFinishedRender(std::function<void(int)> f) { finishedRenderList.add(std::move(f)); }
  void onRenderFlushed(std::function<void()> f) { renderFlushedList.add(std::move(f)); }
  // A region's 512 x 512 pixels (z * 512 + x, transparent where nothing was drawn), once
  // all its chunks are done, from a pool worker: for viewers that show a render as it
  // happens. Costs one copy per region, and only while someone listens. Not called for the
  // one-pixel image types, whose chunks are never drawn, nor for one image per chunk,
  // whose pixels go straight to their files.
  void onRegionPixels(std::function<void(const RegionPixels&)> f) { regionPixelsList.add(std::move(f)); }
  // The signs and banners of each region delivered (from its chunks that decode), once all
  // its chunks are done, from a pool worker; also for a region without any. Read by a walk
  // of their own over each chunk's document after it is decoded, and only when someone
  // listens (registered before run()); never for the one-pixel image types, whose chunks
  // are not decoded.
  void onRegionMarkers(std::function<void(const RegionBlockMarkers&)> f) { regionMarkersList.add(std::move(f)); }
  // How many of each region's drawn columns lie in each biome (as the legend of a map of
  // biomes counts them for the whole image), once all its chunks are done, from a pool
  // worker; also for a region without any. Only for a job that loads the biome table
  // (biome colours or a map of biomes) and only when someone listens (registered before
  // run()).
  void onRegionBiomes(std::function<void(const RegionBiomeColumns&)> f) { regionBiomesList.add(std::move(f)); }

  // The selected pass names, in order (for tests). Until render() has found the rendered
  // dimension's type, they are those of the type the options name (or of a 0..256 world).
  const std::vector<std::string>& passNames() const { return selectedPasses; }
  // The type of the dimension rendered (known once render() has started).
  const DimensionType& dimensionType() const { return dimension; }

  std::atomic<bool>* running;
  ThreadPool pool;
  BlockColorTable colors;  // the colour file, with the packs' colours over it
  // What the packs (option "packs") left out and why, for the user; whether their colours
  // came from the cache.
  std::vector<std::string> packNotes;
  bool packColorsCached = false;
  BiomeTable biomes;  // loaded when the job tints by biome or maps biomes
  // Per biome, the columns drawn in it (once the render is done); empty without biomes.
  std::unique_ptr<BiomeCensus> biomeCensus;
  RenderSettings settings;
  RenderPass pass;
  std::atomic<int32_t> totalChunks{0};
  std::atomic<int32_t> totalRender{0};
  std::unordered_set<CoordPair, CoordHash> skipRegions;
  // When set, only these regions of the folder are rendered and delivered (an incremental
  // re-render, a share of a map made by several machines). Where finishing looks across
  // region edges (relief), the chunks of the other regions that lie along those edges are
  // read too, without being counted or delivered, so each region comes out exactly as in a
  // render of the whole folder.
  std::optional<std::unordered_set<CoordPair, CoordHash>> onlyRegions;
  RenderStats stats;
  bool drawUnfinished = false;  // option "unfinished": also draw proto-chunks
  JobSettings job;

  CallbackList<int> totalChunksList, finishedChunksList;
  CallbackList<> chunksFlushedList;
  CallbackList<int> totalRenderList, finishedRenderList;
  CallbackList<> renderFlushedList;
  CallbackList<const RegionPixels&> regionPixelsList;
  CallbackList<const RegionBlockMarkers&> regionMarkersList;
  CallbackList<const RegionBiomeColumns&> regionBiomesList;

private:
  struct RegionJob;  // one region's chunks while they are drawn
  struct ChunkJob;   // one of them

  void drive(const std::string& regionFolder);
  void regionTask(std::shared_ptr<AnvilRegion> region, std::shared_ptr<RegionRender> regionRender, bool context);
  void regionWork(const std::shared_ptr<RegionJob>& work);
  static void runChunkJob(void* job);  // a pool task: reads, decodes and draws one chunk
  void chunkJob(RegionJob& work, const ChunkJob& job);
  void chunkTask(const ChunkData& chunkData, const ChunkRender& chunkRender, RegionJob& work);
  // The chunk's signs and banners into its region's list (markers wanted, chunk decoded).
  void collectMarkers(const ChunkData& chunkData, RegionJob& work);
  // A chunk of the region gave no markers that can be trusted (not read, not decoded).
  void missMarkers(RegionJob& work);
  // The chunk's columns by biome (left in `scratch` by its render) into its region's count.
  void collectBiomes(const ChunkScratch& scratch, RegionJob& work);
  void contextChunk(const ChunkData& chunkData, const ChunkRender& chunkRender);
  // Whether chunk `index` of context region (x, z) lies within the finishing margin of a
  // region that is delivered.
  bool nearDelivered(int32_t x, int32_t z, uint32_t index) const;
  // Hands a region whose chunks are all done to the assembly (unless cancelled); run by
  // whoever completed its count.
  void finishRegion(RegionJob& work);
  FinishSteps finishSteps() const;
  void recordOutputError(const std::exception_ptr& error);
  // Counts a chunk that could not be drawn by its kind and keeps it for the report.
  void recordChunkFailure(int32_t x, int32_t z, ChunkFailure kind, const std::string& reason);
  void configure(const DimensionType& type);  // selects and composes the passes for the type
  void loadBiomes();  // the installed biome file, into `biomes` and the render settings
  // A map of biomes: the biomes drawn with their colours and shares, as a text file beside
  // the image ("<image>.biomes.txt"; "biomes.txt" in the folder of region or chunk images),
  // written atomically. Throws Error (WriteFailed) when it cannot be written.
  void writeBiomeLegend();
  // Counts a chunk that will not be drawn as done for the render progress (and for the
  // chunk progress when it was not read at all: failed, or left out unfinished).
  void leaveOut(bool chunkToo);
  // Takes a planned region's chunks off both totals: its file could not be read again.
  void leaveOutRegion(int32_t chunks);
  // Counts a region file that is there but cannot be read, and keeps the first for the report.
  void noteUnreadable(int32_t x, int32_t z, const std::string& reason);

  DimensionType dimension;
  bool markersWanted = false;  // someone listens to regionMarkersList
  bool biomesWanted = false;   // someone listens to regionBiomesList, and biomes are counted
  int finishMargin = 0;
  std::unordered_set<CoordPair, CoordHash> delivered;  // with onlyRegions: those drawn and delivered
  std::vector<std::string> selectedPasses;
  std::string regionFolder;
  std::mutex errorMutex;
  std::optional<Error> firstOutputError, firstChunkFailure, firstRegionFailure;
  std::optional<std::string> firstOutsideWorld;
  std::vector<CoordPair> unreadable;
  std::vector<FailedChunk> failures;
};

// The steps a job's regions are finished with once their neighbours are drawn (biome
// blending with `biomes`, the loaded biome table, when the job tints; relief), and how
// many blocks beyond a region's edge they read: a region's pixels depend on the regions
// around it only when that is above 0.
FinishSteps jobFinishSteps(const JobSettings& job, const BiomeTable* biomes);
int jobFinishMargin(const JobSettings& job);

// An exception of a job as the Error a front end shows: an Error as it is, others as
// BadData with their text.
Error asError(const std::exception_ptr& error);
