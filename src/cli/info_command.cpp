// terralyn info: what the desktop front end shows for a world (name, seed, day count and
// phase, version, and the dimensions with their chunk counts), and the biomes of each
// dimension's surface counted over a sample of its chunks, as text or as JSON.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/commands.h"
#include "cli/report.h"
#include "colors/biome_table.h"
#include "core/biome_survey.h"
#include "discovery/day_phase.h"
#include "discovery/world_folder.h"
#include "world/level.h"
#include "world/text.h"

namespace {

// "Y -64 to 319, no ceiling, sky light (built-in type minecraft:overworld named in level.dat)"
std::string describeType(const DimensionType& type) {
  // maxY() is one above the highest block, hence the - 1: a minimum of -64 with a maxY() of 320
  // reads "Y -64 to 319".
  return "Y " + std::to_string(type.minY) + " to " + std::to_string(type.maxY() - 1) +
         (type.hasCeiling ? ", ceiling" : ", no ceiling") + (type.hasSkylight ? ", sky light" : ", no sky light") +
         " (" + printable(type.source) + ")";
}

// " 41.2%": a share of the counted columns, with one decimal, right-aligned.
std::string percent(uint64_t part, uint64_t whole) {
  char text[16];
  // An empty whole gives 0.0 instead of a division by zero. 412 of 1000 gives " 41.2%" and 1000 of
  // 1000 gives "100.0%", both six characters wide, so the names after them line up.
  std::snprintf(text, sizeof text, "%5.1f%%", whole ? 100.0 * double(part) / double(whole) : 0.0);
  return text;
}

// Writes the survey of one dimension, indented to sit below its heading in printText. The shares
// are taken of survey.columns, not of the chunks.
void printBiomes(const BiomeSurvey& survey, std::ostream& out) {
  out << "    Biomes (sample of " << survey.sampled << " chunks of " << survey.chunks << "):";
  out << (survey.columns == 0 ? " none counted (no finished chunk with blocks)\n" : "\n");
  for (const BiomeShare& share : survey.biomes)
    out << "      " << percent(share.columns, survey.columns) << "  " << printable(share.name)
        << (share.known ? "" : " (unknown)") << "\n";
  // Measured against the same total as the named biomes, so the percentages can be compared.
  if (survey.noBiome) out << "      " << percent(survey.noBiome, survey.columns) << "  (no biome saved)\n";
  if (survey.unreadable) out << "      " << survey.unreadable << " sampled chunks could not be read\n";
}

// `biomes` runs parallel to info.dimensions: entry i is the survey of dimension i, so it needs at
// least as many entries.
void printText(const Minecraft::WorldInfo& info, const std::vector<BiomeSurvey>& biomes, std::ostream& out) {
  out << "Name:      " << printable(info.name) << "\n"
      << "Seed:      " << info.seed << "\n"
      << "Days:      " << dayCount(info.dayTime) << "\n"
      << "Day time:  " << dayPhase(info.dayTime) << "\n"
      << "Version:   " << printable(info.version) << "\n"
      << (info.dimensions.empty() ? "Dimensions: none with chunks\n" : "Dimensions:\n");
  for (size_t i = 0; i < info.dimensions.size(); ++i) {
    const auto& dimension = info.dimensions[i];
    out << "  " << printable(dimension.name) << ": " << dimension.chunkCount << " chunks in "
        << printable(dimension.regionFolder) << "\n"
        << "    " << describeType(dimension.type) << "\n";
    printBiomes(biomes[i], out);
  }
  for (const auto& problem : info.typeProblems) out << "Note:      " << printable(problem) << "\n";
}

// Builds the value of a dimension's "biomes" key on one line. The raw column counts go in beside
// the rounded share, so a reader can compute an exact one.
std::string biomesJson(const BiomeSurvey& survey) {
  std::string json = "{\"sampledChunks\": " + std::to_string(survey.sampled) +
                     ", \"chunks\": " + std::to_string(survey.chunks) +
                     ", \"unreadableChunks\": " + std::to_string(survey.unreadable) +
                     ", \"columns\": " + std::to_string(survey.columns) +
                     ", \"noBiomeColumns\": " + std::to_string(survey.noBiome) + ", \"shares\": [";
  for (size_t i = 0; i < survey.biomes.size(); ++i) {
    const BiomeShare& share = survey.biomes[i];
    char fraction[32];
    // A fraction from 0 to 1, not a percentage: 412 of 1000 columns gives 0.4120 where the text
    // form prints 41.2%. Without columns it is 0.0000, since a division by zero would print
    // something that is not valid JSON.
    std::snprintf(fraction, sizeof fraction, "%.4f", survey.columns ? double(share.columns) / double(survey.columns) : 0.0);
    // The std::string is needed because + cannot join two C strings.
    json += std::string(i ? ", " : "") + "{\"name\": " + jsonString(share.name) +
            ", \"known\": " + (share.known ? "true" : "false") + ", \"columns\": " + std::to_string(share.columns) +
            ", \"share\": " + fraction + "}";
  }
  return json + "]}";
}

// The machine-readable counterpart of printText, with the same pairing of `biomes` and dimensions.
// It adds the raw time and dayTime, from which the day count and phase are derived.
void printJson(const Minecraft::WorldInfo& info, const std::vector<BiomeSurvey>& biomes, std::ostream& out) {
  out << "{\n"
      << "  \"name\": " << jsonString(info.name) << ",\n"
      << "  \"seed\": " << info.seed << ",\n"
      << "  \"time\": " << info.time << ",\n"
      << "  \"dayTime\": " << info.dayTime << ",\n"
      << "  \"days\": " << dayCount(info.dayTime) << ",\n"
      << "  \"dayPhase\": " << jsonString(dayPhase(info.dayTime)) << ",\n"
      << "  \"version\": " << jsonString(info.version) << ",\n"
      << "  \"dimensions\": [";
  for (size_t i = 0; i < info.dimensions.size(); ++i) {
    const auto& dimension = info.dimensions[i];
    const DimensionType& type = dimension.type;
    // maxY goes out as type.maxY(), without the - 1 of the text form: 320 here where the text says
    // 319.
    out << (i ? "," : "") << "\n    {\"name\": " << jsonString(dimension.name)
        << ", \"regionFolder\": " << jsonString(dimension.regionFolder)
        << ", \"chunkCount\": " << dimension.chunkCount << ", \"minY\": " << type.minY
        << ", \"maxY\": " << type.maxY() << ", \"hasCeiling\": " << (type.hasCeiling ? "true" : "false")
        << ", \"hasSkylight\": " << (type.hasSkylight ? "true" : "false")
        << ", \"typeSource\": " << jsonString(type.source) << ",\n     \"biomes\": " << biomesJson(biomes[i]) << "}";
  }
  // With no dimensions the list closes on the line that opened it, as "[]".
  out << (info.dimensions.empty() ? "],\n" : "\n  ],\n") << "  \"notes\": [";
  for (size_t i = 0; i < info.typeProblems.size(); ++i)
    out << (i ? ", " : "") << jsonString(info.typeProblems[i]);
  out << "]\n}\n";
}

// Gathers everything first and prints last, so an error thrown while reading or surveying leaves
// no half-written output.
void runInfo(const std::string& path, bool json) {
  const WorldFolder folder = readWorldFolder(path);
  // `problem` ends the command, while `levelProblem` below is only a warning and what was read is
  // still printed.
  if (folder.problem) throw *folder.problem;
  if (folder.levelProblem) reportWarning(folder.levelProblem->what());
  // Numeric biome ids (before 1.18) are named by the installed biome file; without it they
  // are listed as ids.
  std::unique_ptr<BiomeTable> table;
  // This `path` is the biome file and hides the parameter of the same name until the block ends.
  // An empty one means no table and no warning.
  if (const std::string path = defaultBiomeFile(); !path.empty()) {
    table = std::make_unique<BiomeTable>();
    std::string error;
    if (!table->load(path, error)) {
      reportWarning(error + " (biome ids are listed as numbers)");
      // After a failed load the pointer is null again, so the survey below runs just as it does
      // without a biome file.
      table.reset();
    }
  }
  std::vector<BiomeSurvey> biomes;
  // Going through the dimensions in order is what makes biomes[i] belong to dimensions[i] in both
  // printers.
  for (const auto& dimension : folder.info.dimensions)
    biomes.push_back(surveyBiomes(dimension.regionFolder, dimension.type, table.get()));
  json ? printJson(folder.info, biomes, std::cout) : printText(folder.info, biomes, std::cout);
}

}  // namespace

void registerInfoCommand(CLI::App& app) {
  auto* command = app.add_subcommand("info", "Print what Terralyn reads from a world");
  // Shared with the callback because the options write to both values during parsing, when this
  // function has already returned.
  auto folder = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  command->add_option("folder", *folder, "World folder, or a folder of region files")->required();
  command->add_flag("--json", *json, "Print one JSON object");
  command->callback([folder, json] { runInfo(*folder, *json); });
}
