/*
 * Turns blockstate and block model JSON into plain structs and picks the models that a block state
 * draws. readBlockState and readBlockModel parse the text with parseJson, then walk the tree with
 * a Reader, which shares the caller's error string and counts entries for that one document. A
 * failed step returns false up the chain, and the caller gets nullopt and no half-filled result.
 * Later, modelsFor matches a state's property pairs against the stored variants or parts through
 * StateCondition::holds.
 */
#include "packs/block_model.h"

#include <cmath>

#include <nlohmann/json.hpp>

// Ordered: the first variant that matches wins, in the order the file gives them.
using json = nlohmann::ordered_json;

namespace {

// Thrown by the parser callback to stop parsing; a type of its own lets parseJson report depth
// apart from syntax errors.
struct TooDeep {};

// Parses with comments allowed and nesting bounded (the parser itself does not recurse,
// but the structs built from the tree below do).
std::optional<json> parseJson(std::string_view text, std::string& error) {
  try {
    json::parser_callback_t bound = [](int depth, json::parse_event_t, json&) {
      // Returning false here would merely discard the value and let parsing go on, so the throw is
      // what enforces the bound.
      if (std::size_t(depth) > ModelLimits::kMaxJsonDepth) throw TooDeep{};
      return true;
    };
    // The last two arguments turn on exceptions, which the handlers below rely on, and the
    // skipping of comments.
    return json::parse(text.begin(), text.end(), bound, true, true);
  } catch (const TooDeep&) {
    error = "nested deeper than " + std::to_string(ModelLimits::kMaxJsonDepth) + " levels";
  } catch (const json::exception& e) {
    error = std::string("not JSON: ") + e.what();
  }
  return std::nullopt;
}

// A property value as the game compares it: strings as they are, booleans and numbers spelled out.
std::optional<std::string> valueText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  // 3 becomes "3"; a fraction such as 2.5, null, a list or an object gives nullopt, which
  // condition() reports as an error.
  if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
  return std::nullopt;
}

// "north|south" gives north and south. The result is never empty: text without a bar gives itself,
// and "" gives one empty string.
std::vector<std::string> splitAlternatives(const std::string& text) {
  std::vector<std::string> values;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = text.find('|', start);
    values.push_back(text.substr(start, bar - start));
    if (bar == std::string::npos) return values;
    start = bar + 1;
  }
}

// One Reader serves one document, because the entry count runs on across calls. After a method
// returns false its output may be partly filled and has to be dropped.
class Reader {
public:
  explicit Reader(std::string& error) : error(error) {}

  // Keeps the first message, so a later, more general failure cannot hide the cause. It returns
  // false so that callers can write `return fail(...)`.
  bool fail(std::string what) {
    if (error.empty()) error = std::move(what);
    return false;
  }

  // Counts every list entry read against one budget, so that no file builds more than
  // kMaxEntries things whatever its shape.
  bool spend(std::size_t n = 1) {
    // Entry number 65536 still passes and the next one fails.
    entries += n;
    return entries <= ModelLimits::kMaxEntries || fail("more than " + std::to_string(ModelLimits::kMaxEntries) + " entries");
  }

  // Takes one object or a list of them. A missing or odd rotation is no error and counts as 0, but
  // a missing name is.
  bool modelRef(const json& value, ModelRef& out) {
    const json* entry = &value;
    if (value.is_array()) {
      if (value.empty()) return fail("an empty list of models");
      entry = &value.front();  // weighted alternatives: the first, as the colour file does
    }
    if (!entry->is_object()) return fail("a model reference that is not an object");
    const auto model = entry->find("model");
    if (model == entry->end() || !model->is_string()) return fail("a model reference without a \"model\" name");
    out.model = qualifiedName(model->get<std::string>());
    out.x = rotation(*entry, "x");
    out.y = rotation(*entry, "y");
    return true;
  }

  // Fills `out` from a "when" and recurses for nested lists. {"OR": [{"facing": "north"}, {"half":
  // "top"}]} becomes join Any with two children, each holding one property.
  bool condition(const json& when, StateCondition& out, std::size_t depth) {
    if (!when.is_object()) return fail("a \"when\" that is not an object");
    if (depth > ModelLimits::kMaxJsonDepth) return fail("conditions nested too deeply");
    // "OR" is looked for first, and the first list found decides the result: the function returns
    // after it, so other keys beside the list are not read.
    for (const char* join : {"OR", "AND"}) {
      const auto list = when.find(join);
      if (list == when.end()) continue;
      if (!list->is_array()) return fail(std::string("\"") + join + "\" that is not a list");
      out.join = join[0] == 'O' ? StateCondition::Join::Any : StateCondition::Join::All;
      for (const json& child : *list) {
        if (!spend()) return false;
        out.children.emplace_back();
        // The recursion grows the child's own vectors and not out.children, so the reference to
        // back() stays valid.
        if (!condition(child, out.children.back(), depth + 1)) return false;
      }
      return true;
    }
    for (const auto& [key, value] : when.items()) {
      if (!spend()) return false;
      const std::optional<std::string> text = valueText(value);
      if (!text) return fail("condition \"" + key + "\" has no value text");
      out.props.emplace_back(key, splitAlternatives(*text));
    }
    return true;
  }

  // Wants exactly `count` finite numbers. It reports no error itself, because element() rejects a
  // bad "from" or "to" but ignores a bad "uv". On false, `out` may be partly written.
  bool numbers(const json& value, double* out, std::size_t count) {
    if (!value.is_array() || value.size() != count) return false;
    for (std::size_t i = 0; i < count; ++i) {
      if (!value[i].is_number()) return false;
      out[i] = value[i].get<double>();
      if (!std::isfinite(out[i])) return false;
    }
    return true;
  }

  // Just "from" and "to" are required. Missing or malformed faces leave their slots empty, and an
  // element without "faces" is still accepted.
  bool element(const json& value, ModelElement& out) {
    if (!value.is_object()) return fail("an element that is not an object");
    if (!value.contains("from") || !value.contains("to") || !numbers(value["from"], out.from.data(), 3) ||
        !numbers(value["to"], out.to.data(), 3))
      return fail("an element without three numbers in \"from\" and \"to\"");
    if (const auto rotationEntry = value.find("rotation"); rotationEntry != value.end() && rotationEntry->is_object()) {
      const auto angle = rotationEntry->find("angle");
      // An angle of 0, or one that is not a number, counts as not rotated.
      out.rotated = angle != rotationEntry->end() && angle->is_number() && angle->get<double>() != 0;
    }
    const auto faces = value.find("faces");
    if (faces == value.end() || !faces->is_object()) return true;
    // `d` indexes both kFaceNames and out.faces, so the names must stay in the order of
    // FaceDirection.
    for (std::size_t d = 0; d < kFaceNames.size(); ++d) {
      const auto face = faces->find(kFaceNames[d]);
      if (face == faces->end() || !face->is_object()) continue;
      ModelFace result;
      if (const auto texture = face->find("texture"); texture != face->end() && texture->is_string())
        result.texture = texture->get<std::string>();
      if (const auto uv = face->find("uv"); uv != face->end()) {
        // Read into a local first, so that a box with a bad number leaves `uv` unset instead of
        // half filled.
        std::array<double, 4> box{};
        if (numbers(*uv, box.data(), 4)) result.uv = box;
      }
      // The presence of the key decides; its value is not looked at.
      result.tinted = face->contains("tintindex");
      out.faces[d] = std::move(result);
    }
    return true;
  }

private:
  // Brings multiples of 90 into 0..270: 450 gives 90, and -90 gives (-90 + 360) % 360 = 270. The
  // added 360 is needed because % keeps the sign in C++. Other angles, such as 45, give 0.
  static int rotation(const json& entry, const char* key) {
    const auto value = entry.find(key);
    if (value == entry.end() || !value->is_number_integer()) return 0;
    const int64_t degrees = value->get<int64_t>();
    return degrees % 90 == 0 ? int(((degrees % 360) + 360) % 360) : 0;
  }

  std::string& error;
  std::size_t entries = 0;
};

}  // namespace

// "block/stone" becomes "minecraft:block/stone"; a reference that already has a colon is returned
// unchanged.
std::string qualifiedName(std::string_view reference) {
  if (reference.find(':') == std::string_view::npos) return "minecraft:" + std::string(reference);
  return std::string(reference);
}

// Splits at commas, then at the first "=" of each piece, so "a=b=c" gives the value "b=c". An
// empty key, or one without "=", gives no pairs, and a variant with such a key matches every
// state.
std::vector<std::pair<std::string, std::string>> parseStateKey(std::string_view key) {
  std::vector<std::pair<std::string, std::string>> props;
  while (!key.empty()) {
    const std::size_t comma = key.find(',');
    const std::string_view part = key.substr(0, comma);
    const std::size_t eq = part.find('=');
    if (eq != std::string_view::npos && eq > 0)
      props.emplace_back(std::string(part.substr(0, eq)), std::string(part.substr(eq + 1)));
    if (comma == std::string_view::npos) break;
    key.remove_prefix(comma + 1);
  }
  return props;
}

bool StateCondition::holds(const std::vector<std::pair<std::string, std::string>>& state) const {
  for (const auto& [name, values] : props) {
    bool found = false;
    for (const auto& [key, value] : state)
      if (key == name) {
        // The first pair with this name decides; later pairs of the same name are not looked at.
        for (const auto& allowed : values) found = found || allowed == value;
        break;
      }
    if (!found) return false;
  }
  // Needed for join Any: without it, a condition with no children would reach the last line and
  // fail.
  if (children.empty()) return true;
  for (const StateCondition& child : children) {
    const bool held = child.holds(state);
    if (join == Join::Any && held) return true;
    if (join == Join::All && !held) return false;
  }
  // Getting here means that no child settled it: under All every child held, under Any none did.
  return join == Join::All;
}

std::vector<ModelRef> BlockStateDefinition::modelsFor(const std::vector<std::pair<std::string, std::string>>& state) const {
  std::vector<ModelRef> models;
  if (!variants.empty()) {
    // The fallback when nothing matches. With variants "facing=north" and "facing=south", the
    // state facing=south picks the second, and facing=west gets the first.
    const Variant* chosen = &variants.front();
    for (const Variant& variant : variants) {
      StateCondition condition;
      // Each property becomes a condition with a single allowed value, so variants and multipart
      // parts share the matching rules of holds().
      for (const auto& [key, value] : variant.props) condition.props.push_back({key, {value}});
      if (condition.holds(state)) {
        chosen = &variant;
        break;
      }
    }
    models.push_back(chosen->model);
    return models;
  }
  for (const Part& part : multipart)
    if (!part.when || part.when->holds(state)) models.push_back(part.apply);
  return models;
}

std::optional<BlockStateDefinition> readBlockState(std::string_view text, std::string& error) {
  error.clear();
  const std::optional<json> document = parseJson(text, error);
  if (!document) return std::nullopt;
  if (!document->is_object()) {
    error = "not a JSON object";
    return std::nullopt;
  }
  Reader reader(error);
  BlockStateDefinition result;
  // "multipart" is looked at only when "variants" is missing or not an object, so a definition
  // fills one list at most. An empty "variants" object is accepted and draws no models.
  if (const auto variants = document->find("variants"); variants != document->end() && variants->is_object()) {
    for (const auto& [key, value] : variants->items()) {
      if (!reader.spend()) return std::nullopt;
      BlockStateDefinition::Variant variant;
      variant.props = parseStateKey(key);
      if (!reader.modelRef(value, variant.model)) return std::nullopt;
      result.variants.push_back(std::move(variant));
    }
  } else if (const auto parts = document->find("multipart"); parts != document->end() && parts->is_array()) {
    for (const json& value : *parts) {
      if (!reader.spend()) return std::nullopt;
      if (!value.is_object() || !value.contains("apply")) {
        reader.fail("a multipart entry without \"apply\"");
        return std::nullopt;
      }
      BlockStateDefinition::Part part;
      if (!reader.modelRef(value["apply"], part.apply)) return std::nullopt;
      if (const auto when = value.find("when"); when != value.end()) {
        // Set before it is filled, so an empty "when" object becomes a condition that always
        // holds, the same as having none.
        part.when.emplace();
        if (!reader.condition(*when, *part.when, 0)) return std::nullopt;
      }
      result.multipart.push_back(std::move(part));
    }
  } else {
    error = "neither \"variants\" nor \"multipart\"";
    return std::nullopt;
  }
  return result;
}

// No key is required: an empty object is a valid model without parent, textures or elements. A
// "parent", "textures" or "elements" of the wrong type is treated as missing.
std::optional<BlockModelDefinition> readBlockModel(std::string_view text, std::string& error) {
  error.clear();
  const std::optional<json> document = parseJson(text, error);
  if (!document) return std::nullopt;
  if (!document->is_object()) {
    error = "not a JSON object";
    return std::nullopt;
  }
  Reader reader(error);
  BlockModelDefinition result;
  if (const auto parent = document->find("parent"); parent != document->end() && parent->is_string())
    result.parent = qualifiedName(parent->get<std::string>());
  if (const auto textures = document->find("textures"); textures != document->end() && textures->is_object()) {
    for (const auto& [key, value] : textures->items()) {
      if (!reader.spend()) return std::nullopt;
      // Newer versions may write a variable as an object naming its sprite.
      const json* name = &value;
      if (value.is_object() && value.contains("sprite")) name = &value["sprite"];
      if (name->is_string()) result.textures.emplace_back(key, name->get<std::string>());
    }
  }
  if (const auto elements = document->find("elements"); elements != document->end() && elements->is_array()) {
    // Checked before any element is built; the elements also count against the shared entry budget
    // below.
    if (elements->size() > ModelLimits::kMaxElements) {
      error = "more than " + std::to_string(ModelLimits::kMaxElements) + " elements";
      return std::nullopt;
    }
    // Set even for an empty list, so that a model which declares no boxes differs from one that
    // leaves them to its parent.
    result.elements.emplace();
    for (const json& value : *elements) {
      if (!reader.spend()) return std::nullopt;
      result.elements->emplace_back();
      if (!reader.element(value, result.elements->back())) return std::nullopt;
    }
  }
  return result;
}
