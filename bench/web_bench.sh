#!/usr/bin/env bash
# The web map's cost on a world of N real region files (copies of a real world's regions on a
# square grid, in a temporary folder): a first run, a re-run with nothing changed, a re-run
# with one region touched (one chunk timestamp in its header changed), the same world as
# plain region images (`render -t region`) for comparison, and the folder's size with PNG and
# with WebP tiles. Times are of the whole process, the median of --repeat runs: wall time, and
# processor time (user + system), which a busy shared machine disturbs less.
#
#   bench/web_bench.sh [--regions N] [--repeat R] [--threads J] [--source WORLD] TERRALYN
#
# --source defaults to ../shared/worlds/climatic-islands-1.12-map (read only; its region
# files are copied). The machine is shared: say how busy it was when quoting the figures.
set -euo pipefail
regions=64 repeat=3 threads=2
source_world="$(cd "$(dirname "$0")/.." && pwd)/../shared/worlds/climatic-islands-1.12-map"
while [ $# -gt 1 ]; do
  case "$1" in
    --regions) regions=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --source) source_world=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
terralyn=$(realpath "$1")
[ -d "$source_world/region" ] || { echo "no region folder in $source_world" >&2; exit 2; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/terralyn-web-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/world/region"
mapfile -t sources < <(ls "$source_world"/region/r.*.mca)
side=$(awk -v n="$regions" 'BEGIN { s = int(sqrt(n)); if (s * s < n) s++; print s }')
for ((i = 0; i < regions; i++)); do
  x=$((i % side - side / 2)) z=$((i / side - side / 2))
  cp "${sources[$((i % ${#sources[@]}))]}" "$scratch/world/region/r.$x.$z.mca"
done
seconds() {  # runs the command; prints its wall time and its processor time (user + system), in seconds
  local TIMEFORMAT='%R %U %S' times
  times=$( { time "$@" >/dev/null 2>&1 || echo "failed: $*" >&2; } 2>&1 )
  echo "$times" | awk '{ printf "%s %.3f\n", $1, $2 + $3 }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

common=(-j "$threads" -q)
declare -a region_times full_times same_times touched_times
for ((r = 0; r < repeat; r++)); do
  rm -rf "$scratch/regions" "$scratch/map"
  region_times+=("$(seconds "$terralyn" render "$scratch/world" -t region -o "$scratch/regions" "${common[@]}")")
  full_times+=("$(seconds "$terralyn" web "$scratch/world" -o "$scratch/map" "${common[@]}")")
  same_times+=("$(seconds "$terralyn" web "$scratch/world" -o "$scratch/map" "${common[@]}")")
  # One chunk timestamp of the first region changes, as when a player walked through it.
  printf "$(printf '\\x%02x' $((r + 1)))" | dd of="$scratch/world/region/r.0.0.mca" bs=1 seek=4099 conv=notrunc status=none
  touched_times+=("$(seconds "$terralyn" web "$scratch/world" -o "$scratch/map" "${common[@]}")")
done
png_bytes=$(du -sb "$scratch/map" | cut -f1)
rm -rf "$scratch/map"
webp_time=$(seconds "$terralyn" web "$scratch/world" -o "$scratch/map" --tile-format webp "${common[@]}")
webp_bytes=$(du -sb "$scratch/map" | cut -f1)

wall() { for t in "$@"; do echo "${t% *}"; done; }
cpu() { for t in "$@"; do echo "${t#* }"; done; }
report() {  # NAME TIMES...: median wall and processor time, and their share of the first run
  local name=$1; shift
  local w c
  w=$(median $(wall "$@")) c=$(median $(cpu "$@"))
  printf '%-26s wall %7.2f s  cpu %7.2f s' "$name" "$w" "$c"
  [ -n "${full_wall:-}" ] && printf '   %5.1f%% / %5.1f%% of the first run' "$(echo "100 * $w / $full_wall" | bc -l)" \
    "$(echo "100 * $c / $full_cpu" | bc -l)"
  echo
}
echo "world: $regions regions copied from $source_world, $threads workers, median of $repeat"
report "render -t region" "${region_times[@]}"
report "web, first run (PNG)" "${full_times[@]}"
full_wall=$(median $(wall "${full_times[@]}")) full_cpu=$(median $(cpu "${full_times[@]}"))
report "web, nothing changed" "${same_times[@]}"
report "web, one region touched" "${touched_times[@]}"
unset full_wall
report "web, first run (WebP)" "$webp_time"
printf 'folder size: PNG %.1f MiB, WebP %.1f MiB (%.0f%%)\n' "$(echo "$png_bytes / 1048576" | bc -l)" \
  "$(echo "$webp_bytes / 1048576" | bc -l)" "$(echo "100 * $webp_bytes / $png_bytes" | bc -l)"
