// One block colour file through the loader, then lookups in the table it filled.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "colors/block_color_table.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::writeScratchFile("blockcolors.conf", data, size);
  BlockColorTable table;
  try {
    table.load(path);
  } catch (const std::invalid_argument&) {
    // A decimal colour token starting with a letter: documented, the table keeps earlier lines.
  } catch (const std::out_of_range&) {
    // A numeric key beyond 32 bits: documented likewise.
  }
  // Every index a lookup hands out must name a colour of the table.
  for (uint32_t key : {0u, 1u, 35u, 255u, 256u, 0x1023u, 0xFFFFu}) {
    const int32_t index = table.indexOfKey(static_cast<uint16_t>(key));
    if (index < 0 || (table.size() > 0 && size_t(index) >= table.size())) std::abort();
    (void)table.colorAt(static_cast<uint32_t>(index));
  }
  for (const char* name : {"minecraft:stone", "minecraft:grass_block", "a", ""}) {
    const int32_t index = table.indexOfName(name);
    if (index < 0 || (table.size() > 0 && size_t(index) >= table.size())) std::abort();
  }
  (void)table.colorAt(0xFFFFFFFFu);
  return 0;
}
