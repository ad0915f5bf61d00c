// What a folder picked by the user holds, decided in one place for both front ends: a
// world with its dimensions, one dimension folder of a world, a bare folder of region
// files, or nothing readable; and the names derived from it for output files and titles.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "world/level.h"

struct WorldFolder {
  enum class Kind {
    World,            // level.dat, or dimension folders (region/, DIM*/region, dimensions/...)
    DimensionFolder,  // DIM-1 or dimensions/<ns>/<path> of a world: region/ inside, no level.dat
    RegionFolder,     // r.<x>.<z>.mca files with chunks right in the folder (level.dat beside
                      // them, if any, gives only the name, seed and times)
    Nothing,          // none of these: `problem` says why
  };

  Kind kind = Kind::Nothing;
  // The folder read: as given, or the one holding the level.dat or region file given.
  std::string path;
  std::string worldPath;  // the world it belongs to (itself for a world); empty for a region folder
  // Name, seed, times and version (of the world around a dimension folder; defaults for a
  // region folder), and the dimensions that hold chunks: a world's in discovery order, the
  // one of a dimension folder (named after it: "DIM-1", "minecraft:the_nether"), or
  // "DIMUNKNOWN" for a region folder; each with its type (build range, ceiling, sky).
  Minecraft::WorldInfo info;
  // The name to show and to name outputs after: the level name as plain text (formatting
  // codes removed), else the name of the world's folder (of the folder itself for a
  // region folder).
  std::string displayName;
  bool levelRead = false;  // name, seed, times and version come from a level.dat (else they are unknown)
  std::optional<Error> levelProblem;  // a level.dat that is there but could not be read
  std::optional<Error> problem;       // why a folder is Nothing
  // For a folder of worlds (a saves folder, or a game folder with its saves folder): where
  // the worlds are. It is Nothing itself, and `problem` says to pick one of them.
  std::string worldsFolder;

  // The dimension to render for `name`: in a world the one of that name, or for
  // "overworld", "nether" and "end" the one they mean in either layout; in a dimension or
  // region folder its only one, whatever the name. Throws Error (NotFound) naming the
  // dimensions there are.
  const Minecraft::WorldInfo::Dimension& dimension(const std::string& name) const;
};

// Reads what `folder` holds: level.dat and the region file headers, nothing else, read
// only. A path to a world's level.dat reads that world's folder (`path` is then the
// folder). Never throws: a missing folder, another file, or a folder without anything
// readable is Kind::Nothing with `problem` set (NotFound) saying which.
WorldFolder readWorldFolder(const std::string& folder);

// One part of a derived file name, from text as worlds store it: plain text (formatting
// codes and control characters removed), every character that file systems or shells
// treat specially (path separators, ":", "*", "?", quotes, "<", ">", "|") replaced by "_",
// runs of "_" and spaces around them made one "_", dots, spaces and "_" trimmed from both
// ends, at most 80 bytes; "world" when nothing is left. Never holds a separator or "..".
std::string fileNamePart(const std::string& text);

// A dimension in derived names, as players say it: "overworld", "nether" and "end" for the
// game's three in either layout ("DIM-1" or "minecraft:the_nether"), any other by its id or
// folder name made safe by fileNamePart ("alpha:deep" -> "alpha_deep", "DIM7"); empty for a
// bare region folder's "DIMUNKNOWN". `worldDimensions`, when given, are all of the world's:
// two that would share a name (a world holding both "DIM0" and "minecraft:overworld") are
// both named by their ids instead.
std::string dimensionFileName(const std::string& dimension, const std::vector<std::string>& worldDimensions = {});

// "<display name>-<dimension>.png" (dimension as dimensionFileName names it; just
// "<display name>.png" for a bare region folder), made safe by fileNamePart: the name of a
// whole-dimension image written into a folder.
std::string imageFileName(const std::string& displayName, const std::string& dimension,
                          const std::vector<std::string>& worldDimensions = {});
