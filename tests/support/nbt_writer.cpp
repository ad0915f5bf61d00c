/*
 * Turns values into big-endian NBT bytes at the moment each node is built, so larger structures
 * are made by joining strings that are already finished. A list takes only the payloads of its
 * elements, while a named tag puts type byte and name in front of a payload. The finished document
 * is a plain byte vector, which the two compression functions wrap as gzip or zlib through one
 * shared deflate helper.
 */
#include "nbt_writer.h"

#include <zlib.h>

#include <bit>
#include <stdexcept>

namespace nbt {

namespace {

template <class T> std::string big(T v) {
  using U = std::make_unsigned_t<T>;
  // Working on the unsigned type makes the right shift below bring in zero bits for negative
  // values too.
  U u = static_cast<U>(v);
  std::string out(sizeof(T), '\0');
  // Fills from the last byte back to the first, so 0x0102 becomes 01 02 whatever the byte order of
  // the machine.
  for (std::size_t i = sizeof(T); i-- > 0;) {
    out[i] = static_cast<char>(u & 0xFF);
    u = static_cast<U>(u >> 8);
  }
  return out;
}

// The element count comes first as 32 bits, then the elements without any separator: two int16_t
// values take 4 + 2 * 2 = 8 bytes.
template <class T> std::string arrayPayload(const std::vector<T>& v) {
  std::string out = be32(static_cast<int32_t>(v.size()));
  for (T e : v) out += big(e);
  return out;
}

// windowBits picks the container as well as the window size: 15 gives a zlib stream, and adding 16
// gives gzip.
std::vector<char> compress(const std::vector<char>& data, int level, int windowBits) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // The whole output must fit at once, because deflate is called a single time with Z_FINISH and
  // there is no loop to supply more room.
  std::vector<char> out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  // Checked after deflateEnd so that the compressor's state is released on failure as well.
  if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(zs.total_out);
  return out;
}

}  // namespace

std::string be16(uint16_t v) { return big(v); }
std::string be32(int32_t v) { return big(v); }
std::string be64(int64_t v) { return big(v); }

Node Byte(int8_t v) { return Node(NBT::Byte, big(v)); }
Node Short(int16_t v) { return Node(NBT::Short, big(v)); }
Node Int(int32_t v) { return Node(NBT::Int, big(v)); }
Node Long(int64_t v) { return Node(NBT::Long, big(v)); }
// The bit pattern is kept as it is; a numeric conversion to an integer would lose the fraction.
Node Float(float v) { return Node(NBT::Float, big(std::bit_cast<uint32_t>(v))); }
Node Double(double v) { return Node(NBT::Double, big(std::bit_cast<uint64_t>(v))); }

Node String(std::string_view v) {
  // Checked before the cast to 16 bits, where a size of 65536 would wrap to 0.
  if (v.size() > 0xFFFF) throw std::length_error("NBT string longer than 65535 bytes");
  return Node(NBT::String, be16(static_cast<uint16_t>(v.size())) + std::string(v));
}

Node ByteArray(const std::vector<int8_t>& v) { return Node(NBT::ByteArray, arrayPayload(v)); }
Node IntArray(const std::vector<int32_t>& v) { return Node(NBT::IntArray, arrayPayload(v)); }
Node LongArray(const std::vector<int64_t>& v) { return Node(NBT::LongArray, arrayPayload(v)); }

Node List(NBT::Type elementType, const std::vector<Node>& elements) {
  std::string body;
  for (const Node& e : elements) {
    // The element type is written once, in the list header, so an element of another type would be
    // read back as the wrong kind of data.
    if (e.type() != elementType) throw std::invalid_argument("NBT list element of another type");
    body += e.payload();
  }
  return ListHeader(elementType, static_cast<int32_t>(elements.size()), std::move(body));
}

Node List(const std::vector<Node>& elements) {
  // An empty list has no first element to take the type from, hence End with a count of 0.
  return List(elements.empty() ? NBT::End : static_cast<NBT::Type>(elements.front().type()), elements);
}

Node Raw(int typeByte, std::string payload) { return Node(typeByte, std::move(payload)); }

Node ListHeader(int elementType, int32_t count, std::string body) {
  return Node(NBT::List, std::string(1, static_cast<char>(elementType)) + be32(count) + body);
}

std::string namedTag(std::string_view name, const Node& value) {
  if (name.size() > 0xFFFF) throw std::length_error("NBT name longer than 65535 bytes");
  // payload() returns a copy with the closing End added, so a compound can still take entries
  // after it has been written into a parent; the parent keeps the earlier state.
  return std::string(1, static_cast<char>(value.type())) + be16(static_cast<uint16_t>(name.size())) +
         std::string(name) + value.payload();
}

std::vector<char> document(const Node& root, std::string_view rootName) {
  const std::string bytes = namedTag(rootName, root);
  return std::vector<char>(bytes.begin(), bytes.end());
}

std::vector<char> gzip(const std::vector<char>& data, int level) { return compress(data, level, 15 + 16); }
std::vector<char> zlib(const std::vector<char>& data, int level) { return compress(data, level, 15); }

}  // namespace nbt
