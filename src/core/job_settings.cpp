/*
 * Turns a job's loose options into typed settings, then into the list of passes to run.
 * readJobSettings comes first, jobDimension uses the world and dimension it read, and selectPasses
 * combines both results. Relief and biome blend are clamped into range, while a bad size limit or
 * shade range throws.
 */
#include "core/job_settings.h"

#include <algorithm>
#include <stdexcept>

#include "discovery/discovery.h"

JobSettings readJobSettings(const OptionMap& options) {
  JobSettings job;
  job.imageType = imageTypeFromName(optionString(options, "imageType", ""));
  job.mode = optionString(options, "mode", "");
  // Left empty when the key is absent, because -1 is a real height in a dimension that reaches
  // below 0.
  if (options.count("slice")) job.slice = optionInt(options, "slice", -1);
  job.heightline = optionInt(options, "heightline", -1);
  job.opaque = optionBool(options, "opaque", false);
  job.cave = optionBool(options, "cave", false);
  job.roof = optionBool(options, "roof", false);
  job.heightgradient = optionBool(options, "heightgradient", false);
  job.night = optionBool(options, "night", false);
  job.drawUnfinished = optionBool(options, "unfinished", false);
  job.crop = optionBool(options, "crop", false);
  // Shading beyond the classic passes is off unless asked for; the front ends ask for it.
  job.relief = std::clamp(optionInt(options, "relief", 0), 0, 100);
  job.waterDepth = optionBool(options, "waterdepth", false);
  job.biomes = optionBool(options, "biomes", false);
  job.biomeBlend = std::clamp(optionInt(options, "biomeBlend", 2), 0, 7);
  job.world = optionString(options, "world", "");
  job.dimension = optionString(options, "dimension", "");
  if (const auto packs = options.find("packs"); packs != options.end()) job.packs = packs->second.as<std::vector<std::string>>();
  job.packCache = optionString(options, "packCache", "");
  if (options.count("maxChunkSize")) {
    const int mib = optionInt(options, "maxChunkSize", 256);
    if (mib < 1 || mib > 65536) throw std::invalid_argument("The chunk size limit must be 1 to 65536 MiB");
    // Widened before the shift: 65536 MiB is 2^36 bytes, too large for a 32-bit int.
    job.maxChunkBytes = std::size_t(mib) << 20;
  }
  if (options.count("maxImageMegapixels")) {
    const int megapixels = optionInt(options, "maxImageMegapixels", 4096);
    if (megapixels < 1) throw std::invalid_argument("The image size limit must be at least one megapixel");
    // Widened first as well, since the default of 4096 megapixels already exceeds a 32-bit int.
    job.maxImagePixels = int64_t(megapixels) * 1'000'000;
  }
  const bool hasMin = options.count("shadeMin") != 0, hasMax = options.count("shadeMax") != 0;
  if (hasMin || hasMax) {
    // The 0 fallbacks never reach the result: if either key is missing, the check below throws.
    // Equal heights are refused too.
    const int minY = optionInt(options, "shadeMin", 0), maxY = optionInt(options, "shadeMax", 0);
    if (!hasMin || !hasMax || minY >= maxY)
      throw std::invalid_argument("The shade range needs a lowest and a highest height, the lowest below the highest");
    job.shade = ShadeRange{minY, maxY};
  }
  return job;
}

DimensionType jobDimension(const JobSettings& job, const std::string& regionFolder) {
  // Without a world folder no types are read, so dimensionTypeFor gets an empty set and has only
  // the name and region folder to go by.
  if (!job.world.empty()) return dimensionTypeFor(readDimensionTypes(job.world), job.dimension, regionFolder);
  return dimensionTypeFor(WorldDimensionTypes{}, job.dimension, regionFolder);
}

std::vector<std::string> selectPasses(const JobSettings& job, const DimensionType& dimension, PassSettings& bound) {
  // `bound` is filled whether or not the matching pass is chosen; the returned names decide what
  // runs. A slice outside the range is therefore still stored here, but its pass is not listed.
  bound.slice = job.slice.value_or(-1);
  bound.heightline = job.heightline;
  bound.waterDepth = job.waterDepth;
  bound.shade = job.shade.value_or(ShadeRange{dimension.minY, dimension.maxY()});
  std::vector<std::string> names = {"default", job.opaque ? "opaque" : "blend"};
  // A cut below the range has nothing under it and one at or above its top changes no
  // pixel (so the -1 that meant "no slice" still means it for ranges that start at 0).
  if (job.slice && *job.slice >= dimension.minY && *job.slice < dimension.maxY()) names.push_back("slice");
  // Under a ceiling the top blocks are the roof: the map shows the cavern floors instead.
  if (job.cave || (dimension.hasCeiling && !job.roof)) names.push_back("cave");
  // These modes replace the three default-mode passes, so heightgradient, heightline and night
  // have no effect with them. Slice and cave, added above, still apply.
  if (job.mode == "gray" || job.mode == "color" || job.mode == "biome") {
    names.push_back(job.mode);
  } else {
    if (job.heightgradient) names.push_back("heightmap");
    // The default of -1 falls outside this range and so means no line.
    if (job.heightline >= 1 && job.heightline <= 255) names.push_back("heightline");
    if (job.night) names.push_back("night");
  }
  return names;
}
