// Builds NBT documents in code for tests, benchmarks, fuzzers and the demo world generator,
// and compresses them the way worlds store them.
//
//   using namespace nbt;
//   std::vector<char> doc = document(Compound{
//       {"DataVersion", Int(1343)},
//       {"Level", Compound{{"xPos", Int(0)}, {"Sections", List(NBT::Compound, {Compound{}})}}}});
//   std::vector<char> payload = zlib(doc);
//
// Every value is serialised as soon as it is built, so nodes are cheap to pass around by
// value. Malformed input for bad-input tests: Raw() gives a node with any type byte and any
// payload bytes, ListHeader() a list with any element type and count, and be16/be32/be64
// spell big-endian numbers. (Keep `using namespace nbt` and `using namespace NBT` apart:
// both name types Byte, Int, ...)
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "world/nbt.h"

namespace nbt {

// One tag payload and its type byte, already in wire form.
class Node {
public:
  Node(int typeByte, std::string payload) : type_(static_cast<int8_t>(typeByte)), payload_(std::move(payload)) {}
  int8_t type() const { return type_; }
  // The payload on the wire (for a compound: its entries and the closing End).
  std::string payload() const { return openCompound_ ? payload_ + '\0' : payload_; }

protected:
  int8_t type_;
  std::string payload_;
  bool openCompound_ = false;  // a Compound still taking entries; End is added on output
};

std::string be16(uint16_t v);
std::string be32(int32_t v);
std::string be64(int64_t v);

Node Byte(int8_t v);
Node Short(int16_t v);
Node Int(int32_t v);
Node Long(int64_t v);
Node Float(float v);
Node Double(double v);
Node String(std::string_view v);  // throws std::length_error above 65535 bytes
Node ByteArray(const std::vector<int8_t>& v);
Node IntArray(const std::vector<int32_t>& v);
Node LongArray(const std::vector<int64_t>& v);
// A list; every element must have the element type (std::invalid_argument otherwise).
Node List(NBT::Type elementType, const std::vector<Node>& elements);
Node List(const std::vector<Node>& elements);  // element type of the first; End when empty

// Malformed pieces: any type byte with any payload; a list header with any element type
// and count followed by `body` as given.
Node Raw(int typeByte, std::string payload);
Node ListHeader(int elementType, int32_t count, std::string body = {});

// A named tag on the wire: type byte, name, payload.
std::string namedTag(std::string_view name, const Node& value);

struct Entry {
  Entry(std::string_view name, Node value) : name(name), value(std::move(value)) {}
  std::string name;
  Node value;
};

class Compound : public Node {
public:
  Compound() : Node(NBT::Compound, {}) { openCompound_ = true; }
  Compound(std::initializer_list<Entry> entries) : Compound() {
    for (const Entry& e : entries) add(e.name, e.value);
  }
  Compound& add(std::string_view name, const Node& value) {
    payload_ += namedTag(name, value);
    return *this;
  }
  // Appends raw bytes inside the compound (before its End), e.g. a tag with a bad type.
  Compound& addRaw(std::string_view bytes) {
    payload_.append(bytes);
    return *this;
  }
};

// A whole document: the root as a named tag (any node; normally a Compound).
std::vector<char> document(const Node& root, std::string_view rootName = "");

std::vector<char> gzip(const std::vector<char>& data, int level = 6);
std::vector<char> zlib(const std::vector<char>& data, int level = 6);

}  // namespace nbt
