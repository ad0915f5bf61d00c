#!/usr/bin/env python3
"""Writes the hostile worlds the robustness measurements run on (time and peak memory
before and after, see docs/limits.md): bench/make_hostile_worlds.py OUTDIR [CASE...]

Each case is a small folder built from scratch (no game files):
  legacy_sections   one region, two 1.12 chunks whose Level.Sections lists hold 3,000,000
                    empty entries (3 KB compressed each)
  modern_sections   one region, two 1.18 chunks whose sections lists hold 10,000,000 empty
                    entries (10 KB compressed each)
  inflate_bomb      one region of eight chunks of about 1 MB that each inflate to 1000 MiB
  level_bomb        a world whose level.dat (1 MB) inflates to 1000 MiB
  far_regions       two regions 1000 regions apart on both axes (a 512,512 x 512,512 pixel image)
  shared_record     one region (315 KB) whose 1024 location entries all point at one record: a
                    zlib bomb of 300 KB that inflates to 300 MiB
  big_pack          a world of four chunks whose overworld type comes from an enabled data pack
                    zip of 100,000 entries (level.dat names the three vanilla dimensions' types)
  repeated_pack     the same world with that pack enabled 4,096 times
  empty_regions     150,000 empty region files beside one region of 16 chunks
  web_empty_regions 4,000 empty region files beside one region of 16 chunks (for `web`)
  big_manifest      one region of 16 chunks, and a web map folder (map/) whose manifest is
                    150 MB: 450,000 made-up region stamps
"""
import gzip
import os
import struct
import sys
import zipfile
import zlib


def named(tag_type, name, payload):
    n = name.encode()
    return bytes([tag_type]) + struct.pack(">H", len(n)) + n + payload


def compound(*entries):
    return b"".join(entries) + b"\0"


def list_of_compounds(count, body):
    return bytes([10]) + struct.pack(">i", count) + body * count


def region(chunks):
    """chunks: {(local x, local z): compressed zlib payload}"""
    header = bytearray(8192)
    body = bytearray()
    sector = 2
    for (x, z), payload in chunks.items():
        record = struct.pack(">I", len(payload) + 1) + b"\2" + payload
        record += b"\0" * (-len(record) % 4096)
        count = len(record) // 4096
        assert count < 256, "record too long for a location entry"
        i = 4 * (z * 32 + x)
        header[i:i + 4] = struct.pack(">I", sector << 8 | count)
        body += record
        sector += count
    return bytes(header) + bytes(body)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def bomb(size, prefix):
    """A zlib stream of `prefix` then `size` zero bytes, compressed in pieces."""
    c = zlib.compressobj(9)
    out = [c.compress(prefix)]
    block = b"\0" * (1 << 24)
    left = size
    while left:
        n = min(left, len(block))
        out.append(c.compress(block[:n]))
        left -= n
    out.append(c.compress(b"\0") + c.flush())  # the root's End
    return b"".join(out)


def legacy_sections(out):
    def chunk(x):
        level = compound(named(3, "xPos", struct.pack(">i", x)), named(3, "zPos", struct.pack(">i", 0)),
                         named(9, "Sections", list_of_compounds(3_000_000, b"\0")))
        return zlib.compress(named(10, "", compound(named(10, "Level", level))), 9)
    write(os.path.join(out, "region", "r.0.0.mca"), region({(0, 0): chunk(0), (1, 0): chunk(1)}))


def modern_sections(out):
    def chunk(x):
        doc = named(10, "", compound(named(3, "DataVersion", struct.pack(">i", 2975)),
                                     named(3, "xPos", struct.pack(">i", x)), named(3, "zPos", struct.pack(">i", 0)),
                                     named(3, "yPos", struct.pack(">i", -4)),
                                     named(9, "sections", list_of_compounds(10_000_000, b"\0"))))
        return zlib.compress(doc, 9)
    write(os.path.join(out, "region", "r.0.0.mca"), region({(0, 0): chunk(0), (1, 0): chunk(1)}))


def inflate_bomb(out):
    size = 1000 << 20
    prefix = bytes([10, 0, 0]) + named(3, "DataVersion", struct.pack(">i", 2975)) + \
        bytes([7]) + struct.pack(">H", 4) + b"junk" + struct.pack(">i", size)
    payload = bomb(size, prefix)
    write(os.path.join(out, "region", "r.0.0.mca"), region({(i % 4, i // 4): payload for i in range(8)}))


def level_bomb(out):
    size = 1000 << 20
    prefix = bytes([10, 0, 0]) + bytes([10]) + struct.pack(">H", 4) + b"Data" + \
        bytes([7]) + struct.pack(">H", 4) + b"junk" + struct.pack(">i", size)
    c = zlib.compressobj(9, zlib.DEFLATED, 31)  # gzip
    data = c.compress(prefix)
    block = b"\0" * (1 << 24)
    for _ in range(size >> 24):
        data += c.compress(block)
    data += c.compress(b"\0\0") + c.flush()
    write(os.path.join(out, "level.dat"), data)
    legacy = zlib.compress(named(10, "", compound(named(10, "Level", compound(
        named(3, "xPos", struct.pack(">i", 0)), named(3, "zPos", struct.pack(">i", 0)))))))
    write(os.path.join(out, "region", "r.0.0.mca"), region({(0, 0): legacy}))


def far_regions(out):
    def chunk(x, z):
        level = compound(named(3, "xPos", struct.pack(">i", x)), named(3, "zPos", struct.pack(">i", z)))
        return zlib.compress(named(10, "", compound(named(10, "Level", level))))
    for r in (0, 1000):
        write(os.path.join(out, "region", "r.%d.%d.mca" % (r, r)),
              region({(0, 0): chunk(r * 32, r * 32), (1, 0): chunk(r * 32 + 1, r * 32)}))


def string(text):
    t = text.encode()
    return struct.pack(">H", len(t)) + t


def stone_chunk(x, z):
    """A 1.12 chunk with a layer of stone at the bottom."""
    blocks = bytes([1]) * 256 + bytes(4096 - 256)
    section = compound(named(1, "Y", b"\0"), named(7, "Blocks", struct.pack(">i", 4096) + blocks),
                       named(7, "Data", struct.pack(">i", 2048) + bytes(2048)))
    level = compound(named(3, "xPos", struct.pack(">i", x)), named(3, "zPos", struct.pack(">i", z)),
                     named(9, "Sections", bytes([10]) + struct.pack(">i", 1) + section),
                     named(11, "HeightMap", struct.pack(">i", 256) + struct.pack(">i", 1) * 256))
    return zlib.compress(named(10, "", compound(named(3, "DataVersion", struct.pack(">i", 1343)),
                                                 named(10, "Level", level))))


def shared_record(out):
    size = 300 << 20
    prefix = bytes([10, 0, 0]) + named(3, "DataVersion", struct.pack(">i", 2975)) + \
        bytes([7]) + struct.pack(">H", 4) + b"junk" + struct.pack(">i", size)
    data = bytearray(region({(0, 0): bomb(size, prefix)}))
    entry = data[0:4]
    for i in range(1024):
        data[4 * i:4 * i + 4] = entry
    write(os.path.join(out, "region", "r.0.0.mca"), bytes(data))


def pack_world(out, copies):
    enabled = [b"vanilla"] + [b"file/big.zip"] * copies
    strings = b"".join(struct.pack(">H", len(e)) + e for e in enabled)
    data = compound(named(3, "DataVersion", struct.pack(">i", 1343)), named(8, "LevelName", string("packed")),
                    named(10, "DataPacks", compound(named(9, "Enabled", bytes([8]) + struct.pack(">i", len(enabled)) +
                                                          strings))),
                    named(10, "WorldGenSettings", compound(named(10, "dimensions", compound(
                        named(10, "minecraft:overworld", compound(named(8, "type", string("big:tall")))),
                        named(10, "minecraft:the_nether", compound(named(8, "type", string("minecraft:the_nether")))),
                        named(10, "minecraft:the_end", compound(named(8, "type", string("minecraft:the_end")))))))))
    write(os.path.join(out, "level.dat"), gzip.compress(named(10, "", compound(named(10, "Data", data)))))
    pack = os.path.join(out, "datapacks", "big.zip")
    os.makedirs(os.path.dirname(pack), exist_ok=True)
    with zipfile.ZipFile(pack, "w", zipfile.ZIP_STORED) as z:
        z.writestr("pack.mcmeta", '{"pack": {"pack_format": 10, "description": "big"}}')
        z.writestr("data/big/dimension_type/tall.json", '{"min_y": 0, "height": 256, "logical_height": 256}')
        for i in range(100_000 - 2):
            z.writestr("data/big/functions/f%06d.mcfunction" % i, "say %d\n" % i)
    write(os.path.join(out, "region", "r.0.0.mca"),
          region({(x, z): stone_chunk(x, z) for x in range(2) for z in range(2)}))


def big_pack(out):
    pack_world(out, 1)


def repeated_pack(out):
    pack_world(out, 4096)


def empty_regions(out, count=150_000):
    folder = os.path.join(out, "region")
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        open(os.path.join(folder, "r.%d.%d.mca" % (10 + i % 400, 10 + i // 400)), "wb").close()
    write(os.path.join(folder, "r.0.0.mca"), region({(x, z): stone_chunk(x, z) for x in range(4) for z in range(4)}))


def web_empty_regions(out):
    empty_regions(out, 4_000)


def big_manifest(out):
    """A region folder of 16 chunks and, in out/map, a web map's manifest of 150 MB: 450,000
    made-up regions, each stamped as the web map stamps them."""
    folder = os.path.join(out, "region")
    os.makedirs(folder, exist_ok=True)
    write(os.path.join(folder, "r.0.0.mca"), region({(x, z): stone_chunk(x, z) for x in range(4) for z in range(4)}))
    os.makedirs(os.path.join(out, "map"), exist_ok=True)
    with open(os.path.join(out, "map", "terralyn-web.json"), "w") as f:
        f.write('{\n "dimensions": {\n  "dimunknown": {\n   "options": "x",\n   "regions": [\n')
        for i in range(450_000):
            edges = ",\n".join('     "%016x"' % (i * 8 + n) for n in range(8))
            f.write('%s    {\n     "edges": [\n%s\n     ],\n     "header": "%016x",\n     "size": 8192,\n'
                    '     "tile": true,\n     "x": %d,\n     "z": %d\n    }'
                    % ("" if i == 0 else ",\n", edges, i, i % 1000, i // 1000))
        f.write('\n   ]\n  }\n },\n "format": 2\n}\n')


CASES = {f.__name__: f for f in (legacy_sections, modern_sections, inflate_bomb, level_bomb, far_regions,
                                 shared_record, big_pack, repeated_pack, empty_regions, web_empty_regions,
                                 big_manifest)}

if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    for name in sys.argv[2:] or CASES:
        CASES[name](os.path.join(sys.argv[1], name))
