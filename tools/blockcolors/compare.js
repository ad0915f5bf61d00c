// Puts renders side by side on a checkerboard (so transparent pixels show as such), each
// with a caption, for the before/after pictures in docs/:
//   node compare.js OUT.png TITLE  IMAGE1 CAPTION1  IMAGE2 CAPTION2 ...
'use strict';
const fs = require('fs');
const { PNG } = require('pngjs');
const { Canvas } = require('./swatch.js');

function main() {
  const [out, title, ...rest] = process.argv.slice(2);
  const panels = [];
  for (let i = 0; i + 1 < rest.length; i += 2) panels.push({ png: PNG.sync.read(fs.readFileSync(rest[i])), caption: rest[i + 1] });
  if (!out || !panels.length) {
    console.error('usage: node compare.js OUT.png TITLE IMAGE CAPTION [IMAGE CAPTION ...]');
    process.exit(2);
  }
  const PAD = 12, TOP = 48;
  const width = PAD + panels.reduce((w, p) => w + p.png.width + PAD, 0);
  const height = TOP + Math.max(...panels.map((p) => p.png.height)) + PAD;
  const canvas = new Canvas(width, height);
  canvas.text(PAD, PAD, title, [0, 0, 0, 255], 400);
  let x = PAD;
  for (const p of panels) {
    canvas.text(x, TOP - 16, p.caption, [0, 0, 0, 255], Math.floor(p.png.width / 8));
    for (let y = 0; y < p.png.height; y++) {
      for (let i = 0; i < p.png.width; i++) {
        canvas.put(x + i, TOP + y, ((i >> 3) + (y >> 3)) & 1 ? [200, 200, 200, 255] : [240, 240, 240, 255]);
        const o = (y * p.png.width + i) * 4;
        canvas.put(x + i, TOP + y, [p.png.data[o], p.png.data[o + 1], p.png.data[o + 2], p.png.data[o + 3]]);
      }
    }
    x += p.png.width + PAD;
  }
  fs.writeFileSync(out, PNG.sync.write(canvas.png, { colorType: 2 }));
}

main();
