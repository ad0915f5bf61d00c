#!/usr/bin/env bash
# Render throughput on large worlds built from real region files copied under many region
# coordinates: chunks per second and peak memory for `region` and `image_direct` output with
# 1 and 2 workers, next to the time needed only to read and inflate the same chunks.
#
#   bench/render_bench.sh [BUILD_DIR] [REGION_COUNTS...]     (defaults: build, 64 256)
# Needs a build with tools (scripts/build build -DTERRALYN_BUILD_GUI=OFF).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(64 256)
terralyn=$build/src/cli/terralyn
inflate=$build/tools/inflate_chunks
worlds=${TERRALYN_WORLDS_DIR:-../shared/worlds}
colors=data/blockcolors.conf
for tool in "$terralyn" "$inflate"; do
  [ -x "$tool" ] || { echo "missing $tool: build with tools first" >&2; exit 1; }
done
[ -f "$colors" ] || { echo "missing $colors" >&2; exit 1; }

# Pre-1.16 files with many chunks, numeric and palette formats mixed.
sources=(
  "$worlds/climatic-islands-1.12-map/DIM1/region/r.0.0.mca"
  "$worlds/climatic-islands-1.12-map/region/r.0.-2.mca"
  "$worlds/hubtou-forge-modded-add/r.0.0.mca"
  "$worlds/substrate-1.12.2-survival/region/r.0.-1.mca"
  "$worlds/prismarine-1.14.4/r.0.-1.mca"
  "$worlds/mcaselector-1.15-mixed/r.0.0.mca"
)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# N regions on a square-ish grid, each a copy of one source file in turn.
make_world() {
  local n=$1 folder=$2 side=1
  while [ $((side * side)) -lt "$n" ]; do side=$((side + 1)); done
  mkdir -p "$folder"
  for ((i = 0; i < n; i++)); do
    cp "${sources[$((i % ${#sources[@]}))]}" "$folder/r.$((i % side)).$((i / side)).mca"
  done
}

# Runs a command under /usr/bin/time -v; sets wall (s) and peak (MiB).
measure() {
  local log=$scratch/time.log
  /usr/bin/time -v "$@" >"$scratch/out.log" 2>"$log"
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$log")
  peak=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$log")
}

printf '| regions | chunks | output | workers | render s | chunks/s | peak MiB | inflate-only s | render / inflate |\n'
printf '|---:|---:|---|---:|---:|---:|---:|---:|---:|\n'
for n in "${counts[@]}"; do
  world=$scratch/world$n
  make_world "$n" "$world"
  for threads in 1 2; do
    measure "$inflate" "$world" "$threads"
    inflate_seconds=$wall  # wall time of the whole process, like the renders below
    for type in region image_direct; do
      out=$scratch/out
      rm -rf "$out"
      if [ "$type" = region ]; then target=$out/; else target=$out/world.png; fi
      measure "$terralyn" render "$world" -o "$target" --type "$type" --threads "$threads" --colors "$colors" --quiet
      chunks=$(awk '/chunks rendered/ {print $1}' "$scratch/out.log")
      printf '| %s | %s | %s | %s | %.2f | %.0f | %s | %.2f | %.2f |\n' "$n" "$chunks" "$type" "$threads" "$wall" \
        "$(echo "$chunks / $wall" | bc -l)" "$peak" "$inflate_seconds" "$(echo "$wall / $inflate_seconds" | bc -l)"
    done
  done
  rm -rf "$world" "$scratch/out"
done
