// The table of chunk format families: every data version has exactly one family, chosen
// by version alone.
#include "world/chunk_format.h"

#include <gtest/gtest.h>

namespace {

TEST(ChunkFormat, FamiliesCoverEveryVersionInOrder) {
  const std::vector<ChunkFamily>& families = chunkFamilies();
  ASSERT_FALSE(families.empty());
  EXPECT_EQ(families.front().firstDataVersion, 0);
  for (size_t i = 0; i < families.size(); ++i) {
    SCOPED_TRACE(families[i].name);
    EXPECT_NE(families[i].decode, nullptr);
    if (i > 0) EXPECT_LT(families[i - 1].firstDataVersion, families[i].firstDataVersion);
    // Each row reads its own first version and the version before the next row.
    EXPECT_EQ(&chunkFamily(families[i].firstDataVersion), &families[i]);
    if (i + 1 < families.size()) EXPECT_EQ(&chunkFamily(families[i + 1].firstDataVersion - 1), &families[i]);
  }
}

TEST(ChunkFormat, VersionsPickTheirFamily) {
  using Blocks = ChunkFamily::Blocks;
  struct Case { int32_t dataVersion; Blocks blocks; bool levelWrapper; bool plainNames; };
  const Case cases[] = {
      {-5, Blocks::NumericIds, true, false},  // a negative "V" byte
      {0, Blocks::NumericIds, true, false},   // no version at all
      {1343, Blocks::NumericIds, true, false},
      {1444, Blocks::SpanningPalettes, true, false},
      {2528, Blocks::SpanningPalettes, true, false},
      {2529, Blocks::PaddedPalettes, true, false},
      {2844, Blocks::PaddedPalettes, false, false},
      {4671, Blocks::PaddedPalettes, false, false},
      {5006, Blocks::PaddedPalettes, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataVersion);
    const ChunkFamily& family = chunkFamily(c.dataVersion);
    EXPECT_EQ(family.blocks, c.blocks);
    EXPECT_EQ(family.levelWrapper, c.levelWrapper);
    EXPECT_EQ(family.plainNamePaletteEntries, c.plainNames);
  }
}

}  // namespace
