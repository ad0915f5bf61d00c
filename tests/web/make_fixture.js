// Writes a small web map folder laid out the way `terralyn web` writes one, with tiles drawn
// in code: three dimensions (one of them a single region, so a single level), made-up terrain,
// chunks left ungenerated here and there, and marker blocks of colours found nowhere else at
// known block coordinates, so a test can find them on screen and check what the page says.
//   node tests/web/make_fixture.js FOLDER [--assets DIR]
'use strict';

const fs = require('fs');
const path = require('path');
const { PNG } = require('pngjs');
const layout = require('./layout');

const TILE = layout.TILE_SIZE;

// Names come from the world and must reach the page as text, never as markup.
const HOSTILE_WORLD_NAME = 'Fixture <img src=x onerror="window.injected=1"> & Co\'s "world"';

const DIMENSIONS = [
  {
    id: 'minecraft:overworld', name: 'Overworld', slug: 'overworld',
    // Around the origin plus two regions east, so it takes levels 0..2.
    regions: [[-1, -1], [0, -1], [-1, 0], [0, 0], [1, 0], [2, 1]],
    partial: [[2, 1]],
    spawn: { x: 40, y: 70, z: 20 },
    palette: 'overworld',
    markers: [
      { x: 100, z: -37, rgb: [255, 0, 255] },
      { x: -200, z: 300, rgb: [255, 255, 0] },
    ],
  },
  {
    id: 'minecraft:the_nether', name: 'The Nether', slug: 'nether',
    regions: [[-3, -2], [-2, -2]],
    partial: [],
    spawn: null,
    palette: 'nether',
    markers: [{ x: -1234, z: -800, rgb: [0, 255, 255] }],
  },
  {
    id: 'mymod:deep/caves', name: 'Deep <Caves> & Co', slug: 'mymod-deep-caves',
    regions: [[5, -7]],
    partial: [],
    spawn: null,
    palette: 'caves',
    markers: [{ x: 2600, z: -3500, rgb: [255, 0, 255] }],
  },
];

const PALETTES = {
  overworld: [[46, 84, 170], [64, 112, 196], [214, 200, 146], [92, 148, 62], [70, 124, 48],
    [58, 98, 40], [120, 118, 112], [236, 238, 242]],
  nether: [[196, 84, 20], [112, 44, 42], [132, 56, 52], [84, 62, 50], [150, 120, 96],
    [96, 30, 34], [68, 40, 44], [178, 150, 110]],
  caves: [[34, 30, 52], [60, 52, 88], [84, 70, 120], [110, 96, 150], [70, 120, 130],
    [40, 80, 90], [130, 130, 140], [170, 160, 190]],
};

// Smooth made-up height at a block, 0..1.
function height(x, z) {
  const h = Math.sin(x / 160) * Math.cos(z / 190) + 0.5 * Math.sin((x + 2 * z) / 97) +
    0.25 * Math.cos((3 * x - z) / 41) + 0.08 * Math.sin(x / 7) * Math.cos(z / 9);
  return Math.min(1, Math.max(0, (h + 1.4) / 2.8));
}

function chunkHash(cx, cz) {
  let h = (Math.imul(cx, 73856093) ^ Math.imul(cz, 19349663)) >>> 0;
  h = Math.imul(h ^ (h >>> 13), 1274126177) >>> 0;
  return h ^ (h >>> 16);
}

function isGenerated(dimension, region, cx, cz) {
  if (chunkHash(cx, cz) % 23 === 0) return false;
  const partial = dimension.partial.some(([x, z]) => x === region[0] && z === region[1]);
  return !partial || (cx - region[0] * 32) + (cz - region[1] * 32) < 30;
}

function regionTile(dimension, region) {
  const pixels = Buffer.alloc(TILE * TILE * 4);
  const palette = PALETTES[dimension.palette];
  for (let pz = 0; pz < TILE; pz++) {
    for (let px = 0; px < TILE; px++) {
      const x = region[0] * TILE + px;
      const z = region[1] * TILE + pz;
      if (!isGenerated(dimension, region, Math.floor(x / 16), Math.floor(z / 16))) continue;
      const h = height(x, z);
      const base = palette[Math.min(palette.length - 1, Math.floor(h * palette.length))];
      // Light from the north-west, like a height gradient, so the terrain reads as terrain.
      const shade = 1 + (h - height(x - 1, z - 1)) * 25;
      const i = (pz * TILE + px) * 4;
      for (let c = 0; c < 3; c++) {
        // Channels kept within 24..240 so no terrain pixel is a marker colour.
        pixels[i + c] = Math.min(240, Math.max(24, Math.round(base[c] * shade)));
      }
      pixels[i + 3] = 255;
    }
  }
  for (const marker of dimension.markers) {
    const px = marker.x - region[0] * TILE;
    const pz = marker.z - region[1] * TILE;
    if (px < 0 || px >= TILE || pz < 0 || pz >= TILE) continue;
    const i = (pz * TILE + px) * 4;
    pixels.set([...marker.rgb, 255], i);
  }
  return pixels;
}

// A coarser tile from its four children: each 2x2 block of pixels becomes one, averaged with
// the colours weighted by their opacity so transparent (ungenerated) pixels do not darken it.
function downSample(children) {
  const pixels = Buffer.alloc(TILE * TILE * 4);
  for (let qz = 0; qz < 2; qz++) {
    for (let qx = 0; qx < 2; qx++) {
      const child = children[qz * 2 + qx];
      if (!child) continue;
      for (let pz = 0; pz < TILE / 2; pz++) {
        for (let px = 0; px < TILE / 2; px++) {
          let alpha = 0; const sum = [0, 0, 0];
          for (const [dx, dz] of [[0, 0], [1, 0], [0, 1], [1, 1]]) {
            const i = ((2 * pz + dz) * TILE + 2 * px + dx) * 4;
            const a = child[i + 3];
            alpha += a;
            for (let c = 0; c < 3; c++) sum[c] += child[i + c] * a;
          }
          if (alpha === 0) continue;
          const o = ((qz * TILE / 2 + pz) * TILE + qx * TILE / 2 + px) * 4;
          for (let c = 0; c < 3; c++) pixels[o + c] = Math.round(sum[c] / alpha);
          pixels[o + 3] = Math.round(alpha / 4);
        }
      }
    }
  }
  return pixels;
}

function writePng(file, pixels) {
  const png = new PNG({ width: TILE, height: TILE });
  pixels.copy(png.data);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, PNG.sync.write(png, { colorType: 6 }));
}

function copyAssets(folder, assetsFolder) {
  for (const asset of layout.readAssetList()) {
    const source = assetsFolder ? path.join(assetsFolder, asset.output) : asset.source;
    const target = path.join(folder, asset.output);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.copyFileSync(source, target);
  }
}

// Writes the fixture into FOLDER (created; must not hold an older map). Static files come
// from ASSETS (a build's web/ folder) when given, else straight from the checkout.
// Returns {description, markers: [{slug, x, z, rgb}], spawns: [{slug, x, z}]}.
function makeFixture(folder, { assets = null, worldName = HOSTILE_WORLD_NAME } = {}) {
  fs.mkdirSync(folder, { recursive: true });
  copyAssets(folder, assets);
  const description = {
    format: layout.FORMAT,
    world: worldName,
    rendered: '2026-01-02T03:04:05Z',
    generator: 'make_fixture.js',
    tileSize: TILE,
    tileFormat: 'png',
    dimensions: [],
  };
  const markers = [];
  for (const dimension of DIMENSIONS) {
    const levels = layout.pyramidLevels(dimension.regions);
    let previous = new Map();
    for (const [level, tiles] of levels.entries()) {
      const current = new Map();
      for (const [x, z] of tiles) {
        const pixels = level === 0 ? regionTile(dimension, [x, z]) : downSample(
          [[0, 0], [1, 0], [0, 1], [1, 1]].map(([dx, dz]) => previous.get(`${2 * x + dx}_${2 * z + dz}`)));
        current.set(`${x}_${z}`, pixels);
        writePng(path.join(folder, 'tiles', dimension.slug, String(level), `${x}_${z}.png`), pixels);
      }
      previous = current;
    }
    description.dimensions.push({
      id: dimension.id, name: dimension.name, slug: dimension.slug,
      bounds: layout.boundsOf(dimension.regions),
      spawn: dimension.spawn,
      levels: levels.map((tiles, level) => ({ level, tiles })),
    });
    for (const marker of dimension.markers) markers.push({ slug: dimension.slug, ...marker });
  }
  fs.writeFileSync(path.join(folder, 'map.js'), layout.mapScript(description));
  return { description, markers };
}

module.exports = { makeFixture, HOSTILE_WORLD_NAME };

if (require.main === module) {
  const args = process.argv.slice(2);
  const assetsAt = args.indexOf('--assets');
  const assets = assetsAt >= 0 ? args.splice(assetsAt, 2)[1] : null;
  if (args.length !== 1) {
    console.error('usage: node tests/web/make_fixture.js FOLDER [--assets BUILD/web]');
    process.exit(2);
  }
  makeFixture(args[0], { assets });
  console.log(args[0]);
}
