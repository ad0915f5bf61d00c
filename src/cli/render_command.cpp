// terralyn render: renders one dimension of a world (or a bare region folder) to PNG through
// the same render thread the desktop front end uses, with a terminal progress display.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.h"
#include "base/paths.h"
#include "cli/commands.h"
#include "cli/render_progress.h"
#include "cli/report.h"
#include "colors/block_color_table.h"
#include "discovery/world_folder.h"

namespace {

struct RenderRequest {
  std::string input, output;
  std::string dimension = "overworld";
  std::string type = "image_direct";
  std::string mode = "default";
  std::optional<int> slice;
  std::optional<std::pair<int, int>> shadeRange;
  int heightline = -1, threads = 0;
  int maxChunkMiB = 0, maxImageMegapixels = 0;  // 0: the job's defaults
  bool roof = false;
  bool opaque = false, cave = false, heightgradient = false, night = false, unfinished = false, quiet = false;
  std::string colors;
};

// What a request renders: the region folder, the names an output file is named after, and
// the world and dimension it belongs to.
struct Target {
  std::string regionFolder, worldName, dimension;
  std::string world;  // the world folder; empty for a bare region folder
  DimensionType type;
};

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A dimension as info lists it: a folder name, or a namespaced id whose path may have
// several parts ("mymod:sky/islands"). Never a path that could leave the world: no
// backslash, no empty, "." or ".." part, no '/' outside an id's path.
bool validDimensionName(const std::string& value) {
  if (value.empty() || value.find('\\') != std::string::npos || value.find('\0') != std::string::npos) return false;
  const size_t colon = value.find(':');
  const std::string head = colon == std::string::npos ? value : value.substr(0, colon);
  if (head.empty() || head.find('/') != std::string::npos || head == "." || head == "..") return false;
  if (colon == std::string::npos) return true;
  const std::string path = value.substr(colon + 1);
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == ".." || part.find(':') != std::string::npos) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

bool wholeImage(const std::string& type) { return type != "chunk" && type != "region"; }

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

std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The region folder to render, and the names its image is named after. Throws Error
// (NotFound) when the folder holds nothing to render or not that dimension.
Target resolveTarget(const RenderRequest& request) {
  const WorldFolder folder = readWorldFolder(request.input);
  if (folder.problem) throw *folder.problem;
  const auto& dimension = folder.dimension(request.dimension);
  const Target target{dimension.regionFolder, folder.displayName, dimension.name, folder.worldPath, dimension.type};
  const DimensionType& type = target.type;
  if (request.slice && (*request.slice < type.minY || *request.slice >= type.maxY()))
    throw Error(ErrorKind::BadData, request.input,
                "--slice " + std::to_string(*request.slice) + " is outside the build range of " + dimension.name +
                    ", Y " + std::to_string(type.minY) + " to " + std::to_string(type.maxY() - 1));
  return target;
}

// The path handed to the render: a file for whole-image types (a folder given there gets a
// name from the world and dimension), a folder otherwise. Creates the missing folders;
// throws Error (WriteFailed) when it cannot.
// A render never writes into the world it reads (a PNG over a region file would destroy it):
// the output, with every link resolved, must lie outside the world folder (the region
// folder for a bare one). Throws Error (WriteFailed) otherwise.
void refuseOutputInside(const std::string& output, const Target& target) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path source = fs::canonical(target.world.empty() ? target.regionFolder : target.world, error);
  if (error) return;
  const fs::path out = fs::weakly_canonical(fs::absolute(output, error), error);
  if (error) return;
  auto inside = std::mismatch(source.begin(), source.end(), out.begin(), out.end());
  if (inside.first == source.end())
    throw Error(ErrorKind::WriteFailed, output,
                "lies inside the world being rendered (" + source.string() + "); choose an output outside it");
}

std::string resolveOutput(const RenderRequest& request, const Target& target) {
  std::string output = request.output;
  std::string error;
  refuseOutputInside(output, target);
  if (!wholeImage(request.type)) {
    while (output.size() > 1 && output.back() == '/') output.pop_back();
    if (!makeDirectories(output, &error)) throw Error(ErrorKind::WriteFailed, output, "cannot create the output folder: " + error);
    return output;
  }
  if (output.back() == '/' || isDirectory(output)) {
    while (output.size() > 1 && output.back() == '/') output.pop_back();
    output = joinPath(output, imageFileName(target.worldName, target.dimension));
  }
  std::string parent = parentOf(output);
  if (!parent.empty() && !makeDirectories(parent, &error))
    throw Error(ErrorKind::WriteFailed, output, "cannot create the output folder: " + error);
  return output;
}

// The colour file: the one given, else the installed one.
std::string colourFile(const RenderRequest& request) {
  if (!request.colors.empty()) return request.colors;
  std::string installed = defaultColorFile();
  if (installed.empty())
    throw Error(ErrorKind::NotFound, "blockcolors.conf", "no colour file installed; give one with --colors FILE");
  return installed;
}

OptionMap renderOptions(const RenderRequest& request, const Target& target, const std::string& colors) {
  OptionMap options{{"colors", colors},
                    {"imageType", request.type},
                    {"mode", request.mode},
                    {"heightline", request.heightline},
                    {"opaque", request.opaque},
                    {"cave", request.cave},
                    {"heightgradient", request.heightgradient},
                    {"night", request.night},
                    {"unfinished", request.unfinished}};
  if (request.threads > 0) options["threads"] = request.threads;
  // The world and the dimension's name decide its type (range, ceiling, sky light).
  if (!target.world.empty()) {
    options["world"] = target.world;
    options["dimension"] = target.dimension;
  }
  if (request.shadeRange) {
    options["shadeMin"] = request.shadeRange->first;
    options["shadeMax"] = request.shadeRange->second;
  }
  if (request.roof) options["roof"] = true;
  if (request.maxChunkMiB > 0) options["maxChunkSize"] = request.maxChunkMiB;
  if (request.maxImageMegapixels > 0) options["maxImageMegapixels"] = request.maxImageMegapixels;
  // Every Y is a height in some world: the slice is sent only when asked for.
  if (request.slice) options["slice"] = *request.slice;
  return options;
}

// The one-line summary on stdout, and the first chunk that failed on stderr. `output` is
// named only when it was written.
void printSummary(const RenderResult& result, const std::string& output, bool written) {
  std::string regions = std::to_string(result.regionsSkipped) + (result.regionsSkipped == 1 ? " region" : " regions");
  std::string unreadable;
  if (result.regionsUnreadable > 0)
    unreadable = ", " + std::to_string(result.regionsUnreadable) +
                 (result.regionsUnreadable == 1 ? " region unreadable" : " regions unreadable");
  if (result.chunksNotWritten > 0) unreadable += ", " + std::to_string(result.chunksNotWritten) + " not written";
  const std::string target = written ? "-> " + printable(output) : std::string("(no output written)");
  std::printf("%d chunks rendered, %d failed to decode, %s skipped%s, %d unfinished left out %s (%.1f s)\n",
              result.chunksRendered, result.chunksFailed, regions.c_str(), unreadable.c_str(), result.chunksUnfinished,
              target.c_str(), result.seconds);
  std::fflush(stdout);
  if (result.firstChunkFailure) reportWarning(std::string("first chunk left out: ") + result.firstChunkFailure->what());
  if (result.chunksMisplaced > 0)
    reportWarning(std::to_string(result.chunksMisplaced) +
                  (result.chunksMisplaced == 1 ? " chunk records" : " chunks record") +
                  " coordinates other than their place in the region file; drawn at their place");
  if (result.firstRegionFailure)
    reportWarning(std::string("first region left out: ") + result.firstRegionFailure->what());
}

void runRender(const RenderRequest& request) {
  const Target target = resolveTarget(request);
  const std::string colors = colourFile(request);
  const std::string output = resolveOutput(request, target);
  const RenderResult result = renderWithProgress(renderOptions(request, target, colors), target.regionFolder, output,
                                                 !request.quiet && isatty(STDERR_FILENO));
  if (result.cancelled)
    throw Error(ErrorKind::Cancelled, "",
                "cancelled after " + std::to_string(result.chunksRendered) + " of " +
                    std::to_string(result.totalChunks) + " chunks (" + formatTime(result.seconds) + ")");
  const bool written = result.ok && (!wholeImage(request.type) || isFile(output));
  printSummary(result, output, written);
  if (result.error) throw *result.error;
  if (!result.ok) throw Error(ErrorKind::WriteFailed, output, "the render did not complete");
  if (!written) throw Error(ErrorKind::WriteFailed, output, "no image was written");
  if (result.regionsUnreadable > 0)
    throw Error(ErrorKind::Unreadable, target.regionFolder,
                "the map is incomplete: " + std::to_string(result.regionsUnreadable) +
                    (result.regionsUnreadable == 1 ? " region file" : " region files") + " could not be read");
}

}  // namespace

void registerRenderCommand(CLI::App& app) {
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
        return validDimensionName(value) ? std::string() : "not a dimension name: \"" + printable(value) + "\"";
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
  command->add_flag("--unfinished", request->unfinished, "Also draw chunks the game has not finished generating");
  command->add_option("-j,--threads", request->threads, "Worker threads (default: one per logical processor)")
      ->check(CLI::Range(1, 256));
  command
      ->add_option("--max-chunk-size", request->maxChunkMiB,
                   "Largest chunk, in MiB once decompressed, that is read (default 256; ordinary chunks are "
                   "well under 1 MiB); larger chunks are left out and reported")
      ->type_name("MIB")
      ->check(CLI::Range(1, 65536));
  command
      ->add_option("--max-image-size", request->maxImageMegapixels,
                   "Largest whole-world image, in megapixels (default 4096, 64k x 64k pixels); a larger one is "
                   "refused before rendering")
      ->type_name("MEGAPIXELS")
      ->check(CLI::Range(1, 1'000'000'000));
  command->add_option("--colors", request->colors, "Block colour file (default: the installed one)")
      ->check(CLI::ExistingFile);
  command->add_flag("-q,--quiet", request->quiet, "No progress display");
  command->callback([request] { runRender(*request); });
}
