#!/usr/bin/env bash
# Compiler and linker launcher of the builds that only check their sources (the benchmark
# programs under QV_BENCH_SYNTAX_ONLY, `tools/fuzz.sh syntax`): checks a source with
# -fsyntax-only, which writes no object, then leaves an empty one so that ninja counts the
# step as done and does not run it again until the source or a header changes. A link (no
# -c) of such objects only leaves an empty output. A precompiled header (-x c++-header) is
# built for real: the checks of the files that use it read it.
set -euo pipefail
out=
prev=
compile=0
for a in "$@"; do
  [ "$prev" = -o ] && out=$a
  [ "$prev" = -x ] && [ "$a" = c++-header ] && exec "$@"
  [ "$a" = -c ] && compile=1
  prev=$a
done
[ "$compile" -eq 0 ] || "$@" -fsyntax-only
if [ -n "$out" ]; then : >"$out"; fi
