// The lock a run holds on a web map's folder, so that two runs never write one map at once.
// It is an flock on a file inside the folder, which the kernel lets go of when the process
// ends however it ends: a killed run never leaves a stale lock. A whole-map run and a merge
// hold the folder's lock alone; shards share it (each writes only its own regions' files)
// and each holds its own shard's lock besides, so a second copy of one shard is refused too.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/web_map.h"

// The lock files (kept in the folder for good: removing one while another run waits on it
// would let a third run lock a new file beside it).
inline constexpr const char* kWebLockName = ".terralyn-web.lock";
bool isWebLockName(const std::string& name);

class WebFolderLock {
public:
  // Takes the folder's lock (shared for a shard, then the shard's own, both exclusive
  // otherwise) without waiting. Throws Error (WriteFailed, naming `root`) when another run
  // holds it, naming that run's process and host and what it is doing. On a file system
  // without locks (some network file systems) it holds none: locked() is then false.
  WebFolderLock(const std::filesystem::path& root, std::optional<WebShard> shard);
  ~WebFolderLock();
  WebFolderLock(const WebFolderLock&) = delete;
  WebFolderLock& operator=(const WebFolderLock&) = delete;

  bool locked() const { return folderFd >= 0; }
  // Removes the shards' lock files, which no shard can hold while this lock is held alone
  // (a shard takes the folder's lock first); does nothing otherwise.
  void removeShardLocks(const std::filesystem::path& root) const;
  // Why locked() is false, in words.
  const std::string& unsupportedReason() const { return reason; }

private:
  int folderFd = -1, shardFd = -1;
  bool shared = false;
  std::string reason;
};
