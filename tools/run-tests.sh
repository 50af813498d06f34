#!/usr/bin/env bash
# Runs every CTest program of a build folder inside a loopback-only network namespace
# (tools/isolated.sh), under a private Xvfb started inside it when there is no display
# (tools/with-xvfb.sh):
#   tools/run-tests.sh [--unisolated] [build-folder] [jobs] [ctest arguments...]
# --unisolated lets the tests run in the machine's network namespace where no namespace
# can be made; without it nothing runs there.
set -euo pipefail
wrapper=()
if [ "${1:-}" = "--unisolated" ]; then
  wrapper=(--unisolated)
  shift
fi
build=${1:-build}
jobs=${2:-$(nproc)}
shift $(( $# < 2 ? $# : 2 ))  # the rest is passed to ctest (a test filter, for one)
here=$(cd "$(dirname "$0")" && pwd)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
# The suppressions used are not listed at exit: a program whose standard error a test reads
# would carry the list.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/lsan-suppressions.txt:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# ThreadSanitizer skips the races inside the Vulkan driver and libpulse only (tools/tsan.supp), unless
# the caller names suppressions of its own.
case ":${TSAN_OPTIONS:-}" in
  *:suppressions=*) ;;
  *) export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$here/tsan.supp" ;;
esac
run=(ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@")
if [ -z "${DISPLAY:-}" ]; then
  run=(bash "$here/with-xvfb.sh" "${run[@]}")
fi
exec bash "$here/isolated.sh" "${wrapper[@]}" "${run[@]}"
