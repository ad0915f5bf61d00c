/*
 * Checks that a value of erased type reads back only as the exact type stored. Copies are expected
 * to refer to one object. The option lookups keep the same rule: a missing key gives the caller's
 * default, a present one of another type throws.
 */
#include "base/any.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

namespace {

TEST(Any, ReadsOnlyAsTheStoredType) {
  Any number = 42;
  EXPECT_EQ(number.as<int>(), 42);
  EXPECT_EQ(number.byteSize(), sizeof(int));
  EXPECT_THROW(number.as<bool>(), std::bad_cast);
  // Nothing is converted, not even to a wider integer or one of the same size.
  EXPECT_THROW(number.as<long>(), std::bad_cast);
  EXPECT_THROW(number.as<unsigned>(), std::bad_cast);

  Any text = std::string("map");
  EXPECT_EQ(text.as<std::string>(), "map");
  // EXPECT_THROW checks only the type, so the message needs a catch.
  try {
    text.as<int>();
    FAIL() << "expected bad_cast";
  } catch (const std::bad_cast& error) {
    EXPECT_STREQ(error.what(), "bad cast");
  }
}

TEST(Any, EmptyThrowsForEveryType) {
  Any empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.byteSize(), 0u);
  EXPECT_THROW(empty.as<int>(), std::bad_cast);
  EXPECT_THROW(empty.as<std::string>(), std::bad_cast);
}

TEST(Any, CopiesShareTheValue) {
  Any original = std::vector<std::string>{"folder", "out.png"};
  Any copy = original;
  // Equal addresses prove sharing; comparing contents would also accept a deep copy.
  EXPECT_EQ(&copy.as<std::vector<std::string>>(), &original.as<std::vector<std::string>>());
  EXPECT_EQ(copy.as<std::vector<std::string>>()[1], "out.png");
}

TEST(OptionLookup, AbsentPresentAndWrongType) {
  OptionMap options{{"threads", 3}, {"night", true}, {"colors", std::string("c.conf")}, {"slice", false}};
  EXPECT_EQ(optionInt(options, "threads", 1), 3);
  EXPECT_EQ(optionInt(options, "heightline", -1), -1);
  EXPECT_TRUE(optionBool(options, "night", false));
  EXPECT_FALSE(optionBool(options, "cave", false));
  EXPECT_EQ(optionString(options, "colors", ""), "c.conf");
  EXPECT_EQ(optionString(options, "mode", "x"), "x");
  // The stored false is neither read as 0 nor replaced by the default -1.
  EXPECT_THROW(optionInt(options, "slice", -1), std::bad_cast);
  EXPECT_THROW(optionBool(options, "threads", false), std::bad_cast);
  // Keys are case-sensitive.
  EXPECT_EQ(optionInt(options, "Threads", 7), 7);
}

}  // namespace
