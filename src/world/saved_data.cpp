/*
 * Fetches single Long values from gzip NBT files by following a path of compound names.
 * readSavedLong loads and inflates the file, then PathReader steers the parser down the path and
 * notes a match. The caller's variable is written only after the whole document has parsed, so a
 * failure leaves the earlier value standing, which readSavedDataValues relies on when it ignores
 * the results.
 */
#include "world/saved_data.h"

#include "base/paths.h"

namespace {

// Saved-data files are a few hundred bytes; anything near this is not one.
constexpr std::size_t kMaxSavedDataBytes = std::size_t(16) << 20;

// Enters only the compounds along the path, so the End tags it sees are theirs.
class PathReader : public NBT::Visitor {
public:
  PathReader(const std::vector<std::string>& path, int64_t& out) : path(path), out(out) {}

  bool visit(const NBT::Tag& tag) override {
    if (!rootSeen) {
      rootSeen = true;
      return false;
    }
    if (tag.type == NBT::End) {
      // Leaving an entered compound steps back one name. The root's own End arrives at depth 0,
      // where a decrement would wrap the unsigned depth.
      if (depth > 0) --depth;
      return false;
    }
    if (depth >= path.size() || !tag.is(path[depth].c_str())) return true;
    if (depth + 1 == path.size()) {
      if (tag.type == NBT::Long) {
        out = tag.get<int64_t>();
        found = true;
      }
      return true;
    }
    if (tag.type != NBT::Compound) return true;
    ++depth;
    return false;
  }
  bool visit(const NBT::Value&) override { return true; }

  bool found = false;

private:
  // Held by reference, so the path and the result must outlive the reader.
  const std::vector<std::string>& path;
  int64_t& out;
  bool rootSeen = false;
  std::size_t depth = 0;
};

}  // namespace

bool readSavedLong(const std::string& file, const std::vector<std::string>& path, int64_t& out) {
  if (path.empty()) return false;
  const std::vector<char> bytes = readFile(file, kMaxSavedDataBytes);
  if (bytes.empty()) return false;
  NBT::Stream stream;
  if (!stream.inflateGzip(bytes, NBT::kMaxSmallDocumentBytes)) return false;
  int64_t value = 0;
  PathReader reader(path, value);
  if (!stream.parse(reader) || !reader.found) return false;
  out = value;
  return true;
}

void readSavedDataValues(const std::string& worldFolder, LevelData& data) {
  const std::string folder = joinPath(worldFolder, "data", "minecraft");
  readSavedLong(joinPath(folder, "world_gen_settings.dat"), {"data", "seed"}, data.randomSeed);
  readSavedLong(joinPath(folder, "world_clocks.dat"), {"data", "minecraft:overworld", "total_ticks"}, data.dayTime);
}
