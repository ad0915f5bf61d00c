// NBT documents: decompression into an in-memory stream, and a streaming, non-recursive
// visitor parser over it. The parser builds no tree: every tag is handed to a visitor as
// soon as it is read, and the visitor's answer decides whether a compound's or list's
// contents are read (false) or jumped over (true).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "world/byte_buffer.h"

namespace NBT {

enum Type : int32_t {
  End = 0, Byte = 1, Short = 2, Int = 3, Long = 4, Float = 5, Double = 6,
  ByteArray = 7, String = 8, List = 9, Compound = 10, IntArray = 11, LongArray = 12,
};

// Hard limits that keep hostile documents from costing unbounded memory or time.
inline constexpr std::size_t kMaxInflatedBytes = std::size_t(1) << 30;  // 1 GiB per document
// level.dat and the other small world documents are kilobytes even in heavily modded
// worlds; a few megabytes of zeros must not inflate into gigabytes.
inline constexpr std::size_t kMaxSmallDocumentBytes = std::size_t(32) << 20;
inline constexpr std::size_t kMaxDepth = 512;                            // open compounds/lists

// An array left in the document by the parser (Value::deferred()), to be converted later,
// while the document is still there: a reader that decides at the end of a walk what it
// needs keeps these instead of copies. Empty (bytes nullptr) when there is none.
struct DeferredArray {
  const unsigned char* bytes = nullptr;
  std::size_t count = 0;
  // The elements into `out` (resized to fit); E must be the array's element type.
  template <class E> void copyTo(std::vector<E>& out) const;
};

// A list element as handed to the visitor. The payload holds, per type: End nothing;
// Byte int8; Short int16; Int int32; Long int64; Float float; Double double;
// ByteArray vector<int8>; String std::string (bytes as stored); List and Compound int32
// (the list's count, 0 for a compound); IntArray vector<int32>; LongArray vector<int64>.
// Strings and arrays read by the parser stay in the document until a reader asks for them
// (get(), copyArray(), text()): most of a chunk's are never read.
struct Value {
  using Payload = std::variant<std::monostate, int8_t, int16_t, int32_t, int64_t, float, double,
                               std::vector<int8_t>, std::string, std::vector<int32_t>,
                               std::vector<int64_t>>;
  Payload payload;
  int32_t type = End;

  Value() = default;
  Value(Value&&) noexcept = default;
  Value& operator=(Value&&) noexcept = default;
  // A copy holds its arrays itself, so that it outlives the document it was read from.
  Value(const Value& other) : payload(other.payload), type(other.type) { other.loadDeferredInto(payload); }
  Value& operator=(const Value& other) {
    if (this != &other) {
      payload = other.payload;
      type = other.type;
      deferredBytes = nullptr;
      other.loadDeferredInto(payload);
    }
    return *this;
  }

  // The payload as T. Throws std::bad_variant_access when T is not the stored type.
  template <class T> T& get();
  template <class T> const T& get() const { return const_cast<Value*>(this)->get<T>(); }
  int32_t listSize() const;  // a List's element count; 0 for any other type
  // An array payload copied into `out` (resized to fit) in one pass from the document,
  // without filling the payload: cheaper than get() for a reader that keeps the array.
  // Throws std::bad_variant_access when the payload is not a vector<E>.
  template <class E> void copyArray(std::vector<E>& out) const;
  // The element count of an array payload (without reading it); 0 for any other type.
  std::size_t arraySize() const;
  // An array payload still in the document: where it lies; empty when the payload is no
  // array or has been read into the payload already.
  DeferredArray deferred() const {
    if (type != ByteArray && type != IntArray && type != LongArray) return {};
    return {deferredBytes, deferredBytes ? deferredCount : 0};
  }
  // A String payload's bytes without copying them (a view into the document while the
  // parser's visitor is called, else into the payload); empty for any other type.
  std::string_view text() const;

  // For the parser: an array or string payload left in the document (`count` elements,
  // big-endian, at `bytes`) until a reader asks for it. The payload must already hold the
  // vector or string of the value's type; what nobody reads is never copied.
  void defer(const unsigned char* bytes, std::size_t count) {
    deferredBytes = bytes;
    deferredCount = count;
  }
  void clearDeferred() { deferredBytes = nullptr; }

private:
  const unsigned char* deferredBytes = nullptr;  // a deferred array or string, or nullptr
  std::size_t deferredCount = 0;
  // Fills `into` (holding the same alternative as payload) from the deferred bytes.
  void loadDeferredInto(Payload& into) const;
};

// A named tag: a value and its name (empty for End tags and an unnamed root). The name is
// a view into the document, valid while the visitor is called.
struct Tag : Value {
  std::string_view name;
  // The containers open around the tag: 0 for the root, 1 for the root's own tags, 2 for
  // the tags of a compound among those (a list's elements count as one more level).
  uint32_t depth = 0;
  // Name equals text byte for byte. Inline, so that a literal's length is known when compiled.
  bool is(std::string_view text) const {
    return name.size() == text.size() && (text.empty() || std::memcmp(name.data(), text.data(), text.size()) == 0);
  }
};

// The parser's visitor: answer true to skip a compound's or non-empty list's contents.
class Visitor {
public:
  virtual ~Visitor() = default;
  virtual bool visit(const Tag& tag) = 0;
  virtual bool visit(const Value& value) = 0;
};

using TagFilter = std::function<bool(const Tag&)>;
using ValueFilter = std::function<bool(const Value&)>;

// One decompressed document.
struct Stream {
  ByteBuffer bytes;  // grows without clearing: inflate() writes every byte it keeps
  std::string error;  // set by parse() when it returns false
  bool inflateCut = false;  // set by inflate() when the compressed data ended before its stream
  bool inflateBroken = false;  // set by inflate() when the compressed data is corrupt
  bool endReached = false;  // set by parse() when the document ended inside a value

  // Empty, as new, keeping the buffer's memory for the next document.
  void reset() {
    bytes.clear();
    error.clear();
    inflateCut = inflateBroken = endReached = false;
  }

  // Inflate `size` compressed bytes and append them to `bytes`. windowBits < 0 selects a
  // zlib-wrapped stream; other values go to inflateInit2 unchanged (31: gzip). Returns
  // true when the output is non-empty and starts with a Compound type byte. A corrupt or
  // cut-off stream keeps what inflated before the break (the parser rejects it later).
  // Output beyond maxBytes fails the document, appends nothing and sets `error`
  // ("Inflates beyond the limit of N MiB").
  //
  // Whole zlib and gzip streams go through libdeflate (several times faster than zlib);
  // a stream it refuses goes to inflateWithZlib, which keeps what inflates before damage.
  bool inflate(const char* data, std::size_t size, int windowBits, std::size_t maxBytes = kMaxInflatedBytes);
  // The same with zlib's streaming inflate alone: the fallback, open to tests and fuzzers
  // that compare both.
  bool inflateWithZlib(const char* data, std::size_t size, int windowBits, std::size_t maxBytes = kMaxInflatedBytes);
  bool inflate(const std::vector<char>& data, int windowBits, std::size_t maxBytes = kMaxInflatedBytes) {
    return inflate(data.data(), data.size(), windowBits, maxBytes);
  }
  bool inflateGzip(const std::vector<char>& data, std::size_t maxBytes = kMaxInflatedBytes) {
    return inflate(data, 31, maxBytes);
  }
  bool inflateZlib(const std::vector<char>& data, std::size_t maxBytes = kMaxInflatedBytes) {
    return inflate(data, -1, maxBytes);
  }

  // Walk the document. Returns true when the root compound was walked to its end (bytes
  // after it are ignored); false with `error` set: "Invalid start of stream", "Invalid
  // type found", "Reached end of stream" (a fixed-size field runs off the end), "Invalid
  // length found" (a negative length, or a length or list count that the bytes left
  // cannot hold), "Invalid list found" (a list of End with elements), "Nesting too deep"
  // (more than kMaxDepth open compounds and lists). Never reads outside `bytes`, never
  // throws of its own. An empty filter counts as the answer false.
  bool parse(Visitor& visitor);
  bool parse(const TagFilter& tagFilter, const ValueFilter& valueFilter);
};

}  // namespace NBT

// The whole file, or an empty vector when it cannot be opened or read, is not a regular
// file (a named pipe, socket or device is never opened for reading, so it cannot block),
// is empty, or is larger than maxBytes. Never throws.
std::vector<char> readFile(const std::string& path, std::size_t maxBytes = NBT::kMaxInflatedBytes);

// A text for a byte limit: "256 MiB", "512 KiB", "100 bytes".
std::string byteLimitText(std::size_t bytes);

#include "world/nbt_value.inl"
