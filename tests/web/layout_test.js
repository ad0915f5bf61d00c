// The pyramid rules of the web map folder and the checker that holds an output to them.
//   node --test tests/web/layout_test.js
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const layout = require('./layout');

test('pyramid levels from the finest tiles', async (t) => {
  const cases = [
    { name: 'one region is one level', finest: [[7, -3]], levels: [[[7, -3]]] },
    { name: 'the four regions around 0,0 are already the overview',
      finest: [[-1, -1], [0, -1], [-1, 0], [0, 0]],
      levels: [[[-1, -1], [0, -1], [-1, 0], [0, 0]]] },
    { name: 'a row across 0 stops at the two tiles either side of it',
      finest: [[-3, 0], [-2, 0], [-1, 0], [0, 0], [1, 0], [2, 0]],
      levels: [[[-3, 0], [-2, 0], [-1, 0], [0, 0], [1, 0], [2, 0]],
        [[-2, 0], [-1, 0], [0, 0], [1, 0]], [[-1, 0], [0, 0]]] },
    { name: 'negative regions halve downwards (floor, not towards zero)',
      finest: [[-3, -2], [-2, -2]], levels: [[[-3, -2], [-2, -2]], [[-2, -1], [-1, -1]], [[-1, -1]]] },
    { name: 'neighbours across a power of two merge only when the tile is large enough',
      finest: [[63, 5], [64, 5]],
      levels: [[[63, 5], [64, 5]], [[31, 2], [32, 2]], [[15, 1], [16, 1]], [[7, 0], [8, 0]],
        [[3, 0], [4, 0]], [[1, 0], [2, 0]], [[0, 0], [1, 0]], [[0, 0]]] },
    { name: 'tiles are listed row by row, north to south, west to east',
      finest: [[1, 1], [0, 0], [1, 0]], levels: [[[0, 0], [1, 0], [1, 1]], [[0, 0]]] },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      assert.deepEqual(layout.pyramidLevels(c.finest), c.levels);
    });
  }
});

test('the world border fits in the level limit', () => {
  const edge = Math.ceil(30000000 / layout.TILE_SIZE);
  assert.ok(layout.pyramidLevels([[-edge, -edge], [edge, edge]]).length <= 18);
});

test('bounds cover the finest tiles, maximum exclusive', () => {
  assert.deepEqual(layout.boundsOf([[-2, 3], [1, -1]]),
    { minX: -1024, minZ: -512, maxX: 1024, maxZ: 2048 });
});

test('image sizes are read from PNG and WebP headers', () => {
  const png = Buffer.alloc(24);
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(png, 0);
  png.writeUInt32BE(13, 8);
  png.write('IHDR', 12, 'latin1');
  png.writeUInt32BE(512, 16);
  png.writeUInt32BE(256, 20);
  assert.deepEqual(layout.imageSize(png), { format: 'png', width: 512, height: 256 });

  // RIFF header, VP8L chunk, signature byte 0x2f, then 14 bits width-1 and 14 bits height-1.
  const webp = Buffer.alloc(30);
  webp.write('RIFF', 0, 'latin1');
  webp.write('WEBP', 8, 'latin1');
  webp.write('VP8L', 12, 'latin1');
  webp[20] = 0x2f;
  webp.writeUInt32LE((511) | (255 << 14), 21);
  assert.deepEqual(layout.imageSize(webp), { format: 'webp', width: 512, height: 256 });
  assert.equal(layout.imageSize(Buffer.from('not an image at all, not at all')), null);
});

function missingPngjs() {
  try {
    require.resolve('pngjs');
    return false;
  } catch {
    // Under CI the test runs anyway and fails on the missing package.
    return process.env.CI ? false : 'npm package pngjs is missing (run scripts/setup)';
  }
}

test('the checker finds what a folder gets wrong', { skip: missingPngjs() }, async (t) => {
  const { makeFixture } = require('./make_fixture');
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'terralyn-layout-test-'));
  t.after(() => fs.rmSync(scratch, { recursive: true, force: true }));
  const good = path.join(scratch, 'good');
  const { description } = makeFixture(good);
  assert.deepEqual(layout.checkLayout(good), []);

  const edit = (change) => (folder) => {
    const d = structuredClone(description);
    change(d);
    fs.writeFileSync(path.join(folder, 'map.js'), layout.mapScript(d));
  };
  const cases = [
    { name: 'a listed tile is missing', expect: /listed tile tiles\/nether\/0\/-3_-2.png cannot be read/,
      damage: (f) => fs.rmSync(path.join(f, 'tiles/nether/0/-3_-2.png')) },
    { name: 'a tile is not listed', expect: /tiles\/nether\/0\/9_9.png is not listed/,
      damage: (f) => fs.copyFileSync(path.join(f, 'tiles/nether/0/-3_-2.png'), path.join(f, 'tiles/nether/0/9_9.png')) },
    { name: 'a half-written tile left behind', expect: /tiles\/nether\/0\/-3_-2.png.tmp is not listed/,
      damage: (f) => fs.writeFileSync(path.join(f, 'tiles/nether/0/-3_-2.png.tmp'), '') },
    { name: 'a tile is not an image of the right size', expect: /-2_-2.png is not a 512x512 png image/,
      damage: (f) => fs.writeFileSync(path.join(f, 'tiles/nether/0/-2_-2.png'), 'text') },
    { name: 'the Leaflet licence is missing', expect: /missing leaflet\/LICENSE/,
      damage: (f) => fs.rmSync(path.join(f, 'leaflet/LICENSE')) },
    { name: 'map.js is plain JSON', expect: /does not start with/,
      damage: (f) => fs.writeFileSync(path.join(f, 'map.js'), JSON.stringify(description)) },
    { name: 'map.js is cut short', expect: /does not hold one JSON object/,
      damage: (f) => fs.writeFileSync(path.join(f, 'map.js'), layout.mapScript(description).slice(0, 200)) },
    { name: 'a level too many', expect: /4 levels where the finest tiles make 3/,
      damage: edit((d) => d.dimensions[1].levels.push({ level: 3, tiles: [[-1, -1]] })) },
    { name: 'a level too few', expect: /2 levels where the finest tiles make 3/,
      damage: edit((d) => d.dimensions[1].levels.pop()) },
    { name: 'a coarser level that does not match the finer one', expect: /level 1 tiles are not the parents/,
      damage: edit((d) => d.dimensions[0].levels[1].tiles.pop()) },
    { name: 'bounds that are not the tiles', expect: /bounds .* are not the finest tiles'/,
      damage: edit((d) => { d.dimensions[0].bounds.maxX += 1; }) },
    { name: 'a slug that is not a safe folder name', expect: /slug does not match/,
      damage: edit((d) => { d.dimensions[2].slug = '../up'; }) },
    { name: 'two dimensions with one slug', expect: /slug used twice/,
      damage: edit((d) => { d.dimensions[2].slug = 'nether'; }) },
    { name: 'a render time in local time', expect: /is not a UTC time/,
      damage: edit((d) => { d.rendered = '2026-01-02 03:04'; }) },
    { name: 'an unknown format', expect: /format is 2, not 1/,
      damage: edit((d) => { d.format = 2; }) },
    { name: 'a spawn in fractions of a block', expect: /spawn is neither null nor/,
      damage: edit((d) => { d.dimensions[0].spawn.x = 0.5; }) },
    { name: 'tiles out of order', expect: /level 0 tiles are not in order/,
      damage: edit((d) => d.dimensions[1].levels[0].tiles.reverse()) },
    { name: 'a tile listed twice', expect: /level 0 lists a tile twice/,
      damage: edit((d) => d.dimensions[1].levels[0].tiles.push([-3, -2])) },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const folder = path.join(scratch, c.name.replace(/\W+/g, '-'));
      fs.cpSync(good, folder, { recursive: true });
      c.damage(folder);
      const problems = layout.checkLayout(folder);
      assert.ok(problems.some((p) => c.expect.test(p)), problems.join('\n'));
    });
  }
});
