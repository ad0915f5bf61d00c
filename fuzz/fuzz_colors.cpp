// One block colour file through the loader, then lookups in the table it filled.
#include "fuzz_inputs.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::check(fuzzinput::colorFile(fuzz::scratchFolder() + "/blockcolors.conf", data, size));
  return 0;
}
