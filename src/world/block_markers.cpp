#include "world/block_markers.h"

#include <array>
#include <nlohmann/json.hpp>

#include "world/text.h"

namespace {

using json = nlohmann::json;

// A text component nested deeper than this is not text anyone wrote on a sign.
constexpr int kMaxComponentDepth = 32;
// What one captured NBT text component may hold: its tags, and containers open at once.
constexpr std::size_t kMaxCaptureNodes = 2048;
constexpr std::size_t kMaxCaptureDepth = 24;
// The flattened text collected before cutting: a few lines' worth, so cutting stays cheap.
constexpr std::size_t kMaxFlatBytes = 4 * kMaxMarkerLineBytes;

// Appends the text a component shows: literal text, then its children ("extra").
void flatten(const json& component, std::string& out, int depth) {
  if (depth > kMaxComponentDepth || out.size() > kMaxFlatBytes) return;
  switch (component.type()) {
    case json::value_t::string: out += component.get_ref<const std::string&>(); return;
    case json::value_t::boolean:
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: out += component.dump(); return;
    case json::value_t::array:
      // The first element is the parent, the rest its children: all shown in order.
      for (const json& element : component) flatten(element, out, depth + 1);
      return;
    case json::value_t::object: break;
    default: return;
  }
  auto stringAt = [&component](const char* key) -> const std::string* {
    auto it = component.find(key);
    return it != component.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  if (auto it = component.find("text"); it != component.end()) {
    flatten(*it, out, depth + 1);
  } else if (auto wrapped = component.find(""); wrapped != component.end()) {
    // 1.21.5 on, a list mixing strings and compounds wraps each string as {"": text}.
    flatten(*wrapped, out, depth + 1);
  } else if (const std::string* key = stringAt("translate")) {
    // No language files here: the fallback the writer gave, else the key itself.
    const std::string* fallback = stringAt("fallback");
    out += fallback ? *fallback : *key;
  } else if (const std::string* keybind = stringAt("keybind")) {
    out += *keybind;
  } else if (const std::string* selector = stringAt("selector")) {
    out += *selector;
  }
  if (auto extra = component.find("extra"); extra != component.end() && extra->is_array())
    for (const json& child : *extra) flatten(child, out, depth + 1);
}

// The flattened text as one plain, trimmed line of at most kMaxMarkerLineBytes.
std::string plainLine(const std::string& flat) {
  std::string text = plainWorldText(flat);
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  if (text.size() > kMaxMarkerLineBytes) {
    std::size_t cut = kMaxMarkerLineBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    text.resize(cut);
  }
  return text;
}

std::string plainComponent(const json& component) {
  std::string flat;
  flatten(component, flat, 0);
  return plainLine(flat);
}

// Builds a json value from the NBT tags of one text component (a sign message or a custom
// name saved as NBT), as the parser hands them out. The parser reports list elements
// without depth, so the open containers are mirrored here: lists by their remaining count,
// compounds until their End tag.
class ComponentCapture {
public:
  bool active = false;
  uint32_t base = 0;  // the depth of the captured tag: deeper tags belong to it
  json root;

  void beginList(uint32_t depth, int32_t count) {
    start(depth, json::array());
    if (count > 0) frames.push_back({&root, count});
  }
  void beginCompound(uint32_t depth) {
    start(depth, json::object());
    frames.push_back({&root, -1});
  }
  void end() {
    active = false;
    frames.clear();
  }

  bool tag(const NBT::Tag& tag) {
    if (tag.type == NBT::End) {
      if (!frames.empty() && frames.back().remaining < 0) frames.pop_back();
      popFinishedLists();
      return false;
    }
    if (frames.empty() || frames.back().remaining >= 0) return true;  // not in a compound: out of step
    json* parent = frames.back().node;
    return add((*parent)[std::string(tag.name)], tag);
  }

  bool value(const NBT::Value& value) {
    popFinishedLists();
    if (frames.empty() || frames.back().remaining <= 0) return true;
    --frames.back().remaining;
    json* parent = frames.back().node;
    parent->push_back(nullptr);
    const bool skip = add(parent->back(), value);
    popFinishedLists();
    return skip;
  }

private:
  struct Frame {
    json* node;
    int32_t remaining;  // a list's elements still to come; -1 for a compound
  };
  std::vector<Frame> frames;
  std::size_t nodes = 0;

  void start(uint32_t depth, json value) {
    active = true;
    base = depth;
    root = std::move(value);
    frames.clear();
    nodes = 0;
  }

  // Fills `slot` from the value; containers are entered (answer false) while the budget lasts.
  bool add(json& slot, const NBT::Value& value) {
    if (++nodes > kMaxCaptureNodes) return true;
    switch (value.type) {
      case NBT::Byte: slot = std::get<int8_t>(value.payload); return false;
      case NBT::Short: slot = std::get<int16_t>(value.payload); return false;
      case NBT::Int: slot = std::get<int32_t>(value.payload); return false;
      case NBT::Long: slot = std::get<int64_t>(value.payload); return false;
      case NBT::Float: slot = std::get<float>(value.payload); return false;
      case NBT::Double: slot = std::get<double>(value.payload); return false;
      case NBT::String: slot = worldTextToUtf8(std::string(value.text())); return false;
      case NBT::Compound:
        if (frames.size() >= kMaxCaptureDepth) return true;
        slot = json::object();
        frames.push_back({&slot, -1});
        return false;
      case NBT::List: {
        slot = json::array();
        const int32_t count = value.listSize();
        if (count <= 0) return false;
        if (frames.size() >= kMaxCaptureDepth) return true;
        frames.push_back({&slot, count});
        return false;
      }
      default: return true;  // arrays are no text
    }
  }

  void popFinishedLists() {
    while (!frames.empty() && frames.back().remaining == 0) frames.pop_back();
  }
};

// One piece of stored text: a string whose reading depends on the format (JSON or
// literal), or text already flattened from an NBT component.
struct Piece {
  std::string text;
  bool flattened = false;
};

enum class Side { None, Front, Back };

struct PendingEntity {
  std::string id;
  std::optional<int32_t> x, y, z;
  std::array<std::optional<std::string>, 4> legacyLines;  // Text1..Text4
  std::vector<Piece> front, back;
  bool hasSides = false;
  std::optional<Piece> customName;
};

class MarkerWalk : public NBT::Visitor {
public:
  MarkerWalk(std::vector<BlockMarker>& out, std::optional<std::pair<int32_t, int32_t>> chunk)
      : out(out), chunk(chunk), limit(out.size() + kMaxMarkersPerChunk) {}

  bool visit(const NBT::Tag& tag) override {
    if (capture.active) {
      if (tag.depth > capture.base) return capture.tag(tag);
      endCapture();
    }
    const uint32_t depth = tag.depth;
    if (depth == 0) return false;  // the root
    if (depth == 1) {
      inLevel = false;
      if (tag.is("DataVersion")) readInt(tag, dataVersion);
      if (tag.is("Level") && tag.type == NBT::Compound) return !(inLevel = true);
      if (tag.is("block_entities") && tag.type == NBT::List) return enterList(1, tag);
      return true;
    }
    if (listDepth && depth == listDepth + 2) return entityTag(tag);
    if (listDepth && depth == listDepth + 3 && side != Side::None) return sideTag(tag);
    if (depth == 2 && inLevel) {
      if (tag.is("DataVersion")) readInt(tag, dataVersion);
      if (tag.is("TileEntities") && tag.type == NBT::List) return enterList(2, tag);
      return true;
    }
    return true;
  }

  bool visit(const NBT::Value& value) override {
    if (capture.active) return capture.value(value);
    if (listDepth && value.type == NBT::Compound) {
      entity = PendingEntity{};
      inEntity = true;
      side = Side::None;
      return false;
    }
    return true;
  }

  void finish() {
    if (capture.active) endCapture();
  }

private:
  std::vector<BlockMarker>& out;
  std::optional<std::pair<int32_t, int32_t>> chunk;
  std::size_t limit;  // out's size at which this chunk has handed out all it may
  int32_t dataVersion = 0;
  bool inLevel = false;
  uint32_t listDepth = 0;  // depth of the block entity list's tag; 0 before one
  bool inEntity = false;
  PendingEntity entity;
  Side side = Side::None;
  ComponentCapture capture;
  enum class Target { Messages, CustomName } target = Target::Messages;

  static void readInt(const NBT::Tag& tag, int32_t& into) {
    if (const auto* v = std::get_if<int32_t>(&tag.payload)) into = *v;
  }
  static void readInt(const NBT::Tag& tag, std::optional<int32_t>& into) {
    if (const auto* v = std::get_if<int32_t>(&tag.payload)) into = *v;
  }

  bool enterList(uint32_t depth, const NBT::Tag& tag) {
    listDepth = depth;
    inEntity = false;
    return tag.listSize() == 0;
  }

  bool entityTag(const NBT::Tag& tag) {
    if (!inEntity) return true;
    if (tag.type == NBT::End) {
      inEntity = false;
      finishEntity();
      return false;
    }
    if (tag.is("id")) {
      if (tag.type == NBT::String) entity.id = std::string(tag.text());
      return false;
    }
    if (tag.is("x")) return readInt(tag, entity.x), false;
    if (tag.is("y")) return readInt(tag, entity.y), false;
    if (tag.is("z")) return readInt(tag, entity.z), false;
    if (tag.name.size() == 5 && tag.name.substr(0, 4) == "Text" && tag.name[4] >= '1' && tag.name[4] <= '4') {
      if (tag.type == NBT::String) entity.legacyLines[size_t(tag.name[4] - '1')] = std::string(tag.text());
      return false;
    }
    if (tag.is("CustomName")) {
      if (tag.type == NBT::String) entity.customName = Piece{std::string(tag.text()), false};
      if (tag.type != NBT::Compound && tag.type != NBT::List) return true;
      target = Target::CustomName;
      tag.type == NBT::Compound ? capture.beginCompound(tag.depth) : capture.beginList(tag.depth, tag.listSize());
      return false;
    }
    if ((tag.is("front_text") || tag.is("back_text")) && tag.type == NBT::Compound) {
      side = tag.is("front_text") ? Side::Front : Side::Back;
      entity.hasSides = true;
      return false;
    }
    return true;
  }

  bool sideTag(const NBT::Tag& tag) {
    if (tag.type == NBT::End) {
      side = Side::None;
      return false;
    }
    if (tag.is("messages") && tag.type == NBT::List) {
      target = Target::Messages;
      capture.beginList(tag.depth, tag.listSize());
      return false;
    }
    return true;
  }

  void endCapture() {
    const json root = std::move(capture.root);
    capture.end();
    if (!inEntity) return;
    if (target == Target::CustomName) {
      entity.customName = Piece{plainComponent(root), true};
      return;
    }
    std::vector<Piece>& lines = side == Side::Back ? entity.back : entity.front;
    lines.clear();
    for (const json& line : root) {
      if (line.is_string()) lines.push_back({line.get<std::string>(), false});
      else lines.push_back({plainComponent(line), true});
    }
  }

  // A stored string is JSON text until block entities keep text as NBT. (The version is the
  // one read so far: the game writes it before the block entities.)
  std::string lineOf(const Piece& piece, bool alwaysJson) const {
    if (piece.flattened) return piece.text;
    return componentText(piece.text, alwaysJson || dataVersion < kNbtTextDataVersion);
  }

  void finishEntity() {
    if (out.size() >= limit) return;
    std::string_view id = entity.id;
    if (id.substr(0, 10) == "minecraft:") id.remove_prefix(10);
    BlockMarker marker;
    if (id == "sign" || id == "Sign") marker.kind = BlockMarker::Kind::Sign;
    else if (id == "hanging_sign") marker.kind = BlockMarker::Kind::HangingSign;
    else if (id == "banner" || id == "Banner") marker.kind = BlockMarker::Kind::Banner;
    else return;
    if (!entity.x || !entity.y || !entity.z) return;
    marker.x = *entity.x;
    marker.y = *entity.y;
    marker.z = *entity.z;
    if (chunk && ((marker.x >> 4) != chunk->first || (marker.z >> 4) != chunk->second)) return;
    if (marker.kind == BlockMarker::Kind::Banner) {
      if (!entity.customName) return;
      marker.text = lineOf(*entity.customName, false);
    } else {
      auto join = [](const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines)
          if (!line.empty()) text += (text.empty() ? "" : "\n") + line;
        return text;
      };
      std::vector<std::string> front, back;
      if (entity.hasSides) {
        for (const Piece& piece : entity.front) front.push_back(lineOf(piece, false));
        for (const Piece& piece : entity.back) back.push_back(lineOf(piece, false));
      } else {
        // Before 1.8 the lines are plain text; the game's own upgrade read them as JSON when
        // they parse as such, and so do we.
        for (const auto& line : entity.legacyLines)
          if (line) front.push_back(componentText(*line, true));
      }
      const std::string frontText = join(front), backText = join(back);
      marker.text = frontText;
      if (!backText.empty()) marker.text += (frontText.empty() ? "" : "\n\n") + backText;
    }
    if (marker.text.empty()) return;
    out.push_back(std::move(marker));
  }
};

}  // namespace

std::string componentText(std::string_view stored, bool asJson) {
  const std::string text = worldTextToUtf8(std::string(stored));
  if (asJson) {
    const json component = json::parse(text, nullptr, false);
    if (!component.is_discarded()) return plainComponent(component);
  }
  return plainLine(text);
}

bool readBlockMarkers(NBT::Stream& stream, std::vector<BlockMarker>& out,
                      std::optional<std::pair<int32_t, int32_t>> chunk) {
  MarkerWalk walk(out, chunk);
  bool parsed = false;
  try {
    parsed = stream.parse(walk);
  } catch (const std::exception&) {
    // Only memory running out gets here; the markers so far stand.
    stream.error = "out of memory while reading block entities";
  }
  walk.finish();
  return parsed;
}
