#!/usr/bin/env bash
# Runs the main program of the build. Until the browser exists this is the engine's
# information tool, which prints the build information and writes the engine log.
set -euo pipefail
build=${1:-build}
exec "$build/bin/quorvane-info" --version
