// One uncompressed NBT document through the parser with each of its visitors.
#include "fuzz_inputs.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::check(fuzzinput::nbtDocument(data, size));
  return 0;
}
