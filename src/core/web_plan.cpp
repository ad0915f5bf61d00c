/*
 * Works out what must be redrawn for one dimension by comparing its region files with the record
 * of the last run. planDimension turns the request into a DimensionPlan: the job's options, their
 * text, the finishing margin and a stamp for each region file that is not empty. changedRegions
 * compares those stamps with the old ones and also fills the kept tile flags and biome counts into
 * plan.now. regionsToRender takes the resulting set and the same plan, and widens the set to
 * neighbours that see a changed edge. optionDifferences puts into words how two options texts
 * disagree.
 */
#include "core/web_plan.h"

#include "base/error.h"
#include "base/paths.h"
#include "base/version.h"
#include "colors/biome_table.h"
#include "core/job_settings.h"
#include "core/web_draw.h"
#include "core/world_render.h"
#include "packs/pack_cache.h"
#include "world/nbt.h"
#include "world/region_folder.h"

// The entries go through a sorted map, so the same options give the same text, which can then be
// compared as a plain string.
std::string webOptionsText(const OptionMap& options, const DimensionType& type, TileFormat format) {
  std::map<std::string, std::string> entries;
  for (const auto& [key, value] : options) {
    if (key == "threads" || key == "world") continue;  // neither changes a pixel
    if (key == "colors") {
      const std::string path = optionString(options, "colors", "");
      // Digested by content, so a colour file edited under the same path still changes the text.
      const std::vector<char> bytes = readFile(path, std::size_t(64) << 20);
      entries[key] = digestHex(bytes.data(), bytes.size());
    } else if (key == "packs") {
      // The packs by their content, as the pack colour cache keys them.
      entries[key] = packColorKey({value.as<std::vector<std::string>>(), "", "", ""});
    } else if (key == "packCache" || key == "packColors") {
      continue;  // where or how the packs' colours arrive changes none
    } else if (value.holds<bool>()) {
      entries[key] = value.as<bool>() ? "true" : "false";
    } else if (value.holds<int>()) {
      entries[key] = std::to_string(value.as<int>());
    } else if (value.holds<std::string>()) {
      entries[key] = value.as<std::string>();
    } else if (value.holds<double>()) {
      entries[key] = std::to_string(value.as<double>());
    } else {
      entries[key] = "?";  // a value of a type not spelled out here is taken as unchanged
    }
  }
  // Tinted by biome: the biome file's content counts like the colour file's.
  if (optionBool(options, "biomes", false) || optionString(options, "mode", "") == "biome") {
    // Without a biome file the digest is that of no bytes: the entry is still written, and a file
    // that turns up later changes it.
    const std::string path = defaultBiomeFile();
    const std::vector<char> bytes = path.empty() ? std::vector<char>() : readFile(path, BiomeTable::kMaxFileBytes);
    entries["biomeFile"] = digestHex(bytes.data(), bytes.size());
  }
  // A range from -64 to 319 with skylight and no ceiling reads "range=-64..319 sky".
  entries["range"] = std::to_string(type.minY) + ".." + std::to_string(type.maxY()) + (type.hasCeiling ? " ceiling" : "") +
                     (type.hasSkylight ? " sky" : "");
  entries["tiles"] = tileFormatName(format);
  entries["generator"] = std::string("Terralyn ") + terralynVersion();
  std::string text;
  for (const auto& [key, value] : entries) text += (text.empty() ? "" : "; ") + key + "=" + value;
  return text;
}

DimensionPlan planDimension(const WebMapRequest& request, const WebDimension& dimension) {
  DimensionPlan plan;
  plan.options = request.options;
  plan.options["imageType"] = std::string("region");
  if (!request.world.empty()) {
    plan.options["world"] = request.world;
    plan.options["dimension"] = dimension.name;
  }
  DimensionType type;
  try {
    const JobSettings job = readJobSettings(plan.options);
    type = jobDimension(job, dimension.regionFolder);
    plan.margin = jobFinishMargin(job);
  } catch (...) {
    // Whatever was thrown leaves here as an Error, the one type callers need to handle.
    throw asError(std::current_exception());
  }
  plan.optionsText = webOptionsText(plan.options, type, request.format);
  plan.countsBiomes = countsBiomes(plan.options);
  // No list at all is kept apart from an empty one: taken as empty, a folder that failed to list
  // would make every recorded region look gone.
  const auto coords = listRegionFiles(dimension.regionFolder);
  if (!coords) throw Error(ErrorKind::Unreadable, dimension.regionFolder, "the region folder cannot be listed");
  // An empty file (the game leaves them behind) holds no region: it is not part of the map,
  // so it is neither drawn nor recorded, and costs its directory entry.
  for (const auto& [x, z] : *coords) {
    bool empty = false;
    RegionStamp stamp = stampRegionFile(joinPath(dimension.regionFolder, regionFileName(x, z)), &empty);
    if (empty) ++plan.emptyFiles;
    else plan.now[{x, z}] = std::move(stamp);
  }
  return plan;
}

// A region counts as unchanged only if its old stamp matches, its tile (if it had one) is still on
// disk and any count needed is there. A region recorded without a tile needs no file.
std::set<TileCoord> changedRegions(DimensionPlan& plan, const WebManifest::Dimension* old, const DimensionTiles& tiles) {
  std::set<TileCoord> changed;
  for (auto& [at, stamp] : plan.now) {
    const RegionStamp* before = nullptr;
    if (old) {
      auto it = old->regions.find(at);
      if (it != old->regions.end()) before = &it->second;
    }
    // A map of biomes needs each tile's count for its legend: a tile kept without one
    // (made before maps kept them) is drawn again.
    const bool counted = !plan.countsBiomes || !before || !before->tile || before->biomes;
    if (before && before->sameFile(stamp) && (!before->tile || fileExists(tiles.path(0, at))) && counted) {
      stamp.tile = before->tile;
      stamp.biomes = before->biomes;
    } else {
      changed.insert(at);
    }
  }
  // Regions gone, or whose file is now empty, are in the set though plan.now lacks them: their
  // neighbours may still need drawing.
  if (old)
    for (const auto& [at, stamp] : old->regions)
      if (!plan.now.count(at)) changed.insert(at);
  return changed;
}

std::set<TileCoord> regionsToRender(const std::set<TileCoord>& changed, const DimensionPlan& plan,
                                    const WebManifest::Dimension* old) {
  std::set<TileCoord> toRender;
  for (const auto& at : changed) {
    if (plan.now.count(at)) toRender.insert(at);
    if (plan.margin == 0) continue;
    // A missing region has empty edges on all sides, so one that appears or goes with nothing
    // along an edge leaves the neighbour there alone.
    std::array<std::string, 8> was, is;
    was.fill(emptyEdge());
    is.fill(emptyEdge());
    if (old)
      if (auto it = old->regions.find(at); it != old->regions.end()) was = it->second.edges;
    if (auto it = plan.now.find(at); it != plan.now.end()) is = it->second.edges;
    // Edge n faces the neighbour at kNeighbourSteps[n], so both must keep the same order. With a
    // margin of 16 only neighbours behind a differing edge are added; with 17 all eight are, where
    // they exist.
    for (int n = 0; n < 8; ++n) {
      // Edges hold one row of chunks: a wider margin sees further in.
      if (plan.margin <= 16 && was[std::size_t(n)] == is[std::size_t(n)]) continue;
      const TileCoord beside{at.x + kNeighbourSteps[n][0], at.z + kNeighbourSteps[n][1]};
      if (plan.now.count(beside)) toRender.insert(beside);
    }
  }
  return toRender;
}

// For "biomes=true; range=0..255" and "range=0..255; tiles=x" this gives "biomes true / (none),
// tiles (none) / x".
std::string optionDifferences(const std::string& a, const std::string& b) {
  auto parse = [](const std::string& text) {
    std::map<std::string, std::string> entries;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find("; ", at);
      if (end == std::string::npos) end = text.size();
      const std::string entry = text.substr(at, end - at);
      const size_t equals = entry.find('=');
      // An entry without "=" becomes a key with an empty value, which still differs from a missing
      // key.
      entries[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
      at = end + 2;
    }
    return entries;
  };
  const auto left = parse(a), right = parse(b);
  std::set<std::string> keys;
  for (const auto& [key, value] : left) keys.insert(key);
  for (const auto& [key, value] : right) keys.insert(key);
  std::string differences;
  for (const auto& key : keys) {
    auto l = left.find(key), r = right.find(key);
    const std::string lv = l == left.end() ? "(none)" : l->second, rv = r == right.end() ? "(none)" : r->second;
    if (lv != rv) differences += (differences.empty() ? "" : ", ") + key + " " + lv + " / " + rv;
  }
  return differences;
}
