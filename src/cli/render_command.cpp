// terralyn render: renders one dimension of a world (or a bare region folder) to PNG through
// the same render thread the desktop front end uses, with a terminal progress display.
#include <cstdio>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.h"
#include "base/paths.h"
#include "cli/commands.h"
#include "cli/render_options.h"
#include "cli/render_progress.h"
#include "cli/report.h"
#include "discovery/world_folder.h"

namespace {

struct RenderRequest {
  std::string input, output;
  std::string dimension = "overworld";
  std::string type = "image_direct";
  std::shared_ptr<RenderFlags> flags = std::make_shared<RenderFlags>();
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

bool wholeImage(const std::string& type) { return type != "chunk" && type != "region"; }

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
  checkSlice(*request.flags, request.input, dimension.name, target.type);
  return target;
}

// The path handed to the render: a file for whole-image types (a folder given there gets a
// name from the world and dimension), a folder otherwise. Creates the missing folders;
// throws Error (WriteFailed) when it cannot.
std::string resolveOutput(const RenderRequest& request, const Target& target) {
  std::string output = request.output;
  std::string error;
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

OptionMap renderOptions(const RenderRequest& request, const Target& target, const std::string& colors) {
  OptionMap options = renderOptionMap(*request.flags, colors);
  options["imageType"] = request.type;
  // The world and the dimension's name decide its type (range, ceiling, sky light).
  if (!target.world.empty()) {
    options["world"] = target.world;
    options["dimension"] = target.dimension;
  }
  return options;
}

// The one-line summary on stdout, and the first chunk that failed on stderr.
void printSummary(const RenderResult& result, const std::string& output) {
  std::string regions = std::to_string(result.regionsSkipped) + (result.regionsSkipped == 1 ? " region" : " regions");
  std::printf("%d chunks rendered, %d failed to decode, %s skipped, %d unfinished left out -> %s (%.1f s)\n",
              result.chunksRendered, result.chunksFailed, regions.c_str(), result.chunksUnfinished,
              printable(output).c_str(), result.seconds);
  std::fflush(stdout);
  if (result.firstChunkFailure) reportWarning(std::string("first chunk left out: ") + result.firstChunkFailure->what());
}

void runRender(const RenderRequest& request) {
  const Target target = resolveTarget(request);
  const std::string colors = colourFile(*request.flags);
  const std::string output = resolveOutput(request, target);
  const RenderResult result = renderWithProgress(renderOptions(request, target, colors), target.regionFolder, output,
                                                 !request.flags->quiet && isatty(STDERR_FILENO));
  if (result.cancelled)
    throw Error(ErrorKind::Cancelled, "",
                "cancelled after " + std::to_string(result.chunksRendered) + " of " +
                    std::to_string(result.totalChunks) + " chunks (" + formatTime(result.seconds) + ")");
  printSummary(result, output);
  if (result.error) throw *result.error;
  if (!result.ok) throw Error(ErrorKind::WriteFailed, output, "the render did not complete");
  if (wholeImage(request.type) && !isFile(output)) throw Error(ErrorKind::WriteFailed, output, "no image was written");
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
        if (value.empty() || value.find_first_of("/\\") != std::string::npos || value.find("..") != std::string::npos)
          return "not a dimension name: \"" + value + "\"";
        return std::string();
      });
  command->add_option("-t,--type", request->type, "Output kind")
      ->capture_default_str()
      ->check(CLI::IsMember({"chunk", "region", "image", "image_direct", "tiny_chunk", "tiny_region"}));
  addRenderFlags(command, request->flags);
  command->callback([request] { runRender(*request); });
}
