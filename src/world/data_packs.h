// A world's enabled data packs, for the few files Terralyn reads from them (dimension
// types). level.dat lists the enabled packs ("vanilla", "file/<name>", ...); a "file/"
// pack is the folder or zip file datapacks/<name> (or datapacks/<name>.zip). Packs are
// outside input: names are checked before they become paths, reads are bounded, and a
// pack that is missing or broken is reported and passed over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct DataPackFile {
  std::string pack;  // the pack's entry in the enabled list, e.g. "file/tall.zip"
  std::string text;  // the file's bytes
};

// The largest file read from a pack: the JSON files Terralyn reads are a few hundred bytes.
inline constexpr std::size_t kMaxDataPackFileBytes = 64 * 1024;

// The dimension type file at `relative` ("data/<namespace>/dimension_type/<path>.json", the
// only kind of file Terralyn reads from packs) from the last pack of `enabled` that has
// it: later packs win, as in the game. nullopt when no pack has it. Each pack that cannot
// be used (missing, not a folder or zip, unreadable zip, a name that is not a plain file
// name, the file larger than kMaxDataPackFileBytes, a zip of more than 1024 dimension
// types) adds one line naming it and the reason to `problems`, unless an equal line is
// there already.
// Cost: a pack enabled several times is looked at once; a zip is opened and indexed once
// per process while the file stays the same (its size, time and inode), so looking up
// every dimension of a world in a zip of 100,000 entries opens it once.
std::optional<DataPackFile> findInDataPacks(const std::string& worldFolder, const std::vector<std::string>& enabled,
                                            const std::string& relative, std::vector<std::string>& problems);

// How many times a pack zip has been opened by this process (for tests and benchmarks).
int64_t dataPackZipsOpened();
