// terralyn markers: every marker of a world (spawn, players and their last deaths, signs,
// named banners) with its kind, dimension, block position and text, as lines or as JSON.
#include <algorithm>
#include <array>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/platform.h"
#include "cli/commands.h"
#include "cli/report.h"
#include "core/markers.h"
#include "core/markers_json.h"
#include "discovery/world_folder.h"

namespace {

// Lists a world's markers for the command line. Parsing fills this struct, and the command's
// callback hands it to runMarkers, which resolves the dimensions, gathers the world-wide markers
// and then those scanned from region files, sorts them, and passes them to one of two printers.
struct MarkersRequest {
  std::string input;
  std::string dimension;  // empty: all
  bool json = false;
  bool noPlayers = false;
  int threads = 0;
};

// A sign's lines on one line of a terminal.
std::string oneLine(const std::string& text) {
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.compare(line.size() - 3, 3, " / ") != 0) line += " / ";
    } else {
      line += c;
    }
  }
  return line;
}

void printText(const std::vector<Marker>& markers, std::ostream& out) {
  // Indexed by the numeric value of MarkerKind, so those values must run from 0 to kMarkerKinds -
  // 1.
  std::array<int, kMarkerKinds> counts{};
  for (const Marker& marker : markers) {
    ++counts[size_t(marker.kind)];
    std::string text = oneLine(marker.text);
    if (!marker.uuid.empty() && (marker.kind == MarkerKind::Player || marker.kind == MarkerKind::Death))
      text += " (" + marker.uuid + ")";
    std::string kind = markerKindName(marker.kind);
    // Makes the kind exactly seven characters wide: a six-letter name gets one space, and a longer
    // one than seven would be cut. The dimension follows directly, so this padding is the only gap
    // between them.
    kind.resize(7, ' ');
    out << kind << printable(marker.dimension) << "  " << marker.x << " " << marker.y << " " << marker.z << "  "
        << printable(text) << "\n";
  }
  // Kinds with a zero count are dropped, so counts of 1 and 2 give "3 markers (1 ..., 2 ...)", and
  // an empty list gives "0 markers" without parentheses.
  out << markers.size() << (markers.size() == 1 ? " marker" : " markers");
  std::string parts;
  for (int i = 0; i < kMarkerKinds; ++i)
    if (counts[size_t(i)] > 0)
      parts += (parts.empty() ? "" : ", ") + std::to_string(counts[size_t(i)]) + " " + markerKindName(MarkerKind(i));
  out << (parts.empty() ? "" : " (" + parts + ")") << "\n";
}

void printJson(const std::string& world, const std::vector<Marker>& markers, const std::vector<std::string>& notes,
               std::ostream& out) {
  out << "{\n  \"world\": " << jsonString(world) << ",\n  \"markers\": [";
  for (std::size_t i = 0; i < markers.size(); ++i) out << (i ? "," : "") << "\n    " << markerJson(markers[i]);
  // An empty list closes on the same line as "[]".
  out << (markers.empty() ? "]" : "\n  ]") << ",\n  \"notes\": [";
  for (std::size_t i = 0; i < notes.size(); ++i) out << (i ? ", " : "") << jsonString(notes[i]);
  out << "]\n}\n";
}

void runMarkers(const MarkersRequest& request) {
  const WorldFolder folder = readWorldFolder(request.input);
  if (folder.problem) throw *folder.problem;
  if (folder.levelProblem) reportWarning(folder.levelProblem->what());
  // These point into folder, which has to outlive them.
  std::vector<const Minecraft::WorldInfo::Dimension*> chosen;
  if (request.dimension.empty()) {
    for (const auto& dimension : folder.info.dimensions) chosen.push_back(&dimension);
  } else {
    chosen.push_back(&folder.dimension(request.dimension));
  }

  std::vector<Marker> markers;
  std::vector<std::string> notes;
  // A bare region folder has no world path, so only its block markers are listed.
  if (!folder.worldPath.empty()) {
    MarkerChoice choice;
    choice.players = !request.noPlayers;
    readWorldMarkers(folder.worldPath, choice, markers, notes);
  }
  // Zero means --threads was not given; the lower bound of 1 covers a processor count reported as
  // 0.
  const int threads = request.threads > 0 ? request.threads : std::max(1, int(platform::hardwareThreads()));
  for (const auto* dimension : chosen) {
    std::vector<Marker> blocks =
        scanBlockMarkers(dimension->regionFolder, markerDimension(dimension->name), threads, notes);
    markers.insert(markers.end(), std::make_move_iterator(blocks.begin()), std::make_move_iterator(blocks.end()));
  }
  // The world-wide read is not limited to the chosen dimension, so its other markers are dropped
  // here. Names are compared in markerDimension's form, the one the scan above was given. The
  // check also keeps front() off an empty list, possible only when all dimensions are taken.
  if (!request.dimension.empty()) {
    const std::string wanted = markerDimension(chosen.front()->name);
    std::erase_if(markers, [&](const Marker& marker) { return marker.dimension != wanted; });
  }
  sortMarkers(markers);
  // JSON carries the notes inside the object; text output sends them out as warnings, apart from
  // the list.
  if (request.json) {
    printJson(folder.displayName, markers, notes, std::cout);
  } else {
    printText(markers, std::cout);
    for (const std::string& note : notes) reportWarning(note);
  }
  std::cout.flush();
}

}  // namespace

void registerMarkersCommand(CLI::App& app) {
  // The options write into this object and the callback reads it after this function has returned,
  // so the callback's copy of the pointer keeps it alive.
  auto request = std::make_shared<MarkersRequest>();
  auto* command = app.add_subcommand("markers", "List a world's markers: spawn, players, signs and named banners");
  command->add_option("folder", request->input, "World folder, or a folder of region files")
      ->required()
      ->check(CLI::ExistingDirectory);
  command->add_option("-d,--dimension", request->dimension,
                      "Only this dimension: overworld, nether, end, a DIM folder name or an id (default: all)");
  command->add_flag("--json", request->json, "Print one JSON object");
  command->add_flag("--no-players", request->noPlayers, "Leave players out (no name, UUID or position is read)");
  command->add_option("--threads", request->threads, "Worker threads reading chunks (default: one per processor)")
      ->check(CLI::Range(1, 1024));
  command->callback([request] { runMarkers(*request); });
}
