#!/usr/bin/env bash
# The layer check as it ships: clean on the tree, and on copies of the tree with one
# planted upward include and one planted upward link it fails naming the place.
set -u
repo=$1
check=$repo/tools/check-layers.py
fail() { echo "FAIL: $*"; exit 1; }

out=$(python3 "$check" --root "$repo" 2>&1); rc=$?
[ "$rc" -eq 0 ] || fail "the tree has upward includes or links (exit $rc):"$'\n'"$out"
[ -z "$out" ] || fail "a clean tree printed: $out"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The two source roots, the table and the checker: enough to judge the tree.
mkdir -p "$work/tools"
cp "$repo/tools/layers.txt" "$repo/tools/check-layers.py" "$work/tools/"
cp -r "$repo/Quorvane-core" "$repo/Brevanta" "$work/"

# An include from Host (the bottom) up to graphics, on line 3 of a new header.
printf '#pragma once\n// planted\n#include "graphics/GraphicsDevice.h"\n' > "$work/Quorvane-core/src/Host/Planted.h"
out=$(python3 "$work/tools/check-layers.py" --root "$work" 2>&1); rc=$?
[ "$rc" -eq 1 ] || fail "a planted upward include exited $rc, not 1"
[ "$out" = 'Quorvane-core/src/Host/Planted.h:3: Host includes graphics ("graphics/GraphicsDevice.h")' ] ||
  fail "the planted include was reported as: $out"
rm "$work/Quorvane-core/src/Host/Planted.h"

# An include of a browser header from the engine: the engine sits below the browser.
printf '#include "Shell/Profile.h"\n' > "$work/Quorvane-core/src/Engine/Planted.cpp"
out=$(python3 "$work/tools/check-layers.py" --root "$work" 2>&1); rc=$?
[ "$rc" -eq 1 ] && [ "$out" = 'Quorvane-core/src/Engine/Planted.cpp:1: Engine includes Shell ("Shell/Profile.h")' ] ||
  fail "an engine include of the browser was reported as ($rc): $out"
rm "$work/Quorvane-core/src/Engine/Planted.cpp"

# A library of Jobs that links one of Ui.
mkdir -p "$work/Quorvane-core/src/Jobs/Planted"
printf 'qv_library(qv_planted SOURCES a.cpp\n  DEPS qv_host # the bottom is fine\n  qv_ui_tables)\n' \
  > "$work/Quorvane-core/src/Jobs/Planted/CMakeLists.txt"
out=$(python3 "$work/tools/check-layers.py" --root "$work" 2>&1); rc=$?
[ "$rc" -eq 1 ] && [ "$out" = 'Quorvane-core/src/Jobs/Planted/CMakeLists.txt: qv_planted (Jobs) links qv_ui_tables (Ui)' ] ||
  fail "a planted upward link was reported as ($rc): $out"
rm -r "$work/Quorvane-core/src/Jobs/Planted"

# A table it cannot read says so and exits 2.
printf 'Host\n' > "$work/tools/layers.txt"
python3 "$work/tools/check-layers.py" --root "$work" >/dev/null 2>&1; rc=$?
[ "$rc" -eq 2 ] || fail "a layer line before any root exited $rc, not 2"
echo "check-layers: the clean tree, the planted include, link and browser include, and the unreadable table all judged as expected"
