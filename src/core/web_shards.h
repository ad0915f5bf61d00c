// The shard and merge rules of a web map rendered by several jobs into one folder: the
// names of the shards' records, reading them back for the merge, and which shard owns a
// region (parseWebShard and assignShards, in core/web_map.h, are the public part).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/web_manifest.h"
#include "core/web_map.h"

// A shard's record in the map folder: "terralyn-web.shard-I-of-N.json".
std::string shardRecordName(WebShard shard);
bool isShardRecordName(const std::string& name);
// The signs and banners of the regions a shard drew, for the merge:
// "terralyn-markers.shard-I-of-N.json".
std::string shardMarkerRecordName(WebShard shard);
bool isShardMarkerRecordName(const std::string& name);

// The shard records in a map folder, by file name, and the shard count they share (0 when
// there are none).
struct ShardRecords {
  std::vector<std::pair<std::string, WebManifest>> records;
  int count = 0;
};

// Reads every shard record in `root` (named `output` in messages). Throws Error: Unreadable
// when the folder cannot be listed, BadData when a record is damaged, holds another shard
// than its name says, is larger than `maxBytes` (webRecordLimit), or records of different
// shard counts are mixed.
ShardRecords readShardRecords(const std::filesystem::path& root, const std::string& output, std::size_t maxBytes);

// The chunks present per region, as assignShards takes them.
std::map<TileCoord, int> chunkCounts(const std::map<TileCoord, RegionStamp>& stamps);
