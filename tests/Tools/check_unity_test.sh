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
# Benchmark syntax batches mix programs: a second main and a name two files define in their
# anonymous namespaces meet there; --pack puts such files in batches apart.
mkdir -p "$work/bench/B" "$work/build/CMakeFiles/qv_bench_syntax_0.dir/Unity"
b=$work/bench/B
printf 'namespace { int Rows() { return 1; } }\nBENCHMARK_MAIN();\n' > "$b/a.cpp"
printf 'namespace { int Cols() { return 2; } }\nBENCHMARK_MAIN();\n' > "$b/b.cpp"
printf 'namespace { int Rows() { return 3; } }\n' > "$b/c.cpp"
printf 'namespace { int Cells() { return 4; } }\n' > "$b/d.cpp"
bench() {
  : > "$work/build/CMakeFiles/qv_bench_syntax_0.dir/Unity/unity_0_cxx.cxx"
  for f in "$@"; do echo "#include \"$b/$f\"" >> "$work/build/CMakeFiles/qv_bench_syntax_0.dir/Unity/unity_0_cxx.cxx"; done
  echo "build CMakeFiles/qv_bench_syntax_0.dir/Unity/unity_0_cxx.cxx.o: CXX CMakeFiles/qv_bench_syntax_0.dir/Unity/unity_0_cxx.cxx" > "$work/build/build.ninja"
}
bench a.cpp d.cpp
run; [ "$rc" -eq 0 ] && [ -z "$out" ] || fail "a benchmark batch without a clash was reported ($rc): $out"
bench a.cpp b.cpp
run; [ "$rc" -eq 1 ] && [ "$out" = "qv_bench_syntax_0.dir: main in bench/B/a.cpp meets bench/B/b.cpp" ] ||
  fail "two mains of a benchmark batch were reported as ($rc): $out"
bench a.cpp c.cpp
run; [ "$rc" -eq 1 ] && [ "$out" = "qv_bench_syntax_0.dir: Rows in bench/B/c.cpp meets bench/B/a.cpp" ] ||
  fail "a name two benchmark files keep to themselves was reported as ($rc): $out"
out=$(python3 "$work/tools/check-unity.py" --pack 3 "$b/a.cpp" "$b/b.cpp" "$b/c.cpp" "$b/d.cpp")
[ "$out" = "$b/a.cpp|$b/d.cpp"$'\n'"$b/b.cpp|$b/c.cpp" ] || fail "--pack made: $out"
echo "check-unity: shared headers and scoped enumerators pass; overloads, a header's name again, unscoped enumerators and a called file-local function are named; benchmark batches are packed and checked"
