/*
 * Finds a block's colour as seen from above by going from its blockstate to models, from models to
 * textures, and from textures to a look that becomes a colour. run() gathers the block names and
 * gives each a fresh Trace; colour() drives the lookups, which record in it what the packs
 * supplied and what was lacking, and run() decides from that whether the colour is kept or
 * dropped. Parsed files are cached by name for the life of one PackColorer, and the lookups hand
 * out plain pointers into those caches. The model table answers for blocks and models that no pack
 * holds.
 */
#include "packs/pack_colors.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "base/error.h"
#include "packs/resource_pack.h"
#include "packs/top_view.h"

namespace {

// Indexed by the same d as element.faces and FaceDirection, so the order -y, +y, -z, +z, -x, +x
// must stay in step with both. y is height.
constexpr std::array<std::array<double, 3>, 6> kNormals{{{0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}}};

// "ns:path" -> "assets/ns/KIND/path.EXT"; empty for a name that cannot be an entry.
std::string entryOf(const std::string& name, const char* kind, const char* extension) {
  // A name without a namespace goes round once more as minecraft:name, so block/stone with
  // textures and .png becomes assets/minecraft/textures/block/stone.png.
  const std::size_t colon = name.find(':');
  if (colon == std::string::npos) return entryOf("minecraft:" + name, kind, extension);
  const std::string entry = "assets/" + name.substr(0, colon) + "/" + kind + "/" + name.substr(colon + 1) + extension;
  // Names come from pack files, so the composed entry must pass the same test as the indexed ones.
  // a:../x fails it, and packWith() finds the resulting empty string in no pack.
  return isBlockAssetName(entry) ? entry : std::string();
}

// Two hex digits per channel: ff8000 gives 1.0, 128 / 255 = 0.502 and 0.0.
std::optional<TintFactor> hexTint(const std::string& text) {
  if (text.size() != 6) return std::nullopt;
  try {
    const unsigned long value = std::stoul(text, nullptr, 16);
    return TintFactor{((value >> 16) & 255) / 255.0, ((value >> 8) & 255) / 255.0, (value & 255) / 255.0};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

TintFactor referenceTint(const BiomeTable& biomes, TintKind kind) {
  const Rgb rgb = biomes.reference(kind);
  return {rgb.r / 255.0, rgb.g / 255.0, rgb.b / 255.0};
}

// elements points into a definition owned by the model cache or the table, so a ResolvedModel must
// not outlive either; textures is a merged copy of its own.
struct ResolvedModel {
  std::map<std::string, std::string> textures;
  const std::vector<ModelElement>* elements = nullptr;
};

// What one block's colouring used and lacked.
struct Trace {
  // Set as soon as a pack is found to have a file, even if that file then fails to parse. run()
  // drops blocks where it stays false.
  bool fromPack = false;
  std::set<std::string> packs;      // names of the packs that contributed
  std::string firstTexture;         // for the source comment
  // The first texture that no pack holds. It counts against vanilla blocks only; see run().
  std::optional<std::string> missingTexture;
  std::optional<std::string> problem;  // a model that could not be used
};

// Holds the open packs and everything parsed from them for one computation. run() moves the notes
// out at its end, so an object is good for one run.
class PackColorer {
public:
  PackColorer(const std::vector<std::string>& paths, const BlockModelTable& table, const BiomeTable* biomes)
      : table(table), biomes(biomes) {
    for (const std::string& path : expandPackPaths(paths)) packs.push_back(std::make_unique<ResourcePack>(path));
  }

  // The names are the union of the packs' blockstates and the whole model table, because a pack
  // with textures alone lists no block: a lone stone.png is noticed only when the table's stone
  // asks for it. The set also puts the result in name order and removes names that several packs
  // share.
  PackColors run() {
    std::set<std::string> names;
    for (const auto& pack : packs)
      for (std::string& name : pack->blockStates()) names.insert(std::move(name));
    for (const auto& [name, block] : table.blocks()) names.insert(name);
    PackColors result;
    std::vector<std::string> partly, empty;
    for (const std::string& name : names) {
      Trace trace;
      const std::optional<Color> color = colour(name, trace);
      // Table blocks that no pack touched end here without a note; the colour file already has
      // them.
      if (!trace.fromPack) continue;
      // Tested before the colour, since a block with a broken parent chain usually lacks a colour
      // too and would otherwise be listed under the wrong reason.
      if (trace.problem) {
        note(name + ": " + *trace.problem + "; left to the colour file");
        continue;
      }
      // A vanilla block needs every texture of its top view; the game's own are not at hand.
      if ((trace.missingTexture || !color) && table.block(name)) {
        partly.push_back(name);
        continue;
      }
      // Reached only by blocks outside the table. For them a missing texture is tolerated as long
      // as some other one gave a colour.
      if (!color) {
        empty.push_back(name);
        continue;
      }
      std::string from;
      for (const std::string& pack : trace.packs) from += (from.empty() ? "" : ", ") + pack;
      result.colors.push_back({name, *color, from + (trace.firstTexture.empty() ? "" : ": " + trace.firstTexture)});
    }
    if (!partly.empty())
      note(std::to_string(partly.size()) + " vanilla block(s) keep the colour file's colour: the packs replace only some of "
           "the textures they need (" + listOf(partly) + ")");
    if (!empty.empty())
      note(std::to_string(empty.size()) + " block(s) of the packs have no texture to colour them with (" + listOf(empty) +
           ")");
    result.notes = std::move(notes);
    return result;
  }

private:
  static std::string listOf(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < 5; ++i) text += (i ? ", " : "") + names[i];
    if (names.size() > 5) text += ", ...";
    return text;
  }

  // Many blocks can share one faulty model, so a line already present is not added again.
  void note(std::string line) {
    if (std::find(notes.begin(), notes.end(), line) == notes.end()) notes.push_back(std::move(line));
  }

  // The last pack that has the entry (later packs win).
  const ResourcePack* packWith(const std::string& entry) const {
    if (entry.empty()) return nullptr;
    // Searched from the back because packs are kept in the game's order: with packs A, B, C that
    // all hold the entry, C answers.
    for (auto pack = packs.rbegin(); pack != packs.rend(); ++pack)
      if ((*pack)->has(entry)) return pack->get();
    return nullptr;
  }

  void used(const ResourcePack* pack, Trace& trace) {
    trace.fromPack = true;
    trace.packs.insert(pack->name());
  }

  const BlockStateDefinition* blockState(const std::string& name, Trace& trace) {
    const std::string entry = entryOf(name, "blockstates", ".json");
    const ResourcePack* pack = packWith(entry);
    if (!pack) return nullptr;
    used(pack, trace);
    // The slot is made before reading, so a file that fails to parse leaves an empty optional:
    // later calls return null without reading or noting it again. used() runs before this, on
    // cached answers too, because each block has its own Trace.
    auto [slot, fresh] = states.try_emplace(name);
    if (fresh) {
      std::string error;
      slot->second = readBlockState(pack->read(entry, kMaxPackJsonBytes), error);
      if (!slot->second) note(pack->name() + ": " + entry + ": " + error);
    }
    return slot->second ? &*slot->second : nullptr;
  }

  // Null means either that neither a pack nor the table has the model, or that the pack's file
  // could not be parsed; in the second case the table's model of that name is not tried.
  const BlockModelDefinition* model(const std::string& name, Trace& trace) {
    const std::string entry = entryOf(name, "models", ".json");
    if (const ResourcePack* pack = packWith(entry)) {
      used(pack, trace);
      auto [slot, fresh] = models.try_emplace(name);
      if (fresh) {
        std::string error;
        slot->second = readBlockModel(pack->read(entry, kMaxPackJsonBytes), error);
        if (!slot->second) note(pack->name() + ": " + entry + ": " + error);
      }
      return slot->second ? &*slot->second : nullptr;
    }
    return table.model(name);
  }

  // The model with its parents: merged texture variables (children win), the nearest
  // elements. A cycle or a chain deeper than kMaxModelParents is a problem naming the models.
  ResolvedModel resolve(const std::string& name, Trace& trace) {
    std::vector<std::pair<std::string, const BlockModelDefinition*>> chain;
    std::string current = name;
    for (;;) {
      // A parent that cannot be found just ends the chain, and the models gathered so far are
      // used.
      const BlockModelDefinition* definition = model(current, trace);
      if (!definition) break;
      // For a whose parent is b whose parent is a, the third lookup finds a in the chain and
      // reports a -> b -> a. Without this test the walk would go on until the length limit and
      // give a less useful message.
      for (const auto& [seen, _] : chain)
        if (seen == current) {
          std::string path;
          for (const auto& [link, __] : chain) path += link + " -> ";
          trace.problem = "model parents form a cycle: " + path + current;
          return {};
        }
      chain.emplace_back(current, definition);
      if (chain.size() > std::size_t(kMaxModelParents)) {
        trace.problem = "model " + name + " has more than " + std::to_string(kMaxModelParents) + " parents";
        return {};
      }
      if (!definition->parent) break;
      current = *definition->parent;
    }
    ResolvedModel resolved;
    // From the farthest ancestor to the model itself, so that a child's value overwrites its
    // parent's.
    for (auto link = chain.rbegin(); link != chain.rend(); ++link)
      for (const auto& [key, value] : link->second->textures) resolved.textures[key] = value;
    // Elements are not merged: walking from the model upwards, the first list found replaces those
    // of all its ancestors.
    for (const auto& [_, definition] : chain)
      if (definition->elements) {
        resolved.elements = &*definition->elements;
        break;
      }
    return resolved;
  }

  // Follows variables through the merged map: #up may give #all, and #all a texture name. Sixteen
  // steps bound the walk, so #a and #b naming each other still start with # at the end and yield
  // nothing. A ref without # is taken as a texture name at once.
  static std::optional<std::string> textureVariable(const ResolvedModel& model, std::string ref) {
    for (int i = 0; i < 16 && !ref.empty() && ref[0] == '#'; ++i) {
      const auto found = model.textures.find(ref.substr(1));
      if (found == model.textures.end()) return std::nullopt;
      ref = found->second;
    }
    if (ref.empty() || ref[0] == '#') return std::nullopt;
    return qualifiedName(ref);
  }

  const PackTexture* texture(const std::string& name, Trace& trace) {
    const std::string entry = entryOf(name, "textures", ".png");
    const ResourcePack* pack = packWith(entry);
    if (!pack) {
      if (!trace.missingTexture) trace.missingTexture = name;
      return nullptr;
    }
    used(pack, trace);
    if (trace.firstTexture.empty()) trace.firstTexture = name;
    auto [slot, fresh] = textures.try_emplace(name);
    if (fresh) {
      // Checked before read(), which throws past its limit and would end the whole run; here the
      // texture is only skipped. The slot stays empty, so the next request gets null without a
      // second note.
      if (pack->declaredSize(entry) > kMaxPackTextureBytes) {
        note(pack->name() + ": " + entry + ": a file larger than " + std::to_string(kMaxPackTextureBytes >> 20) +
             " MiB; skipped");
        return nullptr;
      }
      TextureProblem problem{};
      std::string why;
      slot->second = decodeTexture(pack->read(entry, kMaxPackTextureBytes), problem, why);
      if (!slot->second)
        note(pack->name() + ": " + entry + ": " + (problem == TextureProblem::TooLarge ? why + "; skipped" : "not a usable PNG (" + why + ")"));
    }
    return slot->second ? &*slot->second : nullptr;
  }

  // A tint in the model table comes first: either one of three biome kinds or a hex colour. The
  // biome kinds need the biome table, and without it the block stays untinted.
  std::optional<TintFactor> tintOf(const std::string& name) const {
    if (const VanillaBlock* block = table.block(name); block && !block->tint.empty()) {
      if (block->tint == "grass" || block->tint == "foliage" || block->tint == "water") {
        if (!biomes) return std::nullopt;
        return referenceTint(*biomes, block->tint == "grass" ? TintKind::Grass : block->tint == "foliage" ? TintKind::Foliage : TintKind::Water);
      }
      return hexTint(block->tint);
    }
    // Other blocks take a biome tint only where the biome file says so.
    if (biomes)
      if (const TintKind kind = biomes->tintOfName(name); kind != TintKind::None) return referenceTint(*biomes, kind);
    return std::nullopt;
  }

  // What the models of one state show from above. The faces hold pointers into the texture cache;
  // footprint counts the covered cells of a 16 x 16 grid, 0 to 256.
  struct UpFaces {
    std::vector<TopFace> faces;
    std::optional<std::string> particle;
    int footprint = 0;
  };

  UpFaces upFaces(const std::vector<ModelRef>& applied, const std::optional<std::string>& particleModel, Trace& trace) {
    UpFaces result;
    std::array<bool, 256> footprint{};
    for (const ModelRef& ref : applied) {
      const ResolvedModel model = resolve(ref.model, trace);
      // The result is incomplete from here on; trace.problem makes run() discard the block.
      if (trace.problem) return result;
      // The first applied model that defines a particle texture supplies it for all of them.
      if (!result.particle) result.particle = textureVariable(model, "#particle");
      if (!model.elements) continue;
      for (const ModelElement& element : *model.elements) {
        const auto a = rotateModelPoint(element.from, ref.x, ref.y, true), b = rotateModelPoint(element.to, ref.x, ref.y, true);
        std::array<double, 3> lo{}, hi{};
        // Turning the model can swap which corner is the lower one, so the bounds are sorted again
        // on each axis.
        for (int i = 0; i < 3; ++i) lo[i] = std::min(a[i], b[i]), hi[i] = std::max(a[i], b[i]);
        // A cell counts when its centre lies inside the box: x from 4 to 12 takes the centres 4.5
        // to 11.5, eight cells, and the same in z makes 64. A plane without thickness covers none,
        // and overlapping boxes count once. A rotated element is left out because its box does not
        // follow the axes.
        if (!element.rotated)
          for (int cz = 0; cz < 16; ++cz)
            for (int cx = 0; cx < 16; ++cx)
              if (cx + 0.5 > lo[0] && cx + 0.5 < hi[0] && cz + 0.5 > lo[2] && cz + 0.5 < hi[2]) footprint[cz * 16 + cx] = true;
        for (std::size_t d = 0; d < 6; ++d) {
          const std::optional<ModelFace>& face = element.faces[d];
          if (!face) continue;
          const auto normal = rotateModelPoint(kNormals[d], ref.x, ref.y, false);
          // Picks the faces that point up after the model's turn, so a side face turned upwards
          // counts and the original top may not. Rounding absorbs what is left over from the
          // rotation arithmetic.
          if (std::lround(normal[1]) != 1) continue;
          const std::optional<std::string> name = textureVariable(model, face->texture);
          const PackTexture* tex = name ? texture(*name, trace) : nullptr;
          if (!tex) continue;
          // The default uv comes from the element's own corners, before the turn, while the bounds
          // passed on below are the turned ones.
          const auto uv = face->uv ? *face->uv : defaultFaceUv(FaceDirection(d), element.from, element.to);
          result.faces.push_back({lo[0], hi[0], lo[2], hi[2], hi[1], uv, tex, face->tinted});
        }
      }
    }
    // A state that draws nothing (a wall without post or sides) still has its material.
    if (!result.particle && particleModel) {
      const ResolvedModel model = resolve(*particleModel, trace);
      result.particle = textureVariable(model, "#particle");
    }
    result.footprint = int(std::count(footprint.begin(), footprint.end(), true));
    return result;
  }

  // Chooses the models to apply, from the packs' blockstate first and else from the table, then
  // the way to look at them. An empty result leaves run() to tell the reason from the Trace.
  std::optional<Color> colour(const std::string& name, Trace& trace) {
    const VanillaBlock* vanilla = table.block(name);
    std::vector<ModelRef> applied;
    std::optional<std::string> particleModel;
    if (const BlockStateDefinition* state = blockState(name, trace)) {
      // A vanilla block is shown in the state the table gives for it; other blocks have no chosen
      // state and pass no properties.
      applied = state->modelsFor(vanilla ? vanilla->state : std::vector<std::pair<std::string, std::string>>{});
      if (!state->variants.empty()) particleModel = state->variants.front().model.model;
      else if (!state->multipart.empty()) particleModel = state->multipart.front().apply.model;
    } else if (vanilla) {
      applied = vanilla->models;
      particleModel = vanilla->particleModel;
    } else {
      return std::nullopt;
    }
    const std::optional<TintFactor> tint = tintOf(name);
    std::optional<TopLook> look;
    // The table can prescribe a view for a block: a texture of its own, or failing that the
    // particle texture, cut to a region. The faces of the models are not used then.
    if (vanilla && vanilla->view) {
      std::optional<std::string> stand = vanilla->view->texture;
      if (!stand) stand = upFaces(applied, particleModel, trace).particle;
      const PackTexture* tex = stand ? texture(*stand, trace) : nullptr;
      if (tex) look = textureLook(*tex, tint, vanilla->view->region);
      // The stand-in says nothing about shape: the object's own cover replaces it.
      if (look) look->cover = vanilla->view->cover;
    } else {
      UpFaces up = upFaces(applied, particleModel, trace);
      if (trace.problem) return std::nullopt;
      look = topLook(std::move(up.faces), tint);
      if (!look && up.particle) {
        // Nothing faces up (plants, fluids): the particle texture over the model's ground plan.
        if (const PackTexture* tex = texture(*up.particle, trace)) look = textureLook(*tex, tint, std::nullopt);
        // A footprint of 64 cells scales the cover by 64 / 256 = 0.25. Zero, as for crossed
        // planes, leaves the texture's own cover, since scaling by it would make the plant vanish.
        if (look && up.footprint > 0) look->cover *= up.footprint / 256.0;
      }
    }
    if (!look) return std::nullopt;
    return colorOfLook(*look);
  }

  // The table and the biomes are borrowed and must outlive this object.
  const BlockModelTable& table;
  const BiomeTable* biomes;
  // In the game's order, which packWith() relies on.
  std::vector<std::unique_ptr<ResourcePack>> packs;
  // An empty optional in these three maps means tried and failed. They must keep element addresses
  // stable as they grow, which unordered_map does, because pointers to their values are held while
  // more files are loaded.
  std::unordered_map<std::string, std::optional<BlockStateDefinition>> states;
  std::unordered_map<std::string, std::optional<BlockModelDefinition>> models;
  std::unordered_map<std::string, std::optional<PackTexture>> textures;
  std::vector<std::string> notes;
};

}  // namespace

PackColors computePackColors(const std::vector<std::string>& packs, const BlockModelTable& table, const BiomeTable* biomes) {
  return PackColorer(packs, table, biomes).run();
}

// Blocks that were left out with a note are not in result.colors, so the table keeps what it had
// for them.
void applyPackColors(const PackColors& result, BlockColorTable& colors) {
  for (const PackColor& entry : result.colors) colors.add({entry.name}, {}, entry.color);
}
