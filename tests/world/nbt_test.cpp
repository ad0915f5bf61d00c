// The streaming NBT parser: callback order, skipping, typed payloads, and rejection of
// malformed documents without reading outside the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nbt_writer.h"
#include "world/nbt.h"

namespace {

using nbt::Compound;
using nbt::Node;

// A plain literal ends at its first zero byte here, so callers whose bytes contain zeros pass a
// std::string with an explicit length.
std::vector<char> bytesOf(std::string_view s) { return std::vector<char>(s.begin(), s.end()); }

// Records every callback as one line ("tag <type> <name> = <value>" or "value <type> = <value>")
// and answers true for the tag names / list positions it is told to skip.
class Recorder : public NBT::Visitor {
public:
  std::vector<std::string> log;
  std::vector<std::string> skipNames;
  // List elements have no names, so they cannot be picked through skipNames; this flag answers
  // true for all of them.
  bool skipAllValues = false;

  bool visit(const NBT::Tag& tag) override {
    // Logged before the answer is chosen, so a skipped tag still shows up itself and only its
    // contents are absent. An End tag has neither name nor value and gives "tag 0 " with a
    // trailing space; an unnamed root gives two spaces.
    log.push_back("tag " + std::to_string(tag.type) + " " + std::string(tag.name) + describe(tag));
    for (const auto& s : skipNames)
      if (tag.is(s.c_str())) return true;
    return false;
  }
  bool visit(const NBT::Value& value) override {
    log.push_back("value " + std::to_string(value.type) + describe(value));
    return skipAllValues;
  }

  static std::string describe(const NBT::Value& v) {
    switch (v.type) {
      case NBT::Byte: return " = " + std::to_string(v.get<int8_t>());
      case NBT::Short: return " = " + std::to_string(v.get<int16_t>());
      // Containers carry an int as their payload: the element count for a list, 0 for a compound.
      case NBT::Int: case NBT::List: case NBT::Compound: return " = " + std::to_string(v.get<int32_t>());
      case NBT::Long: return " = " + std::to_string(v.get<int64_t>());
      // std::to_string prints six decimals, so 1.5 is logged as 1.500000.
      case NBT::Float: return " = " + std::to_string(v.get<float>());
      case NBT::Double: return " = " + std::to_string(v.get<double>());
      case NBT::String: return " = " + v.get<std::string>();
      case NBT::ByteArray: return join(v.get<std::vector<int8_t>>());
      case NBT::IntArray: return join(v.get<std::vector<int32_t>>());
      case NBT::LongArray: return join(v.get<std::vector<int64_t>>());
      default: return "";
    }
  }
  template <class V> static std::string join(const V& v) {
    std::string out = " =";
    // Bytes are promoted to int by std::to_string, so they appear as numbers and not as
    // characters.
    for (auto e : v) out += " " + std::to_string(e);
    return out;
  }
};

struct Parsed {
  bool ok;
  std::string error;
  std::vector<std::string> log;
};

// Parses a copy of the bytes in a new stream. The log is returned on failure too, so a test can
// see what was delivered before the error. The skip name "" matches an unnamed root.
Parsed parse(const std::vector<char>& bytes, std::vector<std::string> skipNames = {}) {
  NBT::Stream stream;
  stream.bytes = bytes;
  Recorder recorder;
  recorder.skipNames = std::move(skipNames);
  const bool ok = stream.parse(recorder);
  return {ok, stream.error, recorder.log};
}

using Log = std::vector<std::string>;

TEST(NbtParser, DeliversEveryTypeInDocumentOrder) {
  // The numbers are picked to expose a lost sign or a wrong width: -70000 does not fit in 16 bits,
  // -5000000000 and 1 << 40 do not fit in 32. The string holds a two-byte UTF-8 character, so its
  // length counts bytes, not characters.
  const auto doc = nbt::document(
      Compound{{"b", nbt::Byte(-2)},
               {"s", nbt::Short(-300)},
               {"i", nbt::Int(-70000)},
               {"l", nbt::Long(-5000000000LL)},
               {"f", nbt::Float(1.5f)},
               {"d", nbt::Double(-0.25)},
               {"ba", nbt::ByteArray({1, -1})},
               {"str", nbt::String("h\xC3\xA9")},
               {"li", nbt::List(NBT::Short, {nbt::Short(7), nbt::Short(8)})},
               {"c", Compound{{"x", nbt::Int(1)}}},
               {"ia", nbt::IntArray({256, -1})},
               {"la", nbt::LongArray({1LL << 40})}},
      "root");
  const Parsed p = parse(doc);
  ASSERT_TRUE(p.ok) << p.error;
  // The End of compound c is reported, while the list li ends without a callback after its second
  // value.
  EXPECT_EQ(p.log, (Log{"tag 10 root = 0",  "tag 1 b = -2",      "tag 2 s = -300",
                        "tag 3 i = -70000", "tag 4 l = -5000000000", "tag 5 f = 1.500000",
                        "tag 6 d = -0.250000", "tag 7 ba = 1 -1",   "tag 8 str = h\xC3\xA9",
                        "tag 9 li = 2",     "value 2 = 7",       "value 2 = 8",
                        "tag 10 c = 0",     "tag 3 x = 1",       "tag 0 ",
                        "tag 11 ia = 256 -1", "tag 12 la = 1099511627776", "tag 0 "}));
}

TEST(NbtParser, ReadsHandWrittenBytes) {
  // Independent of the test writer: every byte spelled out.
  const std::string doc(
      "\x0A" "\x00\x01" "R"                   // Compound "R"
      "\x05" "\x00\x01" "f" "\x3F\x80\x00\x00" // Float f = 1.0
      "\x06" "\x00\x01" "d" "\x3F\xF0\x00\x00\x00\x00\x00\x00"  // Double d = 1.0
      "\x0B" "\x00\x01" "a" "\x00\x00\x00\x01" "\x00\x00\x01\x00"  // IntArray a = {256}
      "\x00",                                 // End of R
      4 + 8 + 12 + 12 + 1);
  NBT::Stream stream;
  stream.bytes = bytesOf(doc);
  std::vector<float> floats;
  std::vector<double> doubles;
  std::vector<int32_t> ints;
  ASSERT_TRUE(stream.parse(
      [&](const NBT::Tag& t) {
        if (t.type == NBT::Float) floats.push_back(t.get<float>());
        if (t.type == NBT::Double) doubles.push_back(t.get<double>());
        // The stored bytes 00 00 01 00 must come out as 256; left unswapped on a little-endian
        // machine they would read as 65536.
        if (t.type == NBT::IntArray) {
          ints = t.get<std::vector<int32_t>>();
          // A second read of the same delivery must not swap the bytes back.
          EXPECT_EQ(t.get<std::vector<int32_t>>(), ints);
        }
        return false;
      },
      nullptr))
      << stream.error;
  EXPECT_EQ(floats, std::vector<float>{1.0f});
  EXPECT_EQ(doubles, std::vector<double>{1.0});
  EXPECT_EQ(ints, std::vector<int32_t>{256});
  // Arrays are converted in the parser's copy, never in the stream.
  EXPECT_EQ(stream.bytes, bytesOf(doc));
}

TEST(NbtParser, ScalarGetDoesNotChangeThePayload) {
  NBT::Value v;
  v.type = NBT::Int;
  // All four bytes differ, so a get that swapped the payload in place would show as 0x04030201 in
  // one of the two reads.
  v.payload = int32_t(0x01020304);
  EXPECT_EQ(v.get<int32_t>(), 0x01020304);
  EXPECT_EQ(v.get<int32_t>(), 0x01020304);
  v.type = NBT::String;
  v.payload = std::string("abc");
  EXPECT_EQ(v.get<std::string>(), "abc");
  EXPECT_EQ(v.get<std::string>(), "abc");
  // Asking for the list size of something that is not a list gives 0, not part of its payload.
  EXPECT_EQ(v.listSize(), 0);
}

TEST(NbtParser, RejectsADocumentThatDoesNotStartWithACompound) {
  // The second input is a well-formed empty String tag with an empty name, so it is refused for
  // its type alone. In both cases the error comes before any callback.
  for (const auto& bytes : {bytesOf(""), bytesOf(std::string("\x08\x00\x00\x00\x00", 5))}) {
    SCOPED_TRACE(bytes.size());
    const Parsed p = parse(bytes);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, "Invalid start of stream");
    EXPECT_TRUE(p.log.empty());
  }
}

TEST(NbtParser, SkippedRootIsWalkedWithoutCallbacks) {
  const auto doc = nbt::document(
      Compound{{"a", Compound{{"b", nbt::List(NBT::Compound, {Compound{{"c", nbt::String("x")}}})}}},
               {"d", nbt::Int(4)}});
  // The empty skip name matches the unnamed root, so the answer to the first callback is true.
  const Parsed p = parse(doc, {""});
  EXPECT_TRUE(p.ok) << p.error;
  // Not even the root's own End tag is reported once the root is skipped, yet its contents must
  // still be well-formed for the parse to succeed.
  EXPECT_EQ(p.log, Log{"tag 10  = 0"});
}

TEST(NbtParser, SkipsOnlyTheAnsweredSubtree) {
  const auto doc = nbt::document(Compound{
      {"skipC", Compound{{"x", nbt::Int(1)}, {"deep", Compound{{"y", nbt::Int(2)}}}}},
      {"after1", nbt::Int(3)},
      {"skipL", nbt::List(NBT::Compound, {Compound{{"z", nbt::Int(4)}}, Compound{}})},
      {"after2", nbt::Int(5)},
      {"skipNums", nbt::List(NBT::Long, {nbt::Long(1), nbt::Long(2)})},
      {"skipScalar", nbt::Int(6)},  // a true answer to a scalar changes nothing
      {"after3", nbt::Int(7)}});
  const Parsed p = parse(doc, {"skipC", "skipL", "skipNums", "skipScalar"});
  ASSERT_TRUE(p.ok) << p.error;
  // The tags after1, after2 and after3 prove that the parser stands on the right byte after each
  // skipped part. The one End tag logged is the root's; those of the skipped compounds are
  // swallowed.
  EXPECT_EQ(p.log, (Log{"tag 10  = 0", "tag 10 skipC = 0", "tag 3 after1 = 3", "tag 9 skipL = 2",
                        "tag 3 after2 = 5", "tag 9 skipNums = 2", "tag 3 skipScalar = 6",
                        "tag 3 after3 = 7", "tag 0 "}));
}

TEST(NbtParser, EmptyAndNegativeListsOpenNothing) {
  // A true answer to an empty list must not start skipping the tags that follow it.
  for (int32_t count : {0, -1, -2147483647 - 1}) {
    SCOPED_TRACE(count);
    const auto doc = nbt::document(Compound{{"empty", nbt::ListHeader(NBT::Compound, count)},
                                            {"next", nbt::Int(1)}});
    const Parsed p = parse(doc, {"empty"});
    ASSERT_TRUE(p.ok) << p.error;
    // The count is delivered as it is stored, even when negative, and the next tag follows at
    // once.
    EXPECT_EQ(p.log, (Log{"tag 10  = 0", "tag 9 empty = " + std::to_string(count), "tag 3 next = 1", "tag 0 "}));
  }
}

TEST(NbtParser, ListOfListsEndsAtItsLastInnerElement) {
  const auto doc = nbt::document(Compound{
      {"ll", nbt::List(NBT::List, {nbt::List(NBT::Int, {}), nbt::List(NBT::Int, {nbt::Int(1), nbt::Int(2)})})},
      {"after", nbt::Byte(9)}});
  const Parsed p = parse(doc);
  ASSERT_TRUE(p.ok) << p.error;
  // The empty inner list opens nothing but still counts as one element of ll. The final 2 closes
  // the inner list and, as that was the last element, ll as well, so "after" is delivered as a tag
  // and not as a value.
  EXPECT_EQ(p.log, (Log{"tag 10  = 0", "tag 9 ll = 2", "value 9 = 0", "value 9 = 2", "value 3 = 1",
                        "value 3 = 2", "tag 1 after = 9", "tag 0 "}));
}

TEST(NbtParser, ListOfCompoundsCountsEachEndTag) {
  const auto doc = nbt::document(Compound{
      {"lc", nbt::List(NBT::Compound, {Compound{{"a", nbt::Int(1)}}, Compound{}})},
      {"after", nbt::Byte(9)}});
  const Parsed p = parse(doc);
  ASSERT_TRUE(p.ok) << p.error;
  // An element of a compound list is complete at its End tag. The empty second compound gives its
  // value and its End directly after one another, and the list itself adds no End of its own.
  EXPECT_EQ(p.log, (Log{"tag 10  = 0", "tag 9 lc = 2", "value 10 = 0", "tag 3 a = 1", "tag 0 ",
                        "value 10 = 0", "tag 0 ", "tag 1 after = 9", "tag 0 "}));
}

TEST(NbtParser, SkippedListElementsAreWalked) {
  // Values answered true are skipped, in lists of compounds and lists of lists alike.
  const auto doc = nbt::document(Compound{
      {"lc", nbt::List(NBT::Compound, {Compound{{"a", nbt::Int(1)}}, Compound{{"b", nbt::Int(2)}}})},
      {"ll", nbt::List(NBT::List, {nbt::List(NBT::String, {nbt::String("s")})})},
      {"after", nbt::Byte(9)}});
  NBT::Stream stream;
  stream.bytes = doc;
  Recorder recorder;
  recorder.skipAllValues = true;
  ASSERT_TRUE(stream.parse(recorder)) << stream.error;
  // A skipped element still counts towards its list, or "after" would be taken for another
  // element. The End tags of the skipped compounds and the string in the inner list do not appear.
  EXPECT_EQ(recorder.log, (Log{"tag 10  = 0", "tag 9 lc = 2", "value 10 = 0", "value 10 = 0", "tag 9 ll = 1",
                               "value 9 = 1", "tag 1 after = 9", "tag 0 "}));
}

TEST(NbtParser, LongStringsAndNamesAreReadInFull) {
  // 40000 > 32767: the length is unsigned.
  const std::string text(40000, 'q');
  // The name and the text have separate 16-bit lengths, and both are tested here. Read as signed,
  // 40000 would turn into -25536.
  const auto doc = nbt::document(Compound{{text, nbt::String(text)}});
  NBT::Stream stream;
  stream.bytes = doc;
  std::string name, value;
  ASSERT_TRUE(stream.parse(
      [&](const NBT::Tag& t) {
        if (t.type == NBT::String) name = t.name, value = t.get<std::string>();
        return false;
      },
      {}));
  EXPECT_EQ(name, text);
  EXPECT_EQ(value, text);
}

TEST(NbtParser, TrailingBytesAfterTheRootAreIgnored) {
  auto doc = nbt::document(Compound{{"a", nbt::Int(1)}});
  // These two bytes look like an IntArray tag whose name is cut off, so a parser that went on
  // after the root's End would fail.
  doc.push_back('\x0B');
  doc.push_back('\xFF');
  EXPECT_TRUE(parse(doc).ok);
}

TEST(NbtParser, EmptyFiltersReadEverything) {
  NBT::Stream stream;
  // The list is there so that the value callback is missed as well as the tag callback; either may
  // be null.
  stream.bytes = nbt::document(Compound{{"l", nbt::List(NBT::Compound, {Compound{{"a", nbt::Int(1)}}})}});
  EXPECT_TRUE(stream.parse(nullptr, nullptr)) << stream.error;
}

TEST(NbtParser, SameStreamParsesTwice) {
  NBT::Stream stream;
  // Arrays are the payloads whose elements the parser converts as a block. Had the first run
  // converted them inside the stream, the second would read the long 1 as 72057594037927936.
  stream.bytes = nbt::document(Compound{{"la", nbt::LongArray({1, 2})}, {"ia", nbt::IntArray({3})}});
  Recorder first, second;
  ASSERT_TRUE(stream.parse(first));
  ASSERT_TRUE(stream.parse(second));
  EXPECT_EQ(first.log, second.log);
}

// Malformed documents: each must fail with the given text, whether its bad part is read
// or skipped, and never read outside the buffer (the sanitizer build checks that).
struct BadCase {
  const char* name;
  // Placed inside a compound named "wrap", which the second parse skips.
  Node bad;            // the value of tag "bad"
  const char* error;
  const char* errorWhenSkipped;  // nullptr: same as error
};

class NbtMalformed : public testing::TestWithParam<BadCase> {};

TEST_P(NbtMalformed, FailsWithError) {
  const BadCase& c = GetParam();
  // Wrapped in a compound so the bad tag is met both read (answer false) and skipped
  // (the wrapper answered true).
  const auto doc = nbt::document(Compound{{"wrap", Compound{{"bad", c.bad}}}, {"after", nbt::Int(1)}});
  const Parsed read = parse(doc);
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.error, c.error);
  // Skipping has to apply the same checks as reading, because a bad length in a skipped part would
  // otherwise move the parser to a wrong place or beyond the buffer.
  const Parsed skipped = parse(doc, {"wrap"});
  EXPECT_FALSE(skipped.ok);
  EXPECT_EQ(skipped.error, c.errorWhenSkipped ? c.errorWhenSkipped : c.error);
}

// After the bad value 14 bytes still follow: the End of "wrap", 12 bytes for "after" and the
// root's End. A length meant to run past the end must therefore exceed those. 0x40000001 ints take
// 0x100000004 bytes, which cut to 32 bits would be a harmless-looking 4, so sizes must be computed
// in a wider type. A compound takes at least one byte, which is why a huge count can be refused at
// the list header.
const BadCase kBadCases[] = {
    {"TypeByte13", nbt::Raw(13, ""), "Invalid type found", nullptr},
    {"TypeByteNegative", nbt::Raw(-1, ""), "Invalid type found", nullptr},
    // Read: fails at the first element; skipped: at the list header.
    {"ListOfType13", nbt::ListHeader(13, 1, "\x00"), "Invalid type found", nullptr},
    {"ListOfEndWithElements", nbt::ListHeader(NBT::End, 3), "Invalid list found", nullptr},
    {"NegativeByteArrayLength", nbt::Raw(NBT::ByteArray, nbt::be32(-1)), "Invalid length found", nullptr},
    {"NegativeIntArrayLength", nbt::Raw(NBT::IntArray, nbt::be32(-4)), "Invalid length found", nullptr},
    {"NegativeLongArrayLength", nbt::Raw(NBT::LongArray, nbt::be32(-2147483647 - 1)), "Invalid length found", nullptr},
    {"ByteArrayPastEnd", nbt::Raw(NBT::ByteArray, nbt::be32(1000)), "Invalid length found", nullptr},
    {"IntArrayPastEnd", nbt::Raw(NBT::IntArray, nbt::be32(0x40000001)), "Invalid length found", nullptr},
    {"LongArrayPastEnd", nbt::Raw(NBT::LongArray, nbt::be32(0x7FFFFFFF)), "Invalid length found", nullptr},
    {"StringPastEnd", nbt::Raw(NBT::String, nbt::be16(0xFFFF)), "Invalid length found", nullptr},
    {"NumberListPastEnd", nbt::ListHeader(NBT::Long, 100), "Invalid length found", nullptr},
    {"CompoundListPastEnd", nbt::ListHeader(NBT::Compound, 0x7FFFFFFF), "Invalid length found", nullptr},
    {"ListOfListsPastEnd", nbt::ListHeader(NBT::List, 1000), "Invalid length found", nullptr},
    {"StringListPastEnd", nbt::ListHeader(NBT::String, 2, nbt::be16(1) + "a" + nbt::be16(50000)),
     "Invalid length found", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, NbtMalformed, testing::ValuesIn(kBadCases),
                         [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(NbtParser, ReadListWithInvalidElementTypeFailsAtItsFirstElement) {
  const auto doc = nbt::document(Compound{{"l", nbt::ListHeader(13, 1, "\x00")}});
  const Parsed p = parse(doc);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.error, "Invalid type found");
  EXPECT_EQ(p.log, (Log{"tag 10  = 0", "tag 9 l = 1"}));  // the header was delivered
  // With no elements the element type is never used, so even type 13 is accepted.
  const Parsed empty = parse(nbt::document(Compound{{"l", nbt::ListHeader(13, 0)}}));
  EXPECT_TRUE(empty.ok) << empty.error;
}

TEST(NbtParser, EveryTruncationFailsCleanly) {
  // Cutting a document that uses every type at each byte must fail, and never read past
  // the cut (each prefix is its own exactly-sized allocation).
  const auto doc = nbt::document(Compound{
      {"b", nbt::Byte(1)}, {"s", nbt::Short(2)}, {"i", nbt::Int(3)}, {"l", nbt::Long(4)},
      {"f", nbt::Float(5)}, {"d", nbt::Double(6)}, {"ba", nbt::ByteArray({1, 2, 3})},
      {"str", nbt::String("text")}, {"li", nbt::List(NBT::Int, {nbt::Int(1), nbt::Int(2)})},
      {"lc", nbt::List(NBT::Compound, {Compound{{"x", nbt::String("y")}}})},
      {"ia", nbt::IntArray({1, 2})}, {"la", nbt::LongArray({3})}});
  // The cuts are tried with the root read and with the root skipped, as both ways must notice the
  // end of the buffer.
  for (bool skipRoot : {false, true}) {
    // Stops one short of the full size, since the complete document is valid.
    for (std::size_t n = 0; n < doc.size(); ++n) {
      SCOPED_TRACE(testing::Message() << "cut at " << n << (skipRoot ? " (skipped)" : ""));
      const std::vector<char> prefix(doc.begin(), doc.begin() + static_cast<std::ptrdiff_t>(n));
      const Parsed p = parse(prefix, skipRoot ? std::vector<std::string>{""} : std::vector<std::string>{});
      EXPECT_FALSE(p.ok);
      // The error depends on what the cut hits, so two texts are accepted. With no bytes at all,
      // there is no type byte to start from, which has an error of its own.
      EXPECT_TRUE(p.error == "Reached end of stream" || p.error == "Invalid length found" ||
                  (n == 0 && p.error == "Invalid start of stream"))
          << p.error;
    }
  }
}

TEST(NbtParser, TruncatedAtATagBoundaryReachesEndOfStream) {
  auto doc = nbt::document(Compound{{"c", Compound{{"a", nbt::Int(1)}}}});
  // What is left ends right after the Int, at the point where the type byte of the next tag is
  // expected. No value is cut in half.
  doc.resize(doc.size() - 2);  // drop both End tags
  const Parsed p = parse(doc);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.error, "Reached end of stream");
}

// Nesting: `depth` frames open at once, counting the root.
std::vector<char> nestedCompounds(std::size_t depth) {
  // A compound opens with 3 bytes, its type and an empty name, and closes with one zero. A depth
  // of 2 gives 0A 00 00 0A 00 00 00 00; the loop starts at 1 because the root is the first frame.
  std::string doc = "\x0A" + nbt::be16(0);
  for (std::size_t i = 1; i < depth; ++i) doc += "\x0A" + nbt::be16(0);
  doc.append(depth, '\0');
  return bytesOf(doc);
}

std::vector<char> nestedLists(std::size_t depth) {
  // Root, a list of lists, then lists each holding one list; the innermost holds an empty
  // list of bytes, which opens nothing.
  std::string doc = "\x0A" + nbt::be16(0) + "\x09" + nbt::be16(0);
  // Each round writes the body of one list: element type List and a count of 1. For a depth of 2
  // that is one round, so the root and one list are open together.
  for (std::size_t i = 1; i < depth; ++i) doc += "\x09" + nbt::be32(1);
  // The last zero is the root's End tag. The lists need none, as they close through their counts.
  doc += "\x01" + nbt::be32(0) + std::string(1, '\0');
  return bytesOf(doc);
}

TEST(NbtParser, NestingIsBounded) {
  const std::size_t max = NBT::kMaxDepth;
  for (bool skipRoot : {false, true}) {
    SCOPED_TRACE(skipRoot ? "skipped" : "read");
    const std::vector<std::string> skip = skipRoot ? std::vector<std::string>{""} : std::vector<std::string>{};
    // Exactly kMaxDepth open frames are allowed and one more is refused, for compounds and lists,
    // read or skipped. A limit that is off by one in either direction fails one line of a pair.
    EXPECT_TRUE(parse(nestedCompounds(max), skip).ok);
    EXPECT_EQ(parse(nestedCompounds(max + 1), skip).error, "Nesting too deep");
    EXPECT_TRUE(parse(nestedLists(max), skip).ok) << parse(nestedLists(max), skip).error;
    EXPECT_EQ(parse(nestedLists(max + 1), skip).error, "Nesting too deep");
  }
  // Far deeper than any native stack would survive with a recursive reader.
  EXPECT_EQ(parse(nestedCompounds(1000000)).error, "Nesting too deep");
}

// Checks the writer itself, as the other tests depend on it to build correct documents and to
// refuse a list whose elements do not match its type.
TEST(NbtWriter, ChecksListElementTypes) {
  EXPECT_THROW(nbt::List(NBT::Int, {nbt::Short(1)}), std::invalid_argument);
  // A string length is stored in 16 bits, so 70000 bytes cannot be written; 65535 is the largest
  // value that fits.
  EXPECT_THROW(nbt::String(std::string(70000, 'x')), std::length_error);
  // An empty list without a given type is written as element type End and a count of 0, five zero
  // bytes in all.
  EXPECT_EQ(nbt::List({}).payload(), std::string("\x00\x00\x00\x00\x00", 5));
}

}  // namespace
