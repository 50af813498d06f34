#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and AddressSanitizer and runs one or all of
# them for a while: tools/fuzz.sh [target] [seconds].
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_FUZZ=ON \
  -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF >/dev/null
targets=$(find fuzz -name CMakeLists.txt -exec grep -ho 'qv_fuzz([A-Za-z0-9_]*' {} + | sed 's/qv_fuzz(//')
want=${1:-}
secs=${2:-60}
for t in $targets; do
  [ -n "$want" ] && [ "$want" != "$t" ] && continue
  cmake --build "$build" --target "$t"
  mkdir -p "$build/corpus/$t"
  # A target's seed corpus, when it has one, lives in fuzz/.../seeds/<target>.
  seeds=$(find fuzz -type d -path "*/seeds/$t" | head -n 1)
  bash tools/isolated.sh "$build/bin/$t" -max_total_time="$secs" "$build/corpus/$t" $seeds
done
