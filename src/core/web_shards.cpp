/*
 * Names the records that the shards of a split map run leave in one folder, reads them back for
 * merging, and decides which shard draws which region. parseWebShard turns the command's text into
 * an index and count, and assignShards spreads the regions over that count. readShardRecords
 * relies on the naming functions twice: to pick candidate files, and to check that a record's
 * contents agree with its name. Nothing is shared between calls, so separate jobs agree on the
 * split only if they pass the same chunk counts.
 */
#include "core/web_shards.h"

#include <algorithm>

#include "base/error.h"

namespace fs = std::filesystem;

std::string shardRecordName(WebShard shard) {
  return "terralyn-web.shard-" + std::to_string(shard.index) + "-of-" + std::to_string(shard.count) + ".json";
}

// Tests only the two ends of the name, so "terralyn-web.shard-x.json" passes too; readShardRecords
// rejects it later by rebuilding the name.
bool isShardRecordName(const std::string& name) {
  return name.rfind("terralyn-web.shard-", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0;
}

std::string shardMarkerRecordName(WebShard shard) {
  return "terralyn-markers.shard-" + std::to_string(shard.index) + "-of-" + std::to_string(shard.count) + ".json";
}

bool isShardMarkerRecordName(const std::string& name) {
  return name.rfind("terralyn-markers.shard-", 0) == 0 && name.size() > 5 &&
         name.compare(name.size() - 5, 5, ".json") == 0;
}

ShardRecords readShardRecords(const fs::path& root, const std::string& output, std::size_t maxBytes) {
  ShardRecords shards;
  std::error_code error;
  std::vector<std::string> names;
  for (auto it = fs::directory_iterator(root, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    // symlink_status does not follow links, so a symbolic link with a record's name is passed
    // over.
    if (isShardRecordName(name) && it->symlink_status(error).type() == fs::file_type::regular) names.push_back(name);
  }
  if (error) throw Error(ErrorKind::Unreadable, output, "cannot be listed: " + error.message());
  // Directory order is unspecified; sorting makes the result and the first error repeatable. The
  // order is textual: shard 10 of 12 comes before shard 2.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::optional<WebManifest> record = readWebManifest((root / name).string(), maxBytes);
    if (!record || !record->shard)
      throw Error(ErrorKind::BadData, (root / name).string(),
                  "is not a readable shard record (damaged, or from another version); render that shard again");
    const auto [index, count] = *record->shard;
    // With this check no two records can claim the same shard. Gaps are not looked for here: the
    // caller gets the records found and their common count.
    if (name != shardRecordName({index, count}))
      throw Error(ErrorKind::BadData, (root / name).string(), "does not hold the shard its name says");
    if (shards.count != 0 && shards.count != count)
      throw Error(ErrorKind::BadData, output,
                  "holds shard records of " + std::to_string(shards.count) + " and of " + std::to_string(count) +
                      " shards; remove those of the run that is not wanted (terralyn-web.shard-*-of-N.json) and "
                      "merge again");
    shards.count = count;
    shards.records.emplace_back(name, std::move(*record));
  }
  return shards;
}

std::map<TileCoord, int> chunkCounts(const std::map<TileCoord, RegionStamp>& stamps) {
  std::map<TileCoord, int> counts;
  for (const auto& [at, stamp] : stamps) counts[at] = stamp.chunks;
  return counts;
}

WebShard parseWebShard(const std::string& spec, const std::function<const char*(const char*)>& env) {
  auto bad = [&](const std::string& why) {
    return Error(ErrorKind::BadData, "--shard " + spec, why);
  };
  // A whole number of at most 9 digits, nothing else (no sign, space or fraction).
  auto number = [](const std::string& text, int& value) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
      if (c < '0' || c > '9') return false;
    // Nine digits stay below 2^31, so stoi cannot overflow here.
    value = std::stoi(text);
    return true;
  };
  const size_t slash = spec.find('/');
  if (slash == std::string::npos)
    throw bad("not I/N (shard I of N, counted from 0) nor auto/N");
  WebShard shard;
  const std::string first = spec.substr(0, slash);
  // Text after a second slash stays in the count and fails here, as "4/2" does for "1/4/2".
  if (!number(spec.substr(slash + 1), shard.count) || shard.count < 1 || shard.count > kMaxWebShards)
    throw bad("the shard count N must be a whole number from 1 to " + std::to_string(kMaxWebShards));
  std::string index = first, from;
  if (first == "auto") {
    // The first variable that is set wins, even if its value then proves not to be a number.
    for (const char* name : {"JOB_COMPLETION_INDEX", "SLURM_ARRAY_TASK_ID"}) {
      const char* value = env ? env(name) : nullptr;
      if (value) {
        index = value;
        from = std::string(" (from ") + name + ")";
        break;
      }
    }
    if (from.empty())
      throw bad("neither JOB_COMPLETION_INDEX (a Kubernetes Indexed Job) nor SLURM_ARRAY_TASK_ID (a Slurm job array) "
                "is set; give the index itself, as I/N");
  }
  if (!number(index, shard.index))
    throw bad("the shard index" + from + " must be a whole number from 0 to " + std::to_string(shard.count - 1) +
              ", not \"" + index + "\"");
  if (shard.index >= shard.count)
    throw bad("the shard index " + index + from + " is not below the shard count " + std::to_string(shard.count) +
              " (indexes count from 0; a Slurm array runs as --array=0-" + std::to_string(shard.count - 1) + ")");
  return shard;
}

// Gives each shard a consecutive run of regions in key order. Chunks 10, 30, 20, 40 over 2 shards
// give 0, 0, 1, 1. One huge region can leave a shard with nothing.
std::map<TileCoord, int> assignShards(const std::map<TileCoord, int>& chunksPerRegion, int count) {
  std::map<TileCoord, int> shards;
  if (count < 1) count = 1;
  int64_t total = 0;
  for (const auto& [at, chunks] : chunksPerRegion) total += std::max(chunks, 0);
  int64_t before = 0, position = 0;
  const int64_t regions = int64_t(chunksPerRegion.size());
  for (const auto& [at, chunks] : chunksPerRegion) {
    const int64_t weight = std::max(chunks, 0);
    // The middle of the region's chunks on the line 0..total (doubled to stay whole),
    // or, with no chunks anywhere, of its place among the regions.
    const int64_t shard = total > 0 ? (2 * before + weight) * count / (2 * total)
                                    : (2 * position + 1) * count / (2 * std::max<int64_t>(regions, 1));
    // An empty region after the last chunk lands exactly on count: chunks 5, 0 over 2 shards give
    // 10 * 2 / 10 = 2, lowered to 1.
    shards[at] = int(std::min<int64_t>(shard, count - 1));
    before += weight;
    ++position;
  }
  return shards;
}
