#include "world/region.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <chrono>
#include <memory>

#include "region_writer.h"

namespace {

std::vector<char> bytesOf(const std::string& text) { return std::vector<char>(text.begin(), text.end()); }

std::string regionFile(const ScratchFolder& scratch, int x, int z) {
  return scratch.path + "/r." + std::to_string(x) + "." + std::to_string(z) + ".mca";
}

TEST(AnvilRegion, HeaderOnlyFileOpensWithNoChunks) {
  ScratchFolder scratch;
  RegionWriter().write(regionFile(scratch, 0, 0));
  AnvilRegion region(0, 0);
  ASSERT_TRUE(region.open(scratch.path));
  EXPECT_EQ(region.chunkCount, 0);
  EXPECT_TRUE(region.begin() == region.end());
  region.close();
}

TEST(AnvilRegion, MissingOrShortFileFailsToOpenAndKeepsCountZero) {
  ScratchFolder scratch;
  RegionWriter writer;
  writer.add(0, 0, bytesOf("payload"));
  // Location table complete, timestamp table cut short: the entries read so far stay.
  writer.write(regionFile(scratch, 0, 0), 6000);
  const int freeBefore = openRegionPermitsFree();

  AnvilRegion missing(5, 5);
  EXPECT_FALSE(missing.open(scratch.path));
  EXPECT_EQ(missing.chunkCount, 0);
  AnvilRegion shortFile(0, 0);
  EXPECT_FALSE(shortFile.open(scratch.path));
  EXPECT_EQ(shortFile.entries[0].sectorOffset, 2u);

  // A failed open keeps its permit until close returns it.
  EXPECT_EQ(openRegionPermitsFree(), freeBefore - 2);
  missing.close();
  shortFile.close();
  EXPECT_EQ(openRegionPermitsFree(), freeBefore);
}

TEST(AnvilRegion, ReadsPresentChunksInIndexOrderWithAbsoluteCoordinates) {
  ScratchFolder scratch;
  RegionWriter writer;
  // Written out of index order on purpose: delivery follows the index, not the file layout.
  writer.add(1, 1, bytesOf("index 33"), 2, 0x01020304);  // index 33
  writer.add(0, 0, bytesOf("index 0"), 1);
  writer.add(31, 0, bytesOf("index 31"), 3);             // compression 3 is delivered as stored
  writer.write(regionFile(scratch, -1, 2));

  AnvilRegion region(-1, 2);
  ASSERT_TRUE(region.open(scratch.path));
  EXPECT_EQ(region.chunkCount, 3);
  EXPECT_EQ(region.entries[33].timestamp, 0x01020304u);

  struct Expected { int32_t x, z, compression; std::string data; };
  const std::vector<Expected> expected = {
      {-32, 64, 1, "index 0"}, {-1, 64, 3, "index 31"}, {-31, 65, 2, "index 33"}};
  size_t n = 0;
  for (auto it = region.begin(); it != region.end(); ++it, ++n) {
    ASSERT_LT(n, expected.size());
    SCOPED_TRACE(expected[n].data);
    std::shared_ptr<ChunkData> chunk = *it;
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->x, expected[n].x);
    EXPECT_EQ(chunk->z, expected[n].z);
    EXPECT_EQ(chunk->compression, expected[n].compression);
    EXPECT_EQ(chunk->length, static_cast<int32_t>(expected[n].data.size() + 1));
    EXPECT_EQ(std::string(chunk->data.begin(), chunk->data.end()), expected[n].data);
  }
  EXPECT_EQ(n, expected.size());
  region.close();
}

TEST(AnvilRegion, SectorOffsetOneIsAbsentAndTwoIsPresent) {
  ScratchFolder scratch;
  RegionWriter writer;
  writer.add(0, 0, bytesOf("first record"));  // laid out at sector 2, byte 8192
  writer.setLocation(1, 0, 1, 1);              // would point into the header
  writer.write(regionFile(scratch, 0, 0));

  AnvilRegion region(0, 0);
  ASSERT_TRUE(region.open(scratch.path));
  EXPECT_EQ(region.chunkCount, 1);
  EXPECT_TRUE(region.hasChunk(0, 0));
  EXPECT_FALSE(region.hasChunk(1, 0));
  EXPECT_EQ(region.readChunk(region.entries[1]), nullptr);
  auto chunk = region.readChunk(region.entries[0]);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(std::string(chunk->data.begin(), chunk->data.end()), "first record");
  region.close();
  EXPECT_EQ(region.readChunk(region.entries[0]), nullptr) << "a closed region yields nothing";
  EXPECT_EQ(region.chunkCount, 1) << "the header stays valid after the close";
}

TEST(AnvilRegion, HasChunkUsesTheLowFiveBitsOfEachCoordinate) {
  ScratchFolder scratch;
  RegionWriter writer;
  writer.add(1, 1, bytesOf("a"));    // index 33
  writer.add(31, 31, bytesOf("b"));  // index 1023
  writer.write(regionFile(scratch, 0, 0));
  AnvilRegion region(0, 0);
  ASSERT_TRUE(region.open(scratch.path));
  EXPECT_TRUE(region.hasChunk(33, 1));
  EXPECT_TRUE(region.hasChunk(1, 33));
  EXPECT_TRUE(region.hasChunk(-1, -1));
  EXPECT_TRUE(region.hasChunk(-31, -63));
  EXPECT_FALSE(region.hasChunk(0, 0));
  EXPECT_FALSE(region.hasChunk(-32, 1));
  region.close();
}

// Damaged records must be left out without reading or allocating past the file, each with
// the kind of damage a report counts it under.
TEST(AnvilRegion, DamagedRecordsAreLeftOutWithTheirKind) {
  struct Case {
    const char* name;
    void (*build)(RegionWriter&);
    size_t truncateTo;
    ChunkFailure kind;
  };
  const std::vector<Case> cases = {
      {"length 0", [](RegionWriter& w) { w.addRecord(0, 0, chunkRecord(0, 2, {'x'})); }, SIZE_MAX,
       ChunkFailure::Truncated},
      {"length longer than its one sector",
       [](RegionWriter& w) { w.addRecord(0, 0, chunkRecord(5000, 2, {'x'})); }, SIZE_MAX, ChunkFailure::OutOfBounds},
      {"length of 4 GiB - 1", [](RegionWriter& w) { w.addRecord(0, 0, chunkRecord(0xFFFFFFFFu, 2, {'x'})); },
       SIZE_MAX, ChunkFailure::OutOfBounds},
      {"length negative as int32", [](RegionWriter& w) { w.addRecord(0, 0, chunkRecord(0x80000000u, 2, {})); },
       SIZE_MAX, ChunkFailure::OutOfBounds},
      {"sector count 0", [](RegionWriter& w) { w.add(0, 0, {'x'}).setLocation(0, 0, 2, 0); }, SIZE_MAX,
       ChunkFailure::OutOfBounds},
      {"record runs past the end of the file",
       [](RegionWriter& w) { w.add(0, 0, std::vector<char>(3000, 'x')); }, 8192 + 1000, ChunkFailure::Truncated},
      {"record header past the end of the file", [](RegionWriter& w) { w.add(0, 0, {'x'}); }, 8192 + 3,
       ChunkFailure::Truncated},
      {"offset far beyond the file", [](RegionWriter& w) { w.setLocation(0, 0, 0xFFFFFF, 255); }, SIZE_MAX,
       ChunkFailure::OutOfBounds},
      {"length claims all 255 sectors of a short file",
       [](RegionWriter& w) { w.addRecord(0, 0, chunkRecord(255 * 4096 - 4, 2, {'x'})).setLocation(0, 0, 2, 255); },
       SIZE_MAX, ChunkFailure::Truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    RegionWriter writer;
    c.build(writer);
    writer.write(regionFile(scratch, 0, 0), c.truncateTo);
    AnvilRegion region(0, 0);
    ASSERT_TRUE(region.open(scratch.path));
    EXPECT_EQ(region.chunkCount, 1) << "still counted: the header says it is there";
    EXPECT_EQ(*region.begin(), nullptr);
    ChunkFault fault;
    EXPECT_EQ(region.readChunk(region.entries[0], &fault), nullptr);
    EXPECT_EQ(chunkFailureName(fault.kind), std::string(chunkFailureName(c.kind))) << fault.reason;
    EXPECT_STRNE(fault.reason, "");
    region.close();
  }
}

// A header whose entries share sectors made one small record be inflated once per slot
// pointing at it (1024 slots on one zlib bomb: minutes of two cores). Every entry whose
// sectors meet another's is refused; neighbours that only touch are read.
TEST(AnvilRegion, RecordsSharingSectorsAreRefused) {
  struct Case {
    const char* name;
    void (*build)(RegionWriter&);
    std::vector<int> refused, read;  // local x of row 0
  };
  const std::vector<Case> cases = {
      {"two slots on one record",
       [](RegionWriter& w) { w.add(0, 0, {'a'}).add(2, 0, {'c'}).setLocation(1, 0, w.sectorOf(0, 0), 1); },
       {0, 1}, {2}},
      {"a record inside another's span",
       [](RegionWriter& w) {
         w.add(0, 0, std::vector<char>(9000, 'a')).add(1, 0, {'b'});
         w.setLocation(1, 0, w.sectorOf(0, 0) + 2, 1);
       },
       {0, 1}, {}},
      {"spans that meet in their last sector",
       [](RegionWriter& w) {
         w.add(0, 0, std::vector<char>(5000, 'a')).add(1, 0, std::vector<char>(5000, 'b')).add(2, 0, {'c'});
         w.setLocation(1, 0, w.sectorOf(0, 0) + 1, 2);
       },
       {0, 1}, {2}},
      {"a chain: each meets the next only",
       [](RegionWriter& w) {
         // (4, 0) only makes room: the chain lies in its sectors, (3, 0) beyond them.
         w.add(0, 0, std::vector<char>(5000, 'a')).add(4, 0, std::vector<char>(5000, 'x')).add(3, 0, {'d'});
         const uint32_t s = w.sectorOf(0, 0);
         w.setLocation(4, 0, 0, 0).setLocation(1, 0, s + 1, 2).setLocation(2, 0, s + 2, 1);
       },
       {0, 1, 2}, {3}},
      {"sector count 0 on another's sector",
       [](RegionWriter& w) { w.add(0, 0, {'a'}).setLocation(1, 0, w.sectorOf(0, 0), 0); }, {0, 1}, {}},
      {"records that only touch", [](RegionWriter& w) { w.add(0, 0, std::vector<char>(5000, 'a')).add(1, 0, {'b'}); },
       {}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    RegionWriter writer;
    c.build(writer);
    writer.write(regionFile(scratch, 0, 0));
    AnvilRegion region(0, 0);
    ASSERT_TRUE(region.open(scratch.path));
    EXPECT_EQ(region.chunkCount, int32_t(c.refused.size() + c.read.size())) << "still counted: the header says so";
    for (int x : c.refused) {
      ChunkFault fault;
      EXPECT_EQ(region.readChunk(region.entries[x], &fault), nullptr) << x;
      EXPECT_EQ(fault.kind, ChunkFailure::OutOfBounds) << x;
      EXPECT_NE(std::string(fault.reason).find("also another chunk's"), std::string::npos) << fault.reason;
    }
    for (int x : c.read) EXPECT_NE(region.readChunk(region.entries[x]), nullptr) << x;
    region.close();
  }

  // Every slot of the header on one record: nothing is read, and the sweep stays linear.
  ScratchFolder scratch;
  RegionWriter writer;
  writer.add(0, 0, {'a'});
  for (int i = 1; i < 1024; ++i) writer.setLocation(i % 32, i / 32, writer.sectorOf(0, 0), 1);
  writer.write(regionFile(scratch, 0, 0));
  AnvilRegion region(0, 0);
  ASSERT_TRUE(region.open(scratch.path));
  EXPECT_EQ(region.chunkCount, 1024);
  int read = 0;
  for (auto it = region.begin(); it != region.end(); ++it) read += *it != nullptr;
  EXPECT_EQ(read, 0);
  region.close();
}

TEST(AnvilRegion, RecordFillingItsSectorsExactlyIsRead) {
  ScratchFolder scratch;
  RegionWriter writer;
  writer.add(0, 0, std::vector<char>(4096 - 5, 'x'));  // 4 + L = 4096: one full sector
  writer.add(1, 0, {});                                // length 1: compression byte only
  writer.write(regionFile(scratch, 0, 0));
  AnvilRegion region(0, 0);
  ASSERT_TRUE(region.open(scratch.path));
  auto full = region.readChunk(region.entries[0]);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->data.size(), 4096u - 5);
  auto empty = region.readChunk(region.entries[1]);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->data.empty());
  region.close();
}

// A record is read with its whole sector span at once; a span the file cuts short (the
// last record of a file not padded to whole sectors) still gives the record.
TEST(AnvilRegion, RecordWhoseSectorsRunPastTheFileEndIsRead) {
  ScratchFolder scratch;
  RegionWriter writer;
  writer.add(0, 0, std::vector<char>(100, 'a'));
  writer.add(1, 0, std::vector<char>(300, 'b'));
  writer.setLocation(1, 0, writer.sectorOf(1, 0), 4);  // claims four sectors
  writer.write(regionFile(scratch, 0, 0), 3 * 4096 + 305);
  AnvilRegion region(0, 0);
  ASSERT_TRUE(region.open(scratch.path));
  auto first = region.readChunk(region.entries[0]);
  auto second = region.readChunk(region.entries[1]);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(std::string(first->data.begin(), first->data.end()), std::string(100, 'a'));
  EXPECT_EQ(std::string(second->data.begin(), second->data.end()), std::string(300, 'b'));

  // The reused buffer of a longer record gives no stale bytes to a shorter one.
  ChunkData reused;
  ASSERT_TRUE(region.readChunk(region.entries[1], reused));
  ASSERT_TRUE(region.readChunk(region.entries[0], reused));
  EXPECT_EQ(std::string(reused.data.begin(), reused.data.end()), std::string(100, 'a'));
  region.close();
}

// Workers read one region file at once while it is reopened: every read gives its record
// whole or fails as not open, never another record's bytes (run under the thread sanitizer
// too).
TEST(AnvilRegion, ReadersShareTheFileAndAReopen) {
  ScratchFolder scratch;
  RegionWriter writer;
  for (int i = 0; i < 32; ++i) writer.add(i, 0, std::vector<char>(100 + 200 * i, char('A' + i % 26)));
  writer.write(regionFile(scratch, 0, 0));
  AnvilRegion region(0, 0);
  ASSERT_TRUE(region.open(scratch.path));
  const std::vector<AnvilRegion::Entry> present = region.presentEntries();
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, read{0};
  auto reader = [&] {
    ChunkData record;
    for (int round = 0; round < 20; ++round)
      for (const auto& entry : present) {
        ChunkFault fault;
        if (!region.readChunk(entry, record, &fault)) {
          if (std::string(fault.reason) != "the region file is not open") ++wrong;
          continue;
        }
        const std::size_t i = entry.index;
        if (record.data != std::vector<char>(100 + 200 * i, char('A' + i % 26))) ++wrong;
        ++read;
      }
  };
  std::thread reopener([&] {
    while (!stop) {
      region.open(scratch.path);
      std::this_thread::yield();
    }
  });
  std::thread a(reader), b(reader);
  a.join();
  b.join();
  stop = true;
  reopener.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(read.load(), 0);
  region.close();
}

TEST(AnvilRegion, CloseWhileInUseIsDeferredUntilRelease) {
  ScratchFolder scratch;
  RegionWriter().add(0, 0, bytesOf("x")).write(regionFile(scratch, 0, 0));
  const int freeBefore = openRegionPermitsFree();
  AnvilRegion region(0, 0);
  ASSERT_TRUE(region.open(scratch.path));

  region.markInUse();
  region.close();
  EXPECT_TRUE(region.isOpen());
  EXPECT_TRUE(region.readChunk(region.entries[0]));
  region.release();
  EXPECT_FALSE(region.isOpen());
  EXPECT_EQ(openRegionPermitsFree(), freeBefore);

  ASSERT_TRUE(region.open(scratch.path));
  region.markInUse();
  region.release();
  EXPECT_TRUE(region.isOpen()) << "release without a pending close leaves the file open";
  region.close();
  EXPECT_FALSE(region.isOpen());
  EXPECT_EQ(openRegionPermitsFree(), freeBefore);
}

TEST(AnvilRegion, PermitsAreNeitherLeakedNorDoubled) {
  ScratchFolder scratch;
  RegionWriter().write(regionFile(scratch, 0, 0));
  const int freeBefore = openRegionPermitsFree();
  {
    AnvilRegion region(0, 0);
    ASSERT_TRUE(region.open(scratch.path));
    ASSERT_TRUE(region.open(scratch.path));  // reopening reuses its permit
    EXPECT_EQ(openRegionPermitsFree(), freeBefore - 1);
    region.close();
    region.close();  // a second close returns nothing more
    EXPECT_EQ(openRegionPermitsFree(), freeBefore);
    ASSERT_TRUE(region.open(scratch.path));
  }  // dropped while open: the destructor returns the permit
  EXPECT_EQ(openRegionPermitsFree(), freeBefore);
}

TEST(AnvilRegion, The129thOpenWaitsForAClose) {
  ScratchFolder scratch;
  RegionWriter().write(regionFile(scratch, 0, 0));
  ASSERT_EQ(openRegionPermitsFree(), 128);
  std::vector<std::unique_ptr<AnvilRegion>> held;
  for (int i = 0; i < 128; ++i) {
    held.push_back(std::make_unique<AnvilRegion>(0, 0));
    ASSERT_TRUE(held.back()->open(scratch.path));
  }
  EXPECT_EQ(openRegionPermitsFree(), 0);

  std::atomic<bool> opened{false};
  AnvilRegion extra(0, 0);
  std::thread opener([&] {
    extra.open(scratch.path);
    opened = true;
  });
  // Not a timing assertion: a correct limit can never let the open through before a
  // permit is returned, however long this waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(opened);
  held.front()->markInUse();
  held.front()->close();  // deferred: still no permit
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(opened);
  held.front()->release();
  opener.join();
  EXPECT_TRUE(opened);
  extra.close();
  for (auto& region : held) region->close();
  EXPECT_EQ(openRegionPermitsFree(), 128);
}

TEST(RegionData, CountsDown) {
  RegionData data(3);
  for (int i = 0; i < 3; ++i) data.chunkDone();
  EXPECT_EQ(data.pendingCount(), 0);
}

TEST(RegionData, FinishEndsTheCountAndLateChunksDoNotGoNegative) {
  RegionData data(5);
  data.chunkDone();
  data.finish();
  data.chunkDone();  // chunks still in flight after a cancellation
  data.chunkDone();
  EXPECT_EQ(data.pendingCount(), 0);
}

// Whoever brings the count to zero finishes the region, so exactly one call says so: the
// last chunkDone, or a finish that ends the count early, never both and never twice.
TEST(RegionData, ExactlyOneCallEndsTheCount) {
  RegionData data(3);
  EXPECT_FALSE(data.chunkDone());
  EXPECT_FALSE(data.chunkDone());
  EXPECT_TRUE(data.chunkDone());
  EXPECT_FALSE(data.chunkDone());
  EXPECT_FALSE(data.finish());

  RegionData cancelled(3);
  EXPECT_FALSE(cancelled.chunkDone());
  EXPECT_TRUE(cancelled.finish());
  EXPECT_FALSE(cancelled.finish());
  EXPECT_FALSE(cancelled.chunkDone());

  // Two threads counting down 2000 chunks while a third may cancel: one winner.
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    RegionData shared(2000);
    std::atomic<int> winners{0};
    auto countDown = [&] {
      for (int i = 0; i < 1000; ++i) winners += shared.chunkDone();
    };
    std::thread a(countDown), b(countDown);
    if (cancel) winners += shared.finish();
    a.join();
    b.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(shared.pendingCount(), 0);
  }
}

// A region without chunks has no count to end: its caller finishes it at once.
TEST(RegionData, RegionWithoutChunksHasNothingToCountDown) {
  RegionData data(0);
  EXPECT_FALSE(data.chunkDone());
  EXPECT_FALSE(data.finish());
  EXPECT_EQ(data.pendingCount(), 0);
}

}  // namespace
