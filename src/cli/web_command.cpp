// terralyn web: renders a world into a folder a browser opens: a zoomable map of each
// chosen dimension, re-rendered incrementally on later runs (core/web_map.h).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "base/error.h"
#include "cli/commands.h"
#include "cli/render_options.h"
#include "cli/render_progress.h"
#include "cli/report.h"
#include "core/web_map.h"
#include "discovery/world_folder.h"

namespace {

// What the command line gave, before the world is read. runWeb() gets it as const, but the flags
// sit behind a shared_ptr, so loadPacks() can still store the pack colours in them.
struct WebRequest {
  std::string input, output;
  std::vector<std::string> dimensions;  // empty: all
  std::string tileFormat = "png";
  std::optional<std::string> shard;  // "I/N" or "auto/N"; none: the whole map
  bool pyramidOnly = false, allowMissing = false, force = false, json = false, verbose = false;
  bool noMarkers = false, noPlayers = false;
  std::shared_ptr<RenderFlags> flags = std::make_shared<RenderFlags>();
};

std::string formatBytes(uint64_t bytes) {
  char text[32];
  if (bytes >= (uint64_t(1) << 30))
    std::snprintf(text, sizeof text, "%.2f GiB", double(bytes) / double(uint64_t(1) << 30));
  else if (bytes >= (uint64_t(1) << 20))
    std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / double(uint64_t(1) << 20));
  else
    std::snprintf(text, sizeof text, "%.1f KiB", double(bytes) / 1024.0);
  return text;
}

// Gathers the checks that can refuse a run before drawing: a folder that cannot be read as a
// world, a slice outside a dimension, a missing colour file or pack, missing viewer files.
// runWeb() calls it before it starts the job's thread, so these errors reach the caller without a
// progress display to clear up.
WebMapRequest buildRequest(const WebRequest& web) {
  const WorldFolder folder = readWorldFolder(web.input);
  if (folder.problem) throw *folder.problem;
  std::vector<std::pair<std::string, std::string>> chosen;
  // Called once per dimension given or found. Two spellings that lead to the same dimension.name
  // give one entry, so it is not rendered twice; the order is that of first appearance.
  auto choose = [&](const Minecraft::WorldInfo::Dimension& dimension) {
    // Tested for each chosen dimension, so one whose range does not hold the slice stops the whole
    // run, even with no -d given.
    checkSlice(*web.flags, web.input, dimension.name, dimension.type);
    for (const auto& [name, path] : chosen)
      if (name == dimension.name) return;
    chosen.push_back({dimension.name, dimension.regionFolder});
  };
  if (web.dimensions.empty()) {
    for (const auto& dimension : folder.info.dimensions) choose(dimension);
  } else {
    for (const auto& name : web.dimensions) choose(folder.dimension(name));
  }
  // Reached only when no -d was given and the world lists no dimension, as a named one is added
  // above.
  if (chosen.empty()) throw Error(ErrorKind::NotFound, web.input, "no dimension holds chunks");

  WebMapRequest request;
  const std::string colors = colourFile(*web.flags);
  // The order matters on both sides: after colourFile(), so a missing colour file is reported
  // before any pack is read, and before renderOptionMap(), which copies flags.packColors.
  loadPacks(*web.flags);
  request.options = renderOptionMap(*web.flags, colors);
  request.world = folder.worldPath;
  request.worldName = folder.displayName;
  request.output = web.output;
  while (request.output.size() > 1 && request.output.back() == '/') request.output.pop_back();
  // Dereferenced without a test because the check on --tile-format lets through only png and webp,
  // the names this lookup has to know. A new name has to be added in both places.
  request.format = *tileFormatFromName(web.tileFormat);
  // A shard run goes on without the viewer's files; a whole or merging run is refused here, before
  // any drawing.
  request.assets = findWebAssets();
  if (request.assets.empty() && !web.shard)
    throw Error(ErrorKind::NotFound, "share/terralyn/web",
                "the web map viewer's files are not installed next to the program; reinstall Terralyn");
  // Given empty, it is no shard spec: refused like any other, not taken as the whole map.
  if (web.shard) request.shard = parseWebShard(*web.shard, [](const char* name) { return std::getenv(name); });
  request.pyramidOnly = web.pyramidOnly;
  request.allowMissing = web.allowMissing;
  request.markers = !web.noMarkers;
  request.players = !web.noPlayers;
  request.dimensions = webDimensions(chosen);
  for (auto& dimension : request.dimensions)
    if (dimension.id == "minecraft:overworld" && folder.info.spawn)
      dimension.spawn = std::array<int32_t, 3>{folder.info.spawn->x, folder.info.spawn->y, folder.info.spawn->z};
  return request;
}

// The progress display on a terminal: the regions drawn of those set out, elapsed and
// remaining time, redrawn in place; progress lines go above it.
class WebProgressDisplay {
public:
  explicit WebProgressDisplay(bool enabled) : enabled(enabled), started(std::chrono::steady_clock::now()) {}
  ~WebProgressDisplay() {
    if (drawn) std::fprintf(stderr, "\n");
  }
  // Prints even when the display is disabled. If a progress line is on the screen, the escape
  // sequence returns to its start and erases it. Clearing drawn keeps the next call from erasing
  // this text, and the next draw() puts the progress below it.
  void line(const std::string& text) {
    std::fprintf(stderr, "%s%s\n", drawn ? "\r\033[K" : "", printable(text).c_str());
    drawn = false;
    std::fflush(stderr);
  }
  void draw(int64_t done, int64_t total) {
    if (!enabled || total <= 0) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Assumes the regions left take as long as the ones done: 30 of 120 after 10 s gives 10 * 90 /
    // 30 = 30 s.
    const std::string left = done > 0 && total > done ? formatTime(elapsed * double(total - done) / double(done)) : "--:--";
    // 45 of 120 gives 45 * 30 / 120 = 11 '#' and 19 '-'. done is clamped, as a value above total
    // would make the '-' count negative, and size_t would turn that into a huge length.
    const int width = 30, filled = int(std::min(done, total) * width / total);
    std::fprintf(stderr, "\r\033[Kregions [%s%s] %lld/%lld  %s elapsed, %s left", std::string(size_t(filled), '#').c_str(),
                 std::string(size_t(width - filled), '-').c_str(), (long long)done, (long long)total,
                 formatTime(elapsed).c_str(), left.c_str());
    std::fflush(stderr);
    drawn = true;
  }
  // Draws the last state and ends its line, so what follows (the summary on stdout, on the
  // same terminal) starts on a line of its own.
  void finish(int64_t done, int64_t total) {
    // Leaves drawn false, so the destructor adds no second line end. If there was nothing to draw,
    // no line end is written either.
    draw(done, total);
    if (drawn) std::fprintf(stderr, "\n");
    drawn = false;
    std::fflush(stderr);
  }

private:
  bool enabled, drawn = false;
  std::chrono::steady_clock::time_point started;
};

// " (2 truncated, 1 bad NBT)", or nothing when no chunk failed for a counted reason.
std::string failureCounts(const std::array<int64_t, kChunkFailureKinds>& counts) {
  std::string text;
  for (int i = 0; i < kChunkFailureKinds; ++i) {
    if (counts[size_t(i)] == 0) continue;
    text += (text.empty() ? " (" : ", ") + std::to_string(counts[size_t(i)]) + " " + chunkFailureName(ChunkFailure(i));
  }
  return text.empty() ? text : text + ")";
}

std::vector<FailedChunk> failedChunks(const WebMapResult& result) {
  std::vector<FailedChunk> all;
  for (const auto& dimension : result.dimensions) all.insert(all.end(), dimension.failedChunks.begin(), dimension.failedChunks.end());
  // Ordered by file, then z, then x, so the listing does not depend on the order the chunks failed
  // in. File names compare as text: r.10.0.mca comes before r.2.0.mca.
  std::sort(all.begin(), all.end(), [](const FailedChunk& a, const FailedChunk& b) {
    return std::tie(a.regionFile, a.z, a.x) < std::tie(b.regionFile, b.z, b.x);
  });
  return all;
}

// The report as one JSON object (docs/web-map.md lists its fields).
std::string jsonReport(const WebMapRequest& request, const WebMapResult& result) {
  // Indexed by the value of ChunkFailure, so the order has to follow that enum. If
  // kChunkFailureKinds grows, add the key here too: the array would still compile, with a null
  // pointer at the end.
  static const char* const kKeys[kChunkFailureKinds] = {"truncated", "badCompression", "badNbt", "unknownFormat",
                                                        "outOfBounds"};
  // Zero counts are written too, unlike in failureCounts(), so a reader of the JSON finds the same
  // keys each time.
  auto failures = [](const std::array<int64_t, kChunkFailureKinds>& counts) {
    std::string text = "{";
    for (int i = 0; i < kChunkFailureKinds; ++i)
      text += std::string(i ? ", " : "") + "\"" + kKeys[i] + "\": " + std::to_string(counts[size_t(i)]);
    return text + "}";
  };
  std::array<int64_t, kChunkFailureKinds> total{};
  for (const auto& dimension : result.dimensions)
    for (int i = 0; i < kChunkFailureKinds; ++i) total[size_t(i)] += dimension.failuresByReason[size_t(i)];
  std::ostringstream out;
  // The command line keeps --shard and --pyramid-only apart, so at most one of "shard" and "merge"
  // applies, and "whole" covers the rest.
  out << "{\n  \"output\": " << jsonString(request.output) << ",\n  \"ok\": " << (result.cancelled ? "false" : "true")
      << ",\n  \"cancelled\": " << (result.cancelled ? "true" : "false") << ",\n  \"run\": \""
      << (request.shard ? "shard" : request.pyramidOnly ? "merge" : "whole") << "\"";
  if (request.shard) out << ",\n  \"shard\": {\"index\": " << request.shard->index << ", \"count\": " << request.shard->count << "}";
  out << ",\n  \"fullRender\": " << (result.fullRender ? "true" : "false") << ",\n  \"seconds\": " << result.seconds
      << ",\n  \"folderBytes\": " << result.folderBytes << ",\n  \"tilesWritten\": " << result.tilesWritten
      << ",\n  \"tilesRemoved\": " << result.tilesRemoved << ",\n  \"regionsRendered\": " << result.regionsRendered
      << ",\n  \"regionsUnchanged\": " << result.regionsReused << ",\n  \"regionsResumed\": " << result.regionsResumed
      << ",\n  \"chunksRendered\": " << result.chunksRendered << ",\n  \"chunksFailed\": " << result.chunksFailed
      << ",\n  \"chunksUnfinished\": " << result.chunksUnfinished << ",\n  \"failures\": " << failures(total);
  if (request.pyramidOnly)
    out << ",\n  \"shardsMerged\": " << result.shardsMerged << ",\n  \"regionsMissing\": " << result.regionsMissing
        << ",\n  \"missing\": " << jsonString(result.missing);
  // null means that markers were turned off or that this was a shard run, which a reader can tell
  // from a count of 0, where markers were asked for and none came out.
  if (request.markers && !request.shard) {
    out << ",\n  \"markers\": {\"count\": " << result.markers << ", \"regionsRead\": " << result.markerRegionsRead
        << ", \"notes\": [";
    for (size_t i = 0; i < result.markerNotes.size(); ++i) out << (i ? ", " : "") << jsonString(result.markerNotes[i]);
    out << "]}";
  } else {
    out << ",\n  \"markers\": null";
  }
  out << ",\n  \"warnings\": [";
  for (size_t i = 0; i < result.warnings.size(); ++i) out << (i ? ", " : "") << jsonString(result.warnings[i]);
  out << "],\n  \"dimensions\": {";
  for (size_t d = 0; d < result.dimensions.size(); ++d) {
    const WebDimensionReport& dimension = result.dimensions[d];
    // The comma goes before each entry but the first, as JSON allows none after the last. An empty
    // nothingToDraw becomes null, not an empty string.
    out << (d ? "," : "") << "\n    " << jsonString(dimension.slug) << ": {\"regionsRendered\": " << dimension.regionsRendered
        << ", \"regionsUnchanged\": " << dimension.regionsUnchanged << ", \"regionsRemoved\": " << dimension.regionsRemoved
        << ", \"regionsResumed\": " << dimension.regionsResumed << ", \"tilesWritten\": " << dimension.tilesWritten
        << ", \"tilesRemoved\": " << dimension.tilesRemoved << ", \"chunksRendered\": " << dimension.chunksRendered
        << ", \"regionsUnreadable\": " << dimension.regionsUnreadable
        << ", \"chunksFailed\": " << dimension.chunksFailed << ", \"chunksUnfinished\": " << dimension.chunksUnfinished
        << ", \"failures\": " << failures(dimension.failuresByReason) << ", \"nothingToDraw\": "
        << (dimension.nothingToDraw.empty() ? "null" : jsonString(dimension.nothingToDraw))
        << ", \"markers\": " << dimension.markers << ", \"markerRegionsRead\": " << dimension.markerRegionsRead
        << ", \"seconds\": " << dimension.seconds << "}";
  }
  // The closing brace and bracket go on a line of their own only after entries; with none, the
  // result is {} and [].
  out << (result.dimensions.empty() ? "}" : "\n  }") << ",\n  \"failedChunks\": [";
  const std::vector<FailedChunk> chunks = failedChunks(result);
  for (size_t i = 0; i < chunks.size(); ++i) {
    const FailedChunk& chunk = chunks[i];
    out << (i ? "," : "") << "\n    {\"regionFile\": " << jsonString(chunk.regionFile) << ", \"x\": " << chunk.x
        << ", \"z\": " << chunk.z << ", \"reason\": \"" << kKeys[int(chunk.reason)]
        << "\", \"detail\": " << jsonString(chunk.detail) << "}";
  }
  out << (chunks.empty() ? "]" : "\n  ]") << "\n}\n";
  return out.str();
}

void printSummary(const WebMapRequest& request, const WebMapResult& result, bool verbose) {
  std::array<int64_t, kChunkFailureKinds> counts{};
  for (const auto& dimension : result.dimensions)
    for (int i = 0; i < kChunkFailureKinds; ++i) counts[size_t(i)] += dimension.failuresByReason[size_t(i)];
  const std::string regions = std::to_string(result.regionsRendered) + " regions rendered, " +
                              std::to_string(result.regionsReused) + " unchanged" +
                              (result.regionsResumed > 0 ? " (" + std::to_string(result.regionsResumed) +
                                                               " kept from a run that did not finish)"
                                                         : std::string()) +
                              (result.fullRender ? " (full render)" : "");
  const std::string chunks = std::to_string(result.chunksRendered) + " chunks rendered, " +
                             std::to_string(result.chunksFailed) + " failed to decode" + failureCounts(counts) + ", " +
                             std::to_string(result.chunksUnfinished) + " unfinished left out";
  if (request.shard) {
    std::printf("shard %d of %d: %lld tiles written; %s; %s -> %s (%.1f s); merge with: terralyn web --pyramid-only\n",
                request.shard->index, request.shard->count, (long long)result.tilesWritten, regions.c_str(),
                chunks.c_str(), printable(request.output).c_str(), result.seconds);
  } else {
    if (request.pyramidOnly) std::printf("%lld shard records merged; ", (long long)result.shardsMerged);
    std::printf("%lld tiles written, %lld removed; %s; %s -> %s (%s, %.1f s)\n", (long long)result.tilesWritten,
                (long long)result.tilesRemoved, regions.c_str(), chunks.c_str(), printable(request.output).c_str(),
                formatBytes(result.folderBytes).c_str(), result.seconds);
  }
  if (verbose) {
    const std::vector<FailedChunk> failures = failedChunks(result);
    for (const FailedChunk& chunk : failures)
      std::printf("failed: %s chunk %d, %d: %s: %s\n", printable(chunk.regionFile).c_str(), chunk.x, chunk.z,
                  chunkFailureName(chunk.reason), printable(chunk.detail).c_str());
    // chunksFailed can exceed the chunks listed: with 1200 failed and 1000 in the list, the line
    // reports 200 more.
    if (int64_t(failures.size()) < result.chunksFailed)
      std::printf("(%lld more failed chunks not listed)\n", (long long)(result.chunksFailed - int64_t(failures.size())));
  }
  if (request.markers && !request.shard)
    std::printf("%lld markers (signs read from %lld regions)\n", (long long)result.markers,
                (long long)result.markerRegionsRead);
  // stdout may be buffered and stderr is not, so without this flush the warning below could appear
  // ahead of the summary on a shared terminal.
  std::fflush(stdout);
  if (result.firstChunkFailure && !verbose)
    reportWarning(std::string("first chunk left out: ") + result.firstChunkFailure->what());
}

// Runs the job on a second thread, while this one polls for signals and redraws the progress. The
// outcome is dealt with only after the join: warnings first, then the report on stdout, then an
// exception if the run was cancelled or left region files unread. So a JSON report can be complete
// on stdout although the command fails.
void runWeb(const WebRequest& web) {
  WebMapRequest request = buildRequest(web);
  request.force = web.force;
  const bool talk = !web.flags->quiet;
  // The redrawn line needs a terminal; with stderr in a file the job's own lines are still
  // printed, unless --quiet is given.
  WebProgressDisplay display(talk && isatty(STDERR_FILENO));
  std::mutex displayMutex;
  // Written by the job's callback and read here without the mutex guarding the writes. The two are
  // stored one after the other, so a redraw may pair a new drawn with an old toDraw; draw() clamps
  // for that.
  std::atomic<int64_t> drawn{0}, toDraw{0};
  std::atomic<bool> running{true};
  std::exception_ptr failure;
  WebMapResult result;
  bool interrupted = false;
  {
    // Ctrl-C, SIGTERM and SIGHUP only set a flag; the job is told here, on a normal thread.
    InterruptHandler interrupt;
    std::atomic<bool> done{false};
    std::thread job([&] {
      try {
        result = renderWebMap(
            request, &running,
            [&](const std::string& line) {
              if (!talk) return;
              std::lock_guard lock(displayMutex);
              display.line(line);
            },
            [&](int64_t regionsDrawn, int64_t regionsToDraw) {
              drawn = regionsDrawn;
              toDraw = regionsToDraw;
            });
      } catch (...) {
        // An exception leaving a std::thread's function would end the process, so it is kept here
        // and rethrown below, after the join.
        failure = std::current_exception();
      }
      // Set on both paths, after result or failure is stored; otherwise a failed job would leave
      // the loop below waiting forever.
      done = true;
    });
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // The job is not abandoned: the loop goes on until renderWebMap() returns, and further
      // passes just store false again.
      if (interrupt.fired()) running = false;
      std::lock_guard lock(displayMutex);
      display.draw(drawn, toDraw);
    }
    job.join();
    display.finish(drawn, toDraw);
    // A signal that came as the job ended still means stop: the run reports cancelled.
    interrupted = interrupt.fired();
  }
  if (failure) std::rethrow_exception(failure);
  for (const auto& warning : result.warnings) reportWarning(warning);
  for (const std::string& note : result.markerNotes) reportWarning(printable(note));
  if (result.cancelled || interrupted) {
    // Set before the JSON is built, so that a signal seen only by the handler also gives "ok":
    // false and "cancelled": true.
    result.cancelled = true;
    if (web.json) {
      std::fputs(jsonReport(request, result).c_str(), stdout);
      std::fflush(stdout);
    }
    throw Error(ErrorKind::Cancelled, "",
                "cancelled after " + formatTime(result.seconds) + "; the map in " + printable(request.output) +
                    " is as the previous run left it, and the next run keeps the regions this one finished");
  }
  if (web.json) {
    std::fputs(jsonReport(request, result).c_str(), stdout);
    std::fflush(stdout);
  } else {
    printSummary(request, result, web.verbose);
  }
  // The report is already out at this point; the exception makes the command fail all the same.
  // The path named is the first file that failed, or the output folder when none was recorded.
  if (result.regionsUnreadable > 0)
    throw Error(ErrorKind::Unreadable, result.firstRegionFailure ? result.firstRegionFailure->path() : request.output,
                "the map is incomplete: " + std::to_string(result.regionsUnreadable) +
                    (result.regionsUnreadable == 1 ? " region file" : " region files") + " could not be read (" +
                    (result.firstRegionFailure ? printable(result.firstRegionFailure->reason()) : std::string("?")) +
                    "); the next run tries " + (result.regionsUnreadable == 1 ? "it" : "them") + " again");
  if (result.regionsMissing > 0)
    reportWarning(std::to_string(result.regionsMissing) +
                  " regions have no up-to-date tile (left as they were; the next run draws them): " +
                  printable(result.missing));
}

}  // namespace

// The options write into *request, so it has to live until the parse is over. The callback's copy
// of the shared_ptr sees to that after this function returns, and through it keeps the RenderFlags
// too.
void registerWebCommand(CLI::App& app) {
  auto request = std::make_shared<WebRequest>();
  auto* command = app.add_subcommand(
      "web", "Render a world into a folder of map tiles and a page that shows them (a zoomable map for any browser)");
  command->add_option("input", request->input, "World folder, or a folder of r.<x>.<z>.mca files")
      ->required()
      ->check(CLI::ExistingDirectory);
  command->add_option("-o,--output", request->output,
                      "The map's folder: new, empty, or one an earlier run made (then only what changed is redone)")
      ->required()
      ->check([](const std::string& value) { return value.empty() ? std::string("empty output path") : std::string(); });
  command
      ->add_option("-d,--dimension", request->dimensions,
                   "Dimension to render (repeatable; default: every dimension with chunks): overworld, nether, end, "
                   "a DIM folder name or an id such as minecraft:the_end")
      ->check([](const std::string& value) {
        // A name must not look like a path: "minecraft:the_end" and "DIM-1" pass, while "a/b" and
        // ".." are refused.
        if (value.empty() || value.find_first_of("/\\") != std::string::npos || value.find("..") != std::string::npos)
          return "not a dimension name: \"" + value + "\"";
        return std::string();
      });
  command->add_option("--tile-format", request->tileFormat, "Tile images: png, or webp (lossless, smaller)")
      ->capture_default_str()
      ->check(CLI::IsMember({"png", "webp"}));
  // Kept as text in an optional: buildRequest() parses it later, and a value that is set but empty
  // still counts as given.
  command->add_option("--shard", request->shard,
                      "Render only shard I of N (counted from 0) of the regions, for N jobs on several machines "
                      "writing into one shared folder; auto/N takes I from JOB_COMPLETION_INDEX or "
                      "SLURM_ARRAY_TASK_ID. Then merge with --pyramid-only (docs/web-cluster.md)")
      ->type_name("I/N");
  auto* pyramidOnly = command->add_flag(
      "--pyramid-only", request->pyramidOnly,
      "Render nothing: merge the shards' finest tiles into the finished map (coarser levels, page, map.js); "
      "give it the options the shards had");
  command
      ->add_flag("--allow-missing", request->allowMissing,
                 "With --pyramid-only: make the map even when some regions have no up-to-date tile (a shard "
                 "failed), keeping older tiles where there are any; they are reported and drawn on the next run")
      ->needs(pyramidOnly);
  // excludes() looks the name up among the options added so far, so --shard has to be registered
  // above. The exclusion works in both directions.
  pyramidOnly->excludes("--shard");
  command->add_flag("--force", request->force,
                    "Draw every region again, as if the folder held no map (it is not emptied: the map stays "
                    "servable meanwhile)");
  // false leaves out --max-image-size, since the map is written as tiles.
  addRenderFlags(command, request->flags, false);
  command->add_flag("-v,--verbose", request->verbose, "List each chunk that could not be drawn, and why");
  command->add_flag("--json", request->json,
                    "Print the report as one JSON object (per dimension, every failed chunk included)");
  command->add_flag("--no-markers", request->noMarkers,
                    "No markers on the map (spawn, players, signs, banners); those of an earlier run are removed");
  command->add_flag("--no-players", request->noPlayers,
                    "No player on the map: no output file holds a player's name, UUID or position (a public map "
                    "of a server)");
  command->callback([request] { runWeb(*request); });
}
