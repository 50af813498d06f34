#!/usr/bin/env bash
# Reads a build folder's .ninja_log and prints the summed compile and link time, split into
# the test programs', the benchmark programs' and the rest's compiles and the other steps,
# the wall-clock estimate on 2 cores, and the slowest translation units:
#   tools/build-times.sh [build-folder] [how-many]
# Only the newest entry of each output counts, so an incremental build shows the times of
# what it last built; a command that wrote several outputs (one line each in the log, with
# the same times and command hash) counts once. Times from a ccache hit are the cache's,
# not the compiler's.
set -euo pipefail
build=${1:-build}
top=${2:-20}
log="$build/.ninja_log"
if [ ! -f "$log" ]; then
  echo "build-times: no $log (build first)" >&2
  exit 1
fi
awk -F'\t' -v top="$top" '
  /^#/ { next }
  NF >= 5 { s[$4] = $1; e[$4] = $2; h[$4] = $5 }
  END {
    for (t in s) {
      outputs++
      key = s[t] " " e[t] " " h[t]
      if (key in seen) continue
      seen[key] = 1
      d = e[t] - s[t]
      total += d
      kind = "steps"
      if (t ~ /\.(o|gch)$/) {
        compile += d; unit[t] = d
        kind = t ~ /(^|\/)(tests_|qv_test_pch\.dir)/ ? "test" : t ~ /(^|\/)(bench_|qv_bench_syntax_)/ ? "bench" : "rest"
      }
      sum[kind] += d; n[kind] += 1
    }
    printf "build-times: %d outputs, %d translation units\n", outputs, length(unit)
    printf "build-times: compile %.1f s, compile and link %.1f s (summed over all jobs)\n", compile / 1000, total / 1000
    printf "build-times: compile of the test programs %.1f s (%d), the benchmark programs %.1f s (%d), the rest %.1f s (%d); links, archives and other steps %.1f s (%d)\n",
      sum["test"] / 1000, n["test"], sum["bench"] / 1000, n["bench"], sum["rest"] / 1000, n["rest"], sum["steps"] / 1000, n["steps"]
    printf "build-times: estimate on 2 cores %.1f min (summed time / 2)\n", total / 2000 / 60
    printf "build-times: the %d slowest translation units:\n", top
    for (t in unit) printf "%10.1f s  %s\n", unit[t] / 1000, t | "sort -rn | head -n " top
  }' "$log"
