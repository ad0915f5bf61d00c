/*
 * Loads the table of vanilla blocks and their models into two maps keyed by name, and finds the
 * installed table file. load() reads the file under a size limit, hashes its bytes, then stores
 * the models and the blocks while it walks the JSON. After a failed load the maps may therefore
 * hold part of the table, while the digest is unchanged. block() and model() look names up exactly
 * as written and return null for unknown ones.
 */
#include "packs/block_model_table.h"

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/error.h"

using json = nlohmann::json;

namespace {

// The link leads to the running program on Linux. When it cannot be read, the empty result makes
// defaultBlockModelFile skip this place.
std::string executableDirectory() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.parent_path().string();
}

std::string readWhole(const std::string& path, std::size_t limit) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) throw Error(ErrorKind::NotFound, path, "no block model table");
  if (!std::filesystem::is_regular_file(path, error)) throw Error(ErrorKind::Unreadable, path, "not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(ErrorKind::Unreadable, path, "cannot be opened");
  // One byte more than allowed: a file of exactly `limit` bytes leaves that byte unread, and a
  // larger one fills it and is refused below.
  std::string bytes(limit + 1, '\0');
  in.read(bytes.data(), std::streamsize(bytes.size()));
  if (in.bad()) throw Error(ErrorKind::Unreadable, path, "cannot be read");
  bytes.resize(std::size_t(in.gcount()));
  if (bytes.size() > limit) throw Error(ErrorKind::BadData, path, "larger than 16 MiB");
  return bytes;
}

// A missing name makes at() throw a JSON exception, which load() reports as BadData; a missing
// rotation is 0.
ModelRef modelRefOf(const json& value) {
  ModelRef ref;
  ref.model = value.at("model").get<std::string>();
  ref.x = value.value("x", 0);
  ref.y = value.value("y", 0);
  return ref;
}

}  // namespace

void BlockModelTable::load(const std::string& path) {
  const std::string bytes = readWhole(path, kMaxFileBytes);
  uint64_t hash = 14695981039346656037ull;
  // Taken over the raw bytes, so even a change of whitespace gives another digest. The unsigned
  // arithmetic wraps modulo 2^64 by design.
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  try {
    const json document = json::parse(bytes);
    for (const auto& [name, entry] : document.at("models").items()) {
      std::string error;
      // Turned back into text so that the table's models pass the same checks and limits as those
      // of a pack.
      std::optional<BlockModelDefinition> model = readBlockModel(entry.dump(), error);
      if (!model) throw Error(ErrorKind::BadData, path, "model " + name + ": " + error);
      models_[name] = std::move(*model);
    }
    for (const auto& [name, entry] : document.at("blocks").items()) {
      VanillaBlock block;
      block.state = parseStateKey(entry.value("state", std::string()));
      for (const json& ref : entry.at("models")) block.models.push_back(modelRefOf(ref));
      // Optional keys are tested before use; on a const object, [] with a missing key is undefined
      // behaviour.
      if (entry.contains("particleModel")) block.particleModel = entry["particleModel"].get<std::string>();
      block.tint = entry.value("tint", std::string());
      if (entry.contains("view")) {
        const json& view = entry["view"];
        VanillaBlock::View v;
        v.cover = view.at("cover").get<double>();
        if (view.contains("texture")) v.texture = view["texture"].get<std::string>();
        if (view.contains("region")) v.region = view["region"].get<std::array<int, 4>>();
        block.view = v;
      }
      blocks_[name] = std::move(block);
    }
  } catch (const json::exception& e) {
    throw Error(ErrorKind::BadData, path, std::string("not a block model table: ") + e.what());
  }
  // Set last, once the whole table has been read.
  digest_ = hex;
}

// The pointer leads into the map and must not outlive the table. Adding more entries does not move
// it.
const VanillaBlock* BlockModelTable::block(const std::string& name) const {
  const auto found = blocks_.find(name);
  return found == blocks_.end() ? nullptr : &found->second;
}

const BlockModelDefinition* BlockModelTable::model(const std::string& name) const {
  const auto found = models_.find(name);
  return found == models_.end() ? nullptr : &found->second;
}

// The first regular file wins, and the place relative to the program comes before the built-in
// folders. A program in /usr/bin gives /usr/bin/../share/terralyn/blockmodels.json, normalised to
// /usr/share/terralyn/blockmodels.json.
std::string defaultBlockModelFile() {
  std::vector<std::filesystem::path> candidates;
  if (auto dir = executableDirectory(); !dir.empty())
    candidates.push_back(std::filesystem::path(dir) / ".." / "share" / "terralyn" / "blockmodels.json");
#ifdef TERRALYN_INSTALL_DATA_DIR
  candidates.push_back(std::filesystem::path(TERRALYN_INSTALL_DATA_DIR) / "blockmodels.json");
#endif
#ifdef TERRALYN_SOURCE_DATA_DIR
  candidates.push_back(std::filesystem::path(TERRALYN_SOURCE_DATA_DIR) / "blockmodels.json");
#endif
  for (const auto& candidate : candidates) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) return candidate.lexically_normal().string();
  }
  return {};
}
