#!/usr/bin/env bash
# Compiler launcher of the benchmark programs under QV_BENCH_SYNTAX_ONLY: checks the source
# with -fsyntax-only, which writes no object, then leaves an empty one so that ninja counts
# the step as done and does not run it again until the source or a header changes.
set -euo pipefail
out=
prev=
for a in "$@"; do
  [ "$prev" = -o ] && out=$a
  prev=$a
done
"$@" -fsyntax-only
if [ -n "$out" ]; then : >"$out"; fi
