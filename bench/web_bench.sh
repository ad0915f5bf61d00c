#!/usr/bin/env bash
# The web map's cost on a world of N real region files (copies of a real world's regions on a
# square grid, in a temporary folder): a first run, a re-run with nothing changed, a re-run
# with one region touched (one chunk timestamp in its header changed), the same world as
# plain region images (`render -t region`) for comparison, and the folder's size with PNG and
# with WebP tiles. Times are wall times of the whole process, the median of --repeat runs.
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
seconds() {  # runs the command, prints its wall time in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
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
  printf '\x%02x' $((r + 1)) | dd of="$scratch/world/region/r.0.0.mca" bs=1 seek=4099 conv=notrunc status=none
  touched_times+=("$(seconds "$terralyn" web "$scratch/world" -o "$scratch/map" "${common[@]}")")
done
png_bytes=$(du -sb "$scratch/map" | cut -f1)
rm -rf "$scratch/map"
webp_time=$(seconds "$terralyn" web "$scratch/world" -o "$scratch/map" --tile-format webp "${common[@]}")
webp_bytes=$(du -sb "$scratch/map" | cut -f1)

region=$(median "${region_times[@]}") full=$(median "${full_times[@]}")
same=$(median "${same_times[@]}") touched=$(median "${touched_times[@]}")
echo "world: $regions regions copied from $source_world, $threads workers, median of $repeat"
printf 'render -t region          %8.2f s\n' "$region"
printf 'web, first run (PNG)      %8.2f s   %.2fx the region render\n' "$full" "$(echo "$full / $region" | bc -l)"
printf 'web, nothing changed      %8.2f s   %5.1f%% of the first run\n' "$same" "$(echo "100 * $same / $full" | bc -l)"
printf 'web, one region touched   %8.2f s   %5.1f%% of the first run\n' "$touched" "$(echo "100 * $touched / $full" | bc -l)"
printf 'web, first run (WebP)     %8.2f s\n' "$webp_time"
printf 'folder size: PNG %.1f MiB, WebP %.1f MiB (%.0f%%)\n' "$(echo "$png_bytes / 1048576" | bc -l)" \
  "$(echo "$webp_bytes / 1048576" | bc -l)" "$(echo "100 * $webp_bytes / $png_bytes" | bc -l)"
