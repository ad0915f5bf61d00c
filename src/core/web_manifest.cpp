#include "core/web_manifest.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/platform.h"
#include "core/json_events.h"
#include "image/atomic_file.h"
#include "world/nbt.h"

namespace {

constexpr int kManifestFormat = 2;
constexpr std::size_t kRegionHeaderBytes = 8192;
// A manifest holds about 330 bytes per region (its stamp: size, header and eight edge
// digests), and a map of biomes about 40 more per biome a region shows (rarely over 20);
// map.js about 20 per region: records may grow to a few times that, and no more.
constexpr std::size_t kRecordBaseBytes = std::size_t(1) << 20;
constexpr std::size_t kRecordBytesPerRegion = 4096;
// A region's count of columns in one biome is at most its 512 x 512 columns.
constexpr int64_t kRegionColumns = 512 * 512;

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

RegionStamp stampRegionFile(const std::string& path, bool* empty) {
  RegionStamp stamp;
  stamp.edges.fill(emptyEdge());
  if (empty) *empty = false;
  // Through the one door for input files: a named pipe named like a region file is refused
  // at once instead of waiting for a writer.
  uint64_t size = 0;
  const int fd = platform::openRegularFile(path, &size);
  if (fd < 0) return stamp;
  stamp.size = size;
  if (size == 0 && empty) *empty = true;
  std::vector<char> header(kRegionHeaderBytes);
  std::size_t got = 0;
  while (size >= kRegionHeaderBytes && got < header.size()) {
    const ssize_t n = ::pread(fd, header.data() + got, header.size() - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  ::close(fd);
  if (got < kRegionHeaderBytes) return stamp;
  stamp.header = digestHex(header.data(), header.size());
  stampEdges(reinterpret_cast<const unsigned char*>(header.data()), stamp);
  return stamp;
}

std::size_t webRecordLimit(int64_t regionFiles) {
  return kRecordBaseBytes + std::size_t(std::max<int64_t>(regionFiles, 0)) * kRecordBytesPerRegion;
}

namespace {

// Reads a manifest as it streams by, keeping only the stamps: a record many times larger
// than its regions need never becomes a document.
class ManifestReader {
public:
  bool value(const JsonPath& path, JsonScalar&& value) {
    if (path.size() == 1) {
      if (path[0].is("format")) return whole(value, format);
      if (path[0].is("shard")) return whole(value, shardIndex);
      if (path[0].is("shards")) return whole(value, shardCount);
      return true;
    }
    if (path.size() < 3 || !path[0].is("dimensions") || path[1].index >= 0) return true;
    if (path.size() == 3 && path[2].is("options")) {
      auto* text = std::get_if<std::string>(&value);
      if (!text || text->size() > kMaxOptionsBytes) return false;
      dimension(path[1].key).options = std::move(*text);
      seen[path[1].key] |= kOptions;
      return true;
    }
    if (!path[2].is("regions") || path.size() < 5 || path[3].index < 0) return true;
    const JsonStep& field = path[4];
    if (path.size() == 6 && field.is("edges")) {
      auto* text = std::get_if<std::string>(&value);
      if (!text || text->size() > kMaxDigestChars || path[5].index >= int64_t(stamp.edges.size())) return false;
      stamp.edges[std::size_t(path[5].index)] = std::move(*text);
      ++edges;
      return true;
    }
    if (path.size() == 6 && field.is("biomes")) {
      int64_t columns = 0;
      if (path[5].index >= 0 || path[5].key.size() > kMaxBiomeNameBytes || !whole(value, columns) || columns < 0 ||
          columns > kRegionColumns)
        return false;
      if (!stamp.biomes) stamp.biomes.emplace();
      return stamp.biomes->emplace(path[5].key, columns).second;  // a biome twice is no record of ours
    }
    if (path.size() != 5) return true;
    if (field.is("x")) return whole(value, at.x) && mark(kX);
    if (field.is("z")) return whole(value, at.z) && mark(kZ);
    if (field.is("size")) return whole(value, stamp.size) && mark(kSize);
    if (field.is("tile")) return flag(value, stamp.tile) && mark(kTile);
    if (field.is("rendered")) return flag(value, stamp.rendered) && mark(kRendered);
    if (field.is("header")) {
      auto* text = std::get_if<std::string>(&value);
      if (!text || text->size() > kMaxDigestChars) return false;
      stamp.header = std::move(*text);
      return mark(kHeader);
    }
    return true;
  }

  bool close(const JsonPath& path) {
    // An empty count (a region that drew nothing) has no value to make it known.
    if (path.size() == 5 && path[4].is("biomes") && path[3].index >= 0 && !stamp.biomes) stamp.biomes.emplace();
    if (path.size() == 4 && path[0].is("dimensions") && path[1].index < 0 && path[2].is("regions") && path[3].index >= 0) {
      const unsigned needed = kX | kZ | kSize | kHeader | kTile;
      if ((fields & needed) != needed || edges != stamp.edges.size()) return false;
      if (!(fields & kRendered)) ++withoutRendered;
      if (!dimension(path[1].key).regions.emplace(at, stamp).second) return false;  // a region twice
      stamp = RegionStamp();
      at = {};
      fields = 0;
      edges = 0;
      return true;
    }
    if (path.size() == 3 && path[0].is("dimensions") && path[1].index < 0 && path[2].is("regions"))
      seen[path[1].key] |= kRegions;
    return true;
  }

  // The manifest once the whole text was read; nullopt when a part was missing.
  std::optional<WebManifest> finish() {
    if (format != kManifestFormat) return std::nullopt;
    for (const auto& [slug, parts] : seen)
      if (parts != (kOptions | kRegions)) return std::nullopt;
    if (shardIndex || shardCount) {
      if (!shardIndex || !shardCount || *shardCount < 1 || *shardIndex < 0 || *shardIndex >= *shardCount) return std::nullopt;
      if (withoutRendered > 0) return std::nullopt;
      manifest.shard = {*shardIndex, *shardCount};
    }
    return std::move(manifest);
  }

private:
  static constexpr unsigned kX = 1, kZ = 2, kSize = 4, kHeader = 8, kTile = 16, kRendered = 32;
  static constexpr unsigned kOptions = 1, kRegions = 2;
  static constexpr std::size_t kMaxDigestChars = 64;
  static constexpr std::size_t kMaxBiomeNameBytes = 256;
  static constexpr std::size_t kMaxOptionsBytes = std::size_t(64) << 10;

  WebManifest::Dimension& dimension(const std::string& slug) {
    if (slug.size() > 256) throw std::length_error("slug");
    return manifest.dimensions[slug];
  }
  bool mark(unsigned field) {
    if (fields & field) return false;  // a field twice
    fields |= field;
    return true;
  }
  template <typename Number>
  static bool whole(const JsonScalar& value, Number& out) {
    if (const auto* n = std::get_if<int64_t>(&value)) {
      if (*n < int64_t(std::numeric_limits<Number>::min()) ||
          (*n > 0 && uint64_t(*n) > uint64_t(std::numeric_limits<Number>::max())))
        return false;
      out = Number(*n);
      return true;
    }
    if (const auto* n = std::get_if<uint64_t>(&value)) {
      if (*n > uint64_t(std::numeric_limits<Number>::max())) return false;
      out = Number(*n);
      return true;
    }
    return false;
  }
  template <typename Number>
  static bool whole(const JsonScalar& value, std::optional<Number>& out) {
    Number n{};
    if (!whole(value, n)) return false;
    out = n;
    return true;
  }
  static bool flag(const JsonScalar& value, bool& out) {
    const auto* b = std::get_if<bool>(&value);
    if (b) out = *b;
    return b != nullptr;
  }

  WebManifest manifest;
  std::map<std::string, unsigned> seen;  // by slug: kOptions | kRegions
  std::optional<int> format, shardIndex, shardCount;
  TileCoord at{};
  RegionStamp stamp;
  unsigned fields = 0;
  std::size_t edges = 0;
  int64_t withoutRendered = 0;
};

}  // namespace

std::optional<WebManifest> readWebManifest(const std::string& path, std::size_t maxBytes) {
  const std::vector<char> bytes = readFile(path, maxBytes);
  if (bytes.empty()) return std::nullopt;
  try {
    ManifestReader reader;
    const JsonEvents events{[&](const JsonPath& at, JsonScalar&& value) { return reader.value(at, std::move(value)); },
                            [&](const JsonPath& at) { return reader.close(at); }};
    if (!walkJson(std::string_view(bytes.data(), bytes.size()), events)) return std::nullopt;
    return reader.finish();
  } catch (const std::exception&) {  // a slug too long, or no memory for what it claims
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
      if (stamp.biomes) entry["biomes"] = *stamp.biomes;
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
