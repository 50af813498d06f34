#!/usr/bin/env bash
# Reads a build folder's .ninja_log and prints the summed compile and link time, the
# wall-clock estimate on 2 cores, and the slowest translation units:
#   tools/build-times.sh [build-folder] [how-many]
# Only the newest entry of each output counts, so an incremental build shows the times of
# what it last built. Times from a ccache hit are the cache's, not the compiler's.
set -euo pipefail
build=${1:-build}
top=${2:-20}
log="$build/.ninja_log"
if [ ! -f "$log" ]; then
  echo "build-times: no $log (build first)" >&2
  exit 1
fi
awk -v top="$top" '
  /^#/ { next }
  NF >= 4 { dur[$4] = $2 - $1 }
  END {
    total = 0; compile = 0; n = 0
    for (t in dur) {
      total += dur[t]
      if (t ~ /\.o$/) { compile += dur[t]; n++ }
    }
    printf "build-times: %d outputs, %d translation units\n", length(dur), n
    printf "build-times: compile %.1f s, compile and link %.1f s (summed over all jobs)\n", compile / 1000, total / 1000
    printf "build-times: estimate on 2 cores %.1f min (summed time / 2)\n", total / 2000 / 60
    printf "build-times: the %d slowest translation units:\n", top
    for (t in dur) if (t ~ /\.o$/) printf "%10.1f s  %s\n", dur[t] / 1000, t | "sort -rn | head -n " top
  }' "$log"
