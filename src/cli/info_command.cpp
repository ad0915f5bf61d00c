// terralyn info: what the desktop front end shows for a world (name, seed, day count and
// phase, version, and the dimensions with their chunk counts), as text or as JSON.
#include <iostream>
#include <string>

#include "base/error.h"
#include "cli/commands.h"
#include "cli/report.h"
#include "discovery/day_phase.h"
#include "discovery/world_folder.h"
#include "world/level.h"
#include "world/text.h"

namespace {

// "Y -64 to 319, no ceiling, sky light (built-in type minecraft:overworld named in level.dat)"
std::string describeType(const DimensionType& type) {
  return "Y " + std::to_string(type.minY) + " to " + std::to_string(type.maxY() - 1) +
         (type.hasCeiling ? ", ceiling" : ", no ceiling") + (type.hasSkylight ? ", sky light" : ", no sky light") +
         " (" + printable(type.source) + ")";
}

void printText(const Minecraft::WorldInfo& info, std::ostream& out) {
  out << "Name:      " << printable(info.name) << "\n"
      << "Seed:      " << info.seed << "\n"
      << "Days:      " << dayCount(info.dayTime) << "\n"
      << "Day time:  " << dayPhase(info.dayTime) << "\n"
      << "Version:   " << printable(info.version) << "\n"
      << (info.dimensions.empty() ? "Dimensions: none with chunks\n" : "Dimensions:\n");
  for (const auto& dimension : info.dimensions)
    out << "  " << printable(dimension.name) << ": " << dimension.chunkCount << " chunks in "
        << printable(dimension.regionFolder) << "\n"
        << "    " << describeType(dimension.type) << "\n";
  for (const auto& problem : info.typeProblems) out << "Note:      " << printable(problem) << "\n";
}

void printJson(const Minecraft::WorldInfo& info, std::ostream& out) {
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
    out << (i ? "," : "") << "\n    {\"name\": " << jsonString(dimension.name)
        << ", \"regionFolder\": " << jsonString(dimension.regionFolder)
        << ", \"chunkCount\": " << dimension.chunkCount << ", \"minY\": " << type.minY
        << ", \"maxY\": " << type.maxY() << ", \"hasCeiling\": " << (type.hasCeiling ? "true" : "false")
        << ", \"hasSkylight\": " << (type.hasSkylight ? "true" : "false")
        << ", \"typeSource\": " << jsonString(type.source) << "}";
  }
  out << (info.dimensions.empty() ? "],\n" : "\n  ],\n") << "  \"notes\": [";
  for (size_t i = 0; i < info.typeProblems.size(); ++i)
    out << (i ? ", " : "") << jsonString(info.typeProblems[i]);
  out << "]\n}\n";
}

void runInfo(const std::string& path, bool json) {
  const WorldFolder folder = readWorldFolder(path);
  if (folder.problem) throw *folder.problem;
  if (folder.levelProblem) reportWarning(folder.levelProblem->what());
  json ? printJson(folder.info, std::cout) : printText(folder.info, std::cout);
}

}  // namespace

void registerInfoCommand(CLI::App& app) {
  auto* command = app.add_subcommand("info", "Print what Terralyn reads from a world");
  auto folder = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  command->add_option("folder", *folder, "World folder, or a folder of region files")->required();
  command->add_flag("--json", *json, "Print one JSON object");
  command->callback([folder, json] { runInfo(*folder, *json); });
}
