// Anvil region files (r.<x>.<z>.mca): the 8 KiB header of chunk locations and timestamps,
// and the chunks' still-compressed payloads. This layer knows sectors, offsets, lengths
// and compression bytes only; it never interprets a chunk.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "world/chunk_failure.h"

// One chunk's compressed payload as scheduled for decoding.
struct ChunkData {
  int32_t x = 0, z = 0;        // absolute chunk coordinates
  int32_t length = 0;          // record length L (compression byte included)
  int32_t compression = 0;     // compression byte as stored (1 gzip, 2 zlib, 3 none, 4 LZ4, +128 external)
  std::vector<char> data;      // the compressed document (from the .mcc file for external chunks)
};

class AnvilRegion {
public:
  struct Entry {
    uint32_t index = 0;         // 0..1023, = localZ * 32 + localX
    uint32_t sectorOffset = 0;  // 24-bit sector offset; present when > 1
    uint8_t sectorCount = 0;
    // Its sectors are also another record's. The game never shares sectors between chunks,
    // so such a header is damaged; and sharing would let one small record be inflated once
    // per slot pointing at it.
    bool overlaps = false;
    uint32_t timestamp = 0;
  };

  AnvilRegion(int32_t x, int32_t z);
  ~AnvilRegion();  // closes the file and returns its permit if that has not happened yet
  AnvilRegion(const AnvilRegion&) = delete;
  AnvilRegion& operator=(const AnvilRegion&) = delete;

  // Takes one permit of the process-wide limit of open region files (waits while all 128
  // are taken), opens folder/r.<x>.<z>.mca read-only and reads its header. False when the
  // file cannot be opened or is shorter than 8192 bytes; the permit then stays taken until
  // close() returns it. Opening an already open region reopens it on the same permit.
  // Only a regular file is opened (a named pipe would block, a device never end); when the
  // file is there but cannot be used (not a regular file, no permission, an I/O error),
  // `unreadable` says why. A short file (the game leaves empty ones) is no such problem.
  bool open(const std::string& folder);
  void close();        // deferred while in use; otherwise closes the file and returns the permit
  void markInUse();
  void release();      // clears in-use and performs a deferred close

  // The chunk of `entry`, or nullptr when the file is not open, the entry is absent, or
  // the record is damaged (length 0 or negative, longer than its sectors or than the
  // file, or its sectors overlapping another present entry's: both are refused). Never allocates more than the file holds. Safe from several threads at once:
  // each read is one positioned read of the record's sectors, under no exclusive lock. A compression byte with 128 added
  // marks a chunk stored in c.<chunkX>.<chunkZ>.mcc beside the region file: its data is
  // that file (nullptr when it is missing, empty or larger than 256 MiB).
  // `why`, when given, says why a present record gave nullptr.
  std::shared_ptr<ChunkData> readChunk(const Entry& entry, ChunkFault* why = nullptr);
  // The same into `out`, whose buffer is reused: no allocation once it has held a record
  // as long (an external chunk's file is read anew). False where the above gives nullptr;
  // `out` is then unspecified.
  bool readChunk(const Entry& entry, ChunkData& out, ChunkFault* why = nullptr);
  bool hasChunk(int32_t x, int32_t z) const;  // on the low five bits of each coordinate
  bool isOpen() const;

  // Present entries in index order.
  std::vector<Entry> presentEntries() const;

  // Iteration over the present entries in index order; dereferencing reads the chunk
  // (nullptr for a damaged record).
  class iterator {
  public:
    iterator(AnvilRegion* region, size_t index) : region(region), index(index) { skipAbsent(); }
    std::shared_ptr<ChunkData> operator*() const { return region->readChunk(region->entries[index]); }
    const Entry& entry() const { return region->entries[index]; }
    iterator& operator++() { ++index; skipAbsent(); return *this; }
    bool operator==(const iterator& other) const { return index == other.index; }
    bool operator!=(const iterator& other) const { return index != other.index; }

  private:
    void skipAbsent() {
      while (index < region->entries.size() && region->entries[index].sectorOffset <= 1) ++index;
    }
    AnvilRegion* region;
    size_t index;
  };
  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, entries.size()); }

  int32_t x, z;
  int32_t chunkCount = 0;
  std::vector<Entry> entries;  // 1024, all zero until open()
  std::string unreadable;      // why the last open() could not read the file; empty otherwise

private:
  // Readers share it; open, close and the in-use protocol take it alone, so that no read
  // ever sees the descriptor change under it.
  mutable std::shared_mutex stateMutex;
  bool inUse = false;
  bool closePending = false;
  bool permitHeld = false;
  std::string folder;
  int fd = -1;
  uint64_t fileSize = 0;
  void closeLocked();
};

// Counts down the chunks of one region being rendered. Exactly one call of chunkDone() or
// finish() sees the count reach zero and returns true: that caller finishes the region, so
// nobody has to wait for it.
class RegionData {
public:
  explicit RegionData(int32_t pending);
  bool chunkDone();  // one chunk finished (rendered or failed); true when it was the last
  bool finish();     // everything finished (cancellation); true when this ended the count
  int32_t pendingCount() const { return pending.load(); }

private:
  std::atomic<int32_t> pending;
};

// The process-wide cap on open region files (128), exposed for tests.
int openRegionPermitsFree();
