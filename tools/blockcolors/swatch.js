// Draws every colour of the generated file as a labelled swatch sheet (PNG), grouped by hue,
// so a person can look the table over. Text uses a tiny built-in 3 x 5 font.
'use strict';
const fs = require('fs');
const path = require('path');
const { PNG } = require('pngjs');

const FONT = {
  A: '010101111101101', B: '110101110101110', C: '011100100100011', D: '110101101101110',
  E: '111100110100111', F: '111100110100100', G: '011100101101011', H: '101101111101101',
  I: '111010010010111', J: '001001001101010', K: '101101110101101', L: '100100100100111',
  M: '101111111101101', N: '110101101101101', O: '010101101101010', P: '110101110100100',
  Q: '010101101110011', R: '110101110101101', S: '011100010001110', T: '111010010010010',
  U: '101101101101111', V: '101101101101010', W: '101101111111101', X: '101101010101101',
  Y: '101101010010010', Z: '111001010100111',
  0: '111101101101111', 1: '010110010010111', 2: '110001010100111', 3: '110001010001110',
  4: '101101111001001', 5: '111100110001110', 6: '011100111101111', 7: '111001010010010',
  8: '111101111101111', 9: '111101111001110',
  _: '000000000000111', ':': '000010000010000', '+': '000010111010000', '-': '000000111000000',
  '.': '000000000000010', '#': '101111101111101', '(': '010100100100010', ')': '010001001001010',
  '/': '001001010100100', ',': '000000000010100', ' ': '000000000000000',
};
const SCALE = 2;
const CHAR_W = 4 * SCALE;

class Canvas {
  constructor(w, h) {
    this.png = new PNG({ width: w, height: h });
    this.png.data.fill(255);
  }

  // Source-over blend of one pixel.
  put(x, y, [r, g, b, a]) {
    if (x < 0 || y < 0 || x >= this.png.width || y >= this.png.height) return;
    const o = (y * this.png.width + x) * 4, d = this.png.data, f = a / 255;
    d[o] = Math.round(r * f + d[o] * (1 - f));
    d[o + 1] = Math.round(g * f + d[o + 1] * (1 - f));
    d[o + 2] = Math.round(b * f + d[o + 2] * (1 - f));
    d[o + 3] = 255;
  }

  rect(x, y, w, h, colour) {
    for (let j = 0; j < h; j++) for (let i = 0; i < w; i++) this.put(x + i, y + j, colour);
  }

  text(x, y, s, colour, maxChars) {
    const shown = s.length > maxChars ? s.slice(0, maxChars - 1) + '.' : s;
    for (const ch of shown.toUpperCase()) {
      const glyph = FONT[ch] || FONT[' '];
      for (let i = 0; i < 15; i++) {
        if (glyph[i] === '1') this.rect(x + (i % 3) * SCALE, y + Math.floor(i / 3) * SCALE, SCALE, SCALE, colour);
      }
      x += CHAR_W;
    }
  }
}

function parseColour(hex) {
  const v = [0, 2, 4, 6].map((i) => (i < hex.length ? parseInt(hex.slice(i, i + 2), 16) : 255));
  return v;
}

// Hue family of a colour, for grouping; see-through entries form their own groups.
function family([r, g, b, a]) {
  if (a === 0) return 'transparent';
  const max = Math.max(r, g, b), min = Math.min(r, g, b);
  let kind;
  if (max - min < 24) kind = 'grey, white, black';
  else {
    let h;
    if (max === r) h = ((g - b) / (max - min) + 6) % 6;
    else if (max === g) h = (b - r) / (max - min) + 2;
    else h = (r - g) / (max - min) + 4;
    h *= 60;
    kind = h < 20 || h >= 330 ? 'red' : h < 45 ? 'orange, brown' : h < 70 ? 'yellow' : h < 160 ? 'green' : h < 200 ? 'cyan' : h < 260 ? 'blue' : 'purple, magenta';
  }
  return (a < 255 ? 'see-through ' : '') + kind;
}

const ORDER = ['grey, white, black', 'red', 'orange, brown', 'yellow', 'green', 'cyan', 'blue', 'purple, magenta'];

// entries: [[labels], hex] pairs; the default colour comes first.
function write(file, defaultColour, nameLines, keyLines) {
  const items = [{ label: '(every unlisted block)', hex: defaultColour }];
  for (const [names, hex] of nameLines) {
    const short = names.map((n) => n.replace(/^minecraft:/, ''));
    items.push({ label: short[0] + (short.length > 1 ? ` +${short.length - 1}` : ''), hex });
  }
  for (const [keys, hex] of keyLines) items.push({ label: '#' + keys.join(' '), hex });
  const groups = new Map();
  for (const it of items) {
    it.rgba = parseColour(it.hex);
    const f = it === items[0] ? 'default' : family(it.rgba);
    if (!groups.has(f)) groups.set(f, []);
    groups.get(f).push(it);
  }
  const names = ['default', 'transparent', ...ORDER, ...ORDER.map((o) => 'see-through ' + o)].filter((g) => groups.has(g));
  const luminance = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;
  for (const g of names) groups.get(g).sort((p, q) => luminance(p.rgba) - luminance(q.rgba));

  const COLS = 6, CELL_W = 300, ROW_H = 14, HEAD_H = 24, PAD = 8, CHARS = Math.floor((CELL_W - 40) / CHAR_W);
  let height = PAD + 40;
  for (const g of names) height += HEAD_H + Math.ceil(groups.get(g).length / COLS) * ROW_H + PAD;
  const canvas = new Canvas(PAD * 2 + COLS * CELL_W, height);
  canvas.text(PAD, PAD, 'TERRALYN BLOCK COLOURS - ' + items.length + ' COLOURS. SWATCHES LIE ON A CHECKERBOARD: SEE-THROUGH ENTRIES LET IT SHOW.', [0, 0, 0, 255], 300);
  canvas.text(PAD, PAD + 14, 'NAMES WITHOUT MINECRAFT: PREFIX. +N = N MORE NAMES SHARE THE COLOUR. # = PRE-1.13 NUMERIC KEYS (ID:DATA:DATA).', [0, 0, 0, 255], 300);
  let y = PAD + 40;
  for (const g of names) {
    const list = groups.get(g);
    canvas.rect(PAD, y + 2, COLS * CELL_W, HEAD_H - 6, [60, 60, 60, 255]);
    canvas.text(PAD + 4, y + 6, `${g} (${list.length})`, [255, 255, 255, 255], 200);
    y += HEAD_H;
    list.forEach((it, i) => {
      const x = PAD + (i % COLS) * CELL_W, yy = y + Math.floor(i / COLS) * ROW_H;
      for (let j = 0; j < ROW_H - 2; j++) {
        for (let k = 0; k < 32; k++) canvas.put(x + k, yy + j, ((k >> 2) + (j >> 2)) & 1 ? [150, 150, 150, 255] : [235, 235, 235, 255]);
      }
      canvas.rect(x, yy, 32, ROW_H - 2, it.rgba);
      canvas.text(x + 36, yy + 1, it.label, [0, 0, 0, 255], CHARS);
    });
    y += Math.ceil(list.length / COLS) * ROW_H + PAD;
  }
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, PNG.sync.write(canvas.png, { colorType: 2 }));
}

module.exports = { write, Canvas };
