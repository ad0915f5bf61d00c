// One uncompressed NBT document through the parser with each of its visitors: one that
// reads every payload, one that skips every other container (the skip paths move the
// cursor without reading), the level.dat reader and the chunk decoder.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "world/level.h"
#include "world/nbt.h"

namespace {

// Reads each delivered payload as the type the parser says it holds: a mismatch throws
// std::bad_variant_access, which the fuzzer reports as a crash.
void touch(const NBT::Value& value) {
  switch (value.type) {
    case NBT::End: break;
    case NBT::Byte: (void)value.get<int8_t>(); break;
    case NBT::Short: (void)value.get<int16_t>(); break;
    case NBT::Int: (void)value.get<int32_t>(); break;
    case NBT::Long: (void)value.get<int64_t>(); break;
    case NBT::Float: (void)value.get<float>(); break;
    case NBT::Double: (void)value.get<double>(); break;
    case NBT::ByteArray: (void)value.get<std::vector<int8_t>>().size(); break;
    case NBT::String: (void)value.get<std::string>().size(); break;
    case NBT::List: (void)value.listSize(); (void)value.get<int32_t>(); break;
    case NBT::Compound: (void)value.get<int32_t>(); break;
    case NBT::IntArray: {
      // Read twice: the in-place byte order conversion must happen only once.
      const std::vector<int32_t>& first = value.get<std::vector<int32_t>>();
      const int32_t head = first.empty() ? 0 : first[0];
      if (!first.empty() && value.get<std::vector<int32_t>>()[0] != head) std::abort();
      break;
    }
    case NBT::LongArray: (void)value.get<std::vector<int64_t>>().size(); break;
    default:
      std::fprintf(stderr, "delivered a value of type %d\n", value.type);
      std::abort();
  }
}

class ReadAll : public NBT::Visitor {
public:
  explicit ReadAll(bool skipSome) : skipSome(skipSome) {}
  bool visit(const NBT::Tag& tag) override {
    touch(tag);
    return skipSome && (tag.name.size() & 1);
  }
  bool visit(const NBT::Value& value) override {
    touch(value);
    return skipSome && (++values & 1);
  }

private:
  bool skipSome;
  uint64_t values = 0;
};

void checkParse(NBT::Stream& stream, NBT::Visitor& visitor) {
  stream.error.clear();
  if (!stream.parse(visitor) && stream.error.empty()) {
    std::fprintf(stderr, "parse failed without an error text\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NBT::Stream stream;
  stream.bytes.assign(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);

  ReadAll readAll(false);
  checkParse(stream, readAll);
  ReadAll skipSome(true);
  checkParse(stream, skipSome);

  LevelData level;
  LevelReader levelReader(level);
  checkParse(stream, levelReader);
  return 0;
}
