// The web map folder's contract (docs/web-map.md, "Folder layout") as code: the pyramid rules,
// reading map.js, and a checker that lists everything a folder gets wrong. Used by the fixture
// generator, the browser test, and on real `terralyn web` output.
'use strict';

const fs = require('fs');
const path = require('path');

const CHECKOUT = path.resolve(__dirname, '..', '..');
const FORMAT = 1;
const TILE_SIZE = 512;
const MAP_SCRIPT_PREFIX = 'window.terralynMap = ';
const SLUG = /^[a-z0-9][a-z0-9_-]*$/;
// Tiles beyond the game's world border (30 million blocks) cannot hold anything.
const MAX_LEVELS = 18;

// The static files every output carries: [{output, source}] from viewer/assets.txt.
function readAssetList() {
  const listFile = path.join(CHECKOUT, 'viewer', 'assets.txt');
  return fs.readFileSync(listFile, 'utf8').split('\n')
    .map((line) => line.trim())
    .filter((line) => line && !line.startsWith('#'))
    .map((line) => {
      const [output, source, extra] = line.split(/\s+/);
      if (!source || extra) throw new Error(`${listFile}: cannot read line "${line}"`);
      return { output, source: path.join(CHECKOUT, source) };
    });
}

function tileKey(tile) {
  return `${tile[0]}_${tile[1]}`;
}

function sortTiles(tiles) {
  return tiles.slice().sort((a, b) => a[1] - b[1] || a[0] - b[0]);
}

// The tiles of the next coarser level: each tile's parent covers it and its three siblings.
function parentTiles(tiles) {
  const parents = new Map();
  for (const [x, z] of tiles) {
    const parent = [Math.floor(x / 2), Math.floor(z / 2)];
    parents.set(tileKey(parent), parent);
  }
  return sortTiles([...parents.values()]);
}

// A level is the coarsest when it is one tile, or when all its tiles are among the four that
// meet at block 0,0: the grid is anchored there, so tiles on both sides of it never merge.
function isCoarsest(tiles) {
  const nearOrigin = (v) => v === 0 || v === -1;
  return tiles.length === 1 || tiles.every(([x, z]) => nearOrigin(x) && nearOrigin(z));
}

// All levels, finest first, from the finest level's tiles (one per region, named by region).
function pyramidLevels(finestTiles) {
  const levels = [sortTiles(finestTiles)];
  while (!isCoarsest(levels[levels.length - 1])) {
    levels.push(parentTiles(levels[levels.length - 1]));
  }
  return levels;
}

// The block area the finest tiles cover, maximum exclusive.
function boundsOf(finestTiles) {
  const xs = finestTiles.map((t) => t[0]);
  const zs = finestTiles.map((t) => t[1]);
  return {
    minX: Math.min(...xs) * TILE_SIZE, minZ: Math.min(...zs) * TILE_SIZE,
    maxX: (Math.max(...xs) + 1) * TILE_SIZE, maxZ: (Math.max(...zs) + 1) * TILE_SIZE,
  };
}

function mapScript(description) {
  return `${MAP_SCRIPT_PREFIX}${JSON.stringify(description)};\n`;
}

// Reads FOLDER/map.js; throws an Error saying what is wrong with it.
function readDescription(folder) {
  const text = fs.readFileSync(path.join(folder, 'map.js'), 'utf8');
  if (!text.startsWith(MAP_SCRIPT_PREFIX)) {
    throw new Error(`map.js does not start with "${MAP_SCRIPT_PREFIX}"`);
  }
  const json = text.slice(MAP_SCRIPT_PREFIX.length).replace(/;\s*$/, '');
  try {
    return JSON.parse(json);
  } catch (error) {
    throw new Error(`map.js does not hold one JSON object followed by ";": ${error.message}`);
  }
}

// Width and height of a PNG or WebP file from its header, or null.
function imageSize(bytes) {
  const pngSignature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (bytes.length >= 24 && bytes.subarray(0, 8).equals(pngSignature) &&
      bytes.toString('latin1', 12, 16) === 'IHDR') {
    return { format: 'png', width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
  }
  if (bytes.length >= 30 && bytes.toString('latin1', 0, 4) === 'RIFF' &&
      bytes.toString('latin1', 8, 12) === 'WEBP') {
    const chunk = bytes.toString('latin1', 12, 16);
    if (chunk === 'VP8L' && bytes[20] === 0x2f) {
      const bits = bytes.readUInt32LE(21);
      return { format: 'webp', width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
    }
    if (chunk === 'VP8X') {
      return { format: 'webp', width: bytes.readUIntLE(24, 3) + 1, height: bytes.readUIntLE(27, 3) + 1 };
    }
  }
  return null;
}

function sameTiles(a, b) {
  const keys = (tiles) => sortTiles(tiles).map(tileKey).join(' ');
  return keys(a) === keys(b);
}

function isTilePair(tile) {
  return Array.isArray(tile) && tile.length === 2 && tile.every(Number.isInteger);
}

// Everything FOLDER gets wrong against the contract, as sentences; [] when it is a valid map.
function checkLayout(folder) {
  const problems = [];
  for (const asset of readAssetList()) {
    if (!fs.existsSync(path.join(folder, asset.output))) problems.push(`missing ${asset.output}`);
  }
  let description;
  try {
    description = readDescription(folder);
  } catch (error) {
    return problems.concat(error.message);
  }
  const d = description;
  if (d.format !== FORMAT) problems.push(`format is ${d.format}, not ${FORMAT}`);
  if (typeof d.world !== 'string') problems.push('world is not a string');
  if (typeof d.rendered !== 'string' || !/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/.test(d.rendered)) {
    problems.push(`rendered "${d.rendered}" is not a UTC time like 2026-01-02T03:04:05Z`);
  }
  if (d.tileSize !== TILE_SIZE) problems.push(`tileSize is ${d.tileSize}, not ${TILE_SIZE}`);
  if (!['png', 'webp'].includes(d.tileFormat)) problems.push(`tileFormat "${d.tileFormat}" unknown`);
  if (!Array.isArray(d.dimensions) || d.dimensions.length === 0) {
    return problems.concat('dimensions is not a non-empty list');
  }
  const slugs = new Set();
  const expectedFiles = new Set();
  for (const [i, dim] of d.dimensions.entries()) {
    const where = `dimension ${i} (${dim.slug})`;
    if (typeof dim.id !== 'string' || !dim.id) problems.push(`${where}: id is not a string`);
    if (typeof dim.name !== 'string' || !dim.name) problems.push(`${where}: name is not a string`);
    if (!SLUG.test(dim.slug)) {
      problems.push(`${where}: slug does not match ${SLUG}`);
      continue;
    }
    if (slugs.has(dim.slug)) problems.push(`${where}: slug used twice`);
    slugs.add(dim.slug);
    if (dim.spawn !== null && !(dim.spawn && [dim.spawn.x, dim.spawn.y, dim.spawn.z].every(Number.isInteger))) {
      problems.push(`${where}: spawn is neither null nor {x, y, z} in whole blocks`);
    }
    if (dim.markers != null) {
      const markers = dim.markers;
      if (typeof markers.file !== 'string' || !/^markers\/[a-z0-9][a-z0-9_-]*\.js$/.test(markers.file) ||
        !Number.isInteger(markers.count)) {
        problems.push(`${where}: markers is neither null nor {file, count}`);
      } else if (!fs.existsSync(path.join(folder, markers.file))) {
        problems.push(`${where}: ${markers.file} is missing`);
      }
      if (markers.kinds !== undefined && !(Array.isArray(markers.kinds) &&
        markers.kinds.every((kind) => ['spawn', 'player', 'death', 'sign', 'banner'].includes(kind)))) {
        problems.push(`${where}: markers.kinds is not a list of marker kinds`);
      }
    }
    // A map of biomes: its legend, most drawn first, the shares adding up to the whole.
    if (dim.legend != null) {
      const rows = dim.legend;
      const shaped = Array.isArray(rows) && rows.every((row) => row && typeof row.biome === 'string' &&
        /^#[0-9a-f]{6}$/.test(row.color) && typeof row.percent === 'number' && row.percent >= 0);
      if (!shaped) {
        problems.push(`${where}: legend is neither null nor a list of {biome, color, percent}`);
      } else if (rows.length > 0 && Math.abs(rows.reduce((sum, row) => sum + row.percent, 0) - 100) > 0.5) {
        problems.push(`${where}: the legend's shares do not add up to 100`);
      }
    }
    const levels = dim.levels;
    if (!Array.isArray(levels) || levels.length === 0 || levels.length > MAX_LEVELS) {
      problems.push(`${where}: levels is not a list of 1 to ${MAX_LEVELS} levels`);
      continue;
    }
    const levelsOk = levels.every((level, n) => level && level.level === n &&
      Array.isArray(level.tiles) && level.tiles.length > 0 && level.tiles.every(isTilePair));
    if (!levelsOk) {
      problems.push(`${where}: each level must be {level: its index, tiles: non-empty [[x, z], ...]}`);
      continue;
    }
    for (const [n, level] of levels.entries()) {
      if (new Set(level.tiles.map(tileKey)).size !== level.tiles.length) {
        problems.push(`${where}: level ${n} lists a tile twice`);
      } else if (level.tiles.map(tileKey).join() !== sortTiles(level.tiles).map(tileKey).join()) {
        problems.push(`${where}: level ${n} tiles are not in order (by z, then x)`);
      }
    }
    const expected = pyramidLevels(levels[0].tiles);
    if (expected.length !== levels.length) {
      problems.push(`${where}: ${levels.length} levels where the finest tiles make ${expected.length}`);
    }
    for (let n = 1; n < Math.min(expected.length, levels.length); n++) {
      if (!sameTiles(levels[n].tiles, expected[n])) {
        problems.push(`${where}: level ${n} tiles are not the parents of level ${n - 1}'s`);
      }
    }
    const bounds = boundsOf(levels[0].tiles);
    if (JSON.stringify(dim.bounds) !== JSON.stringify(bounds)) {
      problems.push(`${where}: bounds ${JSON.stringify(dim.bounds)} are not the finest tiles' ${JSON.stringify(bounds)}`);
    }
    for (const [n, level] of levels.entries()) {
      for (const tile of level.tiles) {
        const file = `tiles/${dim.slug}/${n}/${tileKey(tile)}.${d.tileFormat}`;
        expectedFiles.add(file);
        let bytes;
        try {
          bytes = fs.readFileSync(path.join(folder, file));
        } catch (error) {
          problems.push(`listed tile ${file} cannot be read (${error.code})`);
          continue;
        }
        const size = imageSize(bytes);
        if (!size || size.format !== d.tileFormat || size.width !== TILE_SIZE || size.height !== TILE_SIZE) {
          problems.push(`${file} is not a ${TILE_SIZE}x${TILE_SIZE} ${d.tileFormat} image`);
        }
      }
    }
  }
  const tilesFolder = path.join(folder, 'tiles');
  if (fs.existsSync(tilesFolder)) {
    for (const file of listFiles(tilesFolder)) {
      const relative = `tiles/${file}`;
      if (!expectedFiles.has(relative)) problems.push(`${relative} is not listed in map.js`);
    }
  }
  return problems;
}

function listFiles(folder, prefix = '') {
  const files = [];
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const relative = prefix + entry.name;
    if (entry.isDirectory()) files.push(...listFiles(path.join(folder, entry.name), `${relative}/`));
    else files.push(relative);
  }
  return files;
}

module.exports = {
  CHECKOUT, FORMAT, TILE_SIZE, MAP_SCRIPT_PREFIX, readAssetList, tileKey, sortTiles,
  parentTiles, isCoarsest, pyramidLevels, boundsOf, mapScript, readDescription, imageSize,
  checkLayout,
};

// node tests/web/layout.js FOLDER: checks a web map folder, prints what is wrong.
if (require.main === module) {
  const folder = process.argv[2];
  if (!folder || process.argv.length > 3) {
    console.error('usage: node tests/web/layout.js WEB_MAP_FOLDER');
    process.exit(2);
  }
  const problems = checkLayout(folder);
  for (const problem of problems) console.log(`${folder}: ${problem}`);
  if (problems.length === 0) console.log(`${folder}: a valid web map folder`);
  process.exit(problems.length ? 1 : 0);
}
