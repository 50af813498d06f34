#!/usr/bin/env bash
# The build-time table as it ships, on a small ninja log: the newest entry of an output
# counts, a command that wrote several outputs counts once, and each compile lands in its
# kind (test programs, benchmark programs, the rest).
set -u
script=$1
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# start, end (ms), mtime, output, command hash
{
  printf '# ninja log v5\n'
  printf '0\t9000\t0\tsub/tests_Jobs/CMakeFiles/qv_jobs_tests.dir/A.cpp.o\taa\n'
  printf '0\t2000\t0\tCMakeFiles/qv_test_pch.dir/cmake_pch.hxx.gch\tab\n'
  printf '0\t3000\t0\tsub/bench_Jobs/CMakeFiles/qv_jobs_bench.dir/B.cpp.o\tbb\n'
  # A batch of benchmark syntax checks.
  printf '0\t1500\t0\tCMakeFiles/qv_bench_syntax_0.dir/Unity/unity_0_cxx.cxx.o\tbs\n'
  printf '0\t5000\t0\tsub/Quorvane-core_src_Jobs/CMakeFiles/qv_jobs.dir/C.cpp.o\tcc\n'
  printf '0\t1000\t0\tbin/qv_jobs_tests\tdd\n'
  # One command, four outputs.
  printf '100\t4100\t0\twoff2/a.woff2\tee\n'
  printf '100\t4100\t0\twoff2/a.ttf\tee\n'
  printf '100\t4100\t0\t/abs/woff2/a.woff2\tee\n'
  printf '100\t4100\t0\t/abs/woff2/a.ttf\tee\n'
  # Rebuilt: only the second entry counts.
  printf '0\t7000\t0\tsub/Quorvane-core_src_Jobs/CMakeFiles/qv_jobs.dir/D.cpp.o\tff\n'
  printf '9000\t10500\t0\tsub/Quorvane-core_src_Jobs/CMakeFiles/qv_jobs.dir/D.cpp.o\tff\n'
} >"$work/.ninja_log"

out=$(bash "$script" "$work" 2 2>&1) || fail "exited non-zero: $out"
want='build-times: 11 outputs, 6 translation units
build-times: compile 22.0 s, compile and link 27.0 s (summed over all jobs)
build-times: compile of the test programs 11.0 s (2), the benchmark programs 4.5 s (2), the rest 6.5 s (2); links, archives and other steps 5.0 s (2)
build-times: estimate on 2 cores 0.2 min (summed time / 2)
build-times: the 2 slowest translation units:
       9.0 s  sub/tests_Jobs/CMakeFiles/qv_jobs_tests.dir/A.cpp.o
       5.0 s  sub/Quorvane-core_src_Jobs/CMakeFiles/qv_jobs.dir/C.cpp.o'
[ "$out" = "$want" ] || fail "the table reads:"$'\n'"$out"$'\n'"not:"$'\n'"$want"

# A folder with no log says so, by name, and fails.
out=$(bash "$script" "$work/none" 2>&1) && fail "a missing log exited 0"
[ "$out" = "build-times: no $work/none/.ninja_log (build first)" ] || fail "a missing log said: $out"
echo "build-times: ok"
