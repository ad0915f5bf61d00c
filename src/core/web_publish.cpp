/*
 * Puts a web map live and clears away what it no longer uses. copyViewerFiles and writeMapScript
 * write through AtomicFile, so a reader finds a whole file or the one before it. tilesListedIn
 * reads map.js back, and removeUnlistedTiles uses that list to take back a run's tiles which the
 * live map does not name. sweepFolder deletes by the caller's list instead, so it belongs after
 * the new map.js is in place: before that, the live map may still name what it removes. Tile paths
 * are compared as strings relative to the root, so each side must spell them alike.
 */
#include "core/web_publish.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <cstdint>
#include <string_view>
#include <utility>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/version.h"
#include "core/json_events.h"
#include "image/atomic_file.h"
#include "world/nbt.h"

namespace fs = std::filesystem;

namespace {

// The most read of one viewer file, which is held in memory whole: 64 MiB.
constexpr std::size_t kMaxAssetBytes = std::size_t(64) << 20;

// Now, or the moment SOURCE_DATE_EPOCH names (seconds since 1970, as reproducible builds
// set it), so that runs meant to give the same map give the same map.js.
std::string utcNow() {
  std::time_t now = std::time(nullptr);
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    char* end = nullptr;
    // strtoll sets errno only on failure, so it must be cleared for the overflow check to mean
    // anything.
    errno = 0;
    const long long seconds = std::strtoll(epoch, &end, 10);
    // An empty value, one with trailing characters ("12x"), an overflowing or a negative one is
    // ignored, and the clock's time stands.
    if (*epoch && end && !*end && errno == 0 && seconds >= 0) now = std::time_t(seconds);
  }
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// A legend as map.js gives it: the biome's id ("" for those the biome file does not
// know), its colour as CSS writes it and its share in percent, to two decimals.
nlohmann::ordered_json legendJson(const std::vector<LegendBiome>& legend) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const LegendBiome& biome : legend) {
    // Room for "#", six hex digits and the closing null: 255, 128, 0 gives "#ff8000".
    char color[8];
    std::snprintf(color, sizeof color, "#%02x%02x%02x", biome.r, biome.g, biome.b);
    // Rounded by way of hundredths: 33.3333 becomes 3333.33, then 3333, then 33.33.
    entries.push_back({{"biome", biome.name}, {"color", color}, {"percent", std::round(biome.percent * 100) / 100}});
  }
  return entries;
}

}  // namespace

void copyViewerFiles(const std::string& assets, const fs::path& root) {
  const fs::path from(assets);
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(from, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    // Folders are made only when a file needs them, so an empty one is not copied.
    if (!it->is_regular_file(error)) continue;
    const fs::path relative = it->path().lexically_relative(from);
    const std::vector<char> bytes = readFile(it->path().string(), kMaxAssetBytes);
    // Empty content is taken as a failed read, so the assets must not hold a file of no bytes.
    if (bytes.empty()) throw Error(ErrorKind::Unreadable, it->path().string(), "cannot be read");
    ensureFolder(root, relative.parent_path());
    AtomicFile file((root / relative).string());
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) != bytes.size())
      file.fail("cannot be written: " + systemReason(errno));
    // Only now does the file take its final name; a short write has already thrown above.
    file.commit();
  }
  // A listing error merely ends the loop, so it is reported here. The files copied before it stay.
  if (error) throw Error(ErrorKind::Unreadable, assets, "cannot be listed: " + error.message());
}

std::vector<LegendBiome> webBiomeLegend(const std::map<TileCoord, RegionStamp>& regions, const BiomeTable* table) {
  std::map<std::string, int64_t> columns;
  int64_t total = 0;
  for (const auto& [at, stamp] : regions) {
    // A region without a tile is not on the map, so its columns must not weigh in the shares.
    if (!stamp.tile || !stamp.biomes) continue;
    for (const auto& [name, count] : *stamp.biomes) {
      columns[name] += count;
      total += count;
    }
  }
  std::vector<std::pair<std::string, int64_t>> order(columns.begin(), columns.end());
  // The pairs come sorted by name from the map, and the stable sort keeps that order among equal
  // counts. Plains 50, "" 100 and desert 50 end as desert, plains, "".
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    if (a.first.empty() != b.first.empty()) return b.first.empty();  // the unknown ones last
    return a.second > b.second;
  });
  std::vector<LegendBiome> legend;
  for (const auto& [name, count] : order) {
    // As counts are not negative, one above zero also means a total above zero, so the division
    // below is defined.
    if (count <= 0) continue;
    LegendBiome biome;
    biome.name = name;
    // A biome without a table, a name or an entry keeps the default colour of LegendBiome.
    if (table && !name.empty())
      if (const auto index = table->biomeOfName(name)) {
        const Rgb color = table->biome(*index).mapColor;
        biome.r = color.r;
        biome.g = color.g;
        biome.b = color.b;
      }
    biome.percent = 100.0 * double(count) / double(total);
    legend.push_back(std::move(biome));
  }
  return legend;
}

void writeMapScript(const fs::path& root, const std::string& worldName, TileFormat format,
                    const std::vector<PublishedDimension>& shown) {
  // Fields in the documented order, for people reading the file.
  using json = nlohmann::ordered_json;
  json dimensions = json::array();
  // The names bind to PublishedDimension's fields by position: a field added or moved there must
  // be added or moved here too.
  for (const auto& [dimension, pyramid, markersFile, markerCount, markerKinds, legend] : shown) {
    const TileSet& finest = pyramid->front();
    // Needs at least one tile in the finest level, since the bounds start from the first.
    int32_t minX = finest.begin()->x, maxX = minX, minZ = finest.begin()->z, maxZ = minZ;
    for (const auto& tile : finest) {
      minX = std::min(minX, tile.x);
      maxX = std::max(maxX, tile.x);
      minZ = std::min(minZ, tile.z);
      maxZ = std::max(maxZ, tile.z);
    }
    json levels = json::array();
    // Level 0 is the finest; the index here is also the folder name tilesListedIn builds its paths
    // with.
    for (size_t level = 0; level < pyramid->size(); ++level) {
      json tiles = json::array();
      for (const auto& tile : (*pyramid)[level]) tiles.push_back({tile.x, tile.z});
      levels.push_back({{"level", level}, {"tiles", std::move(tiles)}});
    }
    json spawn = nullptr;
    if (dimension->spawn) spawn = {{"x", (*dimension->spawn)[0]}, {"y", (*dimension->spawn)[1]}, {"z", (*dimension->spawn)[2]}};
    // The upper bounds are exclusive: tiles -1 to 2 span -1 to 3 tile sides. The coordinates are
    // widened to 64 bits before the sum and the product, which could overflow 32.
    dimensions.push_back({{"id", dimension->id},
                          {"name", dimension->displayName},
                          {"slug", dimension->slug},
                          {"bounds",
                           {{"minX", int64_t(minX) * kTileSide},
                            {"minZ", int64_t(minZ) * kTileSide},
                            {"maxX", (int64_t(maxX) + 1) * kTileSide},
                            {"maxZ", (int64_t(maxZ) + 1) * kTileSide}}},
                          {"spawn", std::move(spawn)},
                          {"markers", markersFile.empty() ? json(nullptr)
                                                          : json{{"file", markersFile},
                                                                 {"count", markerCount},
                                                                 {"kinds", markerKinds}}},
                          {"legend", legend ? legendJson(*legend) : json(nullptr)},
                          {"levels", std::move(levels)}});
  }
  const json map = {{"format", 1},
                    {"world", worldName},
                    {"rendered", utcNow()},
                    {"generator", std::string("Terralyn ") + terralynVersion()},
                    {"tileSize", kTileSide},
                    {"tileFormat", tileFormatName(format)},
                    {"dimensions", std::move(dimensions)}};
  // Invalid UTF-8, in a world's name for instance, is replaced, where the default handler would
  // throw. tilesListedIn checks for this exact prefix and ending, so they must change together.
  const std::string text =
      "window.terralynMap = " + map.dump(-1, ' ', false, json::error_handler_t::replace) + ";\n";
  AtomicFile file((root / kWebMapScript).string());
  if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size())
    file.fail("cannot be written: " + systemReason(errno));
  file.commit();
}

std::optional<std::set<std::string>> tilesListedIn(const fs::path& root, std::size_t maxBytes) {
  const std::vector<char> bytes = readFile((root / kWebMapScript).string(), maxBytes);
  std::string_view text(bytes.data(), bytes.size());
  const std::string_view prefix = "window.terralynMap = ";
  // Text cut short lacks the ending and is refused before any parsing.
  if (!text.starts_with(prefix) || !text.ends_with(";\n")) return std::nullopt;
  text = text.substr(prefix.size(), text.size() - prefix.size() - 2);
  // Read as it streams by: per dimension its slug and its tiles (level, x, z), named once
  // the whole text is known good.
  struct Listed {
    std::string slug;
    std::vector<std::array<int64_t, 3>> tiles;
  };
  std::vector<Listed> dimensions;
  std::string format;
  // -1 means that no number has been read yet for the current level. Its tiles wait in levelTiles
  // until the level closes, so it does not matter whether "level" or "tiles" comes first.
  int64_t level = -1;
  std::vector<std::pair<int64_t, int64_t>> levelTiles;  // of the level being read
  std::array<int64_t, 2> tile{};
  int corners = 0;
  // Takes either integer type if the value fits int64_t; fractions, strings and the like fail, and
  // with them the whole text.
  auto number = [](const JsonScalar& value, int64_t& out) {
    if (const auto* n = std::get_if<int64_t>(&value)) out = *n;
    else if (const auto* u = std::get_if<uint64_t>(&value); u && *u <= uint64_t(INT64_MAX)) out = int64_t(*u);
    else return false;
    return true;
  };
  // The first handler gets each scalar, the second each container as it closes; false from either
  // refuses the text. The x of a tile has the path dimensions, 0, levels, 1, tiles, 2, 0: seven
  // steps. Its array closes at six, its level at four.
  const JsonEvents events{
      [&](const JsonPath& path, JsonScalar&& value) {
        if (path.size() == 1 && path[0].is("tileFormat")) {
          auto* text = std::get_if<std::string>(&value);
          if (!text || text->size() > 16) return false;
          format = std::move(*text);
          return true;
        }
        if (path.size() < 3 || !path[0].is("dimensions") || path[1].index < 0) return true;
        if (std::size_t(path[1].index) >= dimensions.size()) dimensions.resize(std::size_t(path[1].index) + 1);
        if (path.size() == 3 && path[2].is("slug")) {
          auto* text = std::get_if<std::string>(&value);
          if (!text || text->size() > 256) return false;
          dimensions[std::size_t(path[1].index)].slug = std::move(*text);
          return true;
        }
        if (!path[2].is("levels") || path.size() < 5 || path[3].index < 0) return true;
        if (path.size() == 5 && path[4].is("level")) return number(value, level);
        if (path.size() == 7 && path[4].is("tiles") && path[5].index >= 0 && path[6].index >= 0) {
          // Index 0 is x and 1 is z; a third number makes the tile invalid.
          if (path[6].index > 1 || !number(value, tile[std::size_t(path[6].index)])) return false;
          ++corners;
        }
        return true;
      },
      [&](const JsonPath& path) {
        if (path.size() < 4 || !path[0].is("dimensions") || path[1].index < 0 || !path[2].is("levels")) return true;
        if (path.size() == 6 && path[4].is("tiles")) {
          // A tile needs both numbers: [3] alone would otherwise pair with the z of the tile
          // before.
          if (corners != 2) return false;
          levelTiles.emplace_back(tile[0], tile[1]);
          corners = 0;
        } else if (path.size() == 4) {
          if (level < 0) return false;
          for (const auto& [x, z] : levelTiles) dimensions[std::size_t(path[1].index)].tiles.push_back({level, x, z});
          levelTiles.clear();
          level = -1;
        }
        return true;
      }};
  // The format is needed for the file names and may stand anywhere in the text, so the paths are
  // built only after the walk.
  if (!walkJson(text, events) || format.empty()) return std::nullopt;
  std::set<std::string> listed;
  // Level 1, tile 3, -2 becomes <slug>/1/3_-2.<format> under the tiles folder.
  for (const auto& dimension : dimensions)
    for (const auto& [at, x, z] : dimension.tiles)
      listed.insert((fs::path(kWebTilesFolder) / dimension.slug / std::to_string(at) /
                     (std::to_string(x) + "_" + std::to_string(z) + "." + format))
                        .string());
  return listed;
}

int64_t sweepFolder(const fs::path& root, const std::set<std::string>& expected, std::map<std::string, int64_t>* bySlug) {
  int64_t removedTiles = 0;
  std::error_code error;
  std::vector<fs::path> folders;
  const fs::path tiles = root / kWebTilesFolder;
  for (auto it = fs::recursive_directory_iterator(tiles, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    // Asks about the entry itself, not a link's target: a link to a folder is handled like a file,
    // so only the link is removed.
    const fs::file_status status = it->symlink_status(error);
    if (status.type() == fs::file_type::directory) {
      // Folders wait until the walk is over, as only then is it known which ones have been
      // emptied.
      folders.push_back(it->path());
      continue;
    }
    if (expected.count(it->path().lexically_relative(root).string())) continue;
    std::error_code removed;
    // Neither a failed removal nor a temporary file counts as a tile removed.
    if (!fs::remove(it->path(), removed) || isTemporaryName(it->path().filename().string())) continue;
    ++removedTiles;
    const fs::path relative = it->path().lexically_relative(tiles);
    // The first part of the path below the tiles folder is the dimension's slug.
    if (bySlug && !relative.empty()) ++(*bySlug)[relative.begin()->string()];
  }
  // Deepest first, so that a folder emptied by the removal of its last folder goes too.
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) { return a.string() > b.string(); });
  for (const auto& folder : folders) {
    std::error_code ignored;
    if (fs::is_empty(folder, ignored)) fs::remove(folder, ignored);
  }
  removeTemporaryFiles(root);
  return removedTiles;
}

// No atomic write may be under way below the root, since its temporary file would be deleted.
// Failures are passed over.
void removeTemporaryFiles(const fs::path& root) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    std::error_code ignored;
    if (isTemporaryName(it->path().filename().string()) && it->symlink_status(ignored).type() == fs::file_type::regular)
      fs::remove(it->path(), ignored);
  }
}

void removeUnlistedTiles(const fs::path& root, const std::set<std::string>& written, std::size_t maxBytes) {
  // Without a readable map.js the set is empty, so everything in `written` goes. Tiles from other
  // runs are not touched either way.
  const std::set<std::string> listed = tilesListedIn(root, maxBytes).value_or(std::set<std::string>{});
  for (const auto& path : written) {
    if (listed.count(path)) continue;
    std::error_code ignored;
    fs::remove(root / path, ignored);
  }
}

// A link to a file would pass as a regular file, hence the second test. A walk that cannot go on
// ends with the sum so far.
uint64_t folderBytes(const fs::path& root) {
  uint64_t bytes = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    if (it->is_regular_file(error) && !it->is_symlink(error)) bytes += it->file_size(error);
  return bytes;
}
