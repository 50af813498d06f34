#!/usr/bin/env bash
# The filtered-run wrapper (tools/gtest-filtered.sh) on a three-case probe: a filter runs
# exactly the cases it names, a name or suite that matches no case fails before anything
# runs, a negative filter keeps the rest, and the program's own status comes through.
set -u
wrapper=$1
probe=$2
fail() { echo "FAIL: $*"; exit 1; }
run() { bash "$wrapper" "$@" >"$out" 2>&1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT

run "Probe.Passes" "$probe" || fail "one passing case failed: $(cat "$out")"
grep -q '^\[  PASSED  \] 1 test\.' "$out" || fail "the filter did not run exactly one case: $(cat "$out")"
grep -q 'AlsoPasses' "$out" && fail "a case the filter leaves out ran"

run "Probe.Passes:Probe.Missing" "$probe" && fail "a filter naming a missing case passed"
grep -q "'Probe.Missing' matches no case" "$out" || fail "the missing case was not named: $(cat "$out")"
grep -q 'RUN' "$out" && fail "cases ran although the filter names a missing one"

run "Gone.*" "$probe" && fail "a filter naming a missing suite passed"

run "-ProbeFailing.*" "$probe" || fail "a negative filter ran the left-out case: $(cat "$out")"
grep -q '^\[  PASSED  \] 2 tests\.' "$out" || fail "the negative filter did not keep the other two: $(cat "$out")"

run "Probe*:ProbeFailing.Fails" "$probe" --gtest_repeat=2 && fail "a failing case's status was lost"
[ "$(grep -c '^\[ RUN      \] ProbeFailing.Fails' "$out")" = 2 ] || fail "the program's own arguments were not passed"
echo "gtest-filtered: ok"
