#include "world/nbt.h"

#include "base/platform.h"

#include <libdeflate.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "world/bounded_stack.h"

namespace NBT {

// ---------------------------------------------------------------------------------------
// Inflate

namespace {

// One libdeflate decompressor per thread: it holds about 10 KiB of tables, too much to
// set up for every chunk, and it is not safe to share.
libdeflate_decompressor* threadDecompressor() {
  struct Owner {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Owner() { libdeflate_free_decompressor(d); }
  };
  thread_local Owner owner;
  return owner.d;
}

// No DEFLATE stream expands more than 1032 to 1; a gzip trailer claiming more is lying.
constexpr std::size_t kMaxDeflateRatio = 1032;

}  // namespace

bool Stream::inflate(const char* data, std::size_t size, int windowBits, std::size_t maxBytes) {
  if (size == 0) return false;
  const bool gzip = windowBits == 31;
  if (windowBits >= 0 && !gzip) return inflateWithZlib(data, size, windowBits, maxBytes);
  libdeflate_decompressor* decompressor = threadDecompressor();
  if (!decompressor) return inflateWithZlib(data, size, windowBits, maxBytes);

  // libdeflate wants the whole output buffer up front. A gzip trailer records the size
  // (modulo 2^32); for zlib a generous guess grows by doubling, each try from the start.
  const std::size_t start = bytes.size();
  const std::size_t ceiling = std::min(maxBytes, size > SIZE_MAX / kMaxDeflateRatio ? maxBytes : size * kMaxDeflateRatio + 64);
  std::size_t room = std::max<std::size_t>(size * 8, 64 * 1024);
  if (gzip && size >= 18) {
    const auto* tail = reinterpret_cast<const unsigned char*>(data + size - 4);
    const std::size_t recorded = tail[0] | tail[1] << 8 | tail[2] << 16 | std::size_t(tail[3]) << 24;
    if (recorded > 0) room = recorded;
  }
  room = std::max(std::min(room, ceiling), std::min<std::size_t>(ceiling, 1));
  for (;;) {
    try {
      // A try that did not fit is thrown away whole: a buffer that must grow is given back
      // before the larger one is taken, so that growing never holds both (nor copies what
      // the next try writes again).
      if (start == 0 && room > bytes.capacity()) ByteBuffer().swap(bytes);
      bytes.resize(start + room);
    } catch (const std::bad_alloc&) {
      bytes.resize(start);
      return false;
    }
    std::size_t produced = 0;
    const libdeflate_result result =
        gzip ? libdeflate_gzip_decompress(decompressor, data, size, bytes.data() + start, room, &produced)
             : libdeflate_zlib_decompress(decompressor, data, size, bytes.data() + start, room, &produced);
    if (result == LIBDEFLATE_SUCCESS) {
      bytes.resize(start + produced);
      return produced > 0 && bytes[start] == static_cast<char>(Compound);
    }
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE && room < ceiling) {
      room = room > ceiling / 2 ? ceiling : room * 2;
      continue;
    }
    bytes.resize(start);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE && ceiling == maxBytes) {
      error = "Inflates beyond the limit of " + byteLimitText(maxBytes);
      bytes.shrink_to_fit();
      return false;
    }
    // Damaged (or, past the ratio bound, impossible) data: zlib keeps what inflates before
    // the break, so a chunk cut short still shows what it holds.
    return inflateWithZlib(data, size, windowBits, maxBytes);
  }
}

bool Stream::inflateWithZlib(const char* data, std::size_t size, int windowBits, std::size_t maxBytes) {
  if (size == 0) return false;
  const std::size_t start = bytes.size();
  z_stream zs{};
  // zlib's interface counts input in uInt; region payloads and level.dat are far smaller,
  // but a hostile caller could hand more, so feed it in slices.
  const char* next = data;
  std::size_t left = size;
  auto feed = [&] {
    if (zs.avail_in == 0 && left > 0) {
      const std::size_t slice = left < std::size_t(1) << 30 ? left : std::size_t(1) << 30;
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(next));
      zs.avail_in = static_cast<uInt>(slice);
      next += slice;
      left -= slice;
    }
  };
  feed();
  // The macros pass the version text and record size of the zlib we were compiled against.
  const int init = windowBits < 0 ? inflateInit(&zs) : inflateInit2(&zs, windowBits);
  if (init != Z_OK) return false;

  char buffer[4096];
  bool failed = false;
  for (;;) {
    feed();
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    const int result = ::inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = sizeof buffer - zs.avail_out;
    if (bytes.size() - start + produced > maxBytes) {
      failed = true;
      error = "Inflates beyond the limit of " + byteLimitText(maxBytes);
      break;
    }
    try {
      // Grow geometrically, but never past the limit: a capped document costs the limit,
      // not twice it.
      if (bytes.size() + produced > bytes.capacity()) {
        const std::size_t grown = std::max<std::size_t>(bytes.capacity() * 2, std::size_t(64) << 10);
        bytes.reserve(std::max(bytes.size() + produced, std::min(grown, start + maxBytes)));
      }
      bytes.insert(bytes.end(), buffer, buffer + produced);
    } catch (const std::bad_alloc&) {
      failed = true;
      break;
    }
    if (result == Z_STREAM_END) break;
    // A corrupt or cut-off stream keeps what came out before the break; the parser then
    // rejects the document if it is incomplete.
    if (result != Z_OK && result != Z_BUF_ERROR) {
      inflateBroken = true;
      break;
    }
    const bool moreInput = zs.avail_in == 0 && left > 0;
    if (zs.avail_out != 0 && !moreInput) {
      inflateCut = zs.avail_in == 0;  // all input used and the stream not at its end
      break;
    }
  }
  inflateEnd(&zs);

  if (failed) {
    bytes.resize(start);
    bytes.shrink_to_fit();
    return false;
  }
  return bytes.size() > start && bytes[start] == static_cast<char>(Compound);
}

// ---------------------------------------------------------------------------------------
// Parser

namespace {

constexpr const char* kInvalidStart = "Invalid start of stream";
constexpr const char* kInvalidType = "Invalid type found";
constexpr const char* kEndOfStream = "Reached end of stream";
constexpr const char* kInvalidLength = "Invalid length found";
constexpr const char* kInvalidList = "Invalid list found";
constexpr const char* kTooDeep = "Nesting too deep";

struct Frame {
  int32_t type;       // a list's element type, or Compound
  int32_t remaining;  // list elements still to come; -1 for a compound
};

// Wire size of one element of the fixed-size types; 0 for the others.
constexpr int fixedSize(int32_t type) {
  switch (type) {
    case Byte: return 1;
    case Short: return 2;
    case Int: case Float: return 4;
    case Long: case Double: return 8;
    default: return 0;
  }
}

// The fewest wire bytes one list element of `type` can take; used to reject counts that
// cannot fit in what is left of the document before anything is walked.
constexpr int minimumSize(int32_t type) {
  switch (type) {
    case Byte: return 1;
    case Short: case String: return 2;
    case Int: case Float: case ByteArray: case IntArray: case LongArray: return 4;
    case Long: case Double: return 8;
    case List: return 5;
    case Compound: return 1;
    default: return 0;
  }
}

template <class T> inline T readBig(const unsigned char* p) {
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<U>((v << 8) | p[i]);
  return static_cast<T>(v);
}

// The heap buffers a payload let go when its type changed: tag types alternate (a name,
// then an array, then a name), and building each anew would allocate for every tag.
struct PayloadSpares {
  std::string text;
  std::vector<int8_t> bytes;
  std::vector<int32_t> ints;
  std::vector<int64_t> longs;
};

template <class T> inline void keepLarger(T& spare, T& leaving) {
  if (leaving.capacity() > spare.capacity()) spare = std::move(leaving);
}

// The payload as a T, reusing its buffer or a spare one; its old buffer becomes a spare.
template <class T> inline T& payloadAs(Value::Payload& payload, PayloadSpares& spares) {
  if (auto* existing = std::get_if<T>(&payload)) return *existing;
  if (auto* v = std::get_if<std::string>(&payload)) keepLarger(spares.text, *v);
  else if (auto* v = std::get_if<std::vector<int8_t>>(&payload)) keepLarger(spares.bytes, *v);
  else if (auto* v = std::get_if<std::vector<int32_t>>(&payload)) keepLarger(spares.ints, *v);
  else if (auto* v = std::get_if<std::vector<int64_t>>(&payload)) keepLarger(spares.longs, *v);
  if constexpr (std::is_same_v<T, std::string>) return payload.emplace<T>(std::move(spares.text));
  else if constexpr (std::is_same_v<T, std::vector<int8_t>>) return payload.emplace<T>(std::move(spares.bytes));
  else if constexpr (std::is_same_v<T, std::vector<int32_t>>) return payload.emplace<T>(std::move(spares.ints));
  else if constexpr (std::is_same_v<T, std::vector<int64_t>>) return payload.emplace<T>(std::move(spares.longs));
  else return payload.emplace<T>();
}

template <class T> inline void assignPayload(Value::Payload& payload, PayloadSpares& spares, T value) {
  payloadAs<T>(payload, spares) = value;
}

// An array or string payload: the payload becomes a T, and the elements stay in the
// document until a reader asks for them (most of a chunk's are never read).
template <class T>
inline void deferPayload(Value& v, PayloadSpares& spares, const unsigned char* p, std::size_t n) {
  payloadAs<T>(v.payload, spares);
  v.defer(p, n);
}

// The open compounds and lists of a parse (at most kMaxDepth, checked before each push).
using FrameStack = BoundedStack<Frame, kMaxDepth>;

// What a parse keeps between tags. The next parse on the same thread reuses it, so that
// parsing chunk after chunk stops allocating once its buffers have grown.
struct ParserBuffers {
  FrameStack stack;
  Tag tag;
  Value value;
  PayloadSpares tagSpares, valueSpares;
  bool inUse = false;
};

// Borrows the thread's buffers for one parse (a parse started from inside a visitor gets
// its own), and gives back any that an outsized document grew beyond the usual.
class BorrowedBuffers {
public:
  BorrowedBuffers() : buffers(shared().inUse ? own : shared()) {
    buffers.inUse = true;
    buffers.stack.clear();
  }
  ~BorrowedBuffers() {
    buffers.inUse = false;
    buffers.tag.clearDeferred();  // the document may go away after the parse
    buffers.value.clearDeferred();
    trim(buffers.tag);
    trim(buffers.value);
    trim(buffers.tagSpares);
    trim(buffers.valueSpares);
  }
  ParserBuffers& buffers;

private:
  ParserBuffers own;
  static ParserBuffers& shared() {
    thread_local ParserBuffers buffers;
    return buffers;
  }
  static void trim(Value& v) {
    constexpr std::size_t kKeep = std::size_t(1) << 20;
    const bool large = std::visit(
        [](const auto& payload) {
          if constexpr (requires { payload.capacity(); })
            return payload.capacity() * sizeof(payload[0]) > kKeep;
          else
            return false;
        },
        v.payload);
    if (large) v.payload = std::monostate();
  }
  static void trim(PayloadSpares& spares) {
    constexpr std::size_t kKeep = std::size_t(1) << 20;
    if (spares.text.capacity() > kKeep) std::string().swap(spares.text);
    if (spares.bytes.capacity() > kKeep) std::vector<int8_t>().swap(spares.bytes);
    if (spares.ints.capacity() * 4 > kKeep) std::vector<int32_t>().swap(spares.ints);
    if (spares.longs.capacity() * 8 > kKeep) std::vector<int64_t>().swap(spares.longs);
  }
};

template <class OnTag, class OnValue> class Parser {
public:
  Parser(const ByteBuffer& bytes, OnTag& onTag, OnValue& onValue, ParserBuffers& buffers)
      : begin(reinterpret_cast<const unsigned char*>(bytes.data())),
        pos(begin),
        end(begin + bytes.size()),
        onTag(onTag),
        onValue(onValue),
        stack(buffers.stack),
        tag(buffers.tag),
        value(buffers.value),
        tagSpares(buffers.tagSpares),
        valueSpares(buffers.valueSpares) {}

  // nullptr on success, otherwise the error text.
  const char* run() {
    if (pos == end || *pos != Compound) return kInvalidStart;
    ++pos;
    if (const char* e = readName(tag.name)) return e;
    tag.type = Compound;
    tag.depth = 0;
    assignPayload<int32_t>(tag.payload, tagSpares, 0);
    stack.push_back({Compound, -1});
    skip = onTag(tag);
    skipDepth = 0;

    for (;;) {
      if (pos == end) return stack.empty() ? nullptr : kEndOfStream;
      if (stack.empty()) return nullptr;  // bytes after the root's End are ignored
      const bool skipping = skip && stack.size() >= skipDepth;
      const Frame top = stack.back();
      if (top.remaining < 0) {
        const int32_t t = static_cast<int8_t>(*pos++);
        if (skipping) {
          if (t != End) {
            if (t < 0 || t > LongArray) return kInvalidType;
            if (const char* e = skipName()) return e;
          }
          if (const char* e = skipPayload(t)) return e;
        } else {
          if (t < 0 || t > LongArray) return kInvalidType;
          if (t == End) {
            tag.name = {};
          } else if (const char* e = readName(tag.name)) {
            return e;
          }
          tag.depth = static_cast<uint32_t>(stack.size());
          if (const char* e = readPayload(t, tag)) return e;
          decide(onTag(tag), t, tag);
        }
        if (t == End) completeElement(true);
      } else {
        const int32_t t = top.type;
        if (t != Compound) --stack.back().remaining;
        if (skipping) {
          // Whole runs of fixed-size numbers are jumped over in one step.
          if (const int size = fixedSize(t)) {
            const std::size_t count = static_cast<std::size_t>(stack.back().remaining) + 1;
            if (static_cast<std::size_t>(end - pos) / size < count) return kInvalidLength;
            pos += count * size;
            stack.back().remaining = 0;
            completeElement(false);
            continue;
          }
          const std::size_t depth = stack.size();
          if (const char* e = skipPayload(t)) return e;
          if (t != Compound && stack.size() == depth) completeElement(false);
        } else {
          const std::size_t depth = stack.size();
          if (const char* e = readPayload(t, value)) return e;
          decide(onValue(value), t, value);
          if (t != Compound && stack.size() == depth) completeElement(false);
        }
      }
    }
  }

private:
  const unsigned char* begin;
  const unsigned char* pos;
  const unsigned char* end;
  OnTag& onTag;
  OnValue& onValue;
  FrameStack& stack;
  Tag& tag;
  Value& value;
  PayloadSpares& tagSpares;
  PayloadSpares& valueSpares;
  PayloadSpares& sparesOf(const Value& v) { return &v == &tag ? tagSpares : valueSpares; }
  bool skip = false;
  std::size_t skipDepth = 0;

  std::size_t left() const { return static_cast<std::size_t>(end - pos); }

  const char* push(int32_t type, int32_t remaining) {
    if (stack.size() >= kMaxDepth) return kTooDeep;
    stack.push_back({type, remaining});
    return nullptr;
  }

  void decide(bool answer, int32_t t, const Value& v) {
    if (answer && (t == Compound || (t == List && std::get<int32_t>(v.payload) > 0))) {
      skip = true;
      skipDepth = stack.size();
    } else {
      skip = false;
      skipDepth = 0;
    }
  }

  // An element just finished: count a compound element off its list, then drop every
  // list that has no elements left, outward.
  void completeElement(bool countCompound) {
    if (countCompound && !stack.empty() && stack.back().remaining > 0) --stack.back().remaining;
    while (!stack.empty() && stack.back().remaining == 0) stack.pop_back();
  }

  const char* readName(std::string_view& name) {
    if (left() < 2) return kEndOfStream;
    const std::size_t n = readBig<uint16_t>(pos);
    pos += 2;
    if (left() < n) return kInvalidLength;
    name = {reinterpret_cast<const char*>(pos), n};
    pos += n;
    return nullptr;
  }

  const char* skipName() {
    if (left() < 2) return kEndOfStream;
    const std::size_t n = readBig<uint16_t>(pos);
    pos += 2;
    if (left() < n) return kInvalidLength;
    pos += n;
    return nullptr;
  }

  // Reads an int32 length of elements of `elementSize` bytes and checks that they fit.
  const char* readLength(std::size_t elementSize, std::size_t& n) {
    if (left() < 4) return kEndOfStream;
    const int32_t length = readBig<int32_t>(pos);
    pos += 4;
    if (length < 0 || left() / elementSize < static_cast<std::size_t>(length)) return kInvalidLength;
    n = static_cast<std::size_t>(length);
    return nullptr;
  }

  // A list header: element type e and count c. Counts that the rest of the document
  // cannot hold, and positive counts of End elements, are rejected here.
  const char* readListHeader(int32_t& e, int32_t& c) {
    if (left() < 5) return kEndOfStream;
    e = static_cast<int8_t>(pos[0]);
    c = readBig<int32_t>(pos + 1);
    pos += 5;
    if (c > 0) {
      if (e == End) return kInvalidList;
      const int minimum = minimumSize(e);
      if (minimum && left() / minimum < static_cast<std::size_t>(c)) return kInvalidLength;
    }
    return nullptr;
  }

  // A fixed-size scalar: sizeof(Wire) bytes read big-endian, stored as T.
  template <class T, class Wire = T> const char* readScalar(Value& v) {
    if (left() < sizeof(Wire)) return kEndOfStream;
    assignPayload<T>(v.payload, sparesOf(v), std::bit_cast<T>(readBig<Wire>(pos)));
    pos += sizeof(Wire);
    return nullptr;
  }

  const char* readPayload(int32_t t, Value& v) {
    v.type = t;
    v.clearDeferred();
    switch (t) {
      case End:
        payloadAs<std::monostate>(v.payload, sparesOf(v));
        stack.pop_back();
        return nullptr;
      case Byte: return readScalar<int8_t>(v);
      case Short: return readScalar<int16_t>(v);
      case Int: return readScalar<int32_t>(v);
      case Long: return readScalar<int64_t>(v);
      case Float: return readScalar<float, uint32_t>(v);
      case Double: return readScalar<double, uint64_t>(v);
      case ByteArray: {
        std::size_t n = 0;
        if (const char* e = readLength(1, n)) return e;
        deferPayload<std::vector<int8_t>>(v, sparesOf(v), pos, n);
        pos += n;
        return nullptr;
      }
      case String: {
        if (left() < 2) return kEndOfStream;
        const std::size_t n = readBig<uint16_t>(pos);
        pos += 2;
        if (left() < n) return kInvalidLength;
        deferPayload<std::string>(v, sparesOf(v), pos, n);
        pos += n;
        return nullptr;
      }
      case List: {
        int32_t e = 0, c = 0;
        if (const char* err = readListHeader(e, c)) return err;
        assignPayload<int32_t>(v.payload, sparesOf(v), c);
        if (c > 0) return push(e, c);
        return nullptr;
      }
      case Compound:
        assignPayload<int32_t>(v.payload, sparesOf(v), 0);
        return push(Compound, -1);
      case IntArray: {
        std::size_t n = 0;
        if (const char* e = readLength(4, n)) return e;
        deferPayload<std::vector<int32_t>>(v, sparesOf(v), pos, n);
        pos += n * 4;
        return nullptr;
      }
      case LongArray: {
        std::size_t n = 0;
        if (const char* e = readLength(8, n)) return e;
        deferPayload<std::vector<int64_t>>(v, sparesOf(v), pos, n);
        pos += n * 8;
        return nullptr;
      }
      default:
        return kInvalidType;
    }
  }

  const char* skipPayload(int32_t t) {
    std::size_t n = 0;
    switch (t) {
      case End:
        stack.pop_back();
        return nullptr;
      case Byte: case Short: case Int: case Long: case Float: case Double:
        if (left() < static_cast<std::size_t>(fixedSize(t))) return kEndOfStream;
        pos += fixedSize(t);
        return nullptr;
      case ByteArray:
        if (const char* e = readLength(1, n)) return e;
        pos += n;
        return nullptr;
      case String:
        return skipName();
      case IntArray:
        if (const char* e = readLength(4, n)) return e;
        pos += n * 4;
        return nullptr;
      case LongArray:
        if (const char* e = readLength(8, n)) return e;
        pos += n * 8;
        return nullptr;
      case Compound:
        return push(Compound, -1);
      case List: {
        int32_t e = 0, c = 0;
        if (const char* err = readListHeader(e, c)) return err;
        if (e < 0 || e > LongArray) return kInvalidType;
        if (c <= 0) return nullptr;
        if (const int size = fixedSize(e)) {
          // readListHeader has checked that the body fits.
          pos += static_cast<std::size_t>(c) * size;
          return nullptr;
        }
        return push(e, c);
      }
      default:
        return kInvalidType;
    }
  }
};

}  // namespace

int32_t Value::listSize() const {
  if (type != List) return 0;
  const auto* count = std::get_if<int32_t>(&payload);
  return count ? *count : 0;
}


bool Stream::parse(Visitor& visitor) {
  auto onTag = [&visitor](const Tag& t) { return visitor.visit(t); };
  auto onValue = [&visitor](const Value& v) { return visitor.visit(v); };
  const char* failure = nullptr;
  try {
    BorrowedBuffers borrowed;
    failure = Parser(bytes, onTag, onValue, borrowed.buffers).run();
  } catch (const std::bad_alloc&) {
    failure = "Out of memory";
  }
  if (failure) error = failure;
  endReached = failure == kEndOfStream;
  return failure == nullptr;
}

bool Stream::parse(const TagFilter& tagFilter, const ValueFilter& valueFilter) {
  auto onTag = [&tagFilter](const Tag& t) { return tagFilter ? tagFilter(t) : false; };
  auto onValue = [&valueFilter](const Value& v) { return valueFilter ? valueFilter(v) : false; };
  const char* failure = nullptr;
  try {
    BorrowedBuffers borrowed;
    failure = Parser(bytes, onTag, onValue, borrowed.buffers).run();
  } catch (const std::bad_alloc&) {
    failure = "Out of memory";
  }
  if (failure) error = failure;
  endReached = failure == kEndOfStream;
  return failure == nullptr;
}

}  // namespace NBT

std::vector<char> readFile(const std::string& path, std::size_t maxBytes) {
  std::vector<char> data;
  uint64_t size = 0;
  const int fd = platform::openRegularFile(path, &size);
  if (fd < 0) return data;
  if (size == 0 || size > maxBytes) {
    ::close(fd);
    return data;
  }
  try {
    data.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    while (got < data.size()) {
      const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != data.size()) data.clear();
  } catch (const std::bad_alloc&) {
    data.clear();
  }
  ::close(fd);
  data.shrink_to_fit();
  return data;
}

std::string byteLimitText(std::size_t bytes) {
  if (bytes >= (std::size_t(1) << 20) && bytes % (std::size_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}
