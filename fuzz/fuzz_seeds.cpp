// Writes the seed corpora of the fuzz targets from the real worlds (read in place) and the
// project's own inputs, so that no world file is ever committed:
//
//   fuzz_seeds WORLDS_DIR SOURCE_DIR OUT_DIR
//
// OUT_DIR/nbt     inflated chunk documents and level.dat documents
// OUT_DIR/chunk   single chunk payloads: compression byte, then the stored bytes
// OUT_DIR/region  small regions rebuilt from a few chunks of each real region, the
//                 hand-made corrupt region as it is, and regions whose entries share sectors
// OUT_DIR/colors  the shipped colour file, cut into pieces, and short hand-written files
// OUT_DIR/biomes  the shipped biome file, whole and in sections, and short hand-written files
// OUT_DIR/packs   the shipped model table's models, and hand-written blockstates
// Minimised crash inputs from SOURCE_DIR/tests/crashers/<target> are copied in as well.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nbt_writer.h"
#include "region_writer.h"
#include "world/nbt.h"

namespace fs = std::filesystem;

namespace {

// Seeds are kept small: libFuzzer mutates small inputs far faster, and a few hundred
// kilobytes still hold whole real chunks of every format.
constexpr size_t kMaxDocument = 256 * 1024;
constexpr size_t kMaxPayload = 64 * 1024;
constexpr size_t kChunksPerRegion = 3;

uint32_t bigEndian32(const char* p) {
  return (uint32_t(uint8_t(p[0])) << 24) | (uint32_t(uint8_t(p[1])) << 16) | (uint32_t(uint8_t(p[2])) << 8) |
         uint32_t(uint8_t(p[3]));
}

void writeSeed(const fs::path& folder, const std::string& name, const std::vector<char>& bytes) {
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string seedName(const fs::path& file, const fs::path& worlds, const std::string& suffix) {
  std::string name = fs::relative(file, worlds).string();
  std::replace(name.begin(), name.end(), '/', '_');
  return name + suffix;
}

struct Record {
  int localX, localZ;
  uint8_t compression;
  std::vector<char> payload;
};

// A few chunk records spread over the region, taken straight from the header. Records that
// do not fit their file are passed over (the corrupt region is copied whole instead).
std::vector<Record> sampleRecords(const std::vector<char>& file) {
  std::vector<Record> records;
  if (file.size() < 8192) return records;
  std::vector<int> present;
  for (int i = 0; i < 1024; ++i)
    if ((bigEndian32(&file[4 * i]) >> 8) > 1) present.push_back(i);
  for (size_t k = 0; k < kChunksPerRegion && k < present.size(); ++k) {
    const int index = present[k * present.size() / kChunksPerRegion];
    const uint64_t start = uint64_t(bigEndian32(&file[4 * index]) >> 8) * 4096;
    if (start + 5 > file.size()) continue;
    const uint32_t length = bigEndian32(&file[start]);
    if (length < 1 || start + 4 + length > file.size() || length - 1 > kMaxPayload) continue;
    Record record{index % 32, index / 32, uint8_t(file[start + 4]), {}};
    record.payload.assign(file.begin() + long(start + 5), file.begin() + long(start + 4 + length));
    records.push_back(std::move(record));
  }
  return records;
}

void seedFromRegion(const fs::path& file, const fs::path& worlds, const fs::path& out) {
  const std::vector<char> bytes = readFile(file.string());
  if (file.filename().string().rfind("r.", 0) != 0) {
    writeSeed(out / "region", seedName(file, worlds, ""), bytes);
    return;
  }
  RegionWriter region;
  int n = 0;
  for (const Record& record : sampleRecords(bytes)) {
    const std::string suffix = "." + std::to_string(record.localX) + "." + std::to_string(record.localZ);
    std::vector<char> chunk{char(record.compression)};
    chunk.insert(chunk.end(), record.payload.begin(), record.payload.end());
    writeSeed(out / "chunk", seedName(file, worlds, suffix), chunk);
    region.add(record.localX, record.localZ, record.payload, record.compression);
    ++n;
    NBT::Stream stream;
    const int window = record.compression == 1 ? 31 : record.compression == 2 ? -1 : 0;
    if (window != 0 && stream.inflate(record.payload.data(), record.payload.size(), window) &&
        stream.bytes.size() <= kMaxDocument)
      writeSeed(out / "nbt", seedName(file, worlds, suffix), stream.bytes.toVector());
  }
  if (n > 0) writeSeed(out / "region", seedName(file, worlds, ""), region.bytes());
}

// Hand-made regions whose header entries share sectors: one record under several slots,
// a record inside another's span, spans meeting in one sector.
void seedOverlappingRecords(const fs::path& out) {
  auto chunk = [](int32_t x, int32_t z, size_t filler) {
    return nbt::zlib(nbt::document(nbt::Compound{
        {"DataVersion", nbt::Int(3465)}, {"xPos", nbt::Int(x)}, {"zPos", nbt::Int(z)},
        {"Status", nbt::String("minecraft:full")}, {"filler", nbt::ByteArray(std::vector<int8_t>(filler, 7))}}));
  };
  RegionWriter shared;
  shared.add(0, 0, chunk(0, 0, 16));
  for (int i = 1; i < 64; ++i) shared.setLocation(i % 32, i / 32, shared.sectorOf(0, 0), 1);
  writeSeed(out / "region", "overlap.shared", shared.bytes());

  RegionWriter inside;
  inside.add(0, 0, chunk(0, 0, 9000)).add(1, 0, chunk(1, 0, 16)).add(2, 0, chunk(2, 0, 16));
  inside.setLocation(1, 0, inside.sectorOf(0, 0) + 1, 1);
  writeSeed(out / "region", "overlap.inside", inside.bytes());

  RegionWriter meeting;
  meeting.add(0, 0, chunk(0, 0, 5000)).add(1, 0, chunk(1, 0, 5000)).add(2, 0, chunk(2, 0, 16));
  meeting.setLocation(1, 0, meeting.sectorOf(0, 0) + 1, 2);
  writeSeed(out / "region", "overlap.meeting", meeting.bytes());
}

void seedColors(const fs::path& source, const fs::path& out) {
  const fs::path folder = out / "colors";
  // The shipped file in pieces of about 4 KiB, cut at line ends.
  const std::vector<char> shipped = readFile((source / "data" / "blockcolors.conf").string());
  size_t start = 0, piece = 0;
  while (start < shipped.size()) {
    size_t end = std::min(shipped.size(), start + 4096);
    while (end < shipped.size() && shipped[end - 1] != '\n') ++end;
    writeSeed(folder, "shipped." + std::to_string(piece++), std::vector<char>(shipped.begin() + long(start), shipped.begin() + long(end)));
    start = end;
  }
  const char* handWritten[] = {
      "= 808080\nminecraft:grass_block minecraft:grass = 7fb238\n",
      "35:1:2 = 235 125 52\n10 = 10  20\n",
      "minecraft:water = 3f76e4a0 # translucent\n",
      "1 = ffffff00\n2 = FFA500\n3 = 10 20 30 40 50\n",
      "a:b/c = 1234567\n4 = 1000 2000 3000\n",
      "\tminecraft:stone\t=\t7d7d7d\r\n\r\n# only a comment\n",
  };
  int n = 0;
  for (const char* text : handWritten) writeSeed(folder, "hand." + std::to_string(n++), std::vector<char>(text, text + std::char_traits<char>::length(text)));
}

// Blockstates (first byte 0) and models (first byte 1): the shipped model table's models,
// one per line of the file, and hand-written blockstates of both forms.
void seedPacks(const fs::path& source, const fs::path& out) {
  const fs::path folder = out / "packs";
  const std::vector<char> shipped = readFile((source / "data" / "blockmodels.json").string());
  const std::string text(shipped.begin(), shipped.end());
  int n = 0;
  for (size_t start = text.find("\n\"minecraft:block/"); start != std::string::npos && n < 400;
       start = text.find("\n\"minecraft:block/", start + 1)) {
    const size_t open = text.find(":{", start), end = text.find('\n', start + 1);
    if (open == std::string::npos || end == std::string::npos || open > end) continue;
    std::string model = "\x01" + text.substr(open + 1, end - open - 1);
    while (!model.empty() && (model.back() == ',' || model.back() == '}')) model.pop_back();
    model += "}";
    writeSeed(folder, "model." + std::to_string(n++), std::vector<char>(model.begin(), model.end()));
  }
  const char* states[] = {
      "\x00{\"variants\": {\"facing=north,half=top\": {\"model\": \"m:a\", \"x\": 90}, \"\": [{\"model\": \"b\"}]}}",
      "\x00{\"multipart\": [{\"apply\": {\"model\": \"p\"}}, {\"when\": {\"OR\": [{\"north\": \"true|low\"}, "
      "{\"AND\": [{\"up\": true}, {\"level\": 3}]}]}, \"apply\": [{\"model\": \"s\", \"y\": -90}]}]}",
      "\x01{\"parent\": \"block/cube_all\", // comment\n \"textures\": {\"all\": {\"sprite\": \"m:block/t\"}}}",
  };
  n = 0;
  for (const char* seed : states) {
    const std::string bytes(seed, seed[0] == 0 ? 1 + std::char_traits<char>::length(seed + 1) : std::char_traits<char>::length(seed));
    writeSeed(folder, "hand." + std::to_string(n++), std::vector<char>(bytes.begin(), bytes.end()));
  }
}

void seedBiomes(const fs::path& source, const fs::path& out) {
  const fs::path folder = out / "biomes";
  // The shipped file whole (26 KB) and its sections cut apart, each after the references
  // so that it loads.
  const std::vector<char> shipped = readFile((source / "data" / "biomes.conf").string());
  writeSeed(folder, "shipped", shipped);
  const std::string references = "reference grass 91bd59\nreference foliage 77ab2f\nreference water 3f76e4\n";
  std::string piece = references;
  int pieces = 0;
  for (size_t start = 0; start < shipped.size();) {
    size_t end = start;
    while (end < shipped.size() && shipped[end] != '\n') ++end;
    const std::string line(shipped.begin() + long(start), shipped.begin() + long(end));
    start = end + 1;
    if (line.empty() && piece.size() > references.size()) {
      writeSeed(folder, "shipped." + std::to_string(pieces++), std::vector<char>(piece.begin(), piece.end()));
      piece = references;
    } else if (!line.starts_with("reference")) {
      piece += line + "\n";
    }
  }
  const char* handWritten[] = {
      "reference grass 91bd59\nreference foliage 77ab2f\nreference water 3f76e4\n"
      "biome minecraft:plains 0.8 0.4 - - 3f76e4 8db360\nbiome a:b -0.5 2 dark_forest 010203 040506 070809\n"
      "ids 0 100\nid 1 minecraft:plains\nids 101 200\nid 7 a:b\n",
      "reference grass 808080\nreference foliage 808080\nreference water 808080\n"
      "colormap grass pixel 0 0 102030\ncolormap foliage pixel 16 16 405060\n"
      "tint grass minecraft:grass_block 2 31\ntint water minecraft:water\nwaterlogged minecraft:kelp\n",
      "reference grass 91bd59\r\n\t# comment\r\nbiome x:y 1e38 -1e38 - - 000000 ffffff   # hand\n",
  };
  int n = 0;
  for (const char* text : handWritten)
    writeSeed(folder, "hand." + std::to_string(n++), std::vector<char>(text, text + std::char_traits<char>::length(text)));
}

void copyCrashers(const fs::path& source, const fs::path& out) {
  const fs::path crashers = source / "tests" / "crashers";
  if (!fs::is_directory(crashers)) return;
  for (const auto& target : fs::directory_iterator(crashers)) {
    if (!target.is_directory()) continue;
    for (const auto& file : fs::directory_iterator(target.path()))
      if (file.is_regular_file()) {
        fs::create_directories(out / target.path().filename());
        fs::copy_file(file.path(), out / target.path().filename() / ("crasher." + file.path().filename().string()),
                      fs::copy_options::overwrite_existing);
      }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s WORLDS_DIR SOURCE_DIR OUT_DIR\n", argv[0]);
    return 2;
  }
  const fs::path worlds = argv[1], source = argv[2], out = argv[3];
  try {
    // Without the worlds folder (a checkout on its own) the seeds come from the data files
    // and the kept crashers only.
    std::error_code absent;
    if (!fs::is_directory(worlds, absent))
      std::fprintf(stderr, "fuzz_seeds: no worlds folder at %s; seeding from the data files and crashers only\n",
                   worlds.string().c_str());
    else
      for (const auto& entry : fs::recursive_directory_iterator(worlds)) {
        if (!entry.is_regular_file()) continue;
        const fs::path& file = entry.path();
        if (file.extension() == ".mca") {
          seedFromRegion(file, worlds, out);
        } else if (file.extension() == ".dat") {
          NBT::Stream stream;
          if (stream.inflateGzip(readFile(file.string()))) writeSeed(out / "nbt", seedName(file, worlds, ""), stream.bytes.toVector());
        }
      }
    seedOverlappingRecords(out);
    seedColors(source, out);
    seedBiomes(source, out);
    seedPacks(source, out);
    copyCrashers(source, out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fuzz_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
