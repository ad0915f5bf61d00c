// Lists the block names, numeric block keys, biome names and numeric biome ids used by the
// chunks of region files, so the generator can report which of them its files do not cover.
// A small NBT reader of its own keeps the tool independent of the C++ build.
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

// Parses one NBT document into plain values: compounds become objects, lists arrays, byte
// arrays Buffers. Only as much of NBT as chunk documents use; throws on malformed input.
function parseNbt(buf) {
  let pos = 0;
  const need = (n) => {
    if (pos + n > buf.length) throw new Error('truncated NBT');
  };
  const u8 = () => { need(1); return buf[pos++]; };
  const i16 = () => { need(2); const v = buf.readInt16BE(pos); pos += 2; return v; };
  const i32 = () => { need(4); const v = buf.readInt32BE(pos); pos += 4; return v; };
  const str = () => {
    need(2);
    const n = buf.readUInt16BE(pos);
    pos += 2;
    need(n);
    const s = buf.toString('utf8', pos, pos + n);
    pos += n;
    return s;
  };
  const payload = (type, depth) => {
    if (depth > 512) throw new Error('NBT nested too deeply');
    switch (type) {
      case 1: return u8();
      case 2: return i16();
      case 3: return i32();
      case 4: need(8); pos += 8; return 0;
      case 5: need(4); pos += 4; return 0;
      case 6: need(8); pos += 8; return 0;
      case 7: { const n = i32(); need(n); const b = buf.subarray(pos, pos + n); pos += n; return b; }
      case 8: return str();
      case 9: {
        const t = u8();
        const n = i32();
        const out = [];
        for (let i = 0; i < n; i++) out.push(payload(t, depth + 1));
        return out;
      }
      case 10: {
        const out = {};
        for (;;) {
          const t = u8();
          if (t === 0) return out;
          const name = str();
          out[name] = payload(t, depth + 1);
        }
      }
      case 11: { const n = i32(); need(4 * n); const b = buf.subarray(pos, pos + 4 * n); pos += 4 * n; return { ints: b }; }
      case 12: { const n = i32(); need(8 * n); const b = buf.subarray(pos, pos + 8 * n); pos += 8 * n; return b; }
      default: throw new Error('unknown NBT tag ' + type);
    }
  };
  const t = u8();
  if (t !== 10) throw new Error('NBT root is not a compound');
  str();
  return payload(10, 0);
}

function chunkDocuments(file) {
  const data = fs.readFileSync(file);
  const docs = [];
  if (data.length < 8192) return docs;
  for (let i = 0; i < 1024; i++) {
    const loc = data.readUInt32BE(i * 4);
    const offset = (loc >>> 8) * 4096;
    if (offset === 0 || offset + 5 > data.length) continue;
    const len = data.readUInt32BE(offset);
    const type = data[offset + 4];
    if (len < 1 || offset + 4 + len > data.length) continue;
    // Chunks stored in external files are large outliers; the scan leaves them out.
    if (type & 128) continue;
    const body = data.subarray(offset + 5, offset + 4 + len);
    try {
      let raw;
      if (type === 1) raw = zlib.gunzipSync(body);
      else if (type === 2) raw = zlib.inflateSync(body);
      else if (type === 3) raw = body;
      else continue;
      docs.push(parseNbt(raw));
    } catch (e) {
      // A damaged chunk holds no usable names.
    }
  }
  return docs;
}

function nibble(arr, i) {
  if (!arr || (i >> 1) >= arr.length) return 0;
  const b = arr[i >> 1];
  return i & 1 ? b >> 4 : b & 15;
}

// Returns { names: Set of palette names, keys: Set of 16-bit numeric keys, biomes: Set of
// biome names, biomeIds: Set of "dataVersion:id" } for one file.
function scanRegion(file) {
  const names = new Set();
  const keys = new Set();
  const biomes = new Set();
  const biomeIds = new Set();
  for (const doc of chunkDocuments(file)) {
    const level = doc.Level || doc;
    const dataVersion = typeof doc.DataVersion === 'number' ? doc.DataVersion : 0;
    const numeric = level.Biomes;
    if (Buffer.isBuffer(numeric)) {
      for (const id of numeric) if (id !== 255) biomeIds.add(`${dataVersion}:${id}`);
    } else if (numeric && numeric.ints) {
      for (let i = 0; i + 4 <= numeric.ints.length; i += 4) biomeIds.add(`${dataVersion}:${numeric.ints.readInt32BE(i)}`);
    }
    const sections = level.Sections || level.sections || [];
    for (const s of sections) {
      if (!s || typeof s !== 'object') continue;
      const biomePalette = s.biomes && s.biomes.palette;
      if (Array.isArray(biomePalette)) {
        for (const e of biomePalette) {
          if (typeof e === 'string') biomes.add(e);
          else if (e && typeof e.Name === 'string') biomes.add(e.Name);
          else if (e && typeof e.name === 'string') biomes.add(e.name);
        }
      }
      const palette = s.Palette || (s.block_states && s.block_states.palette);
      if (Array.isArray(palette)) {
        for (const e of palette) if (e && typeof e.Name === 'string') names.add(e.Name);
      } else if (Buffer.isBuffer(s.Blocks)) {
        for (let i = 0; i < s.Blocks.length; i++) {
          const id = s.Blocks[i] | (nibble(s.Add, i) << 8);
          keys.add(((nibble(s.Data, i) << 12) | id) & 0xffff);
        }
      }
    }
  }
  return { names, keys, biomes, biomeIds };
}

function regionFiles(dir) {
  const out = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...regionFiles(p));
    else if (/^r\.-?\d+\.-?\d+\.mca$/.test(e.name)) out.push(p);
  }
  return out.sort();
}

module.exports = { scanRegion, regionFiles };
