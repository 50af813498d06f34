#!/usr/bin/env bash
# Runs every CTest program of a build folder inside a loopback-only network namespace
# (tools/isolated.sh), under an Xvfb started inside it when there is no display:
#   tools/run-tests.sh [build-folder] [jobs] [ctest arguments...]
set -euo pipefail
build=${1:-build}
jobs=${2:-$(nproc)}
shift $(( $# < 2 ? $# : 2 ))
here=$(cd "$(dirname "$0")" && pwd)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
run=(ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@")
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  run=(xvfb-run -a -s "-screen 0 1600x1000x24" "${run[@]}")
fi
exec bash "$here/isolated.sh" "${run[@]}"
