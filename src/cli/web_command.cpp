// terralyn web: renders a world into a folder a browser opens: a zoomable map of each
// chosen dimension, re-rendered incrementally on later runs (core/web_map.h).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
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

struct WebRequest {
  std::string input, output;
  std::vector<std::string> dimensions;  // empty: all
  std::string tileFormat = "png";
  std::string shard;  // "I/N" or "auto/N"; empty: the whole map
  bool pyramidOnly = false, allowMissing = false;
  std::shared_ptr<RenderFlags> flags = std::make_shared<RenderFlags>();
};

volatile std::sig_atomic_t interrupted = 0;
void onInterrupt(int) { interrupted = 1; }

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

WebMapRequest buildRequest(const WebRequest& web) {
  const WorldFolder folder = readWorldFolder(web.input);
  if (folder.problem) throw *folder.problem;
  std::vector<std::pair<std::string, std::string>> chosen;
  auto choose = [&](const Minecraft::WorldInfo::Dimension& dimension) {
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
  if (chosen.empty()) throw Error(ErrorKind::NotFound, web.input, "no dimension holds chunks");

  WebMapRequest request;
  const std::string colors = colourFile(*web.flags);
  loadPacks(*web.flags);
  request.options = renderOptionMap(*web.flags, colors);
  request.world = folder.worldPath;
  request.worldName = folder.displayName;
  request.output = web.output;
  while (request.output.size() > 1 && request.output.back() == '/') request.output.pop_back();
  request.format = *tileFormatFromName(web.tileFormat);
  request.assets = findWebAssets();
  if (request.assets.empty() && web.shard.empty())
    throw Error(ErrorKind::NotFound, "share/terralyn/web",
                "the web map viewer's files are not installed next to the program; reinstall Terralyn");
  if (!web.shard.empty()) request.shard = parseWebShard(web.shard, [](const char* name) { return std::getenv(name); });
  request.pyramidOnly = web.pyramidOnly;
  request.allowMissing = web.allowMissing;
  request.dimensions = webDimensions(chosen);
  for (auto& dimension : request.dimensions)
    if (dimension.id == "minecraft:overworld" && folder.info.spawn)
      dimension.spawn = std::array<int32_t, 3>{folder.info.spawn->x, folder.info.spawn->y, folder.info.spawn->z};
  return request;
}

void runWeb(const WebRequest& web) {
  const WebMapRequest request = buildRequest(web);
  const bool talk = !web.flags->quiet;
  std::atomic<bool> running{true};
  std::exception_ptr failure;
  WebMapResult result;
  interrupted = 0;
  auto previous = std::signal(SIGINT, onInterrupt);
  {
    std::atomic<bool> done{false};
    std::thread job([&] {
      try {
        result = renderWebMap(request, &running, [talk](const std::string& line) {
          if (!talk) return;
          std::fprintf(stderr, "%s\n", printable(line).c_str());
          std::fflush(stderr);
        });
      } catch (...) {
        failure = std::current_exception();
      }
      done = true;
    });
    // The signal handler only sets a flag; the job is told here, on a normal thread.
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (interrupted) running = false;
    }
    job.join();
  }
  std::signal(SIGINT, previous);
  if (failure) std::rethrow_exception(failure);
  if (result.cancelled || interrupted)
    throw Error(ErrorKind::Cancelled, "",
                "cancelled after " + formatTime(result.seconds) + "; the map in " + printable(request.output) +
                    " is as the previous run left it");
  if (request.shard) {
    std::printf("shard %d of %d: %lld tiles written; %lld regions rendered, %lld unchanged%s; %lld chunks rendered, "
                "%lld failed to decode -> %s (%.1f s); merge with: terralyn web --pyramid-only\n",
                request.shard->index, request.shard->count, (long long)result.tilesWritten,
                (long long)result.regionsRendered, (long long)result.regionsReused,
                result.fullRender ? " (full render)" : "", (long long)result.chunksRendered,
                (long long)result.chunksFailed, printable(request.output).c_str(), result.seconds);
    std::fflush(stdout);
    if (result.firstChunkFailure) reportWarning(std::string("first chunk left out: ") + result.firstChunkFailure->what());
    return;
  }
  if (request.pyramidOnly)
    std::printf("%lld shard records merged; ", (long long)result.shardsMerged);
  std::printf("%lld tiles written, %lld removed; %lld regions rendered, %lld unchanged%s; %lld chunks rendered, "
              "%lld failed to decode -> %s (%s, %.1f s)\n",
              (long long)result.tilesWritten, (long long)result.tilesRemoved, (long long)result.regionsRendered,
              (long long)result.regionsReused, result.fullRender ? " (full render)" : "", (long long)result.chunksRendered,
              (long long)result.chunksFailed, printable(request.output).c_str(), formatBytes(result.folderBytes).c_str(),
              result.seconds);
  std::fflush(stdout);
  if (result.firstChunkFailure) reportWarning(std::string("first chunk left out: ") + result.firstChunkFailure->what());
  if (result.regionsMissing > 0)
    reportWarning(std::to_string(result.regionsMissing) +
                  " regions have no up-to-date tile (left as they were; the next run draws them): " +
                  printable(result.missing));
}

}  // namespace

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
        if (value.empty() || value.find_first_of("/\\") != std::string::npos || value.find("..") != std::string::npos)
          return "not a dimension name: \"" + value + "\"";
        return std::string();
      });
  command->add_option("--tile-format", request->tileFormat, "Tile images: png, or webp (lossless, smaller)")
      ->capture_default_str()
      ->check(CLI::IsMember({"png", "webp"}));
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
  pyramidOnly->excludes("--shard");
  addRenderFlags(command, request->flags);
  command->callback([request] { runWeb(*request); });
}
