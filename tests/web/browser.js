// What the browser tests share: the Chromium they drive (as the project's machines need it:
// no sandbox as root, nothing that reaches out to the network, which is closed here), the
// check that it and the npm packages are there, and their --name value arguments.
'use strict';

const fs = require('fs');

const CHROMIUM = '/usr/bin/chromium';
const SKIPPED = 77;
const CHROMIUM_FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic',
  '--no-first-run', '--disable-background-networking', '--disable-component-update',
  '--disable-sync'];

// Ends the test, skipped (77), when Chromium or one of `packages` is missing; under CI it fails.
function requireBrowser(label, packages = ['playwright-core']) {
  let missing = fs.existsSync(CHROMIUM) ? '' : `${CHROMIUM} is missing (Debian package chromium)`;
  for (const name of packages) {
    if (missing) break;
    try {
      require.resolve(name);
    } catch {
      missing = `npm package ${name} is missing (run scripts/setup, or npm ci in the checkout)`;
    }
  }
  if (!missing) return;
  console.log(`${process.env.CI ? 'FAIL' : 'SKIP'}: ${label}: ${missing}`);
  process.exit(process.env.CI ? 1 : SKIPPED);
}

// Fills `options` (names with their defaults) from "--name value" pairs; exits 2 on a name it
// does not hold or a name without a value. `map` may turn a value into another (a path).
function parseOptions(script, options, argv = process.argv.slice(2), map = (name, value) => value) {
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i].replace(/^--/, '');
    if (!(name in options) || argv[i + 1] === undefined) {
      console.error(`${script}: unknown or incomplete argument ${argv[i]}`);
      process.exit(2);
    }
    options[name] = map(name, argv[i + 1]);
  }
  return options;
}

// Options for playwright's launchPersistentContext.
function launchOptions(viewport) {
  return { executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS, viewport };
}

module.exports = { requireBrowser, parseOptions, launchOptions };
