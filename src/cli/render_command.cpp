// terralyn render: renders one dimension of a world (or a bare region folder) to PNG through
// the same render thread the desktop front end uses, with a terminal progress display.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/paths.h"
#include "cli/commands.h"
#include "colors/block_color_table.h"
#include "core/render_thread.h"
#include "discovery/discovery.h"
#include "render/relief.h"

namespace {

struct RenderRequest {
  std::string input, output;
  std::string dimension = "overworld";
  std::string type = "image_direct";
  std::string mode = "default";
  std::optional<int> slice;
  std::optional<std::pair<int, int>> shadeRange;
  int heightline = -1, threads = 0;
  int relief = Relief::kDefaultStrength;
  bool roof = false, noRelief = false;
  bool opaque = false, cave = false, heightgradient = false, night = false, unfinished = false, quiet = false;
  std::string colors;
};

volatile std::sig_atomic_t interrupted = 0;
extern "C" void onInterrupt(int) { interrupted = 1; }

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool wholeImage(const std::string& type) { return type != "chunk" && type != "region"; }

// A file name part made only of letters, digits, '-', '_' and '.', never starting with a dot:
// a world's name may hold separators, "..", control characters or anything else.
std::string sanitise(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '.';
    if (!plain) c = '_';
    if (c == '_' && !out.empty() && out.back() == '_') continue;
    out += static_cast<char>(c);
    if (out.size() >= 80) break;
  }
  while (!out.empty() && (out.front() == '.' || out.front() == '_')) out.erase(0, 1);
  while (!out.empty() && (out.back() == '.' || out.back() == '_')) out.pop_back();
  return out.empty() ? "world" : out;
}

// "MIN:MAX", two whole numbers of at most five digits with MIN below MAX.
bool parseShadeRange(const std::string& text, std::pair<int, int>& out) {
  const size_t colon = text.find(':', 1);
  if (colon == std::string::npos) return false;
  auto number = [](const std::string& part, int& value) {
    if (part.empty() || part.size() > 6) return false;
    size_t used = 0;
    try {
      value = std::stoi(part, &used);
    } catch (const std::exception&) {
      return false;
    }
    return used == part.size();
  };
  return number(text.substr(0, colon), out.first) && number(text.substr(colon + 1), out.second) &&
         out.first < out.second;
}

std::string baseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string formatTime(double seconds) {
  long total = seconds < 0 ? 0 : static_cast<long>(seconds + 0.5);
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%02ld:%02ld", total / 60, total % 60);
  return text;
}

std::string bar(int done, int total, int width) {
  int filled = total > 0 ? static_cast<int>(static_cast<long long>(std::min(done, total)) * width / total) : 0;
  return "[" + std::string(filled, '#') + std::string(width - filled, '-') + "]";
}

// What the render thread reports, gathered for the display and the end of the command.
struct Progress {
  std::mutex mutex;
  std::condition_variable changed;
  int totalChunks = 0, finishedChunks = 0, totalRender = 0, finishedRender = 0;
  bool done = false;
  RenderResult result;
};

class ProgressDisplay {
public:
  explicit ProgressDisplay(bool enabled) : enabled(enabled), started(std::chrono::steady_clock::now()) {}

  void draw(const Progress& p) {
    if (!enabled) return;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    long long work = static_cast<long long>(p.totalChunks) + p.totalRender;
    long long done = static_cast<long long>(p.finishedChunks) + p.finishedRender;
    std::string left = done > 0 && work > done ? formatTime(elapsed * static_cast<double>(work - done) / done)
                                               : std::string("--:--");
    std::fprintf(stderr, "\r\033[Kchunks %s %d/%d  render %s %d/%d  %s elapsed, %s left", bar(p.finishedChunks, p.totalChunks, 20).c_str(),
                 p.finishedChunks, p.totalChunks, bar(p.finishedRender, p.totalRender, 20).c_str(), p.finishedRender,
                 p.totalRender, formatTime(elapsed).c_str(), left.c_str());
    std::fflush(stderr);
    drawn = true;
  }
  void end() {
    if (drawn) std::fprintf(stderr, "\n");
  }

private:
  bool enabled;
  bool drawn = false;
  std::chrono::steady_clock::time_point started;
};

// What a render draws: the region folder, and the world and dimension it belongs to.
struct Target {
  std::string folder;
  std::string worldName, dimension;  // for the output's name
  std::string world;                 // the world folder; empty for a bare region folder
  DimensionType type;
};

// Finds the region folder to render; empty (with `error` set) when there is none.
std::string resolveRegionFolder(const RenderRequest& request, Target& target, std::string& error) {
  std::string& worldName = target.worldName;
  std::string& dimension = target.dimension;
  auto info = getWorldInfo(request.input);
  if (info->dimensions.empty()) {
    // Not a world with chunks: maybe the folder is itself a region folder.
    if (countRegionFolder(request.input).second > 0) {
      worldName = baseName(request.input);
      dimension = "region";
      target.type = dimensionTypeFor(WorldDimensionTypes{}, "", request.input);
      return target.folder = request.input;
    }
    error = "No region files with chunks in \"" + request.input + "\"";
    return {};
  }
  worldName = info->name.empty() ? baseName(request.input) : info->name;
  if (const auto* found = findDimension(*info, request.dimension)) {
    dimension = found->name;
    target.world = request.input;
    target.type = found->type;
    return target.folder = found->regionFolder;
  }
  std::string known;
  for (const auto& d : info->dimensions) known += (known.empty() ? "" : ", ") + d.name;
  error = "The world has no dimension \"" + request.dimension + "\" with chunks (it has: " + known + ")";
  return {};
}

// The path handed to the render: a file for whole-image types (a folder given there gets a
// name from the world and dimension), a folder otherwise. Creates the missing folders.
std::string resolveOutput(const RenderRequest& request, const std::string& worldName, const std::string& dimension,
                          std::string& error) {
  std::string output = request.output;
  if (!wholeImage(request.type)) {
    while (output.size() > 1 && output.back() == '/') output.pop_back();
    if (!makeDirectories(output, &error)) return {};
    return output;
  }
  if (output.back() == '/' || isDirectory(output)) {
    while (output.size() > 1 && output.back() == '/') output.pop_back();
    output = joinPath(output, sanitise(worldName) + "-" + sanitise(dimension) + ".png");
  }
  std::string parent = parentOf(output);
  if (!parent.empty() && !makeDirectories(parent, &error)) return {};
  return output;
}

int runRender(const RenderRequest& request) {
  Target target;
  std::string error;
  const std::string folder = resolveRegionFolder(request, target, error);
  const std::string& worldName = target.worldName;
  const std::string& dimension = target.dimension;
  if (folder.empty()) {
    std::fprintf(stderr, "terralyn render: %s\n", error.c_str());
    return 1;
  }
  const DimensionType& type = target.type;
  if (request.slice && (*request.slice < type.minY || *request.slice >= type.maxY())) {
    std::fprintf(stderr, "terralyn render: --slice %d is outside the build range of %s, Y %d to %d\n", *request.slice,
                 dimension.c_str(), type.minY, type.maxY() - 1);
    return 1;
  }
  std::string colors = request.colors.empty() ? defaultColorFile() : request.colors;
  if (colors.empty()) {
    std::fprintf(stderr, "terralyn render: no colour file installed; give one with --colors FILE\n");
    return 1;
  }
  std::string output = resolveOutput(request, worldName, dimension, error);
  if (output.empty()) {
    std::fprintf(stderr, "terralyn render: cannot create the output folder: %s\n", error.c_str());
    return 1;
  }

  OptionMap options{{"colors", colors},
                    {"imageType", request.type},
                    {"mode", request.mode},
                    {"heightline", request.heightline},
                    {"opaque", request.opaque},
                    {"cave", request.cave},
                    {"heightgradient", request.heightgradient},
                    {"night", request.night},
                    {"unfinished", request.unfinished},
                    {"relief", request.noRelief ? 0 : request.relief}};
  if (request.threads > 0) options["threads"] = request.threads;
  if (!target.world.empty()) {
    options["world"] = target.world;
    options["dimension"] = dimension;
  }
  if (request.shadeRange) {
    options["shadeMin"] = request.shadeRange->first;
    options["shadeMax"] = request.shadeRange->second;
  }
  if (request.roof) options["roof"] = true;
  // Every Y is a height in some world now: the slice is sent only when asked for.
  if (request.slice) options["slice"] = *request.slice;

  Progress progress;
  ProgressDisplay display(!request.quiet && isatty(STDERR_FILENO));
  interrupted = 0;
  auto previousHandler = std::signal(SIGINT, onInterrupt);
  bool cancelled = false;
  {
    RenderThread thread;
    auto update = [&progress](auto change) {
      std::lock_guard lock(progress.mutex);
      change(progress);
    };
    thread.onTotalChunks([update](int n) { update([n](Progress& p) { p.totalChunks = n; }); });
    thread.onTotalRender([update](int n) { update([n](Progress& p) { p.totalRender = n; }); });
    thread.onFinishedChunks([update](int n) { update([n](Progress& p) { p.finishedChunks += n; }); });
    thread.onFinishedRender([update](int n) { update([n](Progress& p) { p.finishedRender += n; }); });
    thread.onResult([update](const RenderResult& r) { update([&r](Progress& p) { p.result = r; }); });
    thread.onDone([&progress] {
      std::lock_guard lock(progress.mutex);
      progress.done = true;
      progress.changed.notify_all();
    });
    thread.setOptions(options);
    thread.start(folder, output);

    std::unique_lock lock(progress.mutex);
    while (!progress.done) {
      // The signal handler only sets a flag; cancelling happens here, on a normal thread.
      progress.changed.wait_for(lock, std::chrono::milliseconds(100));
      if (interrupted && !cancelled) {
        cancelled = true;
        lock.unlock();
        thread.cancel();
        lock.lock();
      }
      display.draw(progress);
    }
  }
  std::signal(SIGINT, previousHandler);
  display.end();

  const RenderResult& result = progress.result;
  // An interrupt that came as the render ended still means the user asked to stop.
  if (cancelled || interrupted || result.cancelled) {
    std::fprintf(stderr, "terralyn render: cancelled after %d of %d chunks (%s)\n", result.chunksRendered,
                 result.totalChunks, formatTime(result.seconds).c_str());
    return 130;
  }
  std::string regions = std::to_string(result.regionsSkipped) + (result.regionsSkipped == 1 ? " region" : " regions");
  std::printf("%d chunks rendered, %d failed to decode, %s skipped, %d unfinished left out -> %s (%.1f s)\n",
              result.chunksRendered, result.chunksFailed, regions.c_str(), result.chunksUnfinished, output.c_str(),
              result.seconds);
  std::fflush(stdout);
  if (!result.ok) {
    std::fprintf(stderr, "terralyn render: %s\n", result.error.c_str());
    return 1;
  }
  if (wholeImage(request.type) && !isFile(output)) {
    std::fprintf(stderr, "terralyn render: no image was written\n");
    return 1;
  }
  return 0;
}

}  // namespace

void registerRenderCommand(CLI::App& app, int& exitCode) {
  auto request = std::make_shared<RenderRequest>();
  auto* command = app.add_subcommand("render", "Render a world or region folder to PNG");
  command->add_option("input", request->input, "World folder, or a folder of r.<x>.<z>.mca files")
      ->required()
      ->check(CLI::ExistingDirectory);
  command->add_option("-o,--output", request->output,
                      "Output: a PNG file for whole-world images (a folder gets a file named after the world), "
                      "a folder for chunk and region images")
      ->required()
      ->check([](const std::string& value) { return value.empty() ? std::string("empty output path") : std::string(); });
  command
      ->add_option("-d,--dimension", request->dimension,
                   "Dimension: overworld, nether, end (in either world layout), a DIM folder name "
                   "(DIM0, DIM-1, ...) or an id such as minecraft:the_end")
      ->capture_default_str()
      ->check([](const std::string& value) {
        if (value.empty() || value.find_first_of("/\\") != std::string::npos || value.find("..") != std::string::npos)
          return "not a dimension name: \"" + value + "\"";
        return std::string();
      });
  command->add_option("-t,--type", request->type, "Output kind")
      ->capture_default_str()
      ->check(CLI::IsMember({"chunk", "region", "image", "image_direct", "tiny_chunk", "tiny_region"}));
  command->add_option("-m,--mode", request->mode, "Colour mode")
      ->capture_default_str()
      ->check(CLI::IsMember({"default", "gray", "color"}));
  command->add_option("--slice", request->slice, "Cut the world at this world Y (any height of the dimension's range)");
  command
      ->add_option_function<std::string>(
          "--shade-range",
          [request](const std::string& value) {
            request->shadeRange.emplace();
            parseShadeRange(value, *request->shadeRange);
          },
          "World heights MIN:MAX spread over the gray, colour and gradient shading (default: the dimension's "
          "build range)")
      ->type_name("MIN:MAX")
      ->check([](const std::string& value) {
        std::pair<int, int> range;
        return parseShadeRange(value, range) ? std::string() : "not MIN:MAX with MIN below MAX: \"" + value + "\"";
      });
  command->add_flag("--roof", request->roof,
                    "In a dimension with a ceiling (the nether), draw the roof instead of the cavern floors");
  command->add_option("--heightline", request->heightline, "Draw a height line every K blocks (1-255)")
      ->check(CLI::Range(1, 255));
  command->add_flag("--opaque", request->opaque, "Draw water and other translucent blocks opaque");
  command->add_flag("--cave", request->cave, "Cave view");
  command->add_flag("--heightgradient", request->heightgradient, "Shade by height (default mode)");
  command->add_flag("--night", request->night, "Night light (default mode)");
  command
      ->add_option("--relief", request->relief,
                   "Relief shading: slopes lit from the north-west, strength 0-100 (0 is off)")
      ->capture_default_str()
      ->check(CLI::Range(0, 100));
  command->add_flag("--no-relief", request->noRelief, "No relief shading (as --relief 0)");
  command->add_flag("--unfinished", request->unfinished, "Also draw chunks the game has not finished generating");
  command->add_option("-j,--threads", request->threads, "Worker threads (default: one per logical processor)")
      ->check(CLI::Range(1, 256));
  command->add_option("--colors", request->colors, "Block colour file (default: the installed one)")
      ->check(CLI::ExistingFile);
  command->add_flag("-q,--quiet", request->quiet, "No progress display");
  command->callback([request, &exitCode] { exitCode = runRender(*request); });
}
