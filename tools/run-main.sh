#!/usr/bin/env bash
# Runs the main program of the build. Until the browser exists this boots the engine with
# an empty world for a screenshot run (under Xvfb when there is no display) and prints
# where the screenshot went.
set -euo pipefail
build=${1:-build}
# The engine writes quorvane.log into its working directory: the build folder.
cd "$build"
run=(./bin/quorvane-run --screenshot "$(pwd)/quorvane-run.png")
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "${run[@]}"
fi
exec "${run[@]}"
