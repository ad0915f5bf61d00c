/*
 * Pins the texts and states that callers see: the message an Error builds from path and reason,
 * the name of each listed kind, and a Status that is either success or the holder of an Error.
 */
#include "base/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace {

TEST(Error, SaysWhereAndWhy) {
  const Error withPath(ErrorKind::WriteFailed, "/out/map.png", "No space left on device");
  EXPECT_STREQ(withPath.what(), "/out/map.png: No space left on device");
  EXPECT_EQ(withPath.kind(), ErrorKind::WriteFailed);
  EXPECT_EQ(withPath.path(), "/out/map.png");
  EXPECT_EQ(withPath.reason(), "No space left on device");
  // With an empty path the ": " goes too, leaving the bare reason.
  const Error without(ErrorKind::BadData, "", "a render option has a value of the wrong type");
  EXPECT_STREQ(without.what(), "a render option has a value of the wrong type");
  EXPECT_EQ(systemReason(ENOENT), "No such file or directory");
}

TEST(Error, KindsHaveNames) {
  const std::pair<ErrorKind, const char*> kinds[] = {
      {ErrorKind::NotFound, "not found"},       {ErrorKind::Unreadable, "unreadable"},
      {ErrorKind::BadData, "bad data"},         {ErrorKind::Unsupported, "unsupported"},
      {ErrorKind::Cancelled, "cancelled"},      {ErrorKind::WriteFailed, "write failed"},
  };
  // STREQ compares the characters; == would compare the pointers.
  for (const auto& [kind, name] : kinds) EXPECT_STREQ(errorKindName(kind), name);
}

TEST(Status, TrueOnSuccessElseHoldsTheError) {
  const Status ok;
  EXPECT_TRUE(ok);
  EXPECT_TRUE(ok.ok());
  // The implicit conversion lets a function returning Status simply return an Error.
  const Status failed = Error(ErrorKind::Unsupported, "", "Unsupported chunk compression 9");
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Unsupported);
  EXPECT_EQ(failed.error().reason(), "Unsupported chunk compression 9");
}

}  // namespace
