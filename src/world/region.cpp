#include "world/region.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "base/error.h"
#include "base/paths.h"
#include "base/platform.h"
#include "world/nbt.h"
#include "world/region_folder.h"

namespace {

constexpr uint64_t kSectorBytes = 4096;
constexpr int32_t kExternalFlag = 128;  // compression byte + 128: payload in c.<x>.<z>.mcc
// An external chunk file is compressed; its document may still inflate to the NBT limit.
constexpr std::size_t kMaxExternalChunkBytes = std::size_t(256) << 20;
constexpr size_t kEntryCount = 1024;

constexpr int kMaxOpenRegions = 128;

// How many region files may be open at once: 128, or fewer when the limit on open files
// (ulimit -n) leaves less beside what the process holds already and what a render opens
// besides regions (the standard streams, the image and its spool, and per worker an
// external chunk file and a chunk image). At least one: a low limit slows a render down
// to a region at a time, it never makes it leave regions out.
int regionFileBudget() {
  const uint64_t limit = platform::openFileLimit();
  if (limit == 0) return kMaxOpenRegions;
  const int64_t held = std::max(platform::openFileCount(), 3);
  const int64_t reserve = 16 + 2 * int64_t(std::max(platform::hardwareThreads(), 1u));
  return int(std::clamp<int64_t>(int64_t(std::min<uint64_t>(limit, INT32_MAX)) - held - reserve, 1, kMaxOpenRegions));
}

// Bounds the region files open at once, so that a render with thousands of queued region
// tasks cannot run out of file handles.
class OpenRegionLimit {
public:
  OpenRegionLimit() : total(regionFileBudget()), free(total) {}
  void acquire() {
    std::unique_lock<std::mutex> lock(mutex);
    available.wait(lock, [this] { return free > 0; });
    --free;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++free;
      ++releases;
    }
    available.notify_all();
  }
  // For a holder whose open found no file descriptor free (something beside the regions
  // took more than the budget left): waits until another holder gives its permit back,
  // which frees a descriptor. False at once when the caller holds the only permit taken,
  // as no release would come.
  bool awaitRelease() {
    std::unique_lock<std::mutex> lock(mutex);
    if (total - free <= 1) return false;
    const uint64_t seen = releases;
    available.wait(lock, [&] { return releases != seen; });
    return true;
  }
  int freePermits() {
    std::lock_guard<std::mutex> lock(mutex);
    return free;
  }

private:
  std::mutex mutex;
  std::condition_variable available;
  const int total;
  int free;
  uint64_t releases = 0;
};

OpenRegionLimit& openRegionLimit() {
  static OpenRegionLimit limit;
  return limit;
}

uint32_t readBigEndian32(const unsigned char* bytes) {
  return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
}

// Reads up to `count` bytes at `offset`, going on after a short read until the end of the
// file. The bytes read, or -1 on an error (errno set).
ssize_t readAt(int fd, char* into, std::size_t count, uint64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, into + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// As readAt, into `head` and then `rest`: one system call for the usual record.
ssize_t readAt(int fd, unsigned char* head, std::size_t headCount, char* rest, std::size_t restCount,
               uint64_t offset) {
  iovec parts[2] = {{head, headCount}, {rest, restCount}};
  ssize_t got;
  do got = ::preadv(fd, parts, restCount > 0 ? 2 : 1, static_cast<off_t>(offset));
  while (got < 0 && errno == EINTR);
  if (got < 0) return -1;
  const std::size_t total = headCount + restCount;
  if (got == 0 || static_cast<std::size_t>(got) >= total) return got;
  // A short read before the end of the file (rare): the rest one piece at a time.
  std::size_t done = static_cast<std::size_t>(got);
  if (done < headCount) {
    const ssize_t more = readAt(fd, reinterpret_cast<char*>(head) + done, headCount - done, offset + done);
    if (more < 0) return -1;
    done += static_cast<std::size_t>(more);
    if (done < headCount) return static_cast<ssize_t>(done);
  }
  const ssize_t more = readAt(fd, rest + (done - headCount), total - done, offset + done);
  if (more < 0) return -1;
  return static_cast<ssize_t>(done + static_cast<std::size_t>(more));
}

// Marks every present entry whose sectors (at least the one it starts in) intersect those
// of another present entry. One sweep over the entries sorted by start: an entry that
// starts before the furthest end seen so far overlaps the entry that reaches that end.
void markOverlaps(std::vector<AnvilRegion::Entry>& entries) {
  std::array<uint16_t, kEntryCount> order;
  std::size_t present = 0;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].sectorOffset > 1) order[present++] = static_cast<uint16_t>(i);
  auto end = [&](uint16_t i) { return entries[i].sectorOffset + std::max<uint32_t>(entries[i].sectorCount, 1); };
  std::sort(order.begin(), order.begin() + present, [&](uint16_t a, uint16_t b) {
    return entries[a].sectorOffset != entries[b].sectorOffset ? entries[a].sectorOffset < entries[b].sectorOffset
                                                              : end(a) < end(b);
  });
  uint32_t furthest = 0;
  uint16_t reaching = 0;
  for (std::size_t k = 0; k < present; ++k) {
    const uint16_t i = order[k];
    if (k > 0 && entries[i].sectorOffset < furthest) entries[i].overlaps = entries[reaching].overlaps = true;
    if (end(i) > furthest) {
      furthest = end(i);
      reaching = i;
    }
  }
}

}  // namespace

int openRegionPermitsFree() { return openRegionLimit().freePermits(); }

AnvilRegion::AnvilRegion(int32_t x, int32_t z) : x(x), z(z), entries(kEntryCount) {
  for (size_t i = 0; i < kEntryCount; ++i) entries[i].index = static_cast<uint32_t>(i);
}

AnvilRegion::~AnvilRegion() {
  std::unique_lock lock(stateMutex);
  closeLocked();
}

bool AnvilRegion::open(const std::string& folder) {
  std::unique_lock lock(stateMutex);
  // A second open must not take a second permit: only one close will ever return it.
  if (!permitHeld) {
    openRegionLimit().acquire();
    permitHeld = true;
  }
  if (fd >= 0) ::close(fd);
  fd = -1;
  this->folder = folder;
  fileSize = 0;
  // A reopened region describes the file as it is now, not as an earlier open found it.
  chunkCount = 0;
  for (size_t i = 0; i < kEntryCount; ++i) entries[i] = Entry{static_cast<uint32_t>(i), 0, 0, false, 0};

  unreadable.clear();
  const std::string path = joinPath(folder, regionFileName(x, z));
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) unreadable = systemReason(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    unreadable = S_ISDIR(info.st_mode) ? "a folder, not a region file" : "not a regular file";
    return false;
  }
  // The game leaves empty region files behind: they cost a look, never a descriptor.
  if (info.st_size == 0) return false;
  // Read-only, and no blocking open should the file have turned into a pipe since the look.
  std::string why;
  for (;;) {
    fd = platform::openRegularFile(path, &fileSize, &why);
    if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) break;
    // Out of descriptors: wait for another region's to come back rather than leave this
    // region out of the map.
    const int error = errno;
    if (!openRegionLimit().awaitRelease()) {
      errno = error;
      break;
    }
  }
  if (fd < 0) {
    const bool noDescriptor = errno == EMFILE;
    unreadable = why;
    if (noDescriptor)
      unreadable += " (the limit of open files, ulimit -n, is " + std::to_string(platform::openFileLimit()) + ")";
    return false;
  }

  // Both tables in one read: locations, then timestamps.
  std::array<unsigned char, 2 * kSectorBytes> header;
  const ssize_t got = readAt(fd, reinterpret_cast<char*>(header.data()), header.size(), 0);
  if (got < static_cast<ssize_t>(kSectorBytes)) {
    if (got < 0 || fileSize >= 2 * kSectorBytes) unreadable = "its header cannot be read";
    return false;
  }
  for (size_t i = 0; i < kEntryCount; ++i) {
    const unsigned char* location = header.data() + 4 * i;
    Entry& entry = entries[i];
    entry.index = static_cast<uint32_t>(i);
    entry.sectorOffset = (uint32_t(location[0]) << 16) | (uint32_t(location[1]) << 8) | uint32_t(location[2]);
    entry.sectorCount = location[3];
    entry.timestamp = 0;
    if (entry.sectorOffset > 1) ++chunkCount;
  }
  markOverlaps(entries);
  if (got < static_cast<ssize_t>(header.size())) return false;
  for (size_t i = 0; i < kEntryCount; ++i)
    entries[i].timestamp = readBigEndian32(header.data() + kSectorBytes + 4 * i);
  return true;
}

void AnvilRegion::closeLocked() {
  if (fd >= 0) ::close(fd);
  fd = -1;
  if (permitHeld) {
    permitHeld = false;
    openRegionLimit().release();
  }
}

void AnvilRegion::close() {
  std::unique_lock lock(stateMutex);
  if (inUse) {
    closePending = true;
    return;
  }
  closeLocked();
}

void AnvilRegion::markInUse() {
  std::unique_lock lock(stateMutex);
  inUse = true;
}

void AnvilRegion::release() {
  std::unique_lock lock(stateMutex);
  inUse = false;
  if (closePending) closeLocked();
  closePending = false;
}

bool AnvilRegion::isOpen() const {
  std::shared_lock lock(stateMutex);
  return fd >= 0;
}

std::shared_ptr<ChunkData> AnvilRegion::readChunk(const Entry& entry, ChunkFault* why) {
  auto chunk = std::make_shared<ChunkData>();
  return readChunk(entry, *chunk, why) ? chunk : nullptr;
}

bool AnvilRegion::readChunk(const Entry& entry, ChunkData& chunk, ChunkFault* why) {
  auto fail = [why](ChunkFailure kind, const char* reason) {
    if (why) *why = {kind, reason};
    return false;
  };
  std::shared_lock lock(stateMutex);
  if (fd < 0) return fail(ChunkFailure::Truncated, "the region file is not open");
  if (entry.sectorOffset <= 1 || entry.index >= kEntryCount)
    return fail(ChunkFailure::OutOfBounds, "the record's location lies inside the header");
  if (entry.overlaps)
    return fail(ChunkFailure::OutOfBounds, "the record's sectors are also another chunk's (a damaged header)");

  // Every size comes from the file, so check it against the record's sectors and the file
  // itself before allocating: a damaged header must not make us reserve gigabytes.
  const uint64_t start = uint64_t(entry.sectorOffset) * kSectorBytes;
  const uint64_t recordRoom = uint64_t(entry.sectorCount) * kSectorBytes;
  if (start >= fileSize) return fail(ChunkFailure::OutOfBounds, "the record's location lies past the end of the file");
  if (start + 5 > fileSize) return fail(ChunkFailure::Truncated, "the file ends inside the record's header");

  // The record's whole sector span (at least its header, at most the file) in one read:
  // the header into `head`, the rest into the reused buffer, whose start is the payload.
  const uint64_t span = std::min(std::max(recordRoom, uint64_t(5)), fileSize - start);
  unsigned char head[5];
  chunk.data.resize(static_cast<std::size_t>(span - 5));
  const ssize_t got = readAt(fd, head, sizeof head, chunk.data.data(), chunk.data.size(), start);
  if (got < static_cast<ssize_t>(sizeof head)) return fail(ChunkFailure::Truncated, "the record's header cannot be read");
  const uint32_t length = readBigEndian32(head);
  if (length == 0) return fail(ChunkFailure::Truncated, "the record is empty (length 0)");
  if (length > uint32_t(INT32_MAX) || 4 + uint64_t(length) > recordRoom)
    return fail(ChunkFailure::OutOfBounds, "the record's length runs past its sectors");
  if (start + 4 + uint64_t(length) > fileSize)
    return fail(ChunkFailure::Truncated, "the record runs past the end of the file");

  chunk.x = x * 32 + static_cast<int32_t>(entry.index % 32);
  chunk.z = z * 32 + static_cast<int32_t>(entry.index / 32);
  chunk.length = static_cast<int32_t>(length);
  chunk.compression = head[4];
  if (chunk.compression & kExternalFlag) {
    // The chunk outgrew the region file: its payload is a file of its own beside it, and
    // the record holds only the compression byte (plus padding the reader ignores).
    const std::string path = joinPath(folder, "c." + std::to_string(chunk.x) + "." + std::to_string(chunk.z) + ".mcc");
    chunk.data = readFile(path, kMaxExternalChunkBytes);
    if (chunk.data.empty())
      return fail(ChunkFailure::Truncated, "its .mcc file beside the region file is missing, empty, not a regular file or over 256 MiB");
    return true;
  }
  // The file may have shrunk since it was opened.
  if (static_cast<uint64_t>(got) < 4 + uint64_t(length))
    return fail(ChunkFailure::Truncated, "the record cannot be read to its end");
  chunk.data.resize(length - 1);
  return true;
}

bool AnvilRegion::hasChunk(int32_t x, int32_t z) const {
  const uint32_t index = (uint32_t(z) & 31u) * 32u + (uint32_t(x) & 31u);
  return entries[index].sectorOffset > 1;
}

std::vector<AnvilRegion::Entry> AnvilRegion::presentEntries() const {
  std::vector<Entry> present;
  for (const Entry& entry : entries)
    if (entry.sectorOffset > 1) present.push_back(entry);
  return present;
}

RegionData::RegionData(int32_t pending) : pending(pending) {}

bool RegionData::chunkDone() {
  // After a cancellation has set the count to 0 the chunks still in flight report in;
  // the count must not go negative, or the region would be finished a second time.
  int32_t left = pending.load();
  while (left > 0 && !pending.compare_exchange_weak(left, left - 1)) {
  }
  return left == 1;
}

bool RegionData::finish() { return pending.exchange(0) > 0; }
