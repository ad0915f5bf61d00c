// Builds Terralyn's default block colour file from the game's own block textures and models,
// as published in the minecraft-assets and minecraft-data npm packages (downloaded here at run
// time, never committed). See the header written into the output for the colour rules.
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const { PNG } = require('pngjs');
const worlds = require('./worlds.js');
const swatch = require('./swatch.js');
const biomeFile = require('./biomes.js');

const ASSETS_PACKAGE = 'minecraft-assets@1.19.0';
const DATA_PACKAGE = 'minecraft-data@3.119.0';
const HERE = __dirname;
const CACHE = path.join(HERE, 'cache');

// ---------------------------------------------------------------------------------------
// Packages

function fetchPackage(spec, folder) {
  const target = path.join(CACHE, folder);
  const stamp = path.join(target, '.spec');
  if (fs.existsSync(stamp) && fs.readFileSync(stamp, 'utf8') === spec) return path.join(target, 'package');
  fs.rmSync(target, { recursive: true, force: true });
  fs.mkdirSync(target, { recursive: true });
  const name = execFileSync('npm', ['pack', spec, '--silent', '--pack-destination', target], { encoding: 'utf8' }).trim().split('\n').pop();
  execFileSync('tar', ['xzf', path.join(target, name), '-C', target]);
  fs.rmSync(path.join(target, name));
  fs.writeFileSync(stamp, spec);
  return path.join(target, 'package');
}

function versionKey(v) {
  return v.split('.').map((n) => n.padStart(4, '0')).join('.');
}
const byVersion = (a, b) => (versionKey(a) < versionKey(b) ? -1 : versionKey(a) > versionKey(b) ? 1 : 0);

const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));

// ---------------------------------------------------------------------------------------
// Textures

class Textures {
  constructor(folder, replacements) {
    this.folder = folder;
    this.cache = new Map();
    this.replacements = replacements || {};
  }

  // A texture as a single frame: per texel premultiplied colour and alpha in 0..1,
  // averaged over all frames of an animated strip.
  get(ref) {
    const rel = ref.replace(/^minecraft:/, '').replace(/^blocks?\//, 'blocks/');
    if (this.cache.has(rel)) return this.cache.get(rel);
    let tex = null;
    if (this.replacements[rel]) tex = decodeTexture(this.replacements[rel]);
    for (const candidate of tex ? [] : [rel, 'blocks/' + path.basename(rel)]) {
      const file = path.join(this.folder, candidate + '.png');
      if (fs.existsSync(file)) {
        tex = decodeTexture(file);
        break;
      }
    }
    this.cache.set(rel, tex);
    return tex;
  }
}

function decodeTexture(file) {
  const png = PNG.sync.read(fs.readFileSync(file));
  const w = png.width;
  const frames = png.height > w && png.height % w === 0 ? png.height / w : 1;
  const h = png.height / frames;
  const n = w * h;
  const r = new Float64Array(n), g = new Float64Array(n), b = new Float64Array(n), a = new Float64Array(n);
  for (let f = 0; f < frames; f++) {
    for (let i = 0; i < n; i++) {
      const o = (f * n + i) * 4;
      const al = png.data[o + 3] / 255;
      r[i] += (png.data[o] / 255) * al;
      g[i] += (png.data[o + 1] / 255) * al;
      b[i] += (png.data[o + 2] / 255) * al;
      a[i] += al;
    }
  }
  for (let i = 0; i < n; i++) {
    r[i] /= frames; g[i] /= frames; b[i] /= frames; a[i] /= frames;
  }
  return { w, h, r, g, b, a };
}

// Mean of a texture region given in 0..16 texture units: premultiplied sums and texel count.
function sampleRegion(tex, u0, v0, u1, v1) {
  const x0 = Math.max(0, Math.floor((Math.min(u0, u1) / 16) * tex.w));
  const x1 = Math.min(tex.w, Math.max(x0 + 1, Math.ceil((Math.max(u0, u1) / 16) * tex.w)));
  const y0 = Math.max(0, Math.floor((Math.min(v0, v1) / 16) * tex.h));
  const y1 = Math.min(tex.h, Math.max(y0 + 1, Math.ceil((Math.max(v0, v1) / 16) * tex.h)));
  let r = 0, g = 0, b = 0, a = 0, n = 0;
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const i = y * tex.w + x;
      r += tex.r[i]; g += tex.g[i]; b += tex.b[i]; a += tex.a[i]; n++;
    }
  }
  return n ? { r: r / n, g: g / n, b: b / n, a: a / n } : { r: 0, g: 0, b: 0, a: 0 };
}

// ---------------------------------------------------------------------------------------
// Block states and models

function parseState(text) {
  const props = {};
  if (!text) return props;
  for (const part of text.split(',')) {
    const eq = part.indexOf('=');
    if (eq > 0) props[part.slice(0, eq)] = part.slice(eq + 1);
  }
  return props;
}

// Property values of a block's default state, decoded from minecraft-data's state ids
// (the last property varies fastest; booleans enumerate true before false).
function defaultProps(block) {
  const props = {};
  let index = block.defaultState - block.minStateId;
  const states = block.states || [];
  for (let i = states.length - 1; i >= 0; i--) {
    const s = states[i];
    const n = s.num_values || (s.values || []).length || 1;
    const values = s.type === 'bool' ? ['true', 'false'] : s.values || intRange(s.name, n);
    props[s.name] = String(values[index % n]);
    index = Math.floor(index / n);
  }
  return props;
}

// Older minecraft-data lists integer properties by count only; these few start at 1.
function intRange(name, n) {
  const first = ['layers', 'pickles', 'eggs', 'candles', 'delay', 'distance', 'flower_amount', 'segment_amount'].includes(name) ? 1 : 0;
  return Array.from({ length: n }, (_, i) => String(first + i));
}

function conditionHolds(when, props) {
  if (!when) return true;
  if (when.OR) return when.OR.some((w) => conditionHolds(w, props));
  if (when.AND) return when.AND.every((w) => conditionHolds(w, props));
  return Object.entries(when).every(([k, v]) => String(v).split('|').includes(props[k]));
}

// The model references (with their rotations) that the game would draw for a state.
function appliedModels(blockstate, props) {
  const pick = (v) => (Array.isArray(v) ? v[0] : v);
  if (blockstate.variants) {
    const entries = Object.entries(blockstate.variants);
    const match = entries.find(([key]) => conditionHolds(parseState(key), props)) || entries[0];
    return match ? [pick(match[1])] : [];
  }
  if (blockstate.multipart) {
    return blockstate.multipart.filter((p) => conditionHolds(p.when, props)).map((p) => pick(p.apply));
  }
  return [];
}

const modelKey = (ref) => ref.replace(/^minecraft:/, '').replace(/^block\//, '');

// Flattens a model's parent chain: merged texture variables and the nearest element list.
function resolveModel(models, ref) {
  const chain = [];
  let key = modelKey(ref);
  for (let depth = 0; depth < 32 && models[key]; depth++) {
    chain.push(models[key]);
    if (!models[key].parent) break;
    key = modelKey(models[key].parent);
  }
  const textures = {};
  let elements = null;
  for (let i = chain.length - 1; i >= 0; i--) Object.assign(textures, chain[i].textures || {});
  for (const m of chain) {
    if (m.elements) {
      elements = m.elements;
      break;
    }
  }
  return { textures, elements: elements || [], found: chain.length > 0 };
}

// Texture variables are strings or, in newer versions, objects naming a sprite.
function resolveTexture(textures, ref) {
  const text = (v) => (v && typeof v === 'object' ? v.sprite : v);
  ref = text(ref);
  for (let i = 0; i < 16 && typeof ref === 'string' && ref.startsWith('#'); i++) ref = text(textures[ref.slice(1)]);
  return typeof ref === 'string' && !ref.startsWith('#') ? ref : null;
}

const NORMALS = {
  up: [0, 1, 0], down: [0, -1, 0], north: [0, 0, -1], south: [0, 0, 1], west: [-1, 0, 0], east: [1, 0, 0],
};

// Blockstate rotation: x first (about the X axis), then y (clockwise seen from above), in
// steps of 90 degrees. Positions are rotated about the block centre.
function rotate(p, rx, ry, centred) {
  let [x, y, z] = centred ? [p[0] - 8, p[1] - 8, p[2] - 8] : p;
  for (let i = 0; i < ((rx / 90) & 3); i++) [y, z] = [z, -y];
  for (let i = 0; i < ((ry / 90) & 3); i++) [x, z] = [-z, x];
  return centred ? [x + 8, y + 8, z + 8] : [x, y, z];
}

function defaultUv(face, from, to) {
  switch (face) {
    case 'up': case 'down': return [from[0], from[2], to[0], to[2]];
    case 'north': case 'south': return [from[0], 16 - to[1], to[0], 16 - from[1]];
    default: return [from[2], 16 - to[1], to[2], 16 - from[1]];
  }
}

// ---------------------------------------------------------------------------------------
// Colour of one block state seen from above

class Palette {
  constructor(version, folder, replacements) {
    this.version = version;
    this.states = readJson(path.join(folder, 'blocks_states.json'));
    this.models = readJson(path.join(folder, 'blocks_models.json'));
    this.textures = new Textures(folder, replacements);
  }

  // Faces of the applied models that face up after rotation, as drawable rectangles.
  upFaces(name, props) {
    const faces = [];
    const footprint = new Set();
    let particle = null;
    const blockstate = this.states[name];
    if (!blockstate) return { faces, particle, known: false };
    for (const applied of appliedModels(blockstate, props)) {
      if (!applied || !applied.model) continue;
      const model = resolveModel(this.models, applied.model);
      if (!particle) particle = resolveTexture(model.textures, '#particle');
      const rx = applied.x || 0, ry = applied.y || 0;
      for (const el of model.elements) {
        const a = rotate(el.from, rx, ry, true), b = rotate(el.to, rx, ry, true);
        const lo = [0, 1, 2].map((i) => Math.min(a[i], b[i])), hi = [0, 1, 2].map((i) => Math.max(a[i], b[i]));
        if (!el.rotation || !el.rotation.angle) {
          for (let cz = 0; cz < 16; cz++) {
            for (let cx = 0; cx < 16; cx++) {
              if (cx + 0.5 > lo[0] && cx + 0.5 < hi[0] && cz + 0.5 > lo[2] && cz + 0.5 < hi[2]) footprint.add(cz * 16 + cx);
            }
          }
        }
        for (const [dir, face] of Object.entries(el.faces || {})) {
          const n = rotate(NORMALS[dir], rx, ry, false);
          if (Math.round(n[1]) !== 1) continue;
          const tex = this.textures.get(resolveTexture(model.textures, face.texture) || '');
          if (!tex) continue;
          const uv = face.uv || defaultUv(dir, el.from, el.to);
          faces.push({ x0: lo[0], x1: hi[0], z0: lo[2], z1: hi[2], y: hi[1], uv, tex, tinted: face.tintindex !== undefined });
        }
      }
    }
    if (!particle) {
      // A state that draws nothing (a wall without post or sides) still has its material.
      const first = blockstate.variants ? Object.values(blockstate.variants)[0] : (blockstate.multipart || [])[0]?.apply;
      const ref = Array.isArray(first) ? first[0] : first;
      if (ref && ref.model) particle = resolveTexture(resolveModel(this.models, ref.model).textures, '#particle');
    }
    return { faces, particle, footprint: footprint.size, known: true };
  }

  // A look: premultiplied colour sums r, g, b and alpha sum a over the covered samples, their
  // count, and cover (0..1, the share of the top view they take); null when nothing shows.
  topView(name, props, tint) {
    const { faces, particle, footprint, known } = this.upFaces(name, props);
    if (!known) return null;
    faces.sort((p, q) => q.y - p.y);
    let r = 0, g = 0, b = 0, alphaSum = 0, covered = 0;
    for (let cz = 0; cz < 16; cz++) {
      for (let cx = 0; cx < 16; cx++) {
        const px = cx + 0.5, pz = cz + 0.5;
        let tr = 1, cr = 0, cg = 0, cb = 0;
        for (const f of faces) {
          if (px < f.x0 || px > f.x1 || pz < f.z0 || pz > f.z1 || tr <= 1e-4) continue;
          const sx = f.x1 - f.x0 || 1, sz = f.z1 - f.z0 || 1;
          let fu = (px - f.x0) / sx, fv = (pz - f.z0) / sz;
          const du = Math.abs(f.uv[2] - f.uv[0]), dv = Math.abs(f.uv[3] - f.uv[1]);
          // A face turned by a quarter keeps its texels; only the axes swap.
          if (sx !== sz && Math.abs(du - sz) < 1e-6 && Math.abs(dv - sx) < 1e-6) [fu, fv] = [fv, fu];
          const u0 = f.uv[0] + (f.uv[2] - f.uv[0]) * fu, v0 = f.uv[1] + (f.uv[3] - f.uv[1]) * fv;
          const ustep = (f.uv[2] - f.uv[0]) / Math.max(1, sx), vstep = (f.uv[3] - f.uv[1]) / Math.max(1, sz);
          const s = sampleRegion(f.tex, u0 - ustep / 2, v0 - vstep / 2, u0 + ustep / 2, v0 + vstep / 2);
          const t = f.tinted && tint ? tint : [1, 1, 1];
          cr += tr * s.r * t[0]; cg += tr * s.g * t[1]; cb += tr * s.b * t[2];
          tr *= 1 - s.a;
        }
        const a = 1 - tr;
        if (a > 1e-4) {
          r += cr; g += cg; b += cb; alphaSum += a; covered++;
        }
      }
    }
    if (covered > 0) return { r, g, b, a: alphaSum, covered, cover: covered / 256 };
    // Nothing faces up (plants, fluids, lower door halves): the particle texture stands in,
    // over the ground plan of the model's boxes where it has any.
    const look = this.textureView(particle, tint, null);
    if (look && footprint > 0) look.cover *= footprint / 256;
    return look;
  }

  // A whole texture (or a region of it, in texels) as the block's look.
  textureView(ref, tint, region) {
    const tex = ref ? this.textures.get(ref) : null;
    if (!tex) return null;
    const [x0, y0, x1, y1] = region || [0, 0, tex.w, tex.h];
    const t = tint || [1, 1, 1];
    let r = 0, g = 0, b = 0, a = 0, covered = 0, n = 0;
    for (let y = y0; y < y1; y++) {
      for (let x = x0; x < x1; x++) {
        const i = y * tex.w + x;
        n++;
        if (tex.a[i] <= 1e-4) continue;
        r += tex.r[i] * t[0]; g += tex.g[i] * t[1]; b += tex.b[i] * t[2]; a += tex.a[i]; covered++;
      }
    }
    if (!covered) return null;
    return { r, g, b, a, covered, cover: covered / n };
  }
}

// ---------------------------------------------------------------------------------------
// Hand-written knowledge: tints and blocks that the game draws with its entity renderer

// Which blocks take which default tint. A model's tint index only says that a face is tinted,
// not by what, so the list is kept by hand.
const TINTED = {
  grass: ['grass_block', 'grass', 'short_grass', 'tall_grass', 'fern', 'large_fern', 'potted_fern', 'sugar_cane', 'bush', 'pink_petals', 'wildflowers'],
  foliage: ['oak_leaves', 'jungle_leaves', 'acacia_leaves', 'dark_oak_leaves', 'mangrove_leaves', 'vine'],
  dry_foliage: ['leaf_litter'],
  water: ['water', 'bubble_column', 'water_cauldron'],
};

const WOOL_COLOURS = ['white', 'orange', 'magenta', 'light_blue', 'yellow', 'lime', 'pink', 'gray', 'light_gray', 'cyan', 'purple', 'blue', 'brown', 'green', 'red', 'black'];

// Blocks drawn by the entity renderer have no model to look at from above. Each rule names
// what stands in (a texture, a region of an entity texture, or the model's particle texture)
// and how much of the top view the real object covers.
const SKULL_TOP = [8, 0, 16, 8]; // head top in the game's mob skin layout, in texels
function entityRule(name) {
  let m;
  if ((m = /^(.+)_bed$/.exec(name)) && WOOL_COLOURS.includes(m[1])) return { texture: `block/${m[1]}_wool`, cover: 1 };
  if ((m = /^(.+?)_(wall_)?banner$/.exec(name)) && WOOL_COLOURS.includes(m[1])) return { texture: `block/${m[1]}_wool`, cover: 2 / 16 };
  if (/_(wall_)?(hanging_)?sign$/.test(name)) return { particle: true, cover: 2 / 16 };
  if (/(^|_)chest$/.test(name)) return { particle: true, cover: (14 * 14) / 256 };
  if (name === 'decorated_pot') return { particle: true, cover: (14 * 14) / 256 };
  if (name === 'conduit') return { particle: true, cover: (6 * 6) / 256 };
  const heads = {
    skeleton: ['entity/skeleton/skeleton', SKULL_TOP],
    wither_skeleton: ['entity/skeleton/wither_skeleton', SKULL_TOP],
    zombie: ['entity/zombie/zombie', SKULL_TOP],
    creeper: ['entity/creeper/creeper', SKULL_TOP],
    player: ['entity/player/wide/steve', SKULL_TOP],
    piglin: ['entity/piglin/piglin', SKULL_TOP],
    dragon: ['entity/enderdragon/dragon', null],
  };
  if ((m = /^(.+?)_(wall_)?(skull|head)$/.exec(name)) && heads[m[1]]) {
    const [texture, region] = heads[m[1]];
    return { texture, region, cover: m[1] === 'dragon' ? 1 : (8 * 8) / 256 };
  }
  return null;
}

// Grass and foliage tints of plains (temperature 0.8, downfall 0.4), read from the colormaps.
function colormapTint(file) {
  if (!fs.existsSync(file)) return null;
  const png = PNG.sync.read(fs.readFileSync(file));
  const temperature = 0.8, downfall = 0.4 * temperature;
  const x = Math.floor((1 - temperature) * 255), y = Math.floor((1 - downfall) * 255);
  const o = (y * png.width + x) * 4;
  return [png.data[o] / 255, png.data[o + 1] / 255, png.data[o + 2] / 255];
}

function plainsTint(tintsFile, kind) {
  const entry = readJson(tintsFile)[kind].data.find((e) => e.keys.includes('plains') && e.color);
  const c = entry.color >>> 0;
  return [((c >> 16) & 255) / 255, ((c >> 8) & 255) / 255, (c & 255) / 255];
}

function rgbTint(c) {
  c >>>= 0;
  return [((c >> 16) & 255) / 255, ((c >> 8) & 255) / 255, (c & 255) / 255];
}

// ---------------------------------------------------------------------------------------
// Colour rules

const TRANSPARENT = new Set(['air', 'cave_air', 'void_air', 'light', 'barrier', 'structure_void']);

function hex2(v) {
  return Math.max(0, Math.min(255, Math.round(v))).toString(16).padStart(2, '0');
}

// Colour string of a look: the alpha-weighted mean of the covered texels; alpha is the
// covered part's own opacity times the square root of the share of the top view it covers.
function colourOf(look) {
  const mean = look.a > 0 ? [look.r / look.a, look.g / look.a, look.b / look.a] : [0, 0, 0];
  const material = look.covered > 0 ? look.a / look.covered : 0;
  const alpha = Math.round(255 * material * Math.sqrt(look.cover));
  const rgb = mean.map((c) => hex2(c * 255)).join('');
  return alpha >= 255 ? rgb : rgb + hex2(Math.max(alpha, 1));
}

class Generator {
  constructor(assetsRoot, dataRoot) {
    this.assetsRoot = assetsRoot;
    this.dataRoot = dataRoot;
    this.palettes = new Map();
    const isVersion = (v) => /^\d+(\.\d+)+$/.test(v);
    this.assetVersions = fs.readdirSync(assetsRoot).filter((v) => isVersion(v) && byVersion(v, '1.13') >= 0
      && fs.existsSync(path.join(assetsRoot, v, 'blocks_states.json'))).sort(byVersion).reverse();
    this.dataVersions = fs.readdirSync(dataRoot).filter((v) => isVersion(v) && byVersion(v, '1.13') >= 0
      && fs.existsSync(path.join(dataRoot, v, 'blocks.json'))).sort(byVersion).reverse();
    this.blocks = new Map(); // version -> Map(name -> block)
    const newest = this.assetVersions[0];
    const colormaps = path.join(assetsRoot, newest, 'colormap');
    this.tints = {
      grass: colormapTint(path.join(colormaps, 'grass.png')),
      foliage: colormapTint(path.join(colormaps, 'foliage.png')),
      dry_foliage: colormapTint(path.join(colormaps, 'dry_foliage.png')),
      water: plainsTint(path.join(dataRoot, this.dataVersions[0], 'tints.json'), 'water'),
    };
    const tints = readJson(path.join(dataRoot, this.dataVersions[0], 'tints.json'));
    this.constantTints = new Map();
    for (const e of tints.constant.data) for (const k of e.keys) this.constantTints.set(k, rgbTint(e.color));
    this.redstone = new Map(tints.redstone.data.map((e) => [String(e.keys[0]), rgbTint(e.color)]));
    this.notes = [];
  }

  palette(version, legacy) {
    const key = version + (legacy ? '/legacy' : '');
    if (!this.palettes.has(key)) {
      // Before 1.13 the water texture itself was blue and not tinted again.
      const replacements = legacy ? { 'blocks/water_still': path.join(this.assetsRoot, '1.12', 'blocks', 'water_still.png') } : {};
      this.palettes.set(key, new Palette(version, path.join(this.assetsRoot, version), replacements));
    }
    return this.palettes.get(key);
  }

  blocksOf(version) {
    if (!this.blocks.has(version)) {
      const list = readJson(path.join(this.dataRoot, version, 'blocks.json'));
      this.blocks.set(version, new Map(list.map((b) => [b.name, b])));
    }
    return this.blocks.get(version);
  }

  // The block record of the newest data version not newer than the assets that have it.
  blockRecord(name, assetVersion) {
    const versions = this.dataVersions.filter((v) => byVersion(v, assetVersion) <= 0).concat(this.dataVersions);
    for (const v of versions) {
      const b = this.blocksOf(v).get(name);
      if (b) return b;
    }
    return null;
  }

  allNames() {
    const names = new Set();
    for (const v of this.dataVersions) for (const n of this.blocksOf(v).keys()) names.add(n);
    return [...names].sort();
  }

  tintFor(name, props, legacy) {
    if (name === 'redstone_wire') return this.redstone.get(props.power || '0') || null;
    if (this.constantTints.has(name)) return this.constantTints.get(name);
    for (const [kind, list] of Object.entries(TINTED)) {
      if (!list.includes(name)) continue;
      if (kind === 'water' && legacy) return null;
      return this.tints[kind];
    }
    return null;
  }

  // The tint as the block model table names it: a biome tint kind, or a fixed colour.
  tintKind(name, props) {
    for (const [kind, list] of Object.entries(TINTED)) {
      if (list.includes(name) && kind !== 'dry_foliage' && !this.constantTints.has(name)) return kind;
    }
    const t = this.tintFor(name, props, false);
    return t ? t.map((c) => hex2(c * 255)).join('') : null;
  }

  // Colour string of a block name with some state properties, or null when no assets know it.
  colour(name, props, options = {}) {
    if (TRANSPARENT.has(name)) return '00000000';
    const versions = options.version ? [options.version] : this.assetVersions;
    for (const version of versions) {
      const pal = this.palette(version, options.legacy);
      if (!pal.states[name]) continue;
      const record = this.blockRecord(name, version);
      const state = Object.assign(record ? defaultProps(record) : {}, props || {});
      const tint = this.tintFor(name, state, options.legacy);
      const rule = entityRule(name);
      let look;
      if (rule && rule.texture) look = pal.textureView(rule.texture, tint, rule.region);
      else if (rule && rule.particle) look = pal.textureView(pal.upFaces(name, state).particle, tint, null);
      else look = pal.topView(name, state, tint);
      if (!look) continue;
      // The stand-in texture says nothing about shape: the object's own cover replaces it.
      if (rule) look.cover = rule.cover;
      return colourOf(look);
    }
    return null;
  }
}

// ---------------------------------------------------------------------------------------
// Block model table: what Terralyn itself needs to colour blocks from resource packs

// The models a block's colour was made from, with everything needed to redo the top view
// from other textures: the applied models of its default state, each model's parent chain
// (parents, texture variables, boxes and faces; never a texture's pixels), the tint and the
// entity stand-in. Models are keyed by their game names; an older version's model that
// differs from a newer one of the same name is kept as NAME@VERSION.
const blockModelRef = (ref) => 'minecraft:block/' + modelKey(ref);

function textureName(ref) {
  if (typeof ref !== 'string') return null;
  if (ref.startsWith('#')) return ref;
  const rel = ref.replace(/^minecraft:/, '').replace(/^blocks\//, 'block/');
  return 'minecraft:' + rel;
}

class ModelTable {
  constructor() {
    this.models = new Map(); // name -> JSON text of the reduced model
    this.blocks = {};
  }

  addModel(pal, version, ref, depth = 0) {
    const key = modelKey(ref);
    const model = pal.models[key];
    if (!model || depth > 32) return blockModelRef(ref);
    const reduced = {};
    if (model.parent) reduced.parent = this.addModel(pal, version, model.parent, depth + 1);
    if (model.textures) {
      reduced.textures = {};
      for (const [k, v] of Object.entries(model.textures)) {
        const t = textureName(v && typeof v === 'object' ? v.sprite : v);
        if (t) reduced.textures[k] = t;
      }
    }
    if (model.elements) {
      reduced.elements = model.elements.map((el) => {
        const out = { from: el.from, to: el.to };
        if (el.rotation && el.rotation.angle) out.rotation = { angle: el.rotation.angle };
        out.faces = {};
        for (const [dir, face] of Object.entries(el.faces || {})) {
          const f = {};
          if (face.texture !== undefined) f.texture = textureName(face.texture) || face.texture;
          if (face.uv) f.uv = face.uv;
          if (face.tintindex !== undefined) f.tintindex = face.tintindex;
          out.faces[dir] = f;
        }
        return out;
      });
    }
    const text = JSON.stringify(reduced);
    let name = blockModelRef(ref);
    if (this.models.has(name) && this.models.get(name) !== text) name += '@' + version;
    this.models.set(name, text);
    return name;
  }

  addBlock(gen, name) {
    if (TRANSPARENT.has(name)) return;
    for (const version of gen.assetVersions) {
      const pal = gen.palette(version, false);
      const blockstate = pal.states[name];
      if (!blockstate) continue;
      const record = gen.blockRecord(name, version);
      const state = record ? defaultProps(record) : {};
      const rule = entityRule(name);
      let look;
      if (rule && rule.texture) look = pal.textureView(rule.texture, null, rule.region);
      else if (rule && rule.particle) look = pal.textureView(pal.upFaces(name, state).particle, null, null);
      else look = pal.topView(name, state, null);
      if (!look) continue;
      const entry = {};
      entry.state = Object.entries(state).map(([k, v]) => `${k}=${v}`).join(',');
      entry.models = appliedModels(blockstate, state).filter((m) => m && m.model).map((m) => {
        const ref = { model: this.addModel(pal, version, m.model) };
        if (m.x) ref.x = m.x;
        if (m.y) ref.y = m.y;
        return ref;
      });
      const first = blockstate.variants ? Object.values(blockstate.variants)[0] : (blockstate.multipart || [])[0]?.apply;
      const firstRef = Array.isArray(first) ? first[0] : first;
      if (firstRef && firstRef.model) entry.particleModel = this.addModel(pal, version, firstRef.model);
      const tint = gen.tintKind(name, state);
      if (tint) entry.tint = tint;
      if (rule) {
        entry.view = { cover: rule.cover };
        if (rule.texture) entry.view.texture = textureName(rule.texture);
        if (rule.region) entry.view.region = rule.region;
      }
      this.blocks['minecraft:' + name] = entry;
      return;
    }
  }

  write(outFile, packages) {
    const models = {};
    for (const name of [...this.models.keys()].sort()) models[name] = JSON.parse(this.models.get(name));
    const blocks = {};
    for (const name of Object.keys(this.blocks).sort()) blocks[name] = this.blocks[name];
    const about = [
      'Terralyn block model table, generated by tools/blockcolors/generate from the block states and models of',
      `Minecraft Java Edition (npm ${packages}); never edited by hand. For each block of the colour file made`,
      'from a model: its default state, the models that state draws (with rotations), the model its',
      'particle texture falls back to, its tint (grass, foliage, water, or a fixed RRGGBB) and, for blocks the',
      'game draws as entities, the stand-in texture and cover. Models keep their parents, texture variables',
      'and boxes with faces. Terralyn redoes the colour file\'s top view from these with a resource pack\'s',
      'textures, so a pack that only replaces textures changes the blocks that use them.',
    ];
    fs.writeFileSync(outFile, JSON.stringify({ about, blocks, models }, null, 0).replace(/\},"/g, '},\n"') + '\n');
    return { blocks: Object.keys(blocks).length, models: this.models.size };
  }
}

// ---------------------------------------------------------------------------------------
// Output

function compactKeys(keys) {
  const byId = new Map();
  for (const k of keys) {
    const [id, data] = k.split(':').map(Number);
    if (!byId.has(id)) byId.set(id, []);
    byId.get(id).push(data);
  }
  return [...byId.entries()].sort((a, b) => a[0] - b[0])
    .map(([id, data]) => (data.length === 1 && data[0] === 0 ? String(id) : `${id}:${data.sort((a, b) => a - b).join(':')}`));
}

function groupByColour(entries) {
  const groups = new Map();
  for (const [key, colour] of entries) {
    if (!groups.has(colour)) groups.set(colour, []);
    groups.get(colour).push(key);
  }
  return groups;
}

function main() {
  const args = process.argv.slice(2);
  const opt = (name, fallback) => {
    const i = args.indexOf(name);
    return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
  };
  const root = path.resolve(HERE, '..', '..');
  const outFile = opt('--out', path.join(root, 'data', 'blockcolors.conf'));
  const swatchFile = opt('--swatch', path.join(root, 'docs', 'blockcolors-swatch.png'));
  const worldsDir = opt('--worlds', path.resolve(root, '..', 'shared', 'worlds'));
  const biomesFile = opt('--biomes', path.join(root, 'data', 'biomes.conf'));
  const modelsFile = opt('--models', path.join(root, 'data', 'blockmodels.json'));

  const assetsRoot = path.join(fetchPackage(ASSETS_PACKAGE, 'assets'), 'minecraft-assets', 'data');
  const dataRoot = path.join(fetchPackage(DATA_PACKAGE, 'data'), 'minecraft-data', 'data', 'pc');
  const gen = new Generator(assetsRoot, dataRoot);

  const names = new Map();
  const missing = [];
  for (const n of gen.allNames()) {
    const c = gen.colour(n, {});
    if (c) names.set('minecraft:' + n, c);
    else missing.push(n);
  }

  // Pre-1.13 keys: each id:data through its 1.13 block and state, coloured from the 1.13 assets.
  const legacy = readJson(path.join(dataRoot, 'common', 'legacy.json')).blocks;
  const keys = new Map();
  const keyTargets = new Map(); // id:data -> the 1.13 block its colour was made from
  const firstData = new Map();
  for (const [key, target] of Object.entries(legacy)) {
    const m = /^minecraft:([a-z0-9_]+)(?:\[(.*)\])?$/.exec(target);
    if (!m) continue;
    const c = gen.colour(m[1], parseState(m[2]), { version: '1.13', legacy: true }) || gen.colour(m[1], parseState(m[2]), { legacy: true });
    if (!c) {
      missing.push(`${key} (${target})`);
      continue;
    }
    keys.set(key, c);
    keyTargets.set(key, m[1]);
    const [id, data] = key.split(':').map(Number);
    if (!firstData.has(id) || data < firstData.get(id)) firstData.set(id, data);
  }
  // An id whose data 0 is not listed still gets a colour for its bare id.
  for (const [id, data] of firstData) {
    if (keys.has(`${id}:0`)) continue;
    keys.set(`${id}:0`, keys.get(`${id}:${data}`));
    keyTargets.set(`${id}:0`, keyTargets.get(`${id}:${data}`));
  }

  // Pre-flattening block names, for palettes that still carry them.
  const oldBlocks = readJson(path.join(dataRoot, '1.12', 'blocks.json'));
  const aliases = [];
  const aliasIds = new Map();
  for (const b of oldBlocks) {
    const name = 'minecraft:' + b.name;
    if (names.has(name) || !keys.has(`${b.id}:0`)) continue;
    names.set(name, keys.get(`${b.id}:0`));
    aliases.push(b.name);
    aliasIds.set(b.name, b.id);
  }

  const DEFAULT = '808080';
  const lines = [];
  const push = (s) => lines.push(s);
  push('# Terralyn default block colours.');
  push('#');
  push(`# Generated by tools/blockcolors/generate from the block textures and models of Minecraft`);
  push(`# Java Edition ${gen.assetVersions[gen.assetVersions.length - 1]} to ${gen.assetVersions[0]} (npm ${ASSETS_PACKAGE}, ${DATA_PACKAGE}).`);
  push('# Regenerate with: tools/blockcolors/generate   (needs Node.js and the npm registry)');
  push('#');
  push('# Each block is drawn as seen from above: the up-facing faces of its model in its default');
  push('# state on a 16 x 16 grid, higher faces in front and see-through texels letting lower ones');
  push('# show; a block with no up face uses its particle texture, and blocks the game draws as');
  push('# entities (beds, banners, signs, chests, heads) use a hand-picked stand-in texture.');
  push('# The colour is the alpha-weighted mean of the covered texels over all animation frames.');
  push('# Grass, foliage and water are multiplied by their plains tint.');
  push('#');
  push('# Alpha = opacity of the covered part x square root of the share of the top view covered.');
  push('# Translucent materials (water, ice, glass, leaves with their gaps) stay translucent, so the');
  push('# blend pass shows what lies beneath. Partial cover counts by its square root rather than');
  push('# its plain share: at one pixel per block a fence post (1/16 of the area) or a torch would');
  push('# otherwise all but vanish, while a fence line or a lit path is worth seeing on a map; the');
  push('# ground below still shows through them.');
  push('#');
  push('# Names are those of every block from 1.13 on, including names that were renamed or');
  push('# removed later (such as minecraft:grass, the short grass of 1.13 to 1.20.2), and the');
  push('# pre-1.13 names. Numeric keys are pre-1.13 id:data values, coloured through the 1.13 block');
  push('# that each became (pre-1.13 water keeps its own blue texture, untinted).');
  push('');
  push('# The first entry is the colour of every block this file does not name (modded or newer');
  push('# blocks). Opaque neutral grey: such blocks are mostly solid, so the blend and cave passes');
  push('# should stop at them as they do at stone, and grey does not pretend to be any material.');
  push(`= ${DEFAULT}`);
  push('');
  push('# Blocks by name, one line per colour');
  const nameGroups = groupByColour([...names.entries()]);
  const nameLines = [...nameGroups.entries()].map(([colour, list]) => [list.sort(), colour]);
  nameLines.sort((a, b) => (a[0][0] < b[0][0] ? -1 : 1));
  for (const [list, colour] of nameLines) push(`${list.join(' ')} = ${colour}`);
  push('');
  push('# Pre-1.13 numeric keys (id, or id:data:data...), one line per colour');
  const keyGroups = groupByColour([...keys.entries()]);
  const keyLines = [...keyGroups.entries()].map(([colour, list]) => [compactKeys(list), colour]);
  keyLines.sort((a, b) => parseInt(a[0][0], 10) - parseInt(b[0][0], 10));
  for (const [list, colour] of keyLines) push(`${list.join(' ')} = ${colour}`);
  fs.mkdirSync(path.dirname(outFile), { recursive: true });
  fs.writeFileSync(outFile, lines.join('\n') + '\n');

  console.log(`${outFile}: ${names.size} names, ${keys.size} numeric keys, ${nameLines.length + keyLines.length + 1} colours`);
  console.log(`pre-flattening aliases: ${aliases.length}`);
  if (missing.length) console.log(`no colour (left to the default): ${missing.join(', ')}`);

  if (modelsFile !== '-') {
    const table = new ModelTable();
    for (const n of gen.allNames()) table.addBlock(gen, n);
    const written = table.write(modelsFile, `${ASSETS_PACKAGE}, ${DATA_PACKAGE}`);
    console.log(`${modelsFile}: ${written.blocks} blocks, ${written.models} models`);
  }

  let biomeCoverage = null;
  if (biomesFile !== '-') {
    const byte = (v) => Math.round(v * 255);
    const packed = (t) => (byte(t[0]) << 16) | (byte(t[1]) << 8) | byte(t[2]);
    const written = biomeFile.write({
      outFile: biomesFile,
      dataRoot,
      assetsVersion: gen.assetVersions[0],
      colormapFolder: path.join(assetsRoot, gen.assetVersions[0], 'colormap'),
      packages: { data: DATA_PACKAGE, assets: ASSETS_PACKAGE, newest: gen.assetVersions[0] },
      references: { grass: packed(gen.tints.grass), foliage: packed(gen.tints.foliage), water: packed(gen.tints.water) },
      tinted: TINTED,
      keyTargets,
      aliasIds,
    });
    console.log(`${biomesFile}: ${written.biomes} biomes, ${written.schemes} numeric id schemes`);
    biomeCoverage = written.coverage;
  }

  if (fs.existsSync(worldsDir)) checkWorlds(worldsDir, names, keys, biomeCoverage);
  if (swatchFile !== '-') {
    swatch.write(swatchFile, DEFAULT, nameLines, keyLines);
    console.log(`${swatchFile} written`);
  }
  return gen;
}

// Reports the names and keys of real worlds that the file leaves to the default colour, and
// the biomes that the biome file does not know.
function checkWorlds(dir, names, keys, biomeCoverage) {
  const explicitKeys = new Set([...keys.keys()].map((k) => {
    const [id, data] = k.split(':').map(Number);
    return ((data << 12) | id) & 0xffff;
  }));
  const unnamed = new Set(), unkeyed = new Set(), unknownBiomes = new Set(), unknownIds = new Set();
  let files = 0;
  for (const file of worlds.regionFiles(dir)) {
    const { names: n, keys: k, biomes: b, biomeIds: ids } = worlds.scanRegion(file);
    files++;
    for (const name of n) if (!names.has(name)) unnamed.add(name);
    for (const key of k) if (!explicitKeys.has(key) && !explicitKeys.has(key & 0xff)) unkeyed.add(key);
    if (!biomeCoverage) continue;
    for (const name of b) if (!biomeCoverage.hasName(name)) unknownBiomes.add(name);
    for (const pair of ids) {
      const [dataVersion, id] = pair.split(':').map(Number);
      if (!biomeCoverage.hasId(id, dataVersion)) unknownIds.add(pair);
    }
  }
  const modded = [...unkeyed].filter((k) => (k & 0xfff) > 255);
  const vanilla = [...unkeyed].filter((k) => (k & 0xfff) <= 255);
  console.log(`worlds in ${dir}: ${files} region files; names without entry: ${[...unnamed].join(' ') || 'none'}`);
  console.log(`  numeric keys without entry: ${vanilla.map((k) => `${k & 0xfff}:${k >> 12}`).join(' ') || 'none'}; mod-assigned ids (above 255): ${modded.length}`);
  if (biomeCoverage) {
    console.log(`  biome names without entry: ${[...unknownBiomes].sort().join(' ') || 'none'}`);
    console.log(`  numeric biome ids without entry (data version:id): ${[...unknownIds].sort().join(' ') || 'none'}`);
  }
}

if (require.main === module) main();
