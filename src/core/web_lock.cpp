/*
 * Guards a map folder with flock locks taken without waiting. A whole-map run takes the folder's
 * file exclusively; a shard shares that file and then takes its own exclusively, so different
 * shards can work together while a whole-map run or a second copy of a shard is refused. The locks
 * last as long as the object keeps its descriptors open. The words inside the files only serve the
 * message shown to a refused run and decide nothing.
 */
#include "core/web_lock.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "base/error.h"
#include "core/web_shards.h"

namespace fs = std::filesystem;

namespace {

// holderOf reads one byte less than this; longer text is merely cut in the message.
constexpr std::size_t kMaxHolderBytes = 512;

std::string shardLockName(WebShard shard) {
  return ".terralyn-web.shard-" + std::to_string(shard.index) + "-of-" + std::to_string(shard.count) + ".lock";
}

// Who holds a lock file, as its holder wrote it ("process 123 on host, a whole-map run,
// since ..."); empty when it says nothing readable.
std::string holderOf(int fd) {
  char text[kMaxHolderBytes];
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return {};
  std::string holder(text, std::size_t(n));
  while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\0')) holder.pop_back();
  // Control characters become spaces, so whatever the file holds, the error message stays on one
  // line.
  for (char& c : holder)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return holder;
}

void writeHolder(int fd, const std::string& role) {
  char host[256] = {};
  // The buffer starts zeroed and its last byte is withheld, so a host name cut short still ends in
  // a null.
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char since[32];
  std::strftime(since, sizeof since, "%Y-%m-%dT%H:%M:%SZ", &utc);
  const std::string text = "process " + std::to_string(::getpid()) + " on " + (host[0] ? host : "an unknown host") +
                           ", " + role + ", since " + since + "\n";
  // Emptied first, or a shorter text would leave the tail of an older one behind it.
  if (::ftruncate(fd, 0) != 0) return;  // the words are a courtesy: the lock holds without them
  [[maybe_unused]] const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
}

// The file systems that take no locks say so with one of these.
bool locksUnsupported(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL; }

int openLockFile(const fs::path& path) {
  // The file is not truncated on opening, since it may carry the words of a run that holds it.
  // O_CLOEXEC matters because a program started from here would otherwise inherit the descriptor
  // and could keep the lock after this process ended.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw Error(ErrorKind::WriteFailed, path.string(), "cannot open the lock file: " + systemReason(errno));
  return fd;
}

// The shard runs holding their locks in `root`, in words; empty when none does.
std::string shardsHolding(const fs::path& root) {
  std::string holders;
  std::error_code error;
  for (auto it = fs::directory_iterator(root, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(".terralyn-web.shard-", 0) != 0 || !isWebLockName(name)) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // Probes with a shared lock: a refusal means a shard holds the file exclusively. If it is
    // granted, nobody does, and closing the descriptor gives it back.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      const std::string holder = holderOf(fd);
      holders += (holders.empty() ? "" : "; ") + (holder.empty() ? name : holder);
    }
    ::close(fd);
  }
  return holders;
}

}  // namespace

bool isWebLockName(const std::string& name) {
  return name == kWebLockName || (name.rfind(".terralyn-web.shard-", 0) == 0 && name.size() > 5 &&
                                  name.compare(name.size() - 5, 5, ".lock") == 0);
}

WebFolderLock::WebFolderLock(const fs::path& root, std::optional<WebShard> shard) {
  const std::string busy = "is being written by another Terralyn run (";
  const std::string advice = "); wait for it to end, or stop it, then run again";
  int fd = openLockFile(root / kWebLockName);
  if (::flock(fd, (shard ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    // Saved at once, as the calls that follow may change errno.
    const int error = errno;
    if (locksUnsupported(error)) {
      reason = "the file system does not take locks (" + systemReason(error) + ")";
      ::close(fd);
      return;
    }
    // Shards write their words in their own files, not in the folder's. A whole-map run refused by
    // shards 0 and 2 therefore names both, joined by a semicolon; when no shard is found holding,
    // the folder's file names the whole-map run.
    std::string holder = error == EWOULDBLOCK ? shardsHolding(root) : std::string();
    if (holder.empty()) holder = holderOf(fd);
    ::close(fd);
    if (error != EWOULDBLOCK)
      throw Error(ErrorKind::WriteFailed, (root / kWebLockName).string(), "cannot be locked: " + systemReason(error));
    throw Error(ErrorKind::WriteFailed, root.string(), busy + (holder.empty() ? "one that says nothing of itself" : holder) + advice);
  }
  folderFd = fd;
  shared = shard.has_value();
  if (!shard) {
    writeHolder(folderFd, "a whole-map run");
    return;
  }
  // The folder's lock is already held here. Keeping this order is what lets removeShardLocks
  // conclude from an exclusive folder lock that no shard holds its file.
  const fs::path own = root / shardLockName(*shard);
  shardFd = openLockFile(own);
  if (::flock(shardFd, LOCK_EX | LOCK_NB) != 0) {
    // The destructor does not run for a constructor that throws, so both descriptors are closed by
    // hand below, which also gives back the share of the folder's lock.
    const int error = errno;
    const std::string holder = holderOf(shardFd);
    ::close(shardFd);
    ::close(folderFd);
    shardFd = folderFd = -1;
    if (error != EWOULDBLOCK) throw Error(ErrorKind::WriteFailed, own.string(), "cannot be locked: " + systemReason(error));
    throw Error(ErrorKind::WriteFailed, root.string(),
                busy + (holder.empty() ? "the same shard" : holder) + advice);
  }
  writeHolder(shardFd, "shard " + std::to_string(shard->index) + " of " + std::to_string(shard->count));
}

WebFolderLock::~WebFolderLock() {
  // The holder's words go with it, so a map folder's files are the same whoever made it.
  if (shardFd >= 0) {
    // Emptied while the lock is still held; after the close this could wipe the words of the next
    // holder.
    [[maybe_unused]] const int truncated = ::ftruncate(shardFd, 0);
    ::close(shardFd);
  }
  if (folderFd >= 0) {
    // Only a run holding the folder alone wrote words here, so a shard leaves the file as it is.
    if (!shared) [[maybe_unused]] const int truncated = ::ftruncate(folderFd, 0);
    ::close(folderFd);
  }
}

void WebFolderLock::removeShardLocks(const fs::path& root) const {
  // With a shared lock, or none, another shard may be at work, and removing its file would let a
  // second copy lock a new one.
  if (folderFd < 0 || shared) return;
  std::error_code error;
  for (auto it = fs::directory_iterator(root, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code ignored;
    // The folder's own lock file is spared because this object's lock is on it: a run coming later
    // would create and lock a new file beside it. Links and folders with a matching name are left
    // alone.
    if (name != kWebLockName && isWebLockName(name) && it->symlink_status(ignored).type() == fs::file_type::regular)
      fs::remove(it->path(), ignored);
  }
}
