#include "core/web_manifest.h"

#include <cerrno>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "image/atomic_file.h"
#include "world/nbt.h"

namespace {

constexpr int kManifestFormat = 2;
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

const std::string& emptyEdge() {
  static const std::string digest = digestHex(nullptr, 0);
  return digest;
}

namespace {

// Chunk (x, z) of a region is present when its sector offset (3 bytes, big-endian) is past
// the two header sectors, as the region reader takes it.
bool chunkPresent(const unsigned char* header, int x, int z) {
  const unsigned char* entry = header + (z * 32 + x) * 4;
  return ((uint32_t(entry[0]) << 16) | (uint32_t(entry[1]) << 8) | entry[2]) > 1;
}

// The edge digests of a region from its header: the present chunks facing each neighbour,
// by index, location and timestamp. A region without two chunks side by side is not drawn,
// so it shows its neighbours nothing.
void stampEdges(const unsigned char* header, RegionStamp& stamp) {
  stamp.edges.fill(emptyEdge());
  bool sideBySide = false;
  for (int z = 0; z < 32; ++z)
    for (int x = 0; x < 32; ++x) {
      if (!chunkPresent(header, x, z)) continue;
      ++stamp.chunks;
      if ((x < 31 && chunkPresent(header, x + 1, z)) || (z < 31 && chunkPresent(header, x, z + 1))) sideBySide = true;
    }
  if (!sideBySide) return;
  for (int n = 0; n < 8; ++n) {
    const int dx = kNeighbourSteps[n][0], dz = kNeighbourSteps[n][1];
    std::vector<unsigned char> bytes;
    for (int z = 0; z < 32; ++z)
      for (int x = 0; x < 32; ++x) {
        if ((dx < 0 && x != 0) || (dx > 0 && x != 31) || (dz < 0 && z != 0) || (dz > 0 && z != 31)) continue;
        if (!chunkPresent(header, x, z)) continue;
        const int index = z * 32 + x;
        bytes.push_back(static_cast<unsigned char>(index & 0xff));
        bytes.push_back(static_cast<unsigned char>(index >> 8));
        bytes.insert(bytes.end(), header + index * 4, header + index * 4 + 4);
        bytes.insert(bytes.end(), header + 4096 + index * 4, header + 4096 + index * 4 + 4);
      }
    if (!bytes.empty()) stamp.edges[std::size_t(n)] = digestHex(bytes.data(), bytes.size());
  }
}

}  // namespace

RegionStamp stampRegionFile(const std::string& path) {
  RegionStamp stamp;
  stamp.edges.fill(emptyEdge());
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
  stampEdges(reinterpret_cast<const unsigned char*>(header.data()), stamp);
  return stamp;
}

std::optional<WebManifest> readWebManifest(const std::string& path) {
  const std::vector<char> bytes = readFile(path, kMaxManifestBytes);
  if (bytes.empty()) return std::nullopt;
  try {
    const auto json = nlohmann::json::parse(bytes.begin(), bytes.end());
    if (json.at("format").get<int>() != kManifestFormat) return std::nullopt;
    WebManifest manifest;
    if (json.contains("shard")) {
      const int index = json.at("shard").get<int>(), count = json.at("shards").get<int>();
      if (count < 1 || index < 0 || index >= count) return std::nullopt;
      manifest.shard = {index, count};
    }
    for (const auto& [slug, entry] : json.at("dimensions").items()) {
      WebManifest::Dimension& dimension = manifest.dimensions[slug];
      dimension.options = entry.at("options").get<std::string>();
      for (const auto& region : entry.at("regions")) {
        RegionStamp stamp;
        const TileCoord at{region.at("x").get<int32_t>(), region.at("z").get<int32_t>()};
        stamp.size = region.at("size").get<uint64_t>();
        stamp.header = region.at("header").get<std::string>();
        stamp.tile = region.at("tile").get<bool>();
        const auto& edges = region.at("edges");
        if (edges.size() != stamp.edges.size()) return std::nullopt;
        for (std::size_t n = 0; n < stamp.edges.size(); ++n) stamp.edges[n] = edges.at(n).get<std::string>();
        if (manifest.shard) stamp.rendered = region.at("rendered").get<bool>();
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
    for (const auto& [at, stamp] : dimension.regions) {
      nlohmann::json entry = {{"x", at.x},       {"z", at.z},         {"size", stamp.size},
                              {"header", stamp.header}, {"edges", stamp.edges}, {"tile", stamp.tile}};
      if (manifest.shard) entry["rendered"] = stamp.rendered;
      regions.push_back(std::move(entry));
    }
    dimensions[slug] = {{"options", dimension.options}, {"regions", std::move(regions)}};
  }
  nlohmann::json json = {{"format", kManifestFormat}, {"dimensions", std::move(dimensions)}};
  if (manifest.shard) {
    json["shard"] = manifest.shard->first;
    json["shards"] = manifest.shard->second;
  }
  const std::string text = json.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  AtomicFile file(path);
  if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size())
    file.fail("cannot be written: " + systemReason(errno));
  file.commit();
}
