// The tile pyramid's levels and parent tiles (the rules of docs/web-map.md).
#include <gtest/gtest.h>

#include <vector>

#include "core/tile_pyramid.h"

namespace {

// Checks tile arithmetic first, then the level lists that follow from it, then the pixels of a
// parent tile drawn from its four children. Both axes halve towards negative infinity, so -3 goes
// to -2 and -1 stays -1; plain integer division would give -1 and 0 and pull tiles across the
// origin.
TEST(TilePyramid, ParentsRoundDown) {
  struct Case {
    TileCoord tile, parent;
  };
  const std::vector<Case> cases = {{{0, 0}, {0, 0}},   {{1, 1}, {0, 0}},   {{2, 3}, {1, 1}},
                                   {{-1, -1}, {-1, -1}}, {{-2, -3}, {-1, -2}}, {{-3, 5}, {-2, 2}},
                                   {{INT32_MIN, INT32_MAX}, {INT32_MIN / 2, INT32_MAX / 2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tile.x) + "," + std::to_string(c.tile.z));
    EXPECT_EQ(parentTile(c.tile), c.parent);
  }
  TileCoord children[4];
  // Children start at twice the parent's coordinates, (-2, 4), and the last is one further on both
  // axes, (-1, 5).
  childTiles({-1, 2}, children);
  EXPECT_EQ(children[0], (TileCoord{-2, 4}));
  EXPECT_EQ(children[3], (TileCoord{-1, 5}));
  for (const auto& child : children) EXPECT_EQ(parentTile(child), (TileCoord{-1, 2}));
}

TEST(TilePyramid, Levels) {
  struct Case {
    const char* name;
    TileSet finest;
    std::vector<TileSet> levels;
  };
  // Levels end at a single tile, or when every tile is its own parent: the four around the origin
  // would repeat for ever. In the last case (2, 1) goes to (1, 0), then merges into (0, 0),
  // leaving two tiles that can't meet.
  const std::vector<Case> cases = {
      {"no tiles", {}, {}},
      {"one tile anywhere", {{7, -9}}, {{{7, -9}}}},
      {"the four around the origin stay apart", {{-1, -1}, {0, -1}, {-1, 0}, {0, 0}},
       {{{-1, -1}, {0, -1}, {-1, 0}, {0, 0}}}},
      {"the documented example", {{-3, -2}, {-2, -2}}, {{{-3, -2}, {-2, -2}}, {{-2, -1}, {-1, -1}}, {{-1, -1}}}},
      {"two apart east of the origin", {{0, 0}, {2, 1}}, {{{0, 0}, {2, 1}}, {{0, 0}, {1, 0}}, {{0, 0}}}},
      {"around the origin plus two east", {{-1, -1}, {0, 0}, {2, 1}},
       {{{-1, -1}, {0, 0}, {2, 1}}, {{-1, -1}, {0, 0}, {1, 0}}, {{-1, -1}, {0, 0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pyramidLevels(c.finest), c.levels);
  }
  // The game's border (30 million blocks) needs at most 18 levels.
  EXPECT_LE(pyramidLevels({{-58594, -58594}, {58593, 58593}}).size(), 18u);
}

TEST(TilePyramid, ParentPixelsTakeEachChildIntoItsQuarter) {
  const Pixel red(255, 0, 0, 255), blue(0, 0, 255, 255);
  // Solid colours stay the same however pixels are combined, so the checks below depend only on
  // where each child lands.
  const std::vector<Pixel> north(std::size_t(kTileSide) * kTileSide, red), south(north.size(), blue);
  // Slots run west to east, then north to south; a null slot leaves its quarter transparent.
  const std::vector<Pixel>* children[4] = {&north, nullptr, nullptr, &south};
  const std::vector<Pixel> parent = parentTilePixels(children);
  // Pixels are stored row by row, with z choosing the row.
  auto at = [&](uint32_t x, uint32_t z) { return parent[std::size_t(z) * kTileSide + x]; };
  EXPECT_EQ(at(0, 0), red);
  EXPECT_EQ(at(255, 255), red);
  EXPECT_EQ(at(256, 0), Pixel(0, 0, 0, 0));  // missing north-east child
  EXPECT_EQ(at(0, 256), Pixel(0, 0, 0, 0));
  EXPECT_EQ(at(256, 256), blue);
  EXPECT_EQ(at(511, 511), blue);
}

}  // namespace
