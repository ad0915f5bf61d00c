// One resource pack as Terralyn reads it: a mod's jar, a pack's zip (the game's client jar
// is one too) or a pack folder, indexed for the block assets only
// (assets/NS/{blockstates,models,textures}/...). Packs are outside input: entry names with
// ".." or an absolute path are ignored, the number of entries and every read are bounded,
// and a pack that cannot be read is an Error naming it and the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class ResourcePack {
public:
  static constexpr std::size_t kMaxEntries = std::size_t(1) << 20;  // the client jar has ~25k
  static constexpr uint64_t kMaxArchiveBytes = uint64_t(4) << 30;
  static constexpr int kMaxFolderDepth = 16;

  // Opens and indexes the pack. Throws Error naming `path`: NotFound; Unreadable (not a
  // file or folder, cannot be read); BadData (not a zip file, a damaged central
  // directory, more than kMaxEntries entries, larger than kMaxArchiveBytes).
  explicit ResourcePack(const std::string& path);
  ~ResourcePack();
  ResourcePack(const ResourcePack&) = delete;
  ResourcePack& operator=(const ResourcePack&) = delete;

  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }  // the file or folder name, for messages

  // Whether the pack holds `entry` ("assets/NS/models/block/x.json").
  bool has(const std::string& entry) const { return entries.count(entry) != 0; }
  // The entry's declared size in bytes (a zip's claim; a file's size).
  uint64_t declaredSize(const std::string& entry) const;
  // The entry's bytes. Throws Error (BadData, naming the pack) when the entry cannot be
  // decompressed (a damaged zip) or inflates past `maxBytes` or its declared size (a zip
  // bomb); Unreadable when a folder's file cannot be read.
  std::string read(const std::string& entry, std::size_t maxBytes) const;

  // "NS:NAME" for each assets/NS/blockstates/NAME.json, in name order.
  std::vector<std::string> blockStates() const;

  // What the pack's block assets are, in a few bytes: each indexed entry's name and size,
  // with the CRC-32 the zip records for it, or the file's modification time in a folder.
  std::string fingerprint() const { return fingerprint_; }

private:
  struct Zip;
  std::string path_, name_, fingerprint_;
  std::unique_ptr<Zip> zip;  // null for a folder
  std::unordered_map<std::string, uint64_t> entries;  // entry -> zip index, or size in a folder
  std::unordered_map<std::string, uint64_t> sizes;
};

// The packs a list of paths stands for, in order: a folder without assets/ that holds .jar
// or .zip files (a modpack's mods folder) stands for each of them, in name order; any other
// path for itself. Throws Error (NotFound) for a path that is not there.
std::vector<std::string> expandPackPaths(const std::vector<std::string>& paths);

// Whether an entry name is safe and relevant: relative, no "." or ".." parts, no
// backslash, under assets/NS/{blockstates,models,textures}/.
bool isBlockAssetName(const std::string& name);
