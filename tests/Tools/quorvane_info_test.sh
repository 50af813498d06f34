#!/usr/bin/env bash
# quorvane-info as it ships: the build information with --version and without an
# argument, nothing else on its standard output, no file written, and a wrong argument
# refused with the usage line.
set -u
info=$1
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || fail "no scratch folder"

for args in "--version" ""; do
  # shellcheck disable=SC2086
  out=$("$info" $args 2>"$work/err"); rc=$?
  [ "$rc" -eq 0 ] || fail "quorvane-info $args exited $rc"
  [ -z "$(cat "$work/err")" ] || fail "quorvane-info $args wrote to standard error: $(cat "$work/err")"
  [ "$(printf '%s\n' "$out" | wc -l)" -eq 3 ] || fail "quorvane-info $args printed other than three lines: $out"
  printf '%s\n' "$out" | sed -n 1p | grep -Eq '^commit [0-9a-f]{40}|^commit unknown$' || fail "line 1 is no commit: $out"
  printf '%s\n' "$out" | sed -n 2p | grep -Eq '^quorvane ' || fail "line 2 is no engine line: $out"
  printf '%s\n' "$out" | sed -n 3p | grep -Eq '^compiler .' || fail "line 3 is no compiler line: $out"
done
[ -z "$(ls -A "$work" | grep -v '^err$')" ] || fail "quorvane-info left files behind: $(ls -A "$work")"

out=$("$info" --help 2>/dev/null); rc=$?
[ "$rc" -eq 0 ] && [ "$out" = "usage: quorvane-info [--version]" ] || fail "--help gave $rc: $out"
out=$("$info" --frobnicate 2>"$work/err"); rc=$?
[ "$rc" -eq 2 ] || fail "a wrong argument exited $rc, not 2"
[ -z "$out" ] || fail "a wrong argument printed on standard output: $out"
[ "$(cat "$work/err")" = "usage: quorvane-info [--version]" ] || fail "a wrong argument's message: $(cat "$work/err")"
echo "quorvane-info: ok"
