/*
 * Works out the colours of a set of resource packs and keeps them in a text file named after a
 * hash of the inputs. loadPackColors gets the key from packColorKey and returns the cached colours
 * when readPackCacheText accepts the file; otherwise it loads the tables, computes the colours and
 * tries to store them. Changed inputs lead to another key and so to another file, and old entries
 * are never updated in place. packCacheText and readPackCacheText have to agree on every detail of
 * the line format.
 */
#include "packs/pack_cache.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/error.h"
#include "base/paths.h"
#include "base/version.h"
#include "image/atomic_file.h"
#include "packs/resource_pack.h"

namespace {

// The reader wants this line exactly, so changing it turns existing cache files into misses.
// Change it whenever the line format changes.
constexpr const char* kMagic = "terralyn-pack-colors 1";
constexpr std::size_t kMaxCacheBytes = std::size_t(64) << 20;

uint64_t fnv(uint64_t hash, const std::string& text) {
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  // The closing newline separates chained texts: "ab" then "c" hashes other input than "a" then
  // "bc".
  return (hash ^ '\n') * 1099511628211ull;
}

std::string hex64(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// An absent file gives "none" instead of an error, so running without a biome file has a key of
// its own.
std::string fileDigest(const std::string& path) {
  if (path.empty()) return "none";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "none";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return hex64(fnv(14695981039346656037ull, bytes.str()));
}

// Two digits per channel in the order r, g, b, a, which readPackCacheText takes apart again by
// shifting.
std::string hexColor(Color c) {
  char text[9];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", c.r, c.g, c.b, c.a);
  return text;
}

std::optional<std::string> readSmallFile(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kMaxCacheBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(std::size_t(size), '\0');
  in.read(bytes.data(), std::streamsize(bytes.size()));
  // Fewer bytes than the size promised, as when the file shrank in between, counts as no cache.
  if (std::size_t(in.gcount()) != bytes.size()) return std::nullopt;
  return bytes;
}

}  // namespace

std::string packCacheFolder() {
  // A relative XDG_CACHE_HOME is passed over in favour of HOME. With neither usable the result is
  // empty, and loadPackColors runs without a cache.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') return joinPath(xdg, "terralyn", "packs");
  if (const char* home = std::getenv("HOME"); home && home[0]) return joinPath(home, ".cache", "terralyn", "packs");
  return {};
}

// One line of text, whatever a file name held.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// The name in a color line ends at the first space, while the source runs to the end of the line
// and may hold spaces. The count in the end line lets the reader notice lost lines.
std::string packCacheText(const std::string& key, const PackColors& colors) {
  std::string text = std::string(kMagic) + "\nkey " + key + "\n";
  for (const PackColor& entry : colors.colors)
    text += "color " + oneLine(entry.name) + " " + hexColor(entry.color) + " " + oneLine(entry.source) + "\n";
  for (const std::string& line : colors.notes) text += "note " + oneLine(line) + "\n";
  text += "end " + std::to_string(colors.colors.size() + colors.notes.size()) + "\n";
  return text;
}

std::optional<PackColors> readPackCacheText(const std::string& key, const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kMagic) return std::nullopt;
  if (!std::getline(in, line) || line != "key " + key) return std::nullopt;
  PackColors colors;
  while (std::getline(in, line)) {
    if (line.rfind("color ", 0) == 0) {
      const std::size_t nameEnd = line.find(' ', 6);
      // In "color a 0a0b0c0d src" the name starts at 6 and nameEnd is 7; the digits take 8..15,
      // the space is at 16 and the source starts at 17. The size test comes first so that index
      // nameEnd + 9 exists; an empty source passes.
      if (nameEnd == std::string::npos || line.size() < nameEnd + 10 || line[nameEnd + 9] != ' ') return std::nullopt;
      const std::string hex = line.substr(nameEnd + 1, 8);
      // With eight hex digits ensured here, stoul below can neither throw nor overflow.
      if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
      const unsigned long value = std::stoul(hex, nullptr, 16);
      colors.colors.push_back({line.substr(6, nameEnd - 6),
                               Color(value >> 24, (value >> 16) & 255, (value >> 8) & 255, value & 255),
                               line.substr(nameEnd + 10)});
    } else if (line.rfind("note ", 0) == 0) {
      colors.notes.push_back(line.substr(5));
    } else if (line == "end " + std::to_string(colors.colors.size() + colors.notes.size())) {
      // Whole: nothing may follow the end line.
      return in.peek() == std::char_traits<char>::eof() ? std::optional<PackColors>(std::move(colors)) : std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;  // cut short
}

namespace {

std::string tableFile(const PackColorSetup& setup) {
  const std::string path = setup.modelTable.empty() ? defaultBlockModelFile() : setup.modelTable;
  if (path.empty()) throw Error(ErrorKind::NotFound, "blockmodels.json", "no block model table installed; packs need it");
  return path;
}

// The result may be empty: fileDigest then gives "none", and loadPackColors goes on without
// biomes.
std::string biomeFile(const PackColorSetup& setup) {
  return setup.biomeFile.empty() ? defaultBiomeFile() : setup.biomeFile;
}

}  // namespace

std::string packColorKey(const PackColorSetup& setup) {
  // Everything the colours depend on. Opening a pack only reads its index.
  uint64_t hash = fnv(14695981039346656037ull, std::string("terralyn ") + terralynVersion());
  // Each step continues from the hash before it, so the order of the packs changes the key as
  // well.
  hash = fnv(hash, fileDigest(tableFile(setup)));
  hash = fnv(hash, fileDigest(biomeFile(setup)));
  for (const std::string& path : expandPackPaths(setup.packs)) hash = fnv(hash, ResourcePack(path).fingerprint());
  return hex64(hash);
}

PackColorRun loadPackColors(const PackColorSetup& setup) {
  PackColorRun run;
  // Resolved before the cache is tried, so a missing model table throws even when the colours were
  // stored earlier.
  const std::string tablePath = tableFile(setup), biomePath = biomeFile(setup);
  run.key = packColorKey(setup);

  const std::string folder = setup.cacheFolder.empty() ? packCacheFolder() : setup.cacheFolder;
  // A folder of "-" turns the cache off; an empty `file` skips both the lookup and the store.
  const std::string file = folder.empty() || folder == "-" ? std::string() : joinPath(folder, run.key + ".txt");
  if (!file.empty())
    if (const std::optional<std::string> text = readSmallFile(file))
      if (std::optional<PackColors> cached = readPackCacheText(run.key, *text)) {
        run.colors = std::move(*cached);
        run.fromCache = true;
        return run;
      }

  BlockModelTable table;
  table.load(tablePath);
  BiomeTable biomes;
  std::string biomeError;
  const bool haveBiomes = !biomePath.empty() && biomes.load(biomePath, biomeError);
  run.colors = computePackColors(setup.packs, table, haveBiomes ? &biomes : nullptr);
  // Added before the colours are stored, so that a later run served from the cache repeats the
  // note.
  if (!haveBiomes) run.colors.notes.push_back("no biome file: grass, foliage and water of the packs are not tinted");

  if (!file.empty()) {
    // A cache that cannot be written costs the next run time, nothing else.
    try {
      if (makeDirectories(folder)) {
        AtomicFile out(file);
        const std::string text = packCacheText(run.key, run.colors);
        // Commits only after a complete write. The reader would also refuse a cut text, because
        // its end line is missing.
        if (std::fwrite(text.data(), 1, text.size(), out.stream()) == text.size()) out.commit();
      }
    } catch (const Error&) {
    }
  }
  return run;
}
