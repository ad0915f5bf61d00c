// One resource pack blockstate or block model through its reader (the first byte chooses).
#include "fuzz_inputs.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::check(fuzzinput::packModel(data, size));
  return 0;
}
