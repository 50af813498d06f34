#!/usr/bin/env bash
# The unity-batch name check on a small made-up program: names that would meet are named
# (an overload of another file's helper, a shared header's name defined again, an unscoped
# enumerator, a file-local function another file calls), names that cannot meet are not.
set -u
check=$1
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tools" "$work/tests/P" "$work/build/sub/P/CMakeFiles/p_tests.dir/Unity"
cp "$check" "$work/tools/"
# One program of the files given, in one batch, as CMake writes it.
program() {
  : > "$work/build/sub/P/CMakeFiles/p_tests.dir/Unity/unity_0_cxx.cxx"
  for f in "$@"; do echo "#include \"$work/tests/P/$f\"" >> "$work/build/sub/P/CMakeFiles/p_tests.dir/Unity/unity_0_cxx.cxx"; done
  echo "build sub/P/CMakeFiles/p_tests.dir/Unity/unity_0_cxx.cxx.o: CXX sub/P/CMakeFiles/p_tests.dir/Unity/unity_0_cxx.cxx" > "$work/build/build.ninja"
}
run() { out=$(python3 "$work/tools/check-unity.py" "$work/build" "$@" 2>&1); rc=$?; }
t=$work/tests/P
printf 'namespace {\nint Px(int v) { return v; }\nenum class K { A };\n}\n' > "$t/a.cpp"
printf 'namespace {\nfloat Px(float v) { return v; }\nenum class K2 { A };\n}\n' > "$t/b.cpp"
printf '#pragma once\ninline bool Has(int) { return true; }\n' > "$t/h.h"
printf '#include "h.h"\nnamespace { int One() { return Has(1); } }\n' > "$t/c.cpp"
printf '#include "h.h"\nnamespace { int Two() { return Has(2); } }\n' > "$t/d.cpp"
printf 'namespace { bool Has(long) { return false; } }\n' > "$t/e.cpp"
printf 'namespace { enum { PX, NX }; }\n' > "$t/f.cpp"
printf 'namespace n { enum Side { PX }; }\n' > "$t/g.cpp"
printf 'static int Make() { return 1; }\n' > "$t/m.cpp"
printf 'int Use() { return Make(); }\nint Member(struct S* s);\n' > "$t/u.cpp"

program c.cpp d.cpp
run; [ "$rc" -eq 0 ] && [ -z "$out" ] || fail "two files sharing one header were reported ($rc): $out"
program a.cpp b.cpp
run; [ "$rc" -eq 1 ] || fail "two files' Px overloads exited $rc"
[ "$out" = "p_tests.dir: Px in tests/P/b.cpp meets tests/P/a.cpp" ] || fail "the overload was reported as: $out"
program c.cpp e.cpp
run; [ "$rc" -eq 1 ] && [ "$out" = "p_tests.dir: Has in tests/P/e.cpp meets tests/P/c.cpp" ] ||
  fail "a name of an included header defined again was reported as ($rc): $out"
program f.cpp g.cpp
run; [ "$rc" -eq 1 ] && [[ "$out" == *"PX in "* ]] || fail "two unscoped PX enumerators were reported as ($rc): $out"
program m.cpp u.cpp
run; [ "$rc" -eq 1 ] && [ "$out" = "p_tests.dir: Make in tests/P/m.cpp meets tests/P/u.cpp" ] ||
  fail "a file-local function called from another file was reported as ($rc): $out"
program a.cpp b.cpp m.cpp u.cpp
run --suggest; [ "$rc" -eq 1 ] && [ "$out" = $'tests/P/b.cpp\ntests/P/m.cpp' ] || fail "--suggest printed ($rc): $out"
echo "check-unity: shared headers and scoped enumerators pass; overloads, a header's name again, unscoped enumerators and a called file-local function are named"
