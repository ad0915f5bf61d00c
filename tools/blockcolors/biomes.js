// Builds Terralyn's biome file (data/biomes.conf) from minecraft-data's biome and tint tables
// and the grass and foliage colour maps of minecraft-assets. See the header written into the
// output for what each section holds and where each value comes from.
'use strict';
const fs = require('fs');
const path = require('path');
const { PNG } = require('pngjs');

// ---------------------------------------------------------------------------------------
// Hand-written knowledge: what the packages do not carry

// Downfall of biomes added after minecraft-data stopped listing it (1.19.4). Both biomes
// override their grass and foliage colours, so the value only matters if a user removes
// the override.
const HAND_DOWNFALL = { cherry_grove: 0.8, pale_garden: 0.8 };

// Biome-map colours of biomes for which the package has none (colour 0).
const HAND_MAP_COLOURS = {
  the_void: 0x000000,
  deep_dark: 0x1b3a4b,
  mangrove_swamp: 0x4d7a2a,
  cherry_grove: 0xffb7c5,
  pale_garden: 0xb8c2a8,
};

// From this version on minecraft-data's biome `color` holds the sky colour instead of the
// biome's map colour, so map colours come from the versions before it.
const SKY_COLOUR_FROM = '1.21.3';

// Biomes whose grass colour is the colour-map sample run through the dark forest modifier
// ((c & fefefe) + 28340a) >> 1. The package lists the modifier's result for base colour 0
// (141a05) or for one version's colour map (507a32), not the rule itself.
const DARK_FOREST_MODIFIER = ['dark_forest', 'dark_forest_hills'];
const darkForest = (c) => (((c & 0xfefefe) + 0x28340a) >> 1);

// Blocks that always stand in water (they have no waterlogged property: the water is implied).
const ALWAYS_WATERLOGGED = ['seagrass', 'tall_seagrass', 'kelp', 'kelp_plant'];

// The three biome tint kinds; other entries of the colour generator's tint list (dry foliage
// for leaf litter) are not varied by biome.
const KINDS = ['grass', 'foliage', 'water'];

// ---------------------------------------------------------------------------------------
// Helpers

function versionKey(v) {
  return v.split('.').map((n) => n.padStart(4, '0')).join('.');
}
const byVersion = (a, b) => (versionKey(a) < versionKey(b) ? -1 : versionKey(a) > versionKey(b) ? 1 : 0);
const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));
const hex6 = (c) => (c >>> 0 & 0xffffff).toString(16).padStart(6, '0');
const family = (v) => v.split('.').slice(0, 2).join('.');

// The shortest decimal that reads back as the same single-precision float, as the game keeps
// temperature and downfall as floats.
function floatText(v) {
  for (let p = 1; p <= 9; p++) {
    const s = Number(v.toPrecision(p));
    if (Math.fround(s) === Math.fround(v)) return String(s);
  }
  return String(Math.fround(v));
}

// The pixel of a 256 x 256 colour map that the game samples for a climate: temperature and
// downfall are floats clamped to 0..1, downfall is scaled by temperature in double precision,
// and each coordinate is truncated.
function colormapPixel(temperature, downfall) {
  const t = Math.min(1, Math.max(0, Math.fround(temperature)));
  const d = Math.min(1, Math.max(0, Math.fround(downfall))) * t;
  return [Math.trunc((1 - t) * 255), Math.trunc((1 - d) * 255)];
}

function readColormap(file) {
  const png = PNG.sync.read(fs.readFileSync(file));
  if (png.width !== 256 || png.height !== 256) throw new Error(`${file}: expected 256 x 256`);
  return (x, y) => {
    const o = (y * 256 + x) * 4;
    return (png.data[o] << 16) | (png.data[o + 1] << 8) | png.data[o + 2];
  };
}

// ---------------------------------------------------------------------------------------
// Biomes

// Versions of minecraft-data with biome (and tint) tables, oldest first.
function dataVersions(dataRoot, file) {
  return fs.readdirSync(dataRoot).filter((v) => /^\d+(\.\d+)+$/.test(v) && fs.existsSync(path.join(dataRoot, v, file)))
    .sort(byVersion);
}

// A tint table's grass or foliage entry: 'computed' (from the colour map) or an override colour.
// Two encodings exist: from 1.19 one group of colour 0 stands for "from the colour map"; in
// 1.17 and 1.18 every biome has a colour and the colour-map results carry an opaque alpha byte.
function tintEntries(table) {
  const out = new Map();
  const zeroGroup = table.data.some((e) => e.color === 0);
  for (const e of table.data) {
    const c = e.color >>> 0;
    const computed = zeroGroup ? c === 0 : (c >>> 24) === 0xff;
    for (const k of e.keys) out.set(k, computed ? 'computed' : c & 0xffffff);
  }
  return out;
}

function collectBiomes(dataRoot) {
  const biomeVersions = dataVersions(dataRoot, 'biomes.json');
  const tintVersions = dataVersions(dataRoot, 'tints.json').filter((v) => byVersion(v, '1.17') >= 0);
  const biomes = new Map(); // name -> record
  const notes = new Map(); // name -> [remarks]
  const note = (name, text) => {
    if (!notes.has(name)) notes.set(name, []);
    notes.get(name).push(text);
  };
  const current = new Set(readJson(path.join(dataRoot, biomeVersions[biomeVersions.length - 1], 'biomes.json')).map((b) => b.name));
  for (const v of biomeVersions) {
    for (const b of readJson(path.join(dataRoot, v, 'biomes.json'))) {
      const r = biomes.get(b.name) || { name: b.name, first: v };
      r.last = v;
      r.temperature = b.temperature;
      if (b.rainfall !== undefined) r.downfall = b.rainfall;
      if (byVersion(v, SKY_COLOUR_FROM) < 0 && b.color) r.map = b.color & 0xffffff;
      biomes.set(b.name, r);
    }
  }
  for (const v of tintVersions) {
    const t = readJson(path.join(dataRoot, v, 'tints.json'));
    const grass = tintEntries(t.grass), foliage = tintEntries(t.foliage);
    for (const [name, value] of grass) if (biomes.has(name)) biomes.get(name).grass = value;
    for (const [name, value] of foliage) if (biomes.has(name)) biomes.get(name).foliage = value;
    for (const e of t.water.data) for (const k of e.keys) if (biomes.has(k)) biomes.get(k).water = e.color & 0xffffff;
  }
  for (const r of biomes.values()) {
    r.current = current.has(r.name);
    if (r.downfall === undefined) {
      if (HAND_DOWNFALL[r.name] === undefined) throw new Error(`no downfall for ${r.name}`);
      r.downfall = HAND_DOWNFALL[r.name];
      note(r.name, 'downfall written by hand');
    }
    if (r.map === undefined) {
      if (HAND_MAP_COLOURS[r.name] === undefined) throw new Error(`no map colour for ${r.name}`);
      r.map = HAND_MAP_COLOURS[r.name];
      note(r.name, 'map colour chosen by hand');
    }
    if (DARK_FOREST_MODIFIER.includes(r.name)) {
      r.grass = 'dark_forest';
    }
    if (r.grass === undefined || r.foliage === undefined || r.water === undefined) throw new Error(`no tints for ${r.name}`);
    if (r.name === 'swamp' || r.name === 'swamp_hills' || r.name === 'mangrove_swamp') {
      note(r.name, 'the game switches grass to 4c763c in noise-chosen patches');
    }
  }
  checkMapColours(biomes);
  return { biomes, notes };
}

// Map colours must tell biomes apart. The package gives several 1.18 biomes the colour of the
// pre-1.18 biome they were renamed from; such a pair never occurs in one version's chunks.
function checkMapColours(biomes) {
  const seen = new Map();
  for (const r of [...biomes.values()].sort((a, b) => (a.name < b.name ? -1 : 1))) {
    const other = seen.get(r.map);
    if (other) {
      const oldOnly = (x) => byVersion(x.last, '1.18') < 0;
      const newOnly = (x) => byVersion(x.first, '1.18') >= 0;
      if (!((oldOnly(other) && newOnly(r)) || (newOnly(other) && oldOnly(r)))) {
        throw new Error(`map colour ${hex6(r.map)} of ${r.name} repeats ${other.name}`);
      }
    }
    seen.set(r.map, r);
  }
}

// ---------------------------------------------------------------------------------------
// Numeric id schemes

// The id tables of the versions that stored biomes as numbers (before 1.18), merged where
// consecutive release families share one table, with the data versions each covers.
function idSchemes(dataRoot) {
  const releases = readJson(path.join(dataRoot, 'common', 'protocolVersions.json'))
    .filter((v) => /^\d+\.\d+(\.\d+)?$/.test(v.minecraftVersion) && v.dataVersion > 0);
  const lastDataVersion = (fam) => Math.max(...releases.filter((v) => family(v.minecraftVersion) === fam).map((v) => v.dataVersion));
  const firstDataVersion = (fam) => Math.min(...releases.filter((v) => family(v.minecraftVersion) === fam).map((v) => v.dataVersion));
  // The newest table of each release family up to 1.17.
  const tables = new Map();
  for (const v of dataVersions(dataRoot, 'biomes.json')) {
    if (byVersion(v, '1.18') >= 0) continue;
    const fam = byVersion(v, '1.13') < 0 ? 'pre-1.13' : family(v);
    tables.set(fam, new Map(readJson(path.join(dataRoot, v, 'biomes.json')).map((b) => [b.id, b.name])));
  }
  const schemes = [];
  let previousEnd = -1;
  for (const [fam, table] of tables) {
    const last = fam === 'pre-1.13' ? lastDataVersion('1.12') : lastDataVersion(fam);
    const prev = schemes[schemes.length - 1];
    const same = prev && prev.table.size === table.size && [...table].every(([id, n]) => prev.table.get(id) === n);
    if (same) {
      prev.to = last;
      prev.families.push(fam);
    } else {
      schemes.push({ families: [fam], from: previousEnd + 1, to: last, table });
    }
    previousEnd = last;
  }
  // Chunks name their biomes from 1.18 on; the last numeric range runs up to the 1.18 release
  // so that the 1.18 snapshots are covered too.
  schemes[schemes.length - 1].to = firstDataVersion('1.18') - 1;
  for (let i = 1; i < schemes.length; i++) {
    for (const [id, name] of schemes[i - 1].table) {
      if (!schemes[i].table.has(id)) throw new Error(`biome id ${id} (${name}) vanished in ${schemes[i].families[0]}`);
    }
  }
  return schemes;
}

function schemeTitle(s) {
  const first = s.families[0], last = s.families[s.families.length - 1];
  if (first === 'pre-1.13') return 'Before 1.13 (1.12.2 and older; data version 0 = no DataVersion tag)';
  return first === last ? `${first}.x` : `${first} to ${last}.x`;
}

// ---------------------------------------------------------------------------------------
// Blocks and their tints

// The tint of every block name and pre-1.13 key of the colour file: names straight from the
// colour generator's tint list; a numeric key (and a pre-flattening name) through the 1.13
// block its colour was made from, the colour file's bare-id fallback included. Pre-1.13
// water keeps its own untinted texture in the colour file, so its keys take no tint.
function blockTints(tinted, keyTargets, aliasIds) {
  const kindOf = (name) => KINDS.find((k) => (tinted[k] || []).includes(name));
  const names = new Map(KINDS.map((k) => [k, (tinted[k] || []).map((n) => 'minecraft:' + n)]));
  const keys = new Map(KINDS.map((k) => [k, []]));
  const ids = [...new Set([...keyTargets.keys()].map((k) => Number(k.split(':')[0])))].sort((a, b) => a - b);
  const keyKind = new Map();
  for (const id of ids) {
    for (let data = 0; data < 16; data++) {
      const own = `${id}:${data}`;
      const target = keyTargets.get(own) || keyTargets.get(`${id}:0`);
      const kind = target ? kindOf(target) : undefined;
      if (kind && kind !== 'water') {
        keys.get(kind).push([id, data]);
        keyKind.set(own, kind);
      }
    }
  }
  for (const [name, id] of [...aliasIds].sort()) {
    const kind = keyKind.get(`${id}:0`);
    if (kind) names.get(kind).push('minecraft:' + name);
  }
  for (const k of KINDS) names.get(k).sort();
  return { names, keys };
}

// id:data pairs in the colour file's key syntax: id alone for data 0 only, else id:d:d:...
function keyTokens(pairs) {
  const byId = new Map();
  for (const [id, data] of pairs) {
    if (!byId.has(id)) byId.set(id, []);
    byId.get(id).push(data);
  }
  return [...byId].sort((a, b) => a[0] - b[0])
    .map(([id, data]) => (data.length === 1 && data[0] === 0 ? String(id) : `${id}:${data.sort((a, b) => a - b).join(':')}`));
}

// ---------------------------------------------------------------------------------------
// Output

const GRID = Array.from({ length: 16 }, (_, i) => i * 17); // 0, 17, ..., 255

function write(options) {
  const { outFile, dataRoot, assetsVersion, colormapFolder, packages, references, tinted, keyTargets, aliasIds } = options;
  const { biomes, notes } = collectBiomes(dataRoot);
  const schemes = idSchemes(dataRoot);
  const maps = { grass: readColormap(path.join(colormapFolder, 'grass.png')), foliage: readColormap(path.join(colormapFolder, 'foliage.png')) };

  // The plains biome must come out with the tints the colour file was made with.
  const plains = biomes.get('plains');
  for (const kind of ['grass', 'foliage']) {
    const [x, y] = colormapPixel(plains.temperature, plains.downfall);
    if (plains[kind] !== 'computed' || maps[kind](x, y) !== references[kind]) throw new Error(`plains ${kind} differs from the colour file's reference`);
  }
  if (plains.water !== references.water) throw new Error('plains water differs from the colour file\'s reference');

  const lines = [];
  const push = (s = '') => lines.push(s);
  const header = (text) => text.trim().split('\n').forEach((l) => push(l.trim() ? '# ' + l.trim() : '#'));
  header(`
Terralyn biome colours.

Generated by tools/blockcolors/generate from the game's biome data (npm ${packages.data}:
biomes.json, tints.json, protocolVersions.json, legacy.json) and its grass and foliage
colour maps (npm ${packages.assets}, Minecraft ${assetsVersion}: colormap/grass.png and
colormap/foliage.png, the same maps data/blockcolors.conf was tinted with).
Regenerate with: tools/blockcolors/generate   (needs Node.js and the npm registry)

Everything below may be edited. Lines start with a keyword; "#" starts a comment; colours
are six hex digits RRGGBB; names are namespaced (minecraft:plains).

How a tinted block is coloured: the block's colour from the colour file, scaled channel by
channel by the ratio of the biome's tint to the reference tint of that kind (capped at 255).
The colour file's grass, foliage and water colours were made with the reference tints, so
in plains a block keeps its colour-file colour, and a colour a user sets for a block is
tinted the same way. A biome not listed here (modded, or newer than this file) and a
numeric id no scheme knows take the reference tints, i.e. blocks keep their colour.
`);
  push();
  header(`
Reference tints: the plains tints the colour file's colours were made with.
  reference KIND RRGGBB
`);
  for (const k of KINDS) push(`reference ${k} ${hex6(references[k])}`);
  push();
  header(`
Biomes: every biome of Minecraft 1.13 to ${packages.newest}, including the pre-1.18 biomes that
1.18 renamed or merged (reached through the numeric ids of old chunks).
  biome NAME TEMPERATURE DOWNFALL GRASS FOLIAGE WATER MAP
TEMPERATURE and DOWNFALL are read as single-precision numbers, as the game keeps them.
GRASS and FOLIAGE: "-" = the colour map sampled at the biome's temperature and downfall
(below); RRGGBB = the biome's own colour, which the game uses instead of the map (badlands,
swamps, cherry grove, pale garden); "dark_forest" (GRASS only) = the map sample run through
the dark forest modifier ((colour & fefefe) + 28340a) >> 1.
WATER: the biome's water colour. MAP: the biome's colour in a map of biomes.
Sources: temperature from the newest version that lists the biome; downfall from the newest
version that lists it (minecraft-data stopped listing downfall in 1.19.4; the two biomes
added since have it written by hand, marked on their lines); grass, foliage and water from
the newest tints.json that lists the biome (1.17 on). The dark forest modifier is written by
hand: the package gives only its result. Swamps: the game alternates the grass colour
between 6a7039 and, in patches chosen by a noise, 4c763c; the file keeps the common 6a7039.
MAP colours are the package's biome colours of versions before ${SKY_COLOUR_FROM} (later ones
hold the sky colour); biomes with none there have a colour chosen by hand, marked on their
lines. A 1.18 biome may share its map colour with the pre-1.18 biome it was renamed from:
the two never occur in the same version's chunks.
`);
  const sorted = [...biomes.values()].sort((a, b) => (a.name < b.name ? -1 : 1));
  const biomeLine = (r) => {
    const cols = [
      `minecraft:${r.name}`.padEnd(43),
      floatText(r.temperature).padStart(5),
      floatText(r.downfall).padStart(4),
      (typeof r.grass === 'number' ? hex6(r.grass) : r.grass === 'computed' ? '-' : r.grass).padEnd(11),
      (typeof r.foliage === 'number' ? hex6(r.foliage) : '-').padEnd(6),
      hex6(r.water),
      hex6(r.map),
    ];
    const remark = notes.get(r.name);
    return `biome ${cols.join(' ')}${remark ? '   # ' + remark.join('; ') : ''}`;
  };
  push('#     name                                        temp fall grass       foliage water  map');
  for (const r of sorted.filter((x) => x.current)) push(biomeLine(r));
  push();
  push('# Biomes of versions before 1.18 only');
  for (const r of sorted.filter((x) => !x.current)) push(biomeLine(r));
  push();

  header(`
Numeric biome ids: chunks before 1.18 store a biome id per column (before 1.13: bytes, 255
= no biome; 1.13 to 1.14: ints per column; 1.15 to 1.17: ints per 4 x 4 x 4 cell). Which
name an id stands for depends on the chunk's data version:
  ids FIRST LAST     a scheme for data versions FIRST to LAST (inclusive)
  id NUMBER NAME     an id of the scheme above
A scheme starts with every id of the scheme before it: the game only ever added ids (the
biomes kept their numbers when 1.13 renamed them), so each scheme lists only the ids its
versions added. Ranges run from the data version after the previous scheme's last release
to the last release of their own versions (from protocolVersions.json), so snapshots fall
in the scheme of the release they led to; the last one runs up to the 1.18 release, from
which chunks name their biomes instead. Older versions within a scheme know a subset of its
ids (1.7 had 0 to 39, 1.8 added 129 to 167, 1.9 added 127).
`);
  let previous = new Map();
  for (const s of schemes) {
    push();
    push(`# ${schemeTitle(s)}`);
    push(`ids ${s.from} ${s.to}`);
    for (const [id, name] of [...s.table].sort((a, b) => a[0] - b[0])) {
      if (previous.get(id) !== name) push(`id ${id} minecraft:${name}`);
    }
    previous = s.table;
  }
  push();

  header(`
Colour maps (Minecraft ${assetsVersion}'s colormap/grass.png and colormap/foliage.png, 256 x 256).
The game samples the pixel x = (1 - t) * 255, y = (1 - d * t) * 255, each truncated, where
t = temperature and d = downfall are clamped to 0..1 (single precision; the product in double).
Stored here: the exact pixel for every climate a biome above samples, and a coarse grid
of every 17th pixel for climates that a user adds:
  colormap KIND pixel X Y RRGGBB      one exact pixel
  colormap KIND row Y C0 ... C15      the grid row at y = Y (0, 17, ..., 255), x = 0, 17, ..., 255
A climate without its exact pixel is read from the grid by bilinear interpolation; the maps
are dithered, so that is within 3 of the game's value per channel. The game only samples
the triangle x <= y; grid points above it repeat the diagonal pixel (y, y).
`);
  for (const kind of ['grass', 'foliage']) {
    const users = new Map();
    for (const r of sorted) {
      if (r[kind] === 'computed' || (kind === 'grass' && r.grass === 'dark_forest')) {
        const key = colormapPixel(r.temperature, r.downfall).join(' ');
        if (!users.has(key)) users.set(key, []);
        users.get(key).push(r.name);
      }
    }
    push();
    push(`# ${kind}: exact pixels`);
    const pixels = [...users.keys()].map((k) => k.split(' ').map(Number)).sort((a, b) => a[1] - b[1] || a[0] - b[0]);
    for (const [x, y] of pixels) {
      const who = users.get(`${x} ${y}`);
      const list = who.length <= 3 ? who.join(', ') : `${who.slice(0, 3).join(', ')} and ${who.length - 3} more`;
      push(`colormap ${kind} pixel ${String(x).padStart(3)} ${String(y).padStart(3)} ${hex6(maps[kind](x, y))}   # ${list}`);
    }
    push(`# ${kind}: grid`);
    // Above the diagonal (x > y) lies no climate; those points repeat the diagonal pixel (y, y)
    // so that interpolating next to the diagonal stays on the map.
    for (const y of GRID) push(`colormap ${kind} row ${String(y).padStart(3)} ${GRID.map((x) => hex6(maps[kind](Math.min(x, y), y))).join(' ')}`);
  }
  push();

  const tints = blockTints(tinted, keyTargets, aliasIds);
  header(`
Which blocks take which tint: the colour generator's own list (block names of 1.13 on and
the pre-flattening names), and pre-1.13 numeric keys in the colour file's syntax (id, or
id:data:data...) through the 1.13 block each became. Pre-1.13 water keeps its own untinted
texture in the colour file and is left out. Blocks not listed here are not tinted by biome:
birch and spruce leaves, lily pads and stems keep the fixed colours of the colour file.
  tint KIND NAME-OR-KEY...
`);
  for (const kind of KINDS) {
    push();
    let line = `tint ${kind}`;
    for (const token of [...tints.names.get(kind), ...keyTokens(tints.keys.get(kind))]) {
      if (line.length + token.length + 1 > 100) {
        push(line);
        line = `tint ${kind}`;
      }
      line += ' ' + token;
    }
    push(line);
  }
  push();
  header(`
Blocks that always stand in water (no waterlogged property: the water is implied). The
water around them takes the water tint; their own colour in the colour file is the plant's.
  waterlogged NAME...
`);
  push(`waterlogged ${ALWAYS_WATERLOGGED.map((n) => 'minecraft:' + n).join(' ')}`);

  const text = lines.join('\n') + '\n';
  fs.mkdirSync(path.dirname(outFile), { recursive: true });
  const temp = `${outFile}.tmp-${process.pid}`;
  fs.writeFileSync(temp, text);
  fs.renameSync(temp, outFile);
  const coverage = {
    hasName: (name) => name.startsWith('minecraft:') && biomes.has(name.slice('minecraft:'.length)),
    hasId: (id, dataVersion) => schemes.some((s) => dataVersion >= s.from && dataVersion <= s.to && s.table.has(id)),
  };
  return { biomes: biomes.size, schemes: schemes.length, coverage };
}

module.exports = { write, colormapPixel, readColormap };
