#!/usr/bin/env bash
# Runs a GoogleTest program on the cases a filter names:
#   tools/gtest-filtered.sh FILTER PROGRAM [ARGS...]
# Fails when a positive pattern of FILTER (the part before '-', split on ':') matches no
# case of PROGRAM: GoogleTest passes a filter that selects nothing, so a renamed case would
# otherwise leave the run empty and green.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: gtest-filtered.sh FILTER PROGRAM [ARGS...]" >&2
  exit 2
fi
filter=$1
shift
program=$1
positive=${filter%%-*}
IFS=':' read -r -a patterns <<<"$positive"
for pattern in "${patterns[@]}"; do
  [ -n "$pattern" ] || continue
  # Listed case lines are indented; suite lines end in '.'. The listing is read whole first:
  # grep -q leaving a pipe early would fail the listing with SIGPIPE under pipefail.
  listed=$("$program" --gtest_list_tests "--gtest_filter=$pattern")
  if ! grep -q '^  ' <<<"$listed"; then
    echo "gtest-filtered: '$pattern' matches no case of $program" >&2
    exit 1
  fi
done
exec "$@" "--gtest_filter=$filter"
