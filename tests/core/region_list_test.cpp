#include "core/region_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "region_writer.h"

namespace {

using Coords = std::pair<int32_t, int32_t>;

// Walks the list once and returns the coordinates in walk order with each region's chunk
// count; checks that exactly the current region holds a permit during the walk.
std::vector<std::pair<Coords, int32_t>> walk(RegionList& list) {
  const int freeBefore = openRegionPermitsFree();
  std::vector<std::pair<Coords, int32_t>> seen;
  for (auto it = list.begin(); it != list.end(); ++it) {
    EXPECT_EQ(openRegionPermitsFree(), freeBefore - 1);
    seen.push_back({{(*it)->x, (*it)->z}, (*it)->chunkCount});
  }
  EXPECT_EQ(openRegionPermitsFree(), freeBefore);
  return seen;
}

std::vector<Coords> coordsOf(const std::vector<std::pair<Coords, int32_t>>& walked) {
  std::vector<Coords> coords;
  for (auto& [c, count] : walked) coords.push_back(c);
  return coords;
}

TEST(RegionFileName, AcceptsAndRejectsNamesLikeTheGameFolderScan) {
  struct Case { const char* name; bool accepted; int32_t x, z; };
  const Case cases[] = {
      {"r.0.0.mca", true, 0, 0},
      {"r.-1.-2.mca", true, -1, -2},
      {"r.+4.05.mca", true, 4, 5},
      {"r. 4.5x.mca", true, 4, 5},
      {"region.1.2.mca", true, 1, 2},
      {"r.2147483647.-2147483648.mca", true, 2147483647, -2147483648},
      {"R.0.0.mca", false, 0, 0},
      {"r.0.0.mca.bak", false, 0, 0},
      {"r.0.mca", false, 0, 0},
      {"r.a.0.mca", false, 0, 0},
      {"r..0.mca", false, 0, 0},
      {"r.0..mca", false, 0, 0},
      {"r.2147483648.0.mca", false, 0, 0},
      {"r.0.-2147483649.mca", false, 0, 0},
      {"r.99999999999999999999999.0.mca", false, 0, 0},
      {"r.mca", false, 0, 0},
      {".mca", false, 0, 0},
      {"r.-.0.mca", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t x = 77, z = 77;
    EXPECT_EQ(parseRegionFileName(c.name, x, z), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(x, c.x);
      EXPECT_EQ(z, c.z);
    }
  }
}

// Rows of regions, top to bottom, each from west to east: the order a render draws them.
TEST(RegionList, WalksRegionsInRowsByZThenX) {
  ScratchFolder scratch;
  for (const char* name : {"r.0.0.mca", "r.-1.5.mca", "r.-1.-2.mca", "r.3.-7.mca", "r.-4.0.mca"})
    RegionWriter().write(scratch.path + "/" + name);
  RegionList list(scratch.path);
  EXPECT_EQ(coordsOf(walk(list)), (std::vector<Coords>{{3, -7}, {-1, -2}, {-4, 0}, {0, 0}, {-1, 5}}));
}

TEST(RegionList, SkipsNamesThatDoNotFitAndFolders) {
  ScratchFolder scratch;
  for (const char* name : {"R.0.0.mca", "r.0.0.mca.bak", "r.0.mca", "r.a.0.mca", "r..0.mca", "r.2147483648.0.mca"})
    RegionWriter().write(scratch.path + "/" + name);
  scratch.folder("r.1.1.mca");
  RegionList list(scratch.path);
  EXPECT_TRUE(list.begin() == list.end());
  EXPECT_TRUE(list.regions.empty());
}

TEST(RegionList, OpensTheFileRebuiltFromTheCoordinates) {
  ScratchFolder scratch;
  RegionWriter().add(0, 0, {'x'}).write(scratch.path + "/region.1.2.mca");
  RegionWriter().add(0, 0, {'x'}).add(1, 0, {'y'}).write(scratch.path + "/r.+4.05.mca");
  RegionWriter().add(0, 0, {'x'}).add(1, 0, {'y'}).add(2, 0, {'z'}).write(scratch.path + "/r.4.5.mca");
  RegionList list(scratch.path);
  // region.1.2.mca is listed as (1, 2), but r.1.2.mca does not exist: walked with 0 chunks.
  // r.+4.05.mca and r.4.5.mca are both (4, 5); whichever is kept, r.4.5.mca is read.
  EXPECT_EQ(walk(list), (std::vector<std::pair<Coords, int32_t>>{{{1, 2}, 0}, {{4, 5}, 3}}));
}

TEST(RegionList, EmptyOrMissingFolderGivesAnEmptyWalk) {
  ScratchFolder scratch;
  for (const std::string& folder : {scratch.path, scratch.path + "/missing", std::string()}) {
    SCOPED_TRACE(folder);
    RegionList list(folder);
    EXPECT_TRUE(list.begin() == list.end());
  }
}

TEST(RegionList, EachBeginRescansWithFreshRegions) {
  ScratchFolder scratch;
  RegionWriter().write(scratch.path + "/r.0.0.mca");
  RegionList list(scratch.path);
  walk(list);
  std::shared_ptr<AnvilRegion> first = list.regions.begin()->second;

  RegionWriter().add(0, 0, {'x'}).write(scratch.path + "/r.-3.0.mca");
  EXPECT_EQ(walk(list), (std::vector<std::pair<Coords, int32_t>>{{{-3, 0}, 1}, {{0, 0}, 0}}));
  EXPECT_NE(list.regions.at({0, 0}), first);
}

TEST(RegionList, UnlistableFolderKeepsTheEarlierRegions) {
  ScratchFolder scratch;
  std::string folder = scratch.folder("region");
  RegionWriter().add(0, 0, {'x'}).write(folder + "/r.0.0.mca");
  RegionList list(folder);
  walk(list);
  std::filesystem::remove_all(folder);
  // The earlier region is walked again; its file is gone, so it now counts no chunks.
  EXPECT_EQ(walk(list), (std::vector<std::pair<Coords, int32_t>>{{{0, 0}, 0}}));
}

TEST(RegionList, AbandonedWalkReturnsItsPermitWhenTheRegionsAreDropped) {
  ScratchFolder scratch;
  RegionWriter().write(scratch.path + "/r.0.0.mca");
  RegionWriter().write(scratch.path + "/r.1.0.mca");
  const int freeBefore = openRegionPermitsFree();
  {
    RegionList list(scratch.path);
    list.begin();  // opens r.0.0 and stops there
    EXPECT_EQ(openRegionPermitsFree(), freeBefore - 1);
    list.begin();  // a new walk drops the old regions
    EXPECT_EQ(openRegionPermitsFree(), freeBefore - 1);
  }
  EXPECT_EQ(openRegionPermitsFree(), freeBefore);
}

}  // namespace
