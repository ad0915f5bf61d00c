// terralyn colors: the blocks of a world that the colour table does not name (--unknown),
// and a complete colour file made of the colour file and the colours of resource packs and
// mod jars (-o FILE), for `--colors` and for adjusting by hand.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/commands.h"
#include "cli/report.h"
#include "colors/block_color_table.h"
#include "core/block_census.h"
#include "discovery/world_folder.h"
#include "image/atomic_file.h"
#include "packs/pack_cache.h"

namespace {

// The options of one run, filled in while the command line is parsed and then only read. An empty
// `colors` stands for the installed file, empty `dimensions` for all that hold chunks.
struct ColorsRequest {
  std::string input, output, colors;
  std::vector<std::string> dimensions, packs;
  bool unknown = false, json = false, quiet = false;
};

std::string hexColor(Color c) {
  // Room for eight hex digits and the terminating null.
  char text[9];
  // Alpha is written only when the colour is not opaque: 255, 128, 0 gives "ff8000" at alpha 255
  // and "ff800080" at alpha 128.
  std::snprintf(text, sizeof text, c.a == 255 ? "%02x%02x%02x" : "%02x%02x%02x%02x", c.r, c.g, c.b, c.a);
  return text;
}

std::string baseName(const std::string& path) {
  // Without a slash the whole text is the name; "packs/stone.jar" gives "stone.jar".
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The census of the chosen dimensions (all that hold chunks when none is named).
BlockCensus census(const ColorsRequest& request, const BlockColorTable& table) {
  const WorldFolder folder = readWorldFolder(request.input);
  if (folder.problem) throw *folder.problem;
  // Pointers into `folder`, which must stay alive until the counting loop below is done.
  std::vector<const Minecraft::WorldInfo::Dimension*> chosen;
  if (request.dimensions.empty())
    for (const auto& dimension : folder.info.dimensions) chosen.push_back(&dimension);
  else
    for (const auto& name : request.dimensions) chosen.push_back(&folder.dimension(name));
  // Each requested name adds one entry above, so this is reached only when no dimension was named
  // and the world has none with chunks.
  if (chosen.empty()) throw Error(ErrorKind::NotFound, request.input, "no dimension holds chunks");
  BlockCensus total;
  for (const auto* dimension : chosen)
    mergeCensus(total, countUnknownBlocks(dimension->regionFolder, dimension->type, table));
  return total;
}

// Prints the census to standard output, as one JSON object or as text. Both forms keep the order
// of census.unknown; nothing is sorted here.
void printCensus(const BlockCensus& census, bool json) {
  if (json) {
    std::cout << "{\n  \"chunks\": " << census.chunks << ",\n  \"unreadableChunks\": " << census.unreadable
              << ",\n  \"columns\": " << census.columns << ",\n  \"unknown\": [";
    // The comma goes before each entry but the first, so the list has no trailing comma, which
    // JSON forbids.
    for (std::size_t i = 0; i < census.unknown.size(); ++i)
      std::cout << (i ? "," : "") << "\n    {\"block\": " << jsonString(census.unknown[i].block)
                << ", \"columns\": " << census.unknown[i].columns << "}";
    std::cout << (census.unknown.empty() ? "]" : "\n  ]") << "\n}\n";
    return;
  }
  // The sum over the unnamed blocks alone, set against census.columns in the heading: blocks with
  // 10, 5 and 1 columns give 16.
  uint64_t columns = 0;
  for (const BlockColumns& entry : census.unknown) columns += entry.columns;
  if (census.unknown.empty()) {
    std::cout << "Every top block of " << census.columns << " columns (" << census.chunks
              << " chunks) has a colour.\n";
  } else {
    std::cout << census.unknown.size() << " block(s) without a colour, the top block of " << columns << " of "
              << census.columns << " columns (" << census.chunks << " chunks):\n";
    for (const BlockColumns& entry : census.unknown) {
      // The width of 12 is a minimum: a 64-bit count can grow to 20 digits, which still fits with
      // its null.
      char count[24];
      // The cast matches %llu on platforms where uint64_t is unsigned long.
      std::snprintf(count, sizeof count, "%12llu", static_cast<unsigned long long>(entry.columns));
      std::cout << count << "  " << printable(entry.block) << "\n";
    }
  }
  // Shown only when something failed; the JSON form carries the number even when it is 0.
  if (census.unreadable) std::cout << census.unreadable << " chunks could not be read\n";
}

// The colour file with each line's origin, then the packs' colours (later lines win), then
// the world's blocks that still have none, as lines to fill in.
std::string colourFileText(const ColorsRequest& request, const std::string& colorsPath, const PackColors& packs,
                           const BlockCensus* missing) {
  std::ostringstream out;
  out << "# Terralyn block colours: " << baseName(colorsPath);
  if (!request.packs.empty()) {
    out << " with the colours of";
    for (const std::string& pack : request.packs) out << " " << baseName(pack);
    out << " over it";
  }
  out << ".\n# Written by `terralyn colors`; each line says where its colour came from. Use it with"
         "\n# --colors FILE. A name given twice takes the later line.\n\n";
  // Opened in binary mode, so a file with Windows line ends keeps its '\r' on each platform and is
  // handled the same way below.
  std::ifstream in(colorsPath, std::ios::binary);
  std::string line;
  const std::string origin = baseName(colorsPath);
  while (std::getline(in, line)) {
    // Left in place, the '\r' would end up in the middle of the line, before the origin note.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t text = line.find_first_not_of(" \t");
    // Blank lines and lines whose first visible character is '#' are copied without a note.
    const bool colourLine = text != std::string::npos && line[text] != '#';
    // A line that already holds a '#' keeps its own remark, so feeding a written file back in does
    // not pile up origins: "a = 102030" gets "  # " and the file's name, "a = 102030  # x" stays
    // as it is.
    out << line << (colourLine && line.find('#') == std::string::npos ? "  # " + origin : std::string()) << "\n";
  }
  // These lines must come after the copied file, since the later of two lines with the same name
  // wins.
  if (!packs.colors.empty()) {
    out << "\n# From the packs: the colour of each block's top view in the pack's textures.\n";
    for (const PackColor& entry : packs.colors)
      out << entry.name << " = " << hexColor(entry.color) << "  # " << entry.source << "\n";
  }
  if (missing && !missing->unknown.empty()) {
    out << "\n# Blocks of " << baseName(request.input) << " that no line names (drawn in the first colour),"
        << "\n# with the columns whose top block they are. Uncomment and give a colour.\n";
    // Each line starts with '#' because it has no colour yet; it stays a comment until someone
    // completes it.
    for (const BlockColumns& entry : missing->unknown)
      out << "# " << entry.block << " =          # " << entry.columns << " columns\n";
  }
  return out.str();
}

void runColors(const ColorsRequest& request) {
  // The two can be combined: the file is written first, then the list is printed. --json alone
  // does not count as something to do.
  if (!request.unknown && request.output.empty())
    throw Error(ErrorKind::BadData, request.input, "say what to do: --unknown, or -o FILE to write a colour file");
  std::string colorsPath = request.colors.empty() ? defaultColorFile() : request.colors;
  if (colorsPath.empty())
    throw Error(ErrorKind::NotFound, "blockcolors.conf", "no colour file installed; give one with --colors FILE");
  // The order matters from here on: the colour file is loaded, the packs' colours go over it, and
  // only then are the world's blocks checked against the table.
  BlockColorTable table;
  table.load(colorsPath);
  PackColors packs;
  if (!request.packs.empty()) {
    // A pack that cannot be read stops here, before anything is written.
    packs = loadPackColors({request.packs, "", "", ""}).colors;
    if (!request.quiet)
      for (const std::string& note : packs.notes) reportWarning("packs: " + note);
    applyPackColors(packs, table);
  }
  // Counted after the packs were applied, so a block that a pack colours is not listed as missing.
  // A world that cannot be read throws here, before the output is opened.
  const BlockCensus found = census(request, table);
  if (!request.output.empty()) {
    AtomicFile out(request.output);
    // Reads the colour file again as text, because its comments and layout are to be kept; the
    // loaded table is not used for this.
    const std::string text = colourFileText(request, colorsPath, packs, &found);
    // A count below the text's size means that fwrite met an error.
    if (std::fwrite(text.data(), 1, text.size(), out.stream()) != text.size()) out.fail("cannot write the file");
    out.commit();
    // Left out with --unknown, so that standard output then holds the census alone and --json
    // stays a single object.
    if (!request.unknown && !request.quiet)
      std::cout << request.output << ": " << packs.colors.size() << " colours from packs, " << found.unknown.size()
                << " block(s) of the world still without one\n";
  }
  if (request.unknown) printCensus(found, request.json);
}

}  // namespace

void registerColorsCommand(CLI::App& app) {
  auto* command = app.add_subcommand(
      "colors", "List the blocks of a world without a colour (--unknown), or write a colour file with packs' colours (-o)");
  // The options keep references to these fields and write to them during parsing, after this
  // function has returned. The callback's copy of the pointer keeps the request alive until then.
  auto request = std::make_shared<ColorsRequest>();
  command->add_option("world", request->input, "World folder, dimension folder or folder of region files")->required();
  command->add_flag("--unknown", request->unknown,
                    "List the top blocks of the world's columns that the colour table does not name, most common first");
  command->add_flag("--json", request->json, "With --unknown: print one JSON object");
  command->add_option("-o,--output", request->output,
                      "Write a complete colour file: the colour file, the packs' colours over it, the world's blocks "
                      "still without one");
  // CLI11 lets a vector option take several values in a row; with extra arguments off, "--pack
  // a.jar world" leaves "world" for the positional argument.
  command->add_option("--pack", request->packs,
                      "A resource pack, mod jar or pack folder whose blocks get colours from their textures; "
                      "repeatable, later packs win")
      ->type_name("PATH")
      ->allow_extra_args(false);
  // ExistingFile rejects a missing path during parsing, before runColors starts; the installed
  // default is not checked this way.
  command->add_option("--colors", request->colors, "Block colour file (default: the installed one)")
      ->check(CLI::ExistingFile);
  command->add_option("-d,--dimension", request->dimensions,
                      "Only this dimension (repeatable; default: every dimension with chunks)")
      ->allow_extra_args(false);
  // Also silences the summary line printed after writing a file, but not the census of --unknown.
  command->add_flag("-q,--quiet", request->quiet, "No notes about the packs");
  command->callback([request] { runColors(*request); });
}
