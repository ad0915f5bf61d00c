// One biome file (data/biomes.conf's form) through the loader, then lookups and tints from
// the table it filled.
#include "fuzz_inputs.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::check(fuzzinput::biomeFile(fuzz::scratchFolder() + "/biomes.conf", data, size));
  return 0;
}
