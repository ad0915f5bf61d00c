#!/usr/bin/env python3
"""Builds a world of SIDE x SIDE regions (default 64 x 64 = 4,096) for the scale measurements
(docs/performance.md): bench/make_scale_world.py OUT_FOLDER [SIDE]

Each region file r.X.Z.mca (X, Z in 0..SIDE-1) is a hard link to a real region file of the
shared worlds, the sources of both suites of bench/render_bench.sh in turn, so the world costs
no disk space beyond its folder entries and every region reads and renders as the real file
does. OUT_FOLDER (which must not exist) also gets a copy of the 1.18.1 world's level.dat (a few
KB), so that it opens as a world. Hard links need OUT_FOLDER on the same file system as the
worlds folder (/tmp here); the script stops with a message where one cannot be made. Remove the
world with rm -r: the shared files stay. Neighbouring regions come from different sources, so
relief and biome blending cross real borders.

Environment: TERRALYN_WORLDS_DIR the worlds folder (default ../shared/worlds beside the checkout,
or ../../shared/worlds).
"""
import os
import shutil
import sys

# Both suites of bench/render_bench.sh, old and modern interleaved.
SOURCES = [
    "substrate-1.12.2-survival/region/r.0.-1.mca",
    "go-mc-1.18.1/region/r.0.0.mca",
    "climatic-islands-1.12-map/region/r.0.-2.mca",
    "bluenbt-1.20.1/r.0.0.mca",
    "climatic-islands-1.12-map/DIM1/region/r.0.0.mca",
    "prismarine-1.20.6/r.0.0.mca",
    "hubtou-forge-modded-add/r.0.0.mca",
    "prismarine-1.21.1/r.0.0.mca",
    "prismarine-1.14.4/r.0.-1.mca",
    "minestom-1.21.11/region/r.1.1.mca",
    "mcaselector-1.15-mixed/r.0.0.mca",
    "v26-good-phantom/dimensions/minecraft/overworld/region/r.-4.3.mca",
    "go-mc-1.18.1/region/r.-1.-1.mca",
    "v26-good-phantom/dimensions/minecraft/overworld/region/r.1.1.mca",
]


def worlds_folder():
    if os.environ.get("TERRALYN_WORLDS_DIR"):
        return os.environ["TERRALYN_WORLDS_DIR"]
    checkout = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for candidate in ("../shared/worlds", "../../shared/worlds"):
        path = os.path.normpath(os.path.join(checkout, candidate))
        if os.path.isdir(path):
            return path
    sys.exit("no worlds folder (set TERRALYN_WORLDS_DIR)")


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    out = sys.argv[1]
    side = int(sys.argv[2]) if len(sys.argv) == 3 else 64
    if not 1 <= side <= 1024:
        sys.exit("SIDE is 1 to 1024")
    if os.path.exists(out):
        sys.exit(out + " exists; give a new folder")
    worlds = worlds_folder()
    sources = [os.path.join(worlds, s) for s in SOURCES]
    for s in sources:
        if not os.path.isfile(s):
            sys.exit("missing " + s)
    os.makedirs(os.path.join(out, "region"))
    shutil.copyfile(os.path.join(worlds, "go-mc-1.18.1", "level.dat"), os.path.join(out, "level.dat"))
    try:
        for z in range(side):
            for x in range(side):
                # Shifted by one per row, so that no source sits above itself.
                source = sources[(z * side + x + z) % len(sources)]
                os.link(source, os.path.join(out, "region", "r.%d.%d.mca" % (x, z)))
    except OSError as e:
        shutil.rmtree(out)
        sys.exit("cannot hard-link %s into %s (%s): put OUT_FOLDER on the worlds' file system" % (source, out, e))
    print("%s: %d regions, hard links to %d region files of both suites" % (out, side * side, len(sources)))


if __name__ == "__main__":
    main()
