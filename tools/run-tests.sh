#!/usr/bin/env bash
# Runs every CTest program of a build folder, under Xvfb when there is no display.
set -euo pipefail
build=${1:-build}
jobs=${2:-$(nproc)}
shift $(( $# < 2 ? $# : 2 ))  # the rest is passed to ctest (a test filter, for one)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
fi
exec ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
