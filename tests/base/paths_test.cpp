// Path joining and folder creation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "base/paths.h"

namespace {

#if defined(_WIN32)
#define SEP "\\"
#else
// A macro rather than a constant, so that adjacent literals fuse: "a" SEP "b" is "a/b" here.
#define SEP "/"
#endif

TEST(JoinPath, JoinsWithoutNormalising) {
  struct Case {
    std::string joined, expected;
  };
  // The rows fit one rule: a later part gets a separator before it once the result is no longer
  // empty. So "", "", "b" gives "b", but "a", "", "b" adds one for the empty part and one for b.
  const Case cases[] = {
      {joinPath("", "saves"), "saves"},                       // no leading separator
      {joinPath("a", "", "b"), "a" SEP SEP "b"},              // an empty later part still adds one
      {joinPath("a" SEP, "b"), "a" SEP SEP "b"},              // a trailing separator is kept
      {joinPath("a", ".", "..", "b"), "a" SEP "." SEP ".." SEP "b"},
      {joinPath("", "", "b"), "b"},
      {joinPath("a", ""), "a" SEP},
      {joinPath(std::string("w"), "region", std::string_view("r.0.0.mca")), "w" SEP "region" SEP "r.0.0.mca"},
      {joinPath("only"), "only"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].joined, cases[i].expected);
  }
}

class Folders : public testing::Test {
protected:
  // The process id keeps test processes running at the same time out of each other's folder.
  std::filesystem::path root = std::filesystem::path(testing::TempDir()) /
                               ("terralyn_paths_" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(root); }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::string at(const std::string& relative) const { return joinPath(root.string(), relative); }
};

TEST_F(Folders, MakeDirectoryCreatesOneLevelOnly) {
  makeDirectory(at("one"));
  EXPECT_TRUE(std::filesystem::is_directory(at("one")));
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // second call.
  std::ofstream(joinPath(at("one"), "keep.txt")) << "x";
  makeDirectory(at("one"));  // existing: left untouched
  EXPECT_TRUE(std::filesystem::exists(joinPath(at("one"), "keep.txt")));
  makeDirectory(joinPath(at("missing"), "child"));  // no parent: nothing is created
  EXPECT_FALSE(std::filesystem::exists(at("missing")));
  // This must merely return: an exception would fail the test.
  makeDirectory("");
}

TEST_F(Folders, MakeDirectoriesCreatesParents) {
  // None of the three levels exists yet.
  const std::string deep = joinPath(at("a"), "b", "c");
  std::string error;
  EXPECT_TRUE(makeDirectories(deep, &error)) << error;
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_TRUE(makeDirectories(deep, &error)) << error;          // already there
  EXPECT_TRUE(makeDirectories(deep + SEP SEP, &error)) << error;  // doubled, trailing separators
  EXPECT_TRUE(makeDirectories(joinPath(at("a"), "", "d"), &error)) << error;
  EXPECT_TRUE(std::filesystem::is_directory(at("a/d")));
}

TEST_F(Folders, MakeDirectoriesReportsWhatFailed) {
  std::ofstream(at("file")) << "x";
  std::string error;
  EXPECT_FALSE(makeDirectories(at("file"), &error));
  EXPECT_NE(error.find(at("file")), std::string::npos) << error;
  // Otherwise the first message could satisfy the next check.
  error.clear();
  EXPECT_FALSE(makeDirectories(joinPath(at("file"), "sub"), &error));
  // The file's path is also the start of file/sub, so a message naming either one passes.
  EXPECT_NE(error.find(at("file")), std::string::npos) << error;
  // An empty path counts as a failure here, and the error pointer may be left out.
  EXPECT_FALSE(makeDirectories(""));
}

}  // namespace
