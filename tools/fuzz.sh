#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in build-fuzz/ and runs them over their seed corpora, each in the loopback-only network
# namespace (tools/isolated.sh):
#   tools/fuzz.sh [all|TARGET] [SECONDS] [JOBS]
# "all" (the default) runs every target for SECONDS (60) each, JOBS (1, at most 2 on a
# shared machine) at a time, and prints one line per target. The exit status is non-zero
# when a target crashed, leaked, timed out or has no seed corpus.
set -uo pipefail
cd "$(dirname "$0")/.."
build=build-fuzz
want=${1:-all}
secs=${2:-60}
jobs=${3:-1}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_FUZZ=ON \
  -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF >/dev/null || exit 1

# name<TAB>folder of each qv_fuzz() call
mapfile -t rows < <(find fuzz -name CMakeLists.txt -print0 | xargs -0 grep -Ho 'qv_fuzz([A-Za-z0-9_]*' |
  sed 's|/CMakeLists.txt:qv_fuzz(|\t|' | awk -F'\t' '{print $2 "\t" $1}' | sort)
selected=()
for r in "${rows[@]}"; do
  t=${r%%$'\t'*}
  [ "$want" = all ] || [ "$want" = "$t" ] && selected+=("$r")
done
if [ ${#selected[@]} -eq 0 ]; then
  echo "fuzz.sh: no target named $want" >&2
  exit 2
fi
names=()
for r in "${selected[@]}"; do names+=("${r%%$'\t'*}"); done
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-4}" --target "${names[@]}" >"$build/fuzz-build.log" 2>&1 || {
  tail -40 "$build/fuzz-build.log" >&2
  echo "fuzz.sh: the fuzz build failed (log: $build/fuzz-build.log)" >&2
  exit 1
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Runs one target; prints its summary line and leaves its status in $build/status/<t>.
run_one() {
  local t=$1 dir=$2
  local seeds="$dir/seeds/$t" corpus="$build/corpus/$t" crashes="$build/crashes/$t" log="$build/logs/$t.log"
  # Inputs kept from an earlier run would count as this run's findings.
  if [ -d "$crashes" ] && [ -n "$(ls -A "$crashes")" ]; then
    rm -rf "$crashes.earlier" && mv "$crashes" "$crashes.earlier"
  fi
  mkdir -p "$corpus" "$crashes" "$build/logs" "$build/status"
  if [ ! -d "$seeds" ] || [ -z "$(ls -A "$seeds" 2>/dev/null)" ]; then
    echo "$t: NO SEEDS ($seeds is missing or empty)"
    echo 1 >"$build/status/$t"
    return
  fi
  local dict=()
  [ -f "$dir/$t.dict" ] && dict=(-dict="$dir/$t.dict")
  bash tools/isolated.sh "$build/bin/$t" -max_total_time="$secs" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "${dict[@]}" "$corpus" "$seeds" >"$log" 2>&1
  local rc=$?
  local runs units found
  runs=$(grep -a -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  units=$(ls -1 "$corpus" | wc -l)
  found=$(ls -1 "$crashes" | wc -l)
  if [ $rc -eq 0 ] && [ "$found" -eq 0 ]; then
    echo "$t: clean, ${runs:-0} runs in ${secs}s, corpus $units files"
    echo 0 >"$build/status/$t"
  else
    local what
    what=$(grep -m1 -oE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer): [a-z -]+|runtime error: .*|ERROR: libFuzzer: timeout' "$log")
    echo "$t: FAILED (exit $rc) ${what:-see $log}; inputs in $crashes/"
    echo 1 >"$build/status/$t"
  fi
}

rm -rf "$build/status"
running=0
for r in "${selected[@]}"; do
  t=${r%%$'\t'*}
  dir=${r#*$'\t'}
  run_one "$t" "$dir" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
failed=0
for s in "$build"/status/*; do [ "$(cat "$s")" = 0 ] || failed=$((failed + 1)); done
echo "fuzz.sh: ${#selected[@]} targets, $failed failed"
[ "$failed" -eq 0 ]
