// Replays the minimised inputs that made a fuzz target fail (tests/crashers/<target>/<name>)
// through the same code path as the target. Each file is one named regression test; the
// sanitizer build turns a returning memory fault into a failure.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz_inputs.h"
#include "region_writer.h"
#include "world/nbt.h"

namespace fs = std::filesystem;

namespace {

// Found from this source file's path at compile time, two folders up from its own, so the source
// tree must still be there when the tests run.
fs::path crashersFolder() { return fs::path(__FILE__).parent_path().parent_path() / "crashers"; }

struct Crasher {
  // The name of the folder the input lies in; it selects the code path in the test.
  std::string target;
  fs::path file;
};

std::vector<Crasher> allCrashers() {
  std::vector<Crasher> found;
  std::error_code error;
  // With the error code, a missing crashers folder gives an empty list instead of an exception.
  for (const auto& target : fs::directory_iterator(crashersFolder(), error)) {
    if (!target.is_directory()) continue;
    for (const auto& file : fs::directory_iterator(target.path()))
      if (file.is_regular_file()) found.push_back({target.path().filename().string(), file.path()});
  }
  // Directory order is unspecified; sorting by path keeps the test order the same between runs.
  std::sort(found.begin(), found.end(), [](const Crasher& a, const Crasher& b) { return a.file < b.file; });
  return found;
}

class Crashers : public testing::TestWithParam<Crasher> {};

TEST_P(Crashers, RunsCleanly) {
  const Crasher& crasher = GetParam();
  const std::vector<char> bytes = readFile(crasher.file.string());
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  SCOPED_TRACE(crasher.file.string());
  ScratchFolder scratch;
  std::string problem;
  if (crasher.target == "nbt") {
    problem = fuzzinput::nbtDocument(data, bytes.size());
  } else if (crasher.target == "chunk") {
    problem = fuzzinput::chunkPayload(data, bytes.size());
  } else if (crasher.target == "region") {
    problem = fuzzinput::regionFile(scratch.path, data, bytes.size());
  } else if (crasher.target == "colors") {
    problem = fuzzinput::colorFile(scratch.path + "/blockcolors.conf", data, bytes.size());
  } else if (crasher.target == "biomes") {
    problem = fuzzinput::biomeFile(scratch.path + "/biomes.conf", data, bytes.size());
  } else if (crasher.target == "packs") {
    problem = fuzzinput::packModel(data, bytes.size());
  } else {
    // A folder for an unknown target fails here, so its inputs cannot pass without being run.
    FAIL() << "no code path for crashers of target " << crasher.target;
  }
  EXPECT_EQ(problem, "");
}

std::string crasherName(const testing::TestParamInfo<Crasher>& info) {
  std::string name = info.param.target + "_" + info.param.file.filename().string();
  // GoogleTest accepts only letters, digits and underscores here, and names must be unique: a-b
  // and a.b in one target would both end in a_b.
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Minimised, Crashers, testing::ValuesIn(allCrashers()), crasherName);
// Without this, an empty list of crashers would itself be reported as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Crashers);

}  // namespace
