// terralyn render: renders one dimension of a world (or a bare region folder) to PNG through
// the same render thread the desktop front end uses, with a terminal progress display.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <vector>
#include <unistd.h>

#include "base/error.h"
#include "base/paths.h"
#include "base/platform.h"
#include "cli/commands.h"
#include "cli/marker_file.h"
#include "cli/render_options.h"
#include "cli/render_progress.h"
#include "cli/report.h"
#include "core/markers.h"
#include "core/markers_json.h"
#include "core/world_render.h"
#include "discovery/world_folder.h"
#include "image/atomic_file.h"

namespace {

struct RenderRequest {
  std::string input, output;
  std::string dimension = "overworld";
  std::string type = "image_direct";
  bool crop = false, verbose = false, json = false;
  std::string markersFile;  // --markers: where the markers file goes; empty for none
  bool noPlayers = false;
  std::shared_ptr<RenderFlags> flags = std::make_shared<RenderFlags>();
};

// The signs and banners a render hands out region by region, from its workers.
struct CollectedMarkers {
  std::mutex mutex;
  std::vector<Marker> markers;
  std::size_t kept = 0, textBytes = 0, leftOut = 0;
  MarkerLimits limits;
};

// What a request renders: the region folder, the names an output file is named after, and
// the world and dimension it belongs to.
struct Target {
  std::string regionFolder, worldName, dimension;
  std::string world;  // the world folder; empty for a bare region folder
  DimensionType type;
  std::vector<std::string> worldDimensions;  // all of the world's, so that derived names stay apart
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

std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

constexpr const char* kAllDimensions = "all";

// The region folders to render (one, or with --dimension all every dimension that holds
// chunks), and the names their images are named after. Throws Error (NotFound) when the
// folder holds nothing to render or not that dimension, (BadData) for a slice outside a
// chosen dimension's range.
std::vector<Target> resolveTargets(const RenderRequest& request) {
  const WorldFolder folder = readWorldFolder(request.input);
  if (folder.problem) throw *folder.problem;
  std::vector<const Minecraft::WorldInfo::Dimension*> chosen;
  if (request.dimension == kAllDimensions) {
    for (const auto& dimension : folder.info.dimensions) chosen.push_back(&dimension);
    if (chosen.empty()) throw Error(ErrorKind::NotFound, request.input, "no dimension holds chunks");
  } else {
    chosen.push_back(&folder.dimension(request.dimension));
  }
  std::vector<std::string> names;
  for (const auto& dimension : folder.info.dimensions) names.push_back(dimension.name);
  std::vector<Target> targets;
  for (const auto* dimension : chosen) {
    const DimensionType& type = dimension->type;
    checkSlice(*request.flags, request.input, dimension->name, type);
    targets.push_back({dimension->regionFolder, folder.displayName, dimension->name, folder.worldPath, type, names});
  }
  return targets;
}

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

// An output path that is there must be what the output is: a folder for folders (a link
// to a folder is taken as one: it is the user's own choice of place), else a regular file.
// A device, a named pipe, a socket or a link to anything but a folder is never written
// over. Throws Error (WriteFailed) naming what is there.
void refuseOddOutput(const std::string& output, bool wantFolder) {
  if (isDirectory(output)) return;  // for a whole image, the image goes inside it
  const std::optional<std::string> there = nonRegularFileAt(output);
  if (wantFolder && (there || isFile(output)))
    throw Error(ErrorKind::WriteFailed, output,
                "is " + there.value_or("a file") + ", not a folder; this output is a folder of images");
  if (!wantFolder && there)
    throw Error(ErrorKind::WriteFailed, output, "is " + *there + ", not a file; an image is only written over a regular file");
}

// The file a whole image is written to, unless something other than a regular file has
// its name.
std::string refuseOddImage(const std::string& image) {
  if (const auto there = nonRegularFileAt(image))
    throw Error(ErrorKind::WriteFailed, image, "is " + *there + ", not a file; an image is only written over a regular file");
  return image;
}

// The path handed to the render: a file for whole-image types (a folder given there gets a
// name from the world and dimension), a folder otherwise. With several dimensions the
// output is a folder that gets one image, or one folder of images, per dimension, each
// named by the one rule for derived names. Creates the missing folders; throws Error
// (WriteFailed) when it cannot or the name is taken by something else, (BadData) for a file where several outputs need a folder.
std::string placeOutput(const RenderRequest& request, const Target& target, bool several) {
  std::string output = request.output;
  std::string error;
  refuseOutputInside(output, target);
  if (several) {
    if (isFile(output) || (wholeImage(request.type) && output.size() > 4 && output.back() != '/' &&
                           output.compare(output.size() - 4, 4, ".png") == 0))
      throw Error(ErrorKind::BadData, output, "--dimension all writes several outputs: give a folder, not a file");
    refuseOddOutput(output, true);
    while (output.size() > 1 && output.back() == '/') output.pop_back();
    if (!makeDirectories(output, &error)) throw Error(ErrorKind::WriteFailed, output, "cannot create the output folder: " + error);
    const std::string name = imageFileName(target.worldName, target.dimension, target.worldDimensions);
    if (wholeImage(request.type)) return refuseOddImage(joinPath(output, name));
    output = joinPath(output, name.substr(0, name.size() - 4));  // a folder named as the image would be
  }
  refuseOddOutput(output, !wholeImage(request.type));
  if (!wholeImage(request.type)) {
    while (output.size() > 1 && output.back() == '/') output.pop_back();
    if (!makeDirectories(output, &error)) throw Error(ErrorKind::WriteFailed, output, "cannot create the output folder: " + error);
    return output;
  }
  if (output.back() == '/' || isDirectory(output)) {
    while (output.size() > 1 && output.back() == '/') output.pop_back();
    if (!makeDirectories(output, &error)) throw Error(ErrorKind::WriteFailed, output, "cannot create the output folder: " + error);
    output = joinPath(output, imageFileName(target.worldName, target.dimension, target.worldDimensions));
  }
  refuseOddImage(output);
  std::string parent = parentOf(output);
  if (!parent.empty() && !makeDirectories(parent, &error))
    throw Error(ErrorKind::WriteFailed, output, "cannot create the output folder: " + error);
  return output;
}

// The output as placeOutput derives it, checked again once it is derived: a name made
// from the world's name may meet a link into the world.
std::string resolveOutput(const RenderRequest& request, const Target& target, bool several) {
  const std::string output = placeOutput(request, target, several);
  refuseOutputInside(output, target);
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
  if (request.crop) options["crop"] = true;
  return options;
}

// The failed chunks in a stable order: by region file, then row by row.
std::vector<FailedChunk> sortedFailures(std::vector<FailedChunk> failures) {
  std::sort(failures.begin(), failures.end(), [](const FailedChunk& a, const FailedChunk& b) {
    return std::tie(a.regionFile, a.z, a.x) < std::tie(b.regionFile, b.z, b.x);
  });
  return failures;
}

// " (2 truncated, 1 bad NBT)", or nothing when no chunk failed for a counted reason.
std::string failureCounts(const RenderResult& result) {
  std::string text;
  for (int i = 0; i < kChunkFailureKinds; ++i) {
    const int32_t n = result.failuresByReason[size_t(i)];
    if (n == 0) continue;
    text += (text.empty() ? " (" : ", ") + std::to_string(n) + " " + chunkFailureName(ChunkFailure(i));
  }
  return text.empty() ? text : text + ")";
}

// The one-line summary on stdout, with --verbose each failed chunk after it; warnings on
// stderr.
void printSummary(const RenderResult& result, const std::string& output, bool written, bool verbose) {
  std::string regions = std::to_string(result.regionsSkipped) + (result.regionsSkipped == 1 ? " region" : " regions");
  if (result.regionsUnreadable > 0)
    regions += " skipped, " + std::to_string(result.regionsUnreadable) +
               (result.regionsUnreadable == 1 ? " region unreadable" : " regions unreadable");
  else
    regions += " skipped";
  if (result.chunksNotWritten > 0) regions += ", " + std::to_string(result.chunksNotWritten) + " chunk images not written";
  // The output is named only when it was written.
  const std::string target = written ? "-> " + printable(output) : std::string("(no output written)");
  std::printf("%d chunks rendered, %d failed to decode%s, %s, %d unfinished left out %s (%.1f s)\n",
              result.chunksRendered, result.chunksFailed, failureCounts(result).c_str(), regions.c_str(),
              result.chunksUnfinished, target.c_str(), result.seconds);
  if (verbose) {
    for (const FailedChunk& chunk : sortedFailures(result.failedChunks))
      std::printf("failed: %s chunk %d, %d: %s: %s\n", printable(chunk.regionFile).c_str(), chunk.x, chunk.z,
                  chunkFailureName(chunk.reason), printable(chunk.detail).c_str());
    if (result.failedChunks.size() < size_t(result.chunksFailed))
      std::printf("(%d more failed chunks not listed)\n", result.chunksFailed - int(result.failedChunks.size()));
  }
  std::fflush(stdout);
  if (result.firstChunkFailure && !verbose)
    reportWarning(std::string("first chunk left out: ") + result.firstChunkFailure->what());
  if (result.chunksMisplaced > 0)
    reportWarning(std::to_string(result.chunksMisplaced) +
                  (result.chunksMisplaced == 1 ? " chunk records" : " chunks record") +
                  " coordinates other than their place in the region file; drawn at their place");
  if (result.firstRegionFailure)
    reportWarning(std::string("first region left out: ") + result.firstRegionFailure->what());
  if (result.regionsOutsideWorld > 0)
    reportWarning(std::to_string(result.regionsOutsideWorld) +
                  (result.regionsOutsideWorld == 1 ? " region file lies" : " region files lie") +
                  " beyond the game's world (30,000,000 blocks from its centre) and " +
                  (result.regionsOutsideWorld == 1 ? "is" : "are") + " left out: " +
                  result.firstOutsideWorld.value_or("") + (result.regionsOutsideWorld > 1 ? " and others" : ""));
  if (result.chunksOutsideRange > 0)
    reportWarning(std::to_string(result.chunksOutsideRange) + " chunks were saved with another build range than " +
                  "the dimension's (Y " + std::to_string(result.dimension.minY) + " to " +
                  std::to_string(result.dimension.maxY() - 1) + ", " + result.dimension.source +
                  "); they are drawn as saved");
  if (result.columnsUnknownBiome > 0)
    reportWarning(std::to_string(result.columnsUnknownBiome) +
                  (result.columnsUnknownBiome == 1 ? " column lies" : " columns lie") +
                  " in biomes the biome file does not know: grass, leaves and water keep the colour file's colours there "
                  "(black in a biome map)");
}

// The same report as one JSON object (no line break after it), every failed chunk included.
std::string jsonReport(const RenderResult& result, const std::string& output, const std::string& dimension) {
  static const char* const kKeys[kChunkFailureKinds] = {"truncated", "badCompression", "badNbt", "unknownFormat",
                                                        "outOfBounds"};
  std::ostringstream out;
  out << "{\n  \"output\": " << jsonString(output) << ",\n  \"dimension\": " << jsonString(dimension)
      << ",\n  \"ok\": " << (result.ok ? "true" : "false") << ",\n  \"seconds\": " << result.seconds
      << ",\n  \"chunksRendered\": " << result.chunksRendered << ",\n  \"chunksFailed\": " << result.chunksFailed
      << ",\n  \"chunksUnfinished\": " << result.chunksUnfinished
      << ",\n  \"chunksOutsideRange\": " << result.chunksOutsideRange
      << ",\n  \"columnsUnknownBiome\": " << result.columnsUnknownBiome << ",\n  \"packNotes\": [";
  for (std::size_t i = 0; i < result.packNotes.size(); ++i) out << (i ? ", " : "") << jsonString(result.packNotes[i]);
  out << "]"
      << ",\n  \"regionsSkipped\": " << result.regionsSkipped
      << ",\n  \"regionsUnreadable\": " << result.regionsUnreadable
      << ",\n  \"regionsOutsideWorld\": " << result.regionsOutsideWorld << ",\n  \"failures\": {";
  for (int i = 0; i < kChunkFailureKinds; ++i)
    out << (i ? ", " : "") << "\"" << kKeys[i] << "\": " << result.failuresByReason[size_t(i)];
  out << "},\n  \"failedChunks\": [";
  const std::vector<FailedChunk> failures = sortedFailures(result.failedChunks);
  for (size_t i = 0; i < failures.size(); ++i) {
    const FailedChunk& chunk = failures[i];
    out << (i ? "," : "") << "\n    {\"regionFile\": " << jsonString(chunk.regionFile) << ", \"x\": " << chunk.x
        << ", \"z\": " << chunk.z << ", \"reason\": \"" << kKeys[int(chunk.reason)]
        << "\", \"detail\": " << jsonString(chunk.detail) << "}";
  }
  out << (failures.empty() ? "]" : "\n  ]");
  if (result.origin)
    out << ",\n  \"origin\": {\"x\": " << result.origin->x << ", \"z\": " << result.origin->z
        << ", \"blocksPerPixel\": " << result.origin->blocksPerPixel << "}";
  out << "\n}";
  return out.str();
}

// Renders one target; prints its report unless JSON is collected. Returns the JSON report
// (empty without --json). Throws Error (Cancelled) when the user stopped it.
std::string renderTarget(const RenderRequest& request, const Target& target, const std::string& colors,
                         const std::string& output, RenderResult& result, CollectedMarkers* collected) {
  std::function<void(RenderThread&)> listen;
  if (collected) {
    const std::string dimension = markerDimension(target.dimension);
    listen = [collected, dimension](RenderThread& thread) {
      thread.onRegionMarkers([collected, dimension](const RegionBlockMarkers& region) {
        std::lock_guard lock(collected->mutex);
        for (const BlockMarker& block : region.markers) {
          Marker marker = blockMarker(block, dimension);
          if (withinLimits(marker, collected->limits, collected->kept, collected->textBytes))
            collected->markers.push_back(std::move(marker));
          else
            ++collected->leftOut;
        }
      });
    };
  }
  result = renderWithProgress(renderOptions(request, target, colors), target.regionFolder, output,
                              !request.flags->quiet && isatty(STDERR_FILENO), listen);
  if (result.cancelled)
    throw Error(ErrorKind::Cancelled, "",
                "cancelled after " + std::to_string(result.chunksRendered) + " of " +
                    std::to_string(result.totalChunks) + " chunks (" + formatTime(result.seconds) + ")");
  if (request.json) return jsonReport(result, output, target.dimension);
  printSummary(result, output, result.ok && (!wholeImage(request.type) || isFile(output)), request.verbose);
  return {};
}

// The first error of a finished render, if any.
std::optional<Error> renderProblem(const RenderRequest& request, const RenderResult& result,
                                   const std::string& output) {
  if (result.error) return result.error;
  if (!result.ok) return Error(ErrorKind::WriteFailed, output, "the render did not complete");
  if (wholeImage(request.type) && !isFile(output)) return Error(ErrorKind::WriteFailed, output, "no image was written");
  if (result.regionsUnreadable > 0)
    return Error(ErrorKind::Unreadable, result.regionFolder,
                 "the map is incomplete: " + std::to_string(result.regionsUnreadable) +
                     (result.regionsUnreadable == 1 ? " region file" : " region files") + " could not be read");
  return std::nullopt;
}

// The one-pixel types decode no chunk, so the render hands out no signs: they are read
// from the region files instead.
bool renderReadsMarkers(const std::string& type) { return type != "tiny_chunk" && type != "tiny_region"; }

// The markers of one rendered target: the world's spawn and players in its dimension, and
// the signs and banners the render collected (or read now).
ImageMarkers targetMarkers(const RenderRequest& request, const Target& target, const std::string& output,
                           const RenderResult& result, const std::vector<Marker>& worldMarkers,
                           CollectedMarkers& collected, std::vector<std::string>& notes) {
  ImageMarkers image;
  image.dimension = target.dimension;
  image.output = output;
  image.type = request.type;
  image.origin = result.origin;
  const std::string dimension = markerDimension(target.dimension);
  for (const Marker& marker : worldMarkers)
    if (marker.dimension == dimension) image.markers.push_back(marker);
  if (renderReadsMarkers(request.type)) {
    image.markers.insert(image.markers.end(), collected.markers.begin(), collected.markers.end());
    if (collected.leftOut > 0)
      notes.push_back(target.regionFolder + ": " + std::to_string(collected.leftOut) +
                      " signs and banners left out (more than " + std::to_string(collected.limits.maxMarkers) +
                      " markers or " + byteLimitText(collected.limits.maxTextBytes) + " of text)");
  } else {
    const int threads = request.flags->threads > 0 ? request.flags->threads : int(platform::hardwareThreads());
    std::vector<Marker> blocks = scanBlockMarkers(target.regionFolder, dimension, std::max(threads, 1), notes);
    image.markers.insert(image.markers.end(), blocks.begin(), blocks.end());
  }
  sortMarkers(image.markers);
  return image;
}

void runRender(const RenderRequest& request) {
  const std::vector<Target> targets = resolveTargets(request);
  const std::string colors = colourFile(*request.flags);
  loadPacks(*request.flags);
  const bool several = request.dimension == kAllDimensions;
  const bool markers = !request.markersFile.empty();
  std::vector<Marker> worldMarkers;
  std::vector<std::string> markerNotes;
  std::vector<ImageMarkers> images;
  if (markers) {
    // Checked before the render, so that a markers file that cannot be written fails before
    // hours of work: never inside the world, in a folder that takes a new file.
    refuseOutputInside(request.markersFile, targets.front());
    std::string error;
    if (const std::string parent = parentOf(request.markersFile); !parent.empty() && !makeDirectories(parent, &error))
      throw Error(ErrorKind::WriteFailed, request.markersFile, "cannot create its folder: " + error);
    AtomicFile probe(request.markersFile);  // removed again: nothing is committed
    if (!targets.front().world.empty()) {
      MarkerChoice choice;
      choice.players = !request.noPlayers;
      readWorldMarkers(targets.front().world, choice, worldMarkers, markerNotes);
    }
  }
  std::optional<Error> firstProblem;
  std::vector<std::string> reports;
  for (const Target& target : targets) {
    // One dimension that fails does not stop the others; the first failure decides the exit.
    std::string output;
    RenderResult result;
    CollectedMarkers collected;
    try {
      output = resolveOutput(request, target, several);
      reports.push_back(renderTarget(request, target, colors, output, result,
                                     markers && renderReadsMarkers(request.type) ? &collected : nullptr));
      if (markers && result.ok)
        images.push_back(targetMarkers(request, target, output, result, worldMarkers, collected, markerNotes));
    } catch (const Error& error) {
      if (error.kind() == ErrorKind::Cancelled || !several) throw;
      reportError(error);
      if (!firstProblem) firstProblem = error;
      continue;
    }
    if (auto problem = renderProblem(request, result, output)) {
      if (!several) {
        if (request.json) std::cout << reports.back() << "\n";
        throw *problem;
      }
      reportError(*problem);
      if (!firstProblem) firstProblem = problem;
    }
  }
  if (markers && !images.empty())
    writeTextFile(request.markersFile, markerFileJson(targets.front().worldName, images, markerNotes));
  if (request.json) {
    if (several) {
      std::cout << "[\n";
      for (size_t i = 0; i < reports.size(); ++i) std::cout << (i ? ",\n" : "") << reports[i];
      std::cout << "\n]\n";
    } else if (!reports.empty()) {
      std::cout << reports.front() << "\n";
    }
    std::cout.flush();
  }
  if (firstProblem) throw *firstProblem;
}

}  // namespace

void registerRenderCommand(CLI::App& app) {
  auto request = std::make_shared<RenderRequest>();
  auto* command = app.add_subcommand("render", "Render a world or region folder to PNG");
  command->add_option("input", request->input, "World folder (or its level.dat), or a folder of r.<x>.<z>.mca files")
      ->required()
      ->check([](const std::string& value) {
        // A world's level.dat stands for its folder.
        if (isDirectory(value) || (isFile(value) && std::filesystem::path(value).filename() == "level.dat"))
          return std::string();
        if (isFile(value)) return "is a file, not a folder: " + printable(value);
        return "no such folder: " + printable(value);
      });
  command->add_option("-o,--output", request->output,
                      "Output: a PNG file for whole-world images (a folder gets a file named after the world), "
                      "a folder for chunk and region images. Never standard output: \"-\" is refused (./- names "
                      "a file called -)")
      ->required()
      ->check([](const std::string& value) {
        if (value.empty()) return std::string("empty output path");
        // An image is written under a temporary name and renamed when complete, which a
        // pipe cannot do; and the summary goes to standard output.
        if (value == "-") return std::string("\"-\" is not standard output here: images are written to files (./- names a file called -)");
        return std::string();
      });
  command
      ->add_option("-d,--dimension", request->dimension,
                   "Dimension: overworld, nether, end (in either world layout), a DIM folder name "
                   "(DIM0, DIM-1, ...), an id such as minecraft:the_end, or all: every dimension with chunks, "
                   "one output each in the folder -o names")
      ->capture_default_str()
      ->check([](const std::string& value) {
        return validDimensionName(value) ? std::string() : "not a dimension name: \"" + printable(value) + "\"";
      });
  command->add_option("-t,--type", request->type, "Output kind")
      ->capture_default_str()
      ->check(CLI::IsMember({"chunk", "region", "image", "image_direct", "tiny_chunk", "tiny_region"}));
  addRenderFlags(command, request->flags);
  command->add_flag("--crop", request->crop,
                    "Whole-world images cover the chunks drawn rather than whole regions, and record their "
                    "top-left block in the PNG");
  command->add_flag("-v,--verbose", request->verbose, "List each chunk that could not be drawn, and why");
  command->add_flag("--json", request->json, "Print the report as JSON (every failed chunk included)");
  command
      ->add_option("--markers", request->markersFile,
                   "Also write this JSON file: the world's markers (spawn, players, signs, named banners) with "
                   "their block and pixel positions in the image")
      ->check([](const std::string& value) { return value.empty() ? std::string("empty markers path") : std::string(); });
  command->add_flag("--no-players", request->noPlayers, "Leave players out of the markers file");
  command->callback([request] { runRender(*request); });
}
