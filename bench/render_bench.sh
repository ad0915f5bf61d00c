#!/usr/bin/env bash
# Render throughput and memory on large worlds built from real region files, each copied under
# many region coordinates, against the floor of merely inflating the same chunks (libdeflate, as
# the renderer inflates them, on the same number of threads).
#
#   bench/render_bench.sh [options] TERRALYN [INFLATE_CHUNKS]
#
# TERRALYN is the binary under test (e.g. /work/baseline/build/src/cli/terralyn for the state
# before a change, build/src/cli/terralyn after); INFLATE_CHUNKS defaults to
# build/tools/inflate_chunks of this checkout. The floor tool reads and inflates with libdeflate on
# its own, apart from the library, so it stays the same yardstick whichever binary is measured.
#
# Suites (each a world of --regions copies of its sources, on a square grid):
#   old     pre-1.16 files: numeric ids (1.12), palettes (1.14, 1.15, a Forge world)
#   modern  1.18.1, 1.20.1, 1.20.6, 1.21.1, 1.21.11 and 26.1 overworld region files
# For each suite and 1 and 2 workers: `image_direct` and `region` renders and the inflate-only
# floor, as chunks per second, peak resident memory, and render time / floor time.
# Then the memory check: `image` and `image_direct` of --memory regions (256: 8192x8192).
#
# How chunks are counted: "chunks" is the number of chunks present in the region files (a
# location entry past the header), which is what both the render and the floor read and
# inflate. Many modern chunks are unfinished proto-chunks that a render leaves out unless
# --unfinished is given; they are still read, inflated and decoded far enough to see their
# status, so they count in both rates alike. The "drawn" column is the render's own count of
# chunks drawn. Times are the wall time of the whole process (start-up and PNG writing
# included), the median of --repeat runs; peak memory is the largest of those runs. The first
# and last lines say how busy the machine was ("cores free": how much faster two checksums
# run side by side than one after the other); 2-worker figures mean little below 2.
#
# Options:
#   --suite old|modern|all   (default all)
#   --regions N              regions per suite world (default 64)
#   --memory N               regions for the memory check (default 256; 0 skips it)
#   --repeat N               runs per measurement, median reported (default 3)
#   --threads LIST           worker counts (default 1,2)
#   --colors FILE            colour file (default data/blockcolors.conf)
# Environment: RENDER_FLAGS adds flags to every render (e.g. "--unfinished");
# TERRALYN_WORLDS_DIR the worlds folder (default ../shared/worlds, or ../../shared/worlds).
#
# Example, before and after a change (about 6 minutes each on two cores):
#   bench/render_bench.sh /work/baseline/build/src/cli/terralyn
#   bench/render_bench.sh build/src/cli/terralyn
set -euo pipefail
checkout=$(realpath "$(dirname "$0")/..")

suite=all regions=64 memory=256 repeat=3 threads_list=1,2 colors=$checkout/data/blockcolors.conf
while [ $# -gt 0 ]; do
  case $1 in
    --suite) suite=$2; shift 2 ;;
    --regions) regions=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --threads) threads_list=$2; shift 2 ;;
    --colors) colors=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1 (see --help)" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 [options] TERRALYN [INFLATE_CHUNKS] (see --help)" >&2; exit 2; }
terralyn=$(realpath "$1")
inflate=$(realpath "${2:-$checkout/build/tools/inflate_chunks}")
case $suite in old|modern|all) ;; *) echo "--suite is old, modern or all" >&2; exit 2 ;; esac
IFS=, read -ra thread_counts <<<"$threads_list"
worlds=${TERRALYN_WORLDS_DIR:-$checkout/../shared/worlds}
[ -d "$worlds" ] || worlds=$checkout/../../shared/worlds
for tool in "$terralyn" "$inflate"; do
  [ -x "$tool" ] || { echo "missing $tool (build the tools: cmake --build build --target inflate_chunks)" >&2; exit 1; }
done
[ -f "$colors" ] || { echo "missing colour file $colors" >&2; exit 1; }
[ -d "$worlds" ] || { echo "no worlds folder (set TERRALYN_WORLDS_DIR)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

old_sources=(
  substrate-1.12.2-survival/region/r.0.-1.mca  # 1.12.2, numeric ids
  climatic-islands-1.12-map/region/r.0.-2.mca  # 1.12, numeric ids
  climatic-islands-1.12-map/DIM1/region/r.0.0.mca
  hubtou-forge-modded-add/r.0.0.mca            # Forge, numeric ids with Add arrays
  prismarine-1.14.4/r.0.-1.mca                 # palettes, spanning entries
  mcaselector-1.15-mixed/r.0.0.mca
)
modern_sources=(
  go-mc-1.18.1/region/r.0.0.mca          # 1.18.1
  go-mc-1.18.1/region/r.-1.-1.mca
  bluenbt-1.20.1/r.0.0.mca               # 1.20.1
  prismarine-1.20.6/r.0.0.mca            # 1.20.6
  prismarine-1.21.1/r.0.0.mca            # 1.21.1
  minestom-1.21.11/region/r.1.1.mca      # 1.21.11
  v26-good-phantom/dimensions/minecraft/overworld/region/r.-4.3.mca  # 26.1
  v26-good-phantom/dimensions/minecraft/overworld/region/r.1.1.mca
)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/render_bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# make_world N FOLDER SOURCES...: N regions on a square-ish grid, each a copy of one source in turn.
make_world() {
  local n=$1 folder=$2 side=1
  shift 2
  local sources=("$@")
  while [ $((side * side)) -lt "$n" ]; do side=$((side + 1)); done
  rm -rf "$folder"
  mkdir -p "$folder"
  for ((i = 0; i < n; i++)); do
    cp "$worlds/${sources[$((i % ${#sources[@]}))]}" "$folder/r.$((i % side)).$((i / side)).mca"
  done
}

# measure COMMAND...: runs it under /usr/bin/time -v; sets wall (s), peak (MiB) and keeps its output.
measure() {
  local log=$scratch/time.log
  /usr/bin/time -v "$@" >"$scratch/out.log" 2>"$log" || { echo "failed: $*" >&2; cat "$log" >&2; exit 1; }
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$log")
  peak=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$log")
}

# repeated COMMAND...: measure --repeat times; sets wall to the median and peak to the largest.
repeated() {
  local walls=() peaks=0
  for ((r = 0; r < repeat; r++)); do
    measure "$@"
    walls+=("$wall")
    [ "$peak" -gt "$peaks" ] && peaks=$peak
  done
  wall=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
  peak=$peaks
}

# render WORLD TYPE THREADS: one render into a fresh output; sets drawn from the summary line.
render() {
  local world=$1 type=$2 threads=$3 out=$scratch/out target
  rm -rf "$out"
  if [ "$type" = region ]; then target=$out/; else target=$out/world.png; fi
  # shellcheck disable=SC2086  # RENDER_FLAGS is a word list
  repeated "$terralyn" render "$world" -o "$target" --type "$type" --threads "$threads" --colors "$colors" --quiet ${RENDER_FLAGS:-}
  drawn=$(grep -oE '[0-9]+ chunks rendered' "$scratch/out.log" | awk '{print $1}')
  drawn=${drawn:-?}
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }

run_suite() {
  local name=$1
  shift
  local world=$scratch/$name
  make_world "$regions" "$world" "$@"
  measure "$inflate" "$world" 1
  read -r chunks failed _ <"$scratch/out.log"
  echo
  echo "## Suite $name: $regions regions, copies in turn of $(printf '%s, ' "$@" | sed 's/, $//')"
  echo "$chunks chunks present ($failed of them not inflatable)"
  echo
  echo '| output | workers | render s | chunks/s | drawn | peak MiB | inflate-only s | inflate chunks/s | render / inflate |'
  echo '|---|---:|---:|---:|---:|---:|---:|---:|---:|'
  declare -A per_second
  for threads in "${thread_counts[@]}"; do
    repeated "$inflate" "$world" "$threads"
    local floor=$wall
    per_second[inflate.$threads]=$(ratio "$chunks" "$floor")
    for type in image_direct region; do
      render "$world" "$type" "$threads"
      per_second[$type.$threads]=$(ratio "$chunks" "$wall")
      printf '| %s | %s | %.2f | %.0f | %s | %s | %.2f | %.0f | %s |\n' "$type" "$threads" "$wall" \
        "${per_second[$type.$threads]}" "$drawn" "$peak" "$floor" "${per_second[inflate.$threads]}" "$(ratio "$wall" "$floor")"
    done
  done
  if [ ${#thread_counts[@]} -ge 2 ]; then
    local low=${thread_counts[0]} high=${thread_counts[-1]}
    echo
    echo "Scaling $high vs $low workers (chunks/s ratio): image_direct $(ratio "${per_second[image_direct.$high]}" "${per_second[image_direct.$low]}")," \
      "region $(ratio "${per_second[region.$high]}" "${per_second[region.$low]}"), inflate-only $(ratio "${per_second[inflate.$high]}" "${per_second[inflate.$low]}")"
  fi
  rm -rf "$world" "$scratch/out"
}

# png_size FILE: "WxH" from the PNG header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{printf "%dx%d", ($1*2^24)+($2*2^16)+($3*2^8)+$4, ($5*2^24)+($6*2^16)+($7*2^8)+$8}'; }

memory_check() {
  local world=$scratch/memory threads=${thread_counts[-1]}
  make_world "$memory" "$world" "${modern_sources[@]}" "${old_sources[@]}"
  echo
  echo "## Memory: $memory regions (copies of both suites' sources), $threads workers"
  echo
  echo '| output | image | render s | peak MiB |'
  echo '|---|---|---:|---:|'
  local saved_repeat=$repeat
  repeat=1
  for type in image image_direct; do
    render "$world" "$type" "$threads"
    printf '| %s | %s | %.2f | %s |\n' "$type" "$(png_size "$scratch/out/world.png")" "$wall" "$peak"
  done
  repeat=$saved_repeat
  rm -rf "$world" "$scratch/out"
}

# How much of two cores this process gets now: one checksum of 128 MiB against two at once
# (2.0 on a quiet machine; about 1 when other work takes a core).
cpu_probe() {
  local file=$scratch/probe one two
  head -c 128M /dev/zero >"$file"
  one=$( { /usr/bin/time -f %e sha256sum "$file" >/dev/null; } 2>&1)
  two=$( { /usr/bin/time -f %e sha256sum "$file" >/dev/null & /usr/bin/time -f %e sha256sum "$file" >/dev/null; wait; } 2>&1 | sort -g | tail -n1)
  rm -f "$file"
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg), cores free $(awk -v a="$one" -v b="$two" 'BEGIN {printf "%.1f", (b > 0) ? 2 * a / b : 0}') of $(nproc)"
}

echo "# render_bench: $terralyn"
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(cpu_probe)${RENDER_FLAGS:+, render flags: $RENDER_FLAGS}"
[ "$suite" = modern ] || run_suite old "${old_sources[@]}"
[ "$suite" = old ] || run_suite modern "${modern_sources[@]}"
[ "$memory" -gt 0 ] && memory_check
echo
echo "At the end: $(cpu_probe)"
