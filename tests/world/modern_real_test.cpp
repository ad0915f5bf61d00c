// Real chunks of 1.16 to 26.1: every chunk decodes, and the decoded surface agrees with an
// independent reading of the same document (a plain tree walked with the NBT parser and
// unpacked here, not by the decoder under test).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "world/chunk_decode.h"
#include "world/chunk_surface.h"
#include "world/region.h"
#include "worlds.h"

namespace {

// A whole NBT document as a tree: just enough to look values up by name.
struct Node {
  int32_t type = NBT::End;
  // Byte, Short, Int and Long are all widened into this field. Float, Double, ByteArray and
  // IntArray nodes keep only their type.
  int64_t number = 0;
  std::string text;
  std::vector<int64_t> longs;
  // Nodes are held by pointer, so the raw pointers on the builder's stack stay valid while these
  // vectors grow.
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> children;  // compound
  std::vector<std::unique_ptr<Node>> elements;                           // list

  // Returns the first child of that name, or nullptr if there is none. A node that is not a
  // compound has no children, so it gives nullptr too.
  const Node* get(const std::string& name) const {
    for (const auto& [n, child] : children)
      if (n == name) return child.get();
    return nullptr;
  }
};

// Turns the flat sequence of callbacks back into a tree. The top of the open stack is the
// container that receives the next node. Use a new builder for each document, as root is not
// cleared between parses.
class TreeBuilder : public NBT::Visitor {
public:
  Node root;
  bool visit(const NBT::Tag& tag) override {
    // The first callback is the root compound. Its name is dropped, and it is pushed with -1
    // because an End tag closes it, not a count.
    if (open.empty()) {
      root.type = NBT::Compound;
      open.push_back({&root, -1});
      return false;
    }
    if (tag.type == NBT::End) {
      open.pop_back();
      // The compound just closed may have been a list element, in which case the list now on top
      // counts it. If a compound is on top, its -1 leaves it untouched.
      counted();
      return false;
    }
    auto node = std::make_unique<Node>();
    Node* raw = node.get();
    // The node must be attached before fill runs: fill may push the node itself, and open.back()
    // would then no longer be its parent.
    open.back().node->children.emplace_back(tag.name, std::move(node));
    return fill(*raw, tag);
  }
  bool visit(const NBT::Value& value) override {
    auto node = std::make_unique<Node>();
    Node* raw = node.get();
    open.back().node->elements.push_back(std::move(node));
    const bool skip = fill(*raw, value);
    if (value.type != NBT::Compound) counted();
    return skip;
  }

private:
  // For a list, remaining is the number of elements still to come; for a compound it is -1.
  struct Open { Node* node; int32_t remaining; };
  std::vector<Open> open;
  // Lists have no end tag, so the count closes them: for a list of two numbers remaining goes 2,
  // 1, 0, and the entry is popped so that the next tag lands in the parent.
  void counted() {
    if (!open.empty() && open.back().remaining > 0 && --open.back().remaining == 0) open.pop_back();
  }
  bool fill(Node& node, const NBT::Value& v) {
    node.type = v.type;
    switch (v.type) {
      case NBT::Byte: node.number = v.get<int8_t>(); break;
      case NBT::Short: node.number = v.get<int16_t>(); break;
      case NBT::Int: node.number = v.get<int32_t>(); break;
      case NBT::Long: node.number = v.get<int64_t>(); break;
      case NBT::String: node.text = v.get<std::string>(); break;
      case NBT::LongArray: node.longs = v.get<std::vector<int64_t>>(); break;
      case NBT::Compound: open.push_back({&node, -1}); break;
      case NBT::List:
        // An empty list must not be pushed: no element would ever arrive to close it, and the tags
        // after it would be attached to it.
        if (v.listSize() > 0) open.push_back({&node, v.listSize()});
        break;
      default: break;
    }
    return false;
  }
};

// The highest non-air block of each column, as (world Y, name), from the raw tree.
struct Column { int y; std::string name; };

// Reads both chunk layouts. With a Level compound, the palette and block states lie directly in
// each section; without one, they lie in the section's block_states under lower-case names.
std::vector<Column> independentSurface(const Node& doc, int& bottom) {
  const Node* level = doc.get("Level");
  const Node& base = level ? *level : doc;
  const Node* sections = base.get(level ? "Sections" : "sections");
  // yPos counts sections of 16 blocks, so -4 gives a bottom of -64.
  bottom = base.get("yPos") ? static_cast<int>(base.get("yPos")->number) * 16 : 0;
  // INT32_MIN marks a column without any solid entry; it also lets the first block found win the
  // comparison below, however low it lies.
  std::vector<Column> surface(256, Column{INT32_MIN, ""});
  if (!sections) return surface;
  for (const auto& section : sections->elements) {
    const Node* states = level ? section.get() : section->get("block_states");
    if (!states || !section->get("Y")) continue;
    const Node* palette = states->get(level ? "Palette" : "palette");
    const Node* data = states->get(level ? "BlockStates" : "data");
    if (!palette || palette->elements.empty()) continue;
    const int y0 = static_cast<int>(section->get("Y")->number) * 16;
    // Indices take at least 4 bits, and more when the palette needs them: 16 entries still fit in
    // 4, 17 need 5.
    unsigned bits = 4;
    while ((size_t(1) << bits) < palette->elements.size()) ++bits;
    for (int i = 0; i < 4096; ++i) {
      // A section without a data array consists of palette entry 0 throughout.
      size_t index = 0;
      if (data) {
        // An index never spans two longs. With 5 bits, 12 indices fit in a long and its top 4 bits
        // stay unused, so index 13 sits in long 1 at bit 5.
        const size_t perWord = 64 / bits;
        index = (static_cast<uint64_t>(data->longs.at(i / perWord)) >> ((i % perWord) * bits)) & ((1u << bits) - 1);
      }
      const std::string& name = palette->elements.at(index)->get("Name")->text;
      if (isAirName(name)) continue;
      // Blocks run by x, then z, then y: i = 1000 is layer 3, column 232, which is x 8 and z 14.
      Column& c = surface[static_cast<size_t>(i % 256)];
      // Comparing heights keeps the result independent of the order in which sections are stored.
      if (y0 + i / 256 > c.y) c = Column{y0 + i / 256, name};
    }
  }
  return surface;
}

struct RealFile {
  const char* path;
  // A lower bound for each chunk in the file, since one region can mix chunks saved by different
  // versions.
  int32_t minDataVersion;
  bool compare = true;  // also read independently (not for the 194 MB external chunk)
};

const RealFile kFiles[] = {
    {"prismarine-1.16/r.0.-1.mca", 2566},
    {"prismarine-1.17.1/r.0.0.mca", 2730},
    // Chunk (0,0) is external: c.0.0.mcc inflates to about 194 MB of NBT.
    {"fireworkmc-1.17.1-oversized-chunk/r.0.0.mca", 2730, false},
    {"querz-nbt-1.17.1-single-chunk/r.-3.-2.mca", 2730},
    {"querz-nbt-1.18-snapshot/r.-1.-1.mca", 2845},
    {"go-mc-1.18.1/region/r.-1.-1.mca", 2865},
    {"go-mc-1.18.1/region/r.0.0.mca", 2865},
    {"prismarine-1.18.2/r.0.0.mca", 2975},
    {"prismarine-1.19.4/r.0.0.mca", 3337},
    {"bluenbt-1.20.1/r.0.0.mca", 3465},
    {"prismarine-1.20.6/r.0.0.mca", 3839},
    {"prismarine-1.21.1/r.0.0.mca", 3955},
    {"minestom-1.21.11/region/r.1.1.mca", 4671},
    {"v26-good-phantom/dimensions/minecraft/overworld/region/r.1.1.mca", 3218},
    {"v26-good-phantom/dimensions/minecraft/overworld/region/r.-4.3.mca", 4189},
    {"v26-good-phantom/dimensions/minecraft/the_nether/region/r.-1.-1.mca", 3955},
};

// Splits the path at its last slash and takes the region coordinates from the file name. Gives
// nullptr if they cannot be read or the region does not open.
std::unique_ptr<AnvilRegion> openRegion(const std::string& path, std::string& folder) {
  const size_t slash = path.rfind('/');
  folder = worldPath(path.substr(0, slash));
  int x = 0, z = 0;
  if (std::sscanf(path.c_str() + slash + 1, "r.%d.%d.mca", &x, &z) != 2) return nullptr;
  auto region = std::make_unique<AnvilRegion>(x, z);
  if (!region->open(folder)) return nullptr;
  return region;
}

class ModernReal : public testing::TestWithParam<RealFile> {};

TEST_P(ModernReal, EveryChunkDecodesAndFullChunksShowTheirTopBlocks) {
  REQUIRE_REAL_WORLDS();
  std::string folder;
  auto region = openRegion(GetParam().path, folder);
  ASSERT_TRUE(region);
  int decoded = 0, full = 0, checked = 0;
  for (auto it = region->begin(); it != region->end(); ++it) {
    const auto data = *it;
    ASSERT_TRUE(data);
    SCOPED_TRACE("chunk " + std::to_string(data->x) + ", " + std::to_string(data->z));
    NBT::Stream stream;
    ASSERT_TRUE(decompressChunk(*data, stream));
    Chunk chunk;
    ASSERT_TRUE(decodeChunk(stream, chunk)) << stream.error;
    ++decoded;
    EXPECT_GE(chunk.dataVersion, GetParam().minDataVersion);
    EXPECT_EQ(chunk.x, data->x);
    EXPECT_EQ(chunk.z, data->z);
    if (chunk.unfinished) continue;
    // Picks the 1st, 9th, 17th full chunk and so on. Starting at the first means that a file with
    // a single full chunk is still compared, which the check on checked below relies on.
    ++full;
    // The independent reading, for a sample of the full chunks of each file.
    if (!GetParam().compare || full % 8 != 1) continue;
    TreeBuilder tree;
    // The stream was already read by decodeChunk; parsing it again works because a parse leaves
    // its bytes as they were.
    ASSERT_TRUE(stream.parse(tree));
    int bottom = 0;
    const std::vector<Column> surface = independentSurface(tree.root, bottom);
    // Only the layout without Level has yPos at the root, so the bottom is not compared for older
    // chunks.
    if (tree.root.get("yPos")) {
      EXPECT_EQ(chunk.bottom, bottom);
    }
    for (int i = 0; i < 256; ++i) {
      const int x = i % 16, z = i / 16;
      SCOPED_TRACE("column " + std::to_string(x) + ", " + std::to_string(z));
      if (surface[i].y == INT32_MIN) {
        EXPECT_EQ(chunk.heightAt(x, z), 0);
        continue;
      }
      // The height counts layers from the chunk's bottom up to and including the top block: a
      // block at 70 over a bottom of -64 gives 135. A mismatch stops the test here, as the cell
      // looked up next would be the wrong one.
      ASSERT_EQ(chunk.heightAt(x, z), surface[i].y - chunk.bottom + 1);
      const uint32_t cell = chunk.cell(x, chunk.heightAt(x, z) - 1, z);
      // A cell carries more than the palette index, so the index has to be masked out first.
      EXPECT_EQ(chunk.palette.at(cell & Chunk::kIndexMask), surface[i].name);
    }
    ++checked;
  }
  // Catches an iterator that passes over chunks without reporting them.
  EXPECT_EQ(decoded, region->chunkCount);
  if (full > 0 && GetParam().compare) {
    EXPECT_GT(checked, 0);
  }
  region->close();
}

// GoogleTest wants unique names made of letters, digits and underscores. The top folder and the
// file name are joined, so prismarine-1.16/r.0.-1.mca becomes prismarine_1_16_r_0__1_mca.
INSTANTIATE_TEST_SUITE_P(Files, ModernReal, testing::ValuesIn(kFiles), [](const auto& info) {
  std::string name = info.param.path;
  name = name.substr(0, name.find('/')) + "_" + name.substr(name.rfind('/') + 1);
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

}  // namespace
