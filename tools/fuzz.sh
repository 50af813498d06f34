#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in build-fuzz/ and runs them over their seed corpora, each in the loopback-only network
# namespace (tools/isolated.sh):
#   tools/fuzz.sh [all|TARGET|RUN] [SECONDS] [JOBS]
# "all" (the default) runs every run for SECONDS (60) each, JOBS (1, at most 2 on a
# shared machine) at a time, and prints one line per run. A target's runs and their
# libFuzzer flags (-max_len at least) are its lines in fuzz/runs.txt: the run named as the
# target, and <target>-long over seeds/<target>-long/ where it has one. The exit status is
# non-zero when a run crashed, leaked, timed out, has no seed corpus or no line.
#   tools/fuzz.sh syntax
# runs nothing: it checks every target's sources and those of the libraries they link
# with clang's -fsyntax-only (tools/syntax-only.sh) in build-fuzz-syntax/ (CI), so that
# the fuzz build cannot stop compiling unseen. The checks share the precompiled standard
# headers, which halves their cost; the fuzz build itself parses every file whole.
set -uo pipefail
cd "$(dirname "$0")/.."
build=build-fuzz
want=${1:-all}
secs=${2:-60}
jobs=${3:-1}
configure=()
syntax=
if [ "$want" = syntax ]; then
  build=build-fuzz-syntax
  want=all
  syntax=1
  launcher="bash;$PWD/tools/syntax-only.sh"
  configure=(-DQV_STD_PCH=ON -DQV_LIB_UNITY_BATCH=16 "-DCMAKE_C_COMPILER_LAUNCHER=$launcher"
    "-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher" "-DCMAKE_C_LINKER_LAUNCHER=$launcher"
    "-DCMAKE_CXX_LINKER_LAUNCHER=$launcher")
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_FUZZ=ON \
  -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF "${configure[@]}" >/dev/null || exit 1

# name<TAB>folder of each qv_fuzz() call
mapfile -t rows < <(find fuzz -name CMakeLists.txt -print0 | xargs -0 grep -Ho 'qv_fuzz([A-Za-z0-9_]*' |
  sed 's|/CMakeLists.txt:qv_fuzz(|\t|' | awk -F'\t' '{print $2 "\t" $1}' | sort)
# run name<TAB>flags of each line of fuzz/runs.txt
declare -A flags
while read -r run rest; do
  case $run in '' | '#'*) continue ;; esac
  flags[$run]=$rest
done <fuzz/runs.txt
# run<TAB>target<TAB>folder of each run: the target's own, and its long run when listed
selected=()
names=()
for r in "${rows[@]}"; do
  t=${r%%$'\t'*}
  dir=${r#*$'\t'}
  [ "$want" = all ] || [ "$want" = "$t" ] || [ "$want" = "$t-long" ] || continue
  names+=("$t")
  [ "$want" = "$t-long" ] || selected+=("$t"$'\t'"$t"$'\t'"$dir")
  [ -n "${flags[$t-long]+set}" ] && [ "$want" != "$t" ] && selected+=("$t-long"$'\t'"$t"$'\t'"$dir")
done
if [ ${#selected[@]} -eq 0 ]; then
  echo "fuzz.sh: no target or run named $want" >&2
  exit 2
fi
# A line left behind by a renamed or removed target would hide that its run is gone.
declare -A known
for r in "${rows[@]}"; do known[${r%%$'\t'*}]=1; done
stale=0
for run in "${!flags[@]}"; do
  [ -n "${known[$run]+set}" ] || [ -n "${known[${run%-long}]+set}" ] || {
    echo "fuzz.sh: fuzz/runs.txt has a line for $run, which is no target" >&2
    stale=1
  }
done
[ "$stale" -eq 0 ] || exit 2
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-4}" --target "${names[@]}" >"$build/fuzz-build.log" 2>&1 || {
  tail -40 "$build/fuzz-build.log" >&2
  echo "fuzz.sh: the fuzz build failed (log: $build/fuzz-build.log)" >&2
  exit 1
}
if [ -n "$syntax" ]; then
  echo "fuzz.sh: the sources of ${#names[@]} targets and of the libraries they link pass clang's syntax check"
  exit 0
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Runs one run of a target; prints its summary line and leaves its status in $build/status/<run>.
run_one() {
  local t=$1 target=$2 dir=$3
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
  if [ -z "${flags[$t]+set}" ] || [[ " ${flags[$t]} " != *" -max_len="* ]]; then
    echo "$t: NO MAX_LEN (fuzz/runs.txt has no line for $t with -max_len)"
    echo 1 >"$build/status/$t"
    return
  fi
  local dict=() own
  read -ra own <<<"${flags[$t]}"
  [ -f "$dir/$target.dict" ] && dict=(-dict="$dir/$target.dict")
  bash tools/isolated.sh "$build/bin/$target" -max_total_time="$secs" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "${dict[@]}" "${own[@]}" "$corpus" "$seeds" >"$log" 2>&1
  local rc=$?
  local runs units found
  runs=$(grep -a -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  units=$(ls -1 "$corpus" | wc -l)
  found=$(ls -1 "$crashes" | wc -l)
  if [ $rc -eq 0 ] && [ "$found" -eq 0 ]; then
    echo "$t: clean, ${runs:-0} runs in ${secs}s ($(( ${runs:-0} / secs ))/s), corpus $units files"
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
  IFS=$'\t' read -r t target dir <<<"$r"
  run_one "$t" "$target" "$dir" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
failed=0
for s in "$build"/status/*; do [ "$(cat "$s")" = 0 ] || failed=$((failed + 1)); done
echo "fuzz.sh: ${#selected[@]} runs of ${#names[@]} targets, $failed failed"
[ "$failed" -eq 0 ]
