/*
 * Assembles a region file in memory as an 8192-byte header and a body of whole 4096-byte sectors.
 * Adding a record appends it to the body and then fills in its location and timestamp, so the
 * header follows the layout unless a location is overwritten afterwards. Writing joins the two
 * parts and can cut the result short. The scratch folder gives such files a place on disk for as
 * long as the object lives.
 */
#include "region_writer.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include "test_files.h"

namespace {

constexpr size_t kSector = 4096;

size_t indexOf(int localX, int localZ) {
  if (localX < 0 || localX > 31 || localZ < 0 || localZ > 31) throw std::out_of_range("local chunk coordinate");
  // Row by row along x: local (1, 2) is entry 2 * 32 + 1 = 65.
  return static_cast<size_t>(localZ) * 32 + static_cast<size_t>(localX);
}

}  // namespace

std::vector<char> chunkRecord(uint32_t length, uint8_t compression, const std::vector<char>& payload) {
  std::vector<char> record(5);
  putBigEndian32(record.data(), length);
  record[4] = static_cast<char>(compression);
  record.insert(record.end(), payload.begin(), payload.end());
  return record;
}

RegionWriter& RegionWriter::add(int localX, int localZ, const std::vector<char>& payload, uint8_t compression,
                                uint32_t timestamp) {
  // The length field counts the compression byte as well as the payload, hence the 1.
  return addRecord(localX, localZ, chunkRecord(static_cast<uint32_t>(payload.size() + 1), compression, payload),
                   timestamp);
}

// Adding the same coordinates again points the header at the new record; the earlier bytes stay in
// the body, unreferenced by that entry.
RegionWriter& RegionWriter::addRecord(int localX, int localZ, const std::vector<char>& record, uint32_t timestamp) {
  const size_t index = indexOf(localX, localZ);
  // Rounds up: 4096 bytes take one sector, 4097 take two, and an empty record takes none.
  const size_t sectors = (record.size() + kSector - 1) / kSector;
  // The sector count has a single byte in the location entry.
  if (sectors > 255) throw std::length_error("record longer than 255 sectors");
  // The body is always padded to whole sectors, so its end is the next free one. The 2 stands for
  // the header's sectors: after a first record of two sectors, the next starts at 4.
  const uint32_t offset = static_cast<uint32_t>(2 + body.size() / kSector);
  body.insert(body.end(), record.begin(), record.end());
  body.resize((offset - 2 + sectors) * kSector, 0);
  setLocation(localX, localZ, offset, static_cast<uint8_t>(sectors));
  // Timestamps fill the second 4096 bytes of the header, in the same order as the locations.
  putBigEndian32(header.data() + kSector + 4 * index, timestamp);
  return *this;
}

RegionWriter& RegionWriter::setLocation(int localX, int localZ, uint32_t sectorOffset, uint8_t sectorCount) {
  char* entry = header.data() + 4 * indexOf(localX, localZ);
  // The offset is stored big-endian in three bytes, so bits above the lowest 24 are dropped.
  entry[0] = static_cast<char>(sectorOffset >> 16);
  entry[1] = static_cast<char>(sectorOffset >> 8);
  entry[2] = static_cast<char>(sectorOffset);
  entry[3] = static_cast<char>(sectorCount);
  return *this;
}

uint32_t RegionWriter::sectorOf(int localX, int localZ) const {
  // Read as unsigned, because a plain char of 0x80 or more could be negative and spoil the
  // combined value.
  const unsigned char* entry = reinterpret_cast<const unsigned char*>(header.data()) + 4 * indexOf(localX, localZ);
  return (uint32_t(entry[0]) << 16) | (uint32_t(entry[1]) << 8) | entry[2];
}

std::vector<char> RegionWriter::bytes() const {
  std::vector<char> all = header;
  all.insert(all.end(), body.begin(), body.end());
  return all;
}

void RegionWriter::write(const std::string& path, size_t truncateTo) const {
  std::vector<char> all = bytes();
  if (truncateTo < all.size()) all.resize(truncateTo);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(all.data(), static_cast<std::streamsize>(all.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

ScratchFolder::ScratchFolder() {
  std::random_device random;
  auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("terralyn-test-" + std::to_string(random()));
    // Returns false when the folder already exists, so another number is tried and a folder made
    // elsewhere is never taken over.
    if (std::filesystem::create_directory(candidate)) {
      path = candidate.string();
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch folder");
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The overload with an error code is used because an exception must not leave a destructor.
  std::filesystem::remove_all(path, ignored);
}

std::string ScratchFolder::folder(const std::string& relative) const {
  auto full = std::filesystem::path(path) / relative;
  std::filesystem::create_directories(full);
  return full.string();
}

std::string ScratchFolder::file(const std::string& relative, const std::vector<char>& bytes) const {
  auto full = std::filesystem::path(path) / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + full.string());
  return full.string();
}
