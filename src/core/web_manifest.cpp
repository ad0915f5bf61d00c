#include "core/web_manifest.h"

#include <cerrno>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "image/atomic_file.h"
#include "world/nbt.h"

namespace {

constexpr int kManifestFormat = 1;
constexpr std::size_t kRegionHeaderBytes = 8192;
constexpr std::size_t kMaxManifestBytes = std::size_t(256) << 20;

}  // namespace

std::string digestHex(const void* data, std::size_t size) {
  uint64_t hash = 14695981039346656037ull;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

RegionStamp stampRegionFile(const std::string& path) {
  RegionStamp stamp;
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return stamp;
  const std::streamoff end = file.tellg();
  if (end < 0) return stamp;
  stamp.size = uint64_t(end);
  if (stamp.size < kRegionHeaderBytes) return stamp;
  std::vector<char> header(kRegionHeaderBytes);
  file.seekg(0);
  if (!file.read(header.data(), std::streamsize(header.size()))) return stamp;
  stamp.header = digestHex(header.data(), header.size());
  return stamp;
}

std::optional<WebManifest> readWebManifest(const std::string& path) {
  const std::vector<char> bytes = readFile(path, kMaxManifestBytes);
  if (bytes.empty()) return std::nullopt;
  try {
    const auto json = nlohmann::json::parse(bytes.begin(), bytes.end());
    if (json.at("format").get<int>() != kManifestFormat) return std::nullopt;
    WebManifest manifest;
    for (const auto& [slug, entry] : json.at("dimensions").items()) {
      WebManifest::Dimension& dimension = manifest.dimensions[slug];
      dimension.options = entry.at("options").get<std::string>();
      for (const auto& region : entry.at("regions")) {
        RegionStamp stamp;
        const TileCoord at{region.at("x").get<int32_t>(), region.at("z").get<int32_t>()};
        stamp.size = region.at("size").get<uint64_t>();
        stamp.header = region.at("header").get<std::string>();
        stamp.tile = region.at("tile").get<bool>();
        if (!dimension.regions.emplace(at, stamp).second) return std::nullopt;
      }
    }
    return manifest;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

void writeWebManifest(const std::string& path, const WebManifest& manifest) {
  nlohmann::json dimensions = nlohmann::json::object();
  for (const auto& [slug, dimension] : manifest.dimensions) {
    nlohmann::json regions = nlohmann::json::array();
    for (const auto& [at, stamp] : dimension.regions)
      regions.push_back({{"x", at.x}, {"z", at.z}, {"size", stamp.size}, {"header", stamp.header}, {"tile", stamp.tile}});
    dimensions[slug] = {{"options", dimension.options}, {"regions", std::move(regions)}};
  }
  const nlohmann::json json = {{"format", kManifestFormat}, {"dimensions", std::move(dimensions)}};
  const std::string text = json.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  AtomicFile file(path);
  if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size())
    file.fail("cannot be written: " + systemReason(errno));
  file.commit();
}
