// Writes Anvil region files for tests, benchmarks and tools: chunk records built from
// (already compressed) payloads at chosen local coordinates with any compression byte,
// plus the damage that bad-input tests need (hand-made records, any location entry,
// truncation). Also a scratch folder that removes itself.
//
//   RegionWriter region;
//   region.add(0, 0, nbt::zlib(doc));          // compression byte 2
//   region.add(1, 0, {'x'}, 3);                // unsupported compression, stored as is
//   region.addRecord(2, 0, record(0, 2, {}));  // length field 0
//   region.write(joinPath(folder.path, "r.0.0.mca"));
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The bytes of one chunk record: big-endian length field, compression byte, payload.
// The length is written as given, so it may disagree with the payload.
std::vector<char> chunkRecord(uint32_t length, uint8_t compression, const std::vector<char>& payload);

class RegionWriter {
public:
  // A well-formed record (length = payload + 1) at local (x, z), 0..31. Records are laid
  // out in call order from sector 2, each padded to whole sectors.
  RegionWriter& add(int localX, int localZ, const std::vector<char>& payload, uint8_t compression = 2,
                    uint32_t timestamp = 0);
  // A record whose bytes are given whole (see chunkRecord); its sector count covers them.
  RegionWriter& addRecord(int localX, int localZ, const std::vector<char>& record, uint32_t timestamp = 0);
  // Overwrites a location entry after layout (any offset, any sector count).
  RegionWriter& setLocation(int localX, int localZ, uint32_t sectorOffset, uint8_t sectorCount);
  // The sector at which the record of (x, z) was laid out (0 when none was added).
  uint32_t sectorOf(int localX, int localZ) const;

  std::vector<char> bytes() const;  // header and records
  void write(const std::string& path, size_t truncateTo = SIZE_MAX) const;  // throws on failure

private:
  std::vector<char> header = std::vector<char>(8192, 0);
  std::vector<char> body;  // from byte 8192 on
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchFolder {
public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // Creates a subfolder (and its parents) and returns its path.
  std::string folder(const std::string& relative) const;
  // Writes a file (creating its parent folders) and returns its path.
  std::string file(const std::string& relative, const std::vector<char>& bytes) const;
  std::string path;
};
