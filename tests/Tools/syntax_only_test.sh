#!/usr/bin/env bash
# The benchmark programs' syntax-only launcher as it ships: a sound source leaves an empty
# object and its depfile (so ninja sees the step done and knows its headers), a source with
# an error fails and leaves no object.
set -u
launcher=$1
cxx=${2:-c++}
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#pragma once\ninline int Twice(int v) { return 2 * v; }\n' >"$work/twice.h"
printf '#include "twice.h"\nint Four() { return Twice(2); }\n' >"$work/good.cpp"
printf '#include "twice.h"\nint Four() { return Twice(2) }\n' >"$work/bad.cpp"

bash "$launcher" "$cxx" -MD -MT "$work/good.o" -MF "$work/good.d" -o "$work/good.o" -c "$work/good.cpp" ||
  fail "a sound source failed"
[ -f "$work/good.o" ] && [ ! -s "$work/good.o" ] || fail "a sound source left no empty object"
grep -q 'twice\.h' "$work/good.d" || fail "the depfile does not name the header"

bash "$launcher" "$cxx" -o "$work/bad.o" -c "$work/bad.cpp" 2>"$work/bad.err" && fail "a source with an error passed"
[ ! -e "$work/bad.o" ] || fail "a source with an error left an object"
grep -q 'error' "$work/bad.err" || fail "the compiler's error was not shown"
echo "syntax-only: ok"
