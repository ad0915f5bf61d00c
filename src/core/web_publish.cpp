#include "core/web_publish.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/version.h"
#include "image/atomic_file.h"
#include "world/nbt.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxAssetBytes = std::size_t(64) << 20;

// Now, or the moment SOURCE_DATE_EPOCH names (seconds since 1970, as reproducible builds
// set it), so that runs meant to give the same map give the same map.js.
std::string utcNow() {
  std::time_t now = std::time(nullptr);
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    char* end = nullptr;
    errno = 0;
    const long long seconds = std::strtoll(epoch, &end, 10);
    if (*epoch && end && !*end && errno == 0 && seconds >= 0) now = std::time_t(seconds);
  }
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

void copyViewerFiles(const std::string& assets, const fs::path& root) {
  const fs::path from(assets);
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(from, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const fs::path relative = it->path().lexically_relative(from);
    const std::vector<char> bytes = readFile(it->path().string(), kMaxAssetBytes);
    if (bytes.empty()) throw Error(ErrorKind::Unreadable, it->path().string(), "cannot be read");
    ensureFolder(root, relative.parent_path());
    AtomicFile file((root / relative).string());
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) != bytes.size())
      file.fail("cannot be written: " + systemReason(errno));
    file.commit();
  }
  if (error) throw Error(ErrorKind::Unreadable, assets, "cannot be listed: " + error.message());
}

void writeMapScript(const fs::path& root, const std::string& worldName, TileFormat format,
                    const std::vector<PublishedDimension>& shown) {
  // Fields in the documented order, for people reading the file.
  using json = nlohmann::ordered_json;
  json dimensions = json::array();
  for (const auto& [dimension, pyramid, markersFile, markerCount] : shown) {
    const TileSet& finest = pyramid->front();
    int32_t minX = finest.begin()->x, maxX = minX, minZ = finest.begin()->z, maxZ = minZ;
    for (const auto& tile : finest) {
      minX = std::min(minX, tile.x);
      maxX = std::max(maxX, tile.x);
      minZ = std::min(minZ, tile.z);
      maxZ = std::max(maxZ, tile.z);
    }
    json levels = json::array();
    for (size_t level = 0; level < pyramid->size(); ++level) {
      json tiles = json::array();
      for (const auto& tile : (*pyramid)[level]) tiles.push_back({tile.x, tile.z});
      levels.push_back({{"level", level}, {"tiles", std::move(tiles)}});
    }
    json spawn = nullptr;
    if (dimension->spawn) spawn = {{"x", (*dimension->spawn)[0]}, {"y", (*dimension->spawn)[1]}, {"z", (*dimension->spawn)[2]}};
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
                                                          : json{{"file", markersFile}, {"count", markerCount}}},
                          {"levels", std::move(levels)}});
  }
  const json map = {{"format", 1},
                    {"world", worldName},
                    {"rendered", utcNow()},
                    {"generator", std::string("Terralyn ") + terralynVersion()},
                    {"tileSize", kTileSide},
                    {"tileFormat", tileFormatName(format)},
                    {"dimensions", std::move(dimensions)}};
  const std::string text =
      "window.terralynMap = " + map.dump(-1, ' ', false, json::error_handler_t::replace) + ";\n";
  AtomicFile file((root / kWebMapScript).string());
  if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size())
    file.fail("cannot be written: " + systemReason(errno));
  file.commit();
}

std::set<std::string> tilesListedIn(const fs::path& root) {
  std::set<std::string> listed;
  const std::vector<char> bytes = readFile((root / kWebMapScript).string(), std::size_t(256) << 20);
  const std::string text(bytes.begin(), bytes.end());
  const std::string prefix = "window.terralynMap = ";
  if (text.rfind(prefix, 0) != 0 || text.size() < prefix.size() + 2) return listed;
  try {
    const auto map = nlohmann::json::parse(text.begin() + std::ptrdiff_t(prefix.size()), text.end() - 2);
    const std::string format = map.at("tileFormat").get<std::string>();
    for (const auto& dimension : map.at("dimensions")) {
      const std::string slug = dimension.at("slug").get<std::string>();
      for (const auto& level : dimension.at("levels"))
        for (const auto& tile : level.at("tiles"))
          listed.insert((fs::path(kWebTilesFolder) / slug / std::to_string(level.at("level").get<int>()) /
                         (std::to_string(tile.at(0).get<int32_t>()) + "_" + std::to_string(tile.at(1).get<int32_t>()) +
                          "." + format))
                            .string());
    }
  } catch (const nlohmann::json::exception&) {
    listed.clear();
  }
  return listed;
}

int64_t sweepFolder(const fs::path& root, const std::set<std::string>& expected, std::map<std::string, int64_t>* bySlug) {
  int64_t removedTiles = 0;
  std::error_code error;
  std::vector<fs::path> folders;
  const fs::path tiles = root / kWebTilesFolder;
  for (auto it = fs::recursive_directory_iterator(tiles, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::file_status status = it->symlink_status(error);
    if (status.type() == fs::file_type::directory) {
      folders.push_back(it->path());
      continue;
    }
    if (expected.count(it->path().lexically_relative(root).string())) continue;
    std::error_code removed;
    if (!fs::remove(it->path(), removed) || isTemporaryName(it->path().filename().string())) continue;
    ++removedTiles;
    const fs::path relative = it->path().lexically_relative(tiles);
    if (bySlug && !relative.empty()) ++(*bySlug)[relative.begin()->string()];
  }
  // Deepest first, so that a folder emptied by the removal of its last folder goes too.
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) { return a.string() > b.string(); });
  for (const auto& folder : folders) {
    std::error_code ignored;
    if (fs::is_empty(folder, ignored)) fs::remove(folder, ignored);
  }
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    std::error_code ignored;
    if (isTemporaryName(it->path().filename().string()) && it->symlink_status(ignored).type() == fs::file_type::regular)
      fs::remove(it->path(), ignored);
  }
  return removedTiles;
}

void removeUnlistedTiles(const fs::path& root, const std::set<std::string>& written) {
  const std::set<std::string> listed = tilesListedIn(root);
  for (const auto& path : written) {
    if (listed.count(path)) continue;
    std::error_code ignored;
    fs::remove(root / path, ignored);
  }
}

uint64_t folderBytes(const fs::path& root) {
  uint64_t bytes = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    if (it->is_regular_file(error) && !it->is_symlink(error)) bytes += it->file_size(error);
  return bytes;
}
