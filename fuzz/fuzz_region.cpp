// One whole region file through the region list, every present chunk read.
#include "fuzz_inputs.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::check(fuzzinput::regionFile(fuzz::scratchFolder(), data, size));
  return 0;
}
