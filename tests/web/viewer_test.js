// The web map viewer in Debian's headless Chromium, used the way a person uses it: opened from
// disk and from a web server on 127.0.0.1, zoomed with the buttons, dragged, switched between
// dimensions, reloaded from a link, and read over blocks whose coordinates are known.
//
//   node tests/web/viewer_test.js                       on a generated fixture folder
//   node tests/web/viewer_test.js --assets BUILD/web    fixture with a build's static files
//   node tests/web/viewer_test.js --folder DIR --markers FILE
//        on real output; FILE holds [{"slug", "x", "z", "rgb": [r, g, b]}]: blocks drawn in a
//        colour no other pixel of the dimension has
//   node tests/web/viewer_test.js --screenshot FILE     also saves a picture of the page (of the
//                                                     folder under test as it opens, else the fixture)
//   node tests/web/viewer_test.js ... --view '#overworld/X/Z/ZOOM'   the picture's view
//
// Exits 77 (skipped) when Chromium or the npm packages are missing, unless CI is set.
'use strict';

const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { pathToFileURL } = require('url');

const { requireBrowser, parseOptions, launchOptions } = require('./browser');

requireBrowser('browser test', ['playwright-core', 'pngjs']);

const test = require('node:test');
const assert = require('node:assert/strict');
const { chromium } = require('playwright-core');
const { PNG } = require('pngjs');
const layout = require('./layout');
const { makeFixture } = require('./make_fixture');

const VIEWPORT = { width: 1024, height: 700 };
const CENTER = { x: VIEWPORT.width / 2, y: VIEWPORT.height / 2 };

function parseArguments(argv) {
  const options = parseOptions('viewer_test.js', { folder: null, markers: null, assets: null, screenshot: null, view: null },
    argv, (name, value) => (name === 'view' ? value : path.resolve(value)));
  if (options.folder && !options.markers) {
    console.error('viewer_test.js: --folder needs --markers');
    process.exit(2);
  }
  return options;
}

const options = parseArguments(process.argv.slice(2));
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'terralyn-web-test-'));
let folder = options.folder;
let markers;
if (folder) {
  markers = JSON.parse(fs.readFileSync(options.markers, 'utf8'));
} else {
  folder = path.join(scratch, 'map');
  markers = makeFixture(folder, { assets: options.assets }).markers;
}
const description = layout.readDescription(folder);
const dimensionsBySlug = new Map(description.dimensions.map((d) => [d.slug, d]));
const listedTiles = new Set();
for (const d of description.dimensions) {
  for (const level of d.levels) {
    for (const tile of level.tiles) {
      listedTiles.add(`tiles/${d.slug}/${level.level}/${layout.tileKey(tile)}.${description.tileFormat}`);
    }
  }
}
const staticFiles = new Set(['index.html', 'map.js', ...layout.readAssetList().map((a) => a.output)]);
// Each dimension's markers, when the map has them.
for (const d of description.dimensions) if (d.markers) staticFiles.add(d.markers.file);

// A static web server on 127.0.0.1 for the folder, as any plain server would serve it.
function startServer(root) {
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8', '.png': 'image/png', '.webp': 'image/webp' };
  const server = http.createServer((request, response) => {
    let relative;
    try {
      relative = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    } catch {
      relative = '';
    }
    if (relative.endsWith('/')) relative += 'index.html';
    const file = path.join(root, relative);
    const stat = file.startsWith(root + path.sep) && fs.statSync(file, { throwIfNoEntry: false });
    if (!stat || !stat.isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

let context;
let server;

test.before(async () => {
  server = await startServer(folder);
  context = await chromium.launchPersistentContext(path.join(scratch, 'profile'), launchOptions(VIEWPORT));
});

test.after(async () => {
  if (context) await context.close();
  if (server) server.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

// Opens URL in a new tab that records what the page asks for and what goes wrong.
async function open(url) {
  const page = await context.newPage();
  const address = url.replace(/#.*$/, '');
  const base = address.slice(0, address.lastIndexOf('/') + 1);
  const record = { base, errors: [], failed: [], requests: [] };
  page.on('console', (message) => {
    if (message.type() === 'error') record.errors.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => record.errors.push(`page: ${error.message}`));
  page.on('requestfailed', (request) => {
    record.failed.push(`${request.url()}: ${request.failure().errorText}`);
  });
  page.on('response', (response) => {
    if (response.status() >= 400) record.failed.push(`${response.url()}: ${response.status()}`);
  });
  page.on('request', (request) => record.requests.push(request.url()));
  page.record = record;
  await page.goto(url);
  await settle(page);
  return page;
}

// Waits until the view stands still with all its tiles shown: no animation running, every
// tile of the current level loaded and faded in, and the previous level's tiles cleared away.
async function settle(page) {
  const state = () => {
    const layer = document.querySelector('.terralyn-tiles');
    if (!layer) return { settled: false, why: 'no tile layer' };
    if (document.querySelector('.leaflet-zoom-anim, .leaflet-pan-anim')) {
      return { settled: false, why: 'animating' };
    }
    const levels = [...layer.children];
    const current = Math.max(...levels.map((level) => Number(level.style.zIndex)));
    const waiting = [];
    for (const level of levels) {
      for (const tile of level.children) {
        const what = `${tile.tagName === 'IMG' ? tile.src.replace(/^.*\/tiles\//, '') : 'empty'}` +
          ` at z-index ${level.style.zIndex}`;
        if (Number(level.style.zIndex) !== current) waiting.push(`${what}: not cleared`);
        else if (!tile.classList.contains('leaflet-tile-loaded')) waiting.push(`${what}: loading`);
        else if (!['', '1'].includes(tile.style.opacity)) waiting.push(`${what}: fading in`);
        else if (tile.tagName === 'IMG' && !(tile.complete && tile.naturalWidth > 0)) {
          waiting.push(`${what}: not decoded`);
        }
      }
    }
    return { settled: waiting.length === 0, why: waiting.join('; ') };
  };
  try {
    await page.waitForFunction(`(${state})().settled`, null, { timeout: 15000 });
  } catch (error) {
    throw new Error(`the view at ${hashOf(page)} did not settle: ${(await page.evaluate(state)).why}`);
  }
}

// Does what a person does to move the view, then waits until the address shows the new view
// (Leaflet writes it when a move ends) and the tiles for it are in.
async function move(page, action) {
  const before = hashOf(page);
  await action();
  await page.waitForFunction((hash) => window.location.hash !== hash, before);
  await settle(page);
}

// The tiles on the page now, as paths in the folder (the browser's cache serves some without
// a request).
async function shownTiles(page) {
  const sources = await page.evaluate(() =>
    [...document.querySelectorAll('img.leaflet-tile')].map((tile) => tile.src));
  return sources.map((url) => url.slice(page.record.base.length));
}

// Every request so far went to the folder itself, for a file it has, every tile shown is
// listed, and nothing failed.
async function assertClean(page) {
  const { base, errors, failed, requests } = page.record;
  assert.deepEqual(errors, [], 'errors on the page');
  assert.deepEqual(failed, [], 'failed requests');
  for (const tile of await shownTiles(page)) {
    assert.ok(listedTiles.has(tile), `shows a tile map.js does not list: ${tile}`);
  }
  for (const url of requests) {
    assert.ok(url.startsWith(base), `request outside the map folder: ${url}`);
    const relative = url.slice(base.length).replace(/[#?].*$/, '');
    if (relative.startsWith('tiles/')) {
      assert.ok(listedTiles.has(relative), `request for a tile map.js does not list: ${relative}`);
    } else {
      assert.ok(staticFiles.has(relative), `request for an unexpected file: ${relative}`);
    }
  }
}

function hashOf(page) {
  return new URL(page.url()).hash;
}

function viewOf(page) {
  const parts = /^#([^/]+)\/([^/]+)\/([^/]+)\/([^/]+)$/.exec(hashOf(page));
  assert.ok(parts, `address without a view: ${page.url()}`);
  return { slug: parts[1], x: Number(parts[2]), z: Number(parts[3]), zoom: Number(parts[4]) };
}

async function goTo(page, slug, x, z, zoom) {
  await page.evaluate((hash) => { window.location.hash = hash; }, `#${slug}/${x}/${z}/${zoom}`);
  await settle(page);
}

async function readout(page) {
  return (await page.textContent('.terralyn-readout')).trim();
}

// The screen box of the pixels in colour RGB, or null.
async function findColour(page, rgb) {
  const shot = PNG.sync.read(await page.screenshot());
  let minX = Infinity; let minY = Infinity; let maxX = -1; let maxY = -1;
  for (let y = 0; y < shot.height; y++) {
    for (let x = 0; x < shot.width; x++) {
      const i = (y * shot.width + x) * 4;
      if (Math.abs(shot.data[i] - rgb[0]) <= 1 && Math.abs(shot.data[i + 1] - rgb[1]) <= 1 &&
          Math.abs(shot.data[i + 2] - rgb[2]) <= 1) {
        minX = Math.min(minX, x); maxX = Math.max(maxX, x);
        minY = Math.min(minY, y); maxY = Math.max(maxY, y);
      }
    }
  }
  if (maxX < 0) return null;
  return { x: (minX + maxX + 1) / 2, y: (minY + maxY + 1) / 2, width: maxX - minX + 1,
    height: maxY - minY + 1 };
}

async function clickSwitcher(page, name) {
  await move(page, () => page.locator('.leaflet-control-layers label', { hasText: name }).click());
}

for (const origin of ['file', 'http']) {
  const indexUrl = () => (origin === 'file'
    ? pathToFileURL(path.join(folder, 'index.html')).href
    : `http://127.0.0.1:${server.address().port}/index.html`);

  test(`viewer opened from ${origin === 'file' ? 'disk (file://)' : 'a web server on 127.0.0.1'}`,
    { timeout: 180000 }, async (t) => {
      const first = description.dimensions[0];
      const page = await open(indexUrl());

      await t.test('opens on the first dimension, all of it, its tiles loaded', async () => {
        const view = viewOf(page);
        assert.equal(view.slug, first.slug);
        const shown = await page.evaluate(() => document.querySelectorAll('img.leaflet-tile').length);
        assert.ok(shown > 0, 'no tile shown');
        const coarsest = first.levels.length - 1;
        assert.ok(view.zoom <= 0 && view.zoom >= -coarsest - 2, `zoom ${view.zoom}`);
        await assertClean(page);
      });

      await t.test('shows the world name as text, never as markup', async () => {
        assert.equal(await page.title(), `${description.world} – Terralyn map`);
        const attribution = await page.textContent('.leaflet-control-attribution');
        assert.ok(attribution.includes(description.world), attribution);
        assert.equal(await page.evaluate(() => window.injected), undefined);
        if (description.dimensions.length > 1) {
          const labels = await page.locator('.leaflet-control-layers-base label').allTextContents();
          assert.deepEqual(labels.map((l) => l.trim()), description.dimensions.map((d) => d.name));
        }
      });

      await t.test('shows the coordinates of known blocks under the pointer', async () => {
        for (const marker of markers) {
          await goTo(page, marker.slug, marker.x + 0.5, marker.z + 0.5, 2);
          const found = await findColour(page, marker.rgb);
          assert.ok(found, `block ${marker.x} ${marker.z} of ${marker.slug} not on screen`);
          // A link to a block's centre puts that block, 4 pixels wide at zoom 2, mid-screen.
          assert.deepEqual([found.x, found.y, found.width, found.height],
            [CENTER.x, CENTER.y, 4, 4], `block ${marker.x} ${marker.z} of ${marker.slug}`);
          await page.mouse.move(found.x, found.y);
          assert.equal(await readout(page), `X ${marker.x} Z ${marker.z}`);
          await page.mouse.move(found.x + 4 * 3, found.y - 4 * 2);
          assert.equal(await readout(page), `X ${marker.x + 3} Z ${marker.z - 2}`);
        }
        await assertClean(page);
      });

      await t.test('marks the world spawn', async () => {
        for (const d of description.dimensions) {
          await goTo(page, d.slug, d.bounds.minX + 256, d.bounds.minZ + 256, 0);
          const pins = page.locator('.leaflet-marker-icon');
          if (!d.spawn) {
            assert.equal(await pins.count(), 0, `${d.slug} has no spawn to mark`);
            continue;
          }
          await goTo(page, d.slug, d.spawn.x + 0.5, d.spawn.z + 0.5, 1);
          assert.equal(await pins.count(), 1);
          const pin = await pins.boundingBox();
          // Without markers the spawn is Leaflet's pin, 25x41 pixels with its tip at (12, 41);
          // with them, the markers' square centred on the spawn block.
          const tip = d.markers ? [pin.x + pin.width / 2, pin.y + pin.height / 2] : [pin.x + 12, pin.y + 41];
          assert.deepEqual(tip, [CENTER.x, CENTER.y]);
          // Over the pin the coordinates still follow the pointer: its tip is over the spawn.
          await page.mouse.move(tip[0], tip[1] - 1);
          assert.equal(await readout(page), `X ${d.spawn.x} Z ${d.spawn.z}`);
          const label = (await page.textContent('.leaflet-tooltip')).trim();
          assert.ok(d.markers ? label.startsWith('World spawn') && label.includes(`X ${d.spawn.x} `)
            : label === `World spawn: X ${d.spawn.x} Z ${d.spawn.z}`, label);
          await page.mouse.move(tip[0], tip[1] - 8);
          assert.equal(await readout(page), `X ${d.spawn.x} Z ${d.spawn.z - 4}`);
        }
        await assertClean(page);
      });

      await t.test('zooms in and out with the buttons, through every level', async () => {
        const marker = markers.find((m) => m.slug === first.slug);
        const b = first.bounds;
        await goTo(page, first.slug, marker ? marker.x + 0.5 : (b.minX + b.maxX) / 2,
          marker ? marker.z + 0.5 : (b.minZ + b.maxZ) / 2, 2);
        const zoomIn = page.locator('.leaflet-control-zoom-in');
        const zoomOut = page.locator('.leaflet-control-zoom-out');
        for (const zoom of [3, 4]) {
          await move(page, () => zoomIn.click());
          assert.equal(viewOf(page).zoom, zoom);
          if (!marker) continue;
          const found = await findColour(page, marker.rgb);
          assert.deepEqual([found.width, found.height], [2 ** zoom, 2 ** zoom], `zoom ${zoom}`);
          await page.mouse.move(found.x, found.y);
          assert.equal(await readout(page), `X ${marker.x} Z ${marker.z}`);
        }
        assert.match(await zoomIn.getAttribute('class'), /leaflet-disabled/, 'zoom in past 16 pixels a block');
        const coarsest = first.levels.length - 1;
        for (let zoom = 3; zoom >= -coarsest - 2; zoom--) {
          await move(page, () => zoomOut.click());
          assert.equal(viewOf(page).zoom, zoom);
          // Finer than a pixel a block: the finest tiles; coarser: level -zoom, down to the last.
          const level = Math.min(Math.max(-zoom, 0), coarsest);
          const tiles = await shownTiles(page);
          assert.ok(tiles.length > 0, `no tile at zoom ${zoom}`);
          for (const tile of tiles) {
            assert.ok(tile.startsWith(`tiles/${first.slug}/${level}/`), `${tile} at zoom ${zoom}`);
          }
        }
        assert.match(await zoomOut.getAttribute('class'), /leaflet-disabled/);
        await assertClean(page);
      });

      await t.test('pans by dragging and with the arrow keys', async () => {
        const b = first.bounds;
        await goTo(page, first.slug, (b.minX + b.maxX) / 2, (b.minZ + b.maxZ) / 2, 0);
        const start = viewOf(page);
        await page.mouse.move(CENTER.x, CENTER.y);
        await move(page, async () => {
          await page.mouse.down();
          await page.mouse.move(CENTER.x - 200, CENTER.y - 100, { steps: 20 });
          await page.mouse.up();
        });
        const dragged = viewOf(page);
        // Leaflet lets a drag glide on a little after the button is released.
        const moved = [dragged.x - start.x, dragged.z - start.z];
        assert.ok(moved[0] >= 200 && moved[0] < 300 && moved[1] >= 100 && moved[1] < 150,
          `dragging by 200, 100 pixels moved the view by ${moved}`);
        await move(page, () => page.keyboard.press('ArrowLeft'));
        const keyed = viewOf(page);
        assert.deepEqual([keyed.x, keyed.z], [dragged.x - 80, dragged.z], 'ArrowLeft pans 80 pixels');
        await page.mouse.move(CENTER.x, CENTER.y);
        assert.equal(await readout(page), `X ${keyed.x} Z ${keyed.z}`);
        await assertClean(page);
      });

      await t.test('the block readout follows the map under a resting pointer', async () => {
        const b = first.bounds;
        const x = Math.round((b.minX + b.maxX) / 2); const z = Math.round((b.minZ + b.maxZ) / 2);
        await goTo(page, first.slug, x, z, 0);
        await page.mouse.move(CENTER.x, CENTER.y);
        assert.equal(await readout(page), `X ${x} Z ${z}`);
        // Keys move the map, not the pointer.
        await move(page, () => page.keyboard.press('ArrowLeft'));
        assert.equal(await readout(page), `X ${x - 80} Z ${z}`);
        await move(page, () => page.keyboard.press('+'));
        const zoomed = viewOf(page);
        assert.equal(await readout(page), `X ${zoomed.x} Z ${zoomed.z}`);
        // Another dimension (from a link) under the same pointer.
        const last = description.dimensions[description.dimensions.length - 1];
        await goTo(page, last.slug, last.bounds.minX + 7, last.bounds.minZ + 9, 0);
        assert.equal(await readout(page), `X ${last.bounds.minX + 7} Z ${last.bounds.minZ + 9}`);
        // Over a control the pointer is on no block.
        const zoomIn = await page.locator('.leaflet-control-zoom-in').boundingBox();
        await page.mouse.move(zoomIn.x + zoomIn.width / 2, zoomIn.y + zoomIn.height / 2);
        assert.equal(await readout(page), '');
        await assertClean(page);
      });

      await t.test('keeps the view inside the rendered area, asking only for listed tiles', async () => {
        for (const d of description.dimensions) {
          await goTo(page, d.slug, 1e6, -1e6, 0);
          const view = viewOf(page);
          const margin = (max, min) => Math.max((max - min) / 2, 512);
          assert.ok(view.x <= d.bounds.maxX + margin(d.bounds.maxX, d.bounds.minX) &&
            view.z >= d.bounds.minZ - margin(d.bounds.maxZ, d.bounds.minZ),
          `${d.slug} view at ${view.x} ${view.z}`);
        }
        await assertClean(page);
      });

      await t.test('shows the scale in blocks', async () => {
        for (const zoom of [0, 2, -1]) {
          await goTo(page, first.slug, 0, 0, zoom);
          const scale = page.locator('.leaflet-control-scale-line');
          const parts = /^(\d+) blocks?$/.exec((await scale.textContent()).trim());
          assert.ok(parts, await scale.textContent());
          const width = (await scale.boundingBox()).width;
          assert.ok(Math.abs(width - Number(parts[1]) * 2 ** zoom) <= 1,
            `${parts[0]} drawn ${width} pixels wide at zoom ${zoom}`);
        }
      });

      await t.test('switches dimension and comes back to where it was', async () => {
        if (description.dimensions.length < 2) return;
        const second = description.dimensions[1];
        await goTo(page, first.slug, first.bounds.minX + 100, first.bounds.minZ + 100, 0);
        const before = hashOf(page);
        await clickSwitcher(page, second.name);
        assert.equal(viewOf(page).slug, second.slug);
        const tiles = await shownTiles(page);
        assert.ok(tiles.length > 0 && tiles.every((url) => url.startsWith(`tiles/${second.slug}/`)),
          tiles.join(' '));
        assert.equal(await page.locator('.terralyn-tiles').count(), 1);
        assert.equal(await page.locator('.leaflet-marker-icon').count(), second.spawn ? 1 : 0);
        await clickSwitcher(page, first.name);
        assert.equal(hashOf(page), before);
        await assertClean(page);
      });

      await t.test('a link or a reload shows the same view', async () => {
        await goTo(page, first.slug, first.bounds.minX + 300, first.bounds.minZ + 200, 1);
        await page.mouse.move(CENTER.x + 40, CENTER.y - 30);
        const block = await readout(page);
        const link = page.url();
        await page.reload();
        await settle(page);
        assert.equal(page.url(), link);
        const reloaded = await page.screenshot();
        await page.mouse.move(CENTER.x + 41, CENTER.y - 30);
        await page.mouse.move(CENTER.x + 40, CENTER.y - 30);
        assert.equal(await readout(page), block);
        await assertClean(page);

        const other = await open(link);
        assert.equal(other.url(), link);
        const a = PNG.sync.read(reloaded);
        const b = PNG.sync.read(await other.screenshot());
        assert.ok(a.data.equals(b.data), 'a new tab shows the link differently');
        // A link to another dimension opens that one.
        const last = description.dimensions[description.dimensions.length - 1];
        await goTo(other, last.slug, last.bounds.minX + 10, last.bounds.minZ + 10, 0);
        const otherLink = other.url();
        const third = await open(otherLink);
        assert.equal(viewOf(third).slug, last.slug);
        assert.equal(third.url(), otherLink);
        if (description.dimensions.length > 1) {
          assert.equal((await third.textContent('.leaflet-control-layers input:checked + span')).trim(),
            last.name, 'the switcher shows the linked dimension');
        }
        await assertClean(other);
        await assertClean(third);
        await other.close();
        await third.close();
      });

      await page.close();
    });
}

test('a folder without a usable description says so in words', { skip: Boolean(options.folder) },
  async (t) => {
    const cases = [
      { name: 'map.js missing', script: null, expect: /no readable map description/ },
      { name: 'a newer format', script: 'window.terralynMap = {"format": 2};\n', expect: /format 2/ },
      { name: 'no dimensions', script: layout.mapScript({ ...description, dimensions: [] }),
        expect: /no rendered dimension/ },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        const copy = path.join(scratch, c.name.replace(/\W+/g, '-'));
        fs.cpSync(folder, copy, { recursive: true });
        if (c.script) fs.writeFileSync(path.join(copy, 'map.js'), c.script);
        else fs.rmSync(path.join(copy, 'map.js'));
        const page = await context.newPage();
        const pageErrors = [];
        page.on('pageerror', (error) => pageErrors.push(error.message));
        await page.goto(pathToFileURL(path.join(copy, 'index.html')).href);
        assert.match(await page.textContent('.terralyn-message'), c.expect);
        assert.deepEqual(pageErrors, []);
        await page.close();
      });
    }
  });

test('picture of the page for the documentation', { skip: !options.screenshot }, async () => {
  // The folder under test as it first opens, or the fixture at a chosen view.
  let pictureFolder = options.folder;
  let view = options.view || '';
  if (!pictureFolder) {
    pictureFolder = path.join(scratch, 'picture');
    makeFixture(pictureFolder, { assets: options.assets, worldName: 'Fixture world' });
    view = '#overworld/180/120/-1';
  }
  const page = await open(`${pathToFileURL(path.join(pictureFolder, 'index.html')).href}${view}`);
  await page.mouse.move(CENTER.x + 150, CENTER.y + 60);
  await page.screenshot({ path: options.screenshot });
  await page.close();
});
