#!/usr/bin/env bash
# The part of `make test SAN=1` that CI's AddressSanitizer list (ASAN_TESTS in .ci/run) leaves
# out: builds build-san/ whole, then runs every test program CI does not run there.
#   tools/run-san-rotation.sh [--list] [--part K/N] [jobs]
# --part K/N takes only the K-th of N slices of that rest (the programs in name order, every
# N-th from the K-th), so N runs in turn cover it; --list prints the programs it would run
# and builds nothing. CMAKE_FLAGS passes through to the configure step (a compiler launcher).
set -euo pipefail
cd "$(dirname "$0")/.."
part="" list=0
while [ $# -gt 0 ]; do
  case "$1" in
    --list) list=1; shift ;;
    --part) part=${2:-}; shift 2 ;;
    *) break ;;
  esac
done
jobs=${1:-$(nproc)}
ci=$(sed -n 's/^ASAN_TESTS="\(.*\)"$/\1/p' .ci/run)
if [ -z "$ci" ]; then
  echo "run-san-rotation: no ASAN_TESTS line in .ci/run" >&2
  exit 2
fi
# The whole build folder, whatever ASAN_TESTS the caller has set.
export ASAN_TESTS=
if [ "$list" -eq 1 ]; then
  make configure SAN=1 >/dev/null
else
  make build SAN=1 JOBS="$jobs"
fi
# One name a program: CTest's entries are PROGRAM or PROGRAM.SHARD.
mapfile -t rest < <(ctest --test-dir build-san -N | sed -n 's/^ *Test *#[0-9]*: \([^ ]*\)$/\1/p' |
  sed 's/\.[0-9]*$//' | sort -u | grep -vxF -f <(tr ' ' '\n' <<<"$ci" | sed '/^$/d'))
if [ -n "$part" ]; then
  k=${part%/*} n=${part#*/}
  if ! [[ $k =~ ^[0-9]+$ && $n =~ ^[0-9]+$ ]] || [ "$k" -lt 1 ] || [ "$k" -gt "$n" ]; then
    echo "run-san-rotation: --part wants K/N with 1 <= K <= N, not '$part'" >&2
    exit 2
  fi
  slice=()
  for i in "${!rest[@]}"; do
    if [ $(( i % n )) -eq $(( k - 1 )) ]; then slice+=("${rest[$i]}"); fi
  done
  rest=("${slice[@]}")
fi
if [ "${#rest[@]}" -eq 0 ]; then
  echo "run-san-rotation: nothing to run" >&2
  exit 2
fi
if [ "$list" -eq 1 ]; then
  printf '%s\n' "${rest[@]}"
  exit 0
fi
echo "run-san-rotation: ${#rest[@]} programs${part:+ (part $part)}"
pattern=$(IFS='|'; echo "${rest[*]}")
exec bash tools/run-tests.sh build-san "$jobs" -R "^($pattern)(\\.[0-9]+)?\$"
