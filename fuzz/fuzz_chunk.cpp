// One chunk payload (compression byte, then the stored bytes) decompressed, decoded and
// rendered.
#include "fuzz_inputs.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::check(fuzzinput::chunkPayload(data, size));
  return 0;
}
