// The web map's markers in Debian's headless Chromium, on a folder `terralyn web` made (the
// command-line test tests/cli/markers_test.cpp, WebMarkers.*, builds the world and runs this):
//
//   node tests/web/markers_test.js --folder DIR --sign TEXT --player NAME [--view '#slug/x/z/zoom']
//        a sign's tooltip shows its text as text (markup in it stays text), a player's
//        tooltip their name, and the layer switch hides each kind
//        [--kinds 'Spawn,Players,Signs']: the layer switch lists exactly these kinds (those
//        the map has)
//   node tests/web/markers_test.js --folder DIR --many COUNT
//        COUNT signs: clustered into a bounded number of Leaflet markers whose counts add up
//        to COUNT, in bounded memory, and a click on a cluster zooms in
//
// Exits 77 (skipped) when Chromium or the npm packages are missing, unless CI is set.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { pathToFileURL } = require('url');

const { requireBrowser, parseOptions, launchOptions } = require('./browser');

requireBrowser('markers browser test');

const test = require('node:test');
const assert = require('node:assert/strict');
const { chromium } = require('playwright-core');

// Leaflet markers the page may hold at once, however many markers the map has.
const MAX_SHOWN = 1500;

const options = parseOptions('markers_test.js',
  { folder: null, sign: null, player: null, many: null, view: null, kinds: null });
if (!options.folder) {
  console.error('markers_test.js: --folder is needed');
  process.exit(2);
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'terralyn-markers-test-'));
let context;

test.before(async () => {
  context = await chromium.launchPersistentContext(path.join(scratch, 'profile'), launchOptions({ width: 1024, height: 700 }));
});

test.after(async () => {
  if (context) await context.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

async function openMap(view = '') {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  page.errors = errors;
  await page.goto(pathToFileURL(path.join(path.resolve(options.folder), 'index.html')).href + view);
  await page.waitForSelector('.terralyn-marker, .terralyn-cluster', { timeout: 60000 });
  return page;
}

// The text of the tooltip a marker shows when the pointer is over it.
async function tooltipOf(page, selector) {
  await page.hover(selector);
  const tip = await page.waitForSelector('.leaflet-tooltip', { timeout: 5000 });
  const text = await tip.evaluate((element) => element.textContent);
  const markup = await tip.evaluate((element) => element.querySelector('b, i, script') !== null);
  await page.mouse.move(1, 1);
  return { text, markup };
}

async function toggleKind(page, label) {
  const box = page.locator('.leaflet-control-layers-overlays label', { hasText: label }).locator('input');
  await box.click();
}

if (options.sign) {
  test('a sign shows its text and a player their name, each kind can be hidden', async () => {
    // Close enough (8 pixels a block) for the fixture's markers to stand apart.
    const page = await openMap(options.view || '');
    const sign = await tooltipOf(page, '.terralyn-marker-sign');
    assert.ok(sign.text.includes(options.sign), `sign tooltip: ${sign.text}`);
    assert.equal(sign.markup, false, 'text from the world is never markup');
    const player = await tooltipOf(page, '.terralyn-marker-player');
    assert.ok(player.text.includes(options.player), `player tooltip: ${player.text}`);

    if (options.kinds) {
      const labels = await page.locator('.leaflet-control-layers-overlays label').allTextContents();
      assert.deepEqual(labels.map((label) => label.trim()), options.kinds.split(','));
    }
    await toggleKind(page, 'Signs');
    assert.equal(await page.locator('.terralyn-marker-sign').count(), 0);
    assert.ok(await page.locator('.terralyn-marker-player').count() > 0);
    await toggleKind(page, 'Signs');
    assert.ok(await page.locator('.terralyn-marker-sign').count() > 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

if (options.many) {
  test('many signs are clustered, in bounded memory, and a cluster zooms in', async () => {
    const expected = Number(options.many);
    const page = await openMap();
    const shown = await page.evaluate(() => {
      const clusters = [...document.querySelectorAll('.terralyn-cluster')];
      return {
        icons: document.querySelectorAll('.leaflet-marker-icon').length,
        clusters: clusters.length,
        inClusters: clusters.reduce((sum, element) => sum + Number(element.textContent), 0),
        singles: document.querySelectorAll('.terralyn-marker').length,
        heap: performance.memory ? performance.memory.usedJSHeapSize : 0,
      };
    });
    assert.ok(shown.icons <= MAX_SHOWN, `${shown.icons} Leaflet markers at once`);
    assert.ok(shown.clusters > 0, 'dense markers are clustered');
    assert.equal(shown.inClusters + shown.singles, expected, 'every marker is in a cluster or shown');
    assert.ok(shown.heap < 256 * 1024 * 1024, `JavaScript heap ${shown.heap} bytes`);

    // The page still answers, and a cluster's click zooms into it.
    const before = await page.evaluate(() => document.querySelector('.leaflet-map-pane').style.transform);
    const zoomBefore = await page.evaluate(() => window.location.hash.split('/')[3]);
    await page.locator('.terralyn-cluster').first().click();
    await page.waitForFunction((zoom) => window.location.hash.split('/')[3] !== zoom, zoomBefore,
      { timeout: 20000 });
    const after = await page.evaluate(() => document.querySelectorAll('.leaflet-marker-icon').length);
    assert.ok(after <= MAX_SHOWN, `${after} Leaflet markers after zooming in`);
    assert.notEqual(before, null);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}
