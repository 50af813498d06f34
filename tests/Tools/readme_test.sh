#!/usr/bin/env bash
# README.md as it ships, through tools/check-readme.py: clean on the tree and this build
# (its run blocks run), and on a copy of the README with one planted fault of each kind
# the check fails naming the fault's line.
set -u
repo=$1
build=$2
check=$repo/tools/check-readme.py
fail() { echo "FAIL: $*"; exit 1; }

out=$(python3 "$check" "$repo" "$build" 2>&1); rc=$?
printf '%s\n' "$out"
[ "$rc" -eq 0 ] || fail "README.md does not hold (exit $rc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tools" "$work/.ci" "$work/docs"
cp "$repo/tools/layers.txt" "$work/tools/"
touch "$work/.ci/run" "$work/docs/README.md"

# One planted README: $1 is its text, $2 the fault line the check must print.
planted() {
  printf '%s\n' "$1" > "$work/README.md"
  got=$(python3 "$check" "$work" "$build" 2>&1); rc=$?
  [ "$rc" -eq 1 ] || fail "a README with a planted fault exited $rc: $got"
  printf '%s\n' "$got" | grep -qF -- "$2" || fail "the planted fault was reported as: $got (wanted: $2)"
}
planted $'# T\n\n```sh\ntrue\n```' 'README.md:3: a code block without a readme-check marker'
planted $'# T\n\n<!-- readme-check: run -->\n```sh\ntrue\nfalse\n```' 'README.md:4: the block exited 1'
planted $'# T\n\n<!-- readme-check: run -->\n```sh\necho hello   # -> goodbye\n```' "README.md:4: the output holds no 'goodbye'"
planted $'# T\n\n<!-- readme-check: covered by no_such_tests -->\n```sh\nx\n```' 'README.md:4: names no_such_tests, which is no test of this build'
planted $'# T\n\n<!-- readme-check: text -->\n```sh\nx\n```' 'README.md:4: a sh block marked as text'
planted $'# T\n\nSee [the guide](docs/missing.md).' 'README.md:3: the link to docs/missing.md leads nowhere'
planted $'# T\n\n## Source tree\n\n| folder | what | layer |\n|---|---|---|\n| `Quorvane-core/src/Jobs` | jobs | engine 5 |' \
  'README.md:7: layer column says engine 5, tools/layers.txt gives 4'
planted "$(printf '# T\n'; for i in $(seq 1 300); do echo "line $i"; done)" 'README.md: 301 lines, more than 300'
echo "readme check: ok"
