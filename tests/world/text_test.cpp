// Text from world files (modified UTF-8) decoded for display.
#include "world/text.h"

#include <gtest/gtest.h>

namespace {

// Ill-formed bytes each yield their own U+FFFD, so C1 BF gives two, but an unpaired surrogate's
// three bytes give just one.
TEST(WorldText, DecodesModifiedUtf8AndReplacesWhatIsIllFormed) {
  struct Case { const char* name; std::string bytes; std::u32string expected; };
  // "\x80" "b" is split because a hex escape would otherwise take the b as another digit.
  const Case cases[] = {
      {"ASCII", "World 1", U"World 1"},
      {"two- and three-byte sequences", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", U"\u00e9t\u00e9 \u20ac"},
      {"NUL as C0 80", std::string("a\xC0\x80" "b"), std::u32string(U"a") + char32_t(0) + U"b"},
      {"a character beyond the BMP as two surrogates", "\xED\xA0\xBD\xED\xB8\x80", U"\U0001F600"},
      {"standard four-byte form as well", "\xF0\x9F\x98\x80", U"\U0001F600"},
      {"a lone high surrogate", "\xED\xA0\xBDx", U"\uFFFDx"},
      {"a lone continuation byte", "a\x80" "b", U"a\uFFFDb"},
      {"an overlong form", "\xC1\xBF", U"\uFFFD\uFFFD"},
      {"a sequence cut off at the end", "ab\xE2\x82", U"ab\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeWorldText(c.bytes), c.expected);
  }
}

TEST(WorldText, ReEncodesAsStandardUtf8) {
  // ED A0 BD is D83D and ED B8 80 is DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in
  // standard UTF-8.
  EXPECT_EQ(worldTextToUtf8("\xED\xA0\xBD\xED\xB8\x80!"), "\xF0\x9F\x98\x80!");
  // EF BF BD is U+FFFD itself, so the output stays valid UTF-8.
  EXPECT_EQ(worldTextToUtf8("\xFF"), "\xEF\xBF\xBD");
}

}  // namespace
