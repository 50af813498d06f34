#!/usr/bin/env bash
# The syntax-only launcher as it ships: a sound source leaves an empty object and its
# depfile (so ninja sees the step done and knows its headers), a source with an error fails
# and leaves no object, a link of such objects leaves an empty output without linking, and
# a precompiled header is built for real and a check takes it.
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
bash "$launcher" "$cxx" "$work/good.o" -o "$work/prog" || fail "a link of checked objects failed"
[ -f "$work/prog" ] && [ ! -s "$work/prog" ] || fail "a link left no empty output"

printf 'inline int Thrice(int v) { return 3 * v; }\n' >"$work/thrice.h"
printf 'int Nine() { return Thrice(3); }\n' >"$work/uses.cpp"
bash "$launcher" "$cxx" -x c++-header -o "$work/thrice.h.gch" "$work/thrice.h" ||
  fail "a precompiled header failed"
[ -s "$work/thrice.h.gch" ] || fail "a precompiled header was not built"
bash "$launcher" "$cxx" -include "$work/thrice.h" -Winvalid-pch -Werror -o "$work/uses.o" -c "$work/uses.cpp" ||
  fail "a check could not use the precompiled header"
echo "syntax-only: ok"
