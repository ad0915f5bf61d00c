// The legend of a map of biomes in Debian's headless Chromium, on a folder `terralyn web`
// made (the command-line test tests/cli/web_test.cpp, WebCommand.AMapOfBiomesShowsItsLegend,
// builds the world and runs this):
//
//   node tests/web/legend_test.js --folder DIR --biome NAME --color '#rrggbb'
//        the legend is on screen and lists NAME (as words) with a swatch of that colour,
//        the shares add up to the whole, and it folds away and back
//   node tests/web/legend_test.js --folder DIR --none yes
//        a map in another mode has no legend
//
// Exits 77 (skipped) when Chromium or the npm packages are missing, unless CI is set.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { pathToFileURL } = require('url');

const { requireBrowser, parseOptions, launchOptions } = require('./browser');

requireBrowser('legend browser test');

const test = require('node:test');
const assert = require('node:assert/strict');
const { chromium } = require('playwright-core');

const options = parseOptions('legend_test.js', { folder: null, biome: null, color: null, none: null });
if (!options.folder || (!options.biome && !options.none)) {
  console.error('legend_test.js: --folder and one of --biome or --none are needed');
  process.exit(2);
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'terralyn-legend-test-'));
let context;

test.before(async () => {
  context = await chromium.launchPersistentContext(path.join(scratch, 'profile'), launchOptions({ width: 1024, height: 700 }));
});

test.after(async () => {
  if (context) await context.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

async function openMap() {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  page.errors = errors;
  await page.goto(pathToFileURL(path.join(path.resolve(options.folder), 'index.html')).href);
  await page.waitForSelector('img.leaflet-tile-loaded', { timeout: 60000 });
  return page;
}

// "#8db360" as the browser gives a computed colour.
function cssRgb(hex) {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
}

if (options.biome) {
  test('a map of biomes shows its legend', async () => {
    const page = await openMap();
    const legend = page.locator('.terralyn-legend');
    assert.ok(await legend.isVisible(), 'the legend is on screen');
    const rows = await page.$$eval('.terralyn-legend li', (items) => items.map((item) => ({
      name: item.querySelector('.terralyn-legend-name').textContent,
      share: item.querySelector('.terralyn-legend-share').textContent,
      color: getComputedStyle(item.querySelector('.terralyn-swatch')).backgroundColor,
    })));
    const row = rows.find((r) => r.name === options.biome);
    assert.ok(row, `${options.biome} in the legend: ${JSON.stringify(rows)}`);
    if (options.color) assert.equal(row.color, cssRgb(options.color));
    const total = rows.reduce((sum, r) => sum + parseFloat(r.share.replace('<', '')), 0);
    assert.ok(Math.abs(total - 100) < 0.5, `shares add up to ${total}`);
    // Inside the map's box, not off its edge.
    const box = await legend.boundingBox();
    assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= 1024 && box.y + box.height <= 700,
      JSON.stringify(box));

    // It folds away to its title and comes back.
    await page.click('.terralyn-legend summary');
    assert.equal(await page.locator('.terralyn-legend li').first().isVisible(), false);
    await page.click('.terralyn-legend summary');
    assert.ok(await page.locator('.terralyn-legend li').first().isVisible());
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

if (options.none) {
  test('a map in another mode has no legend', async () => {
    const page = await openMap();
    assert.equal(await page.locator('.terralyn-legend').count(), 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}
