#!/usr/bin/env bash
# Runs one benchmark program of a build folder inside the loopback-only namespace:
#   tools/bench.sh NAME [benchmark arguments...]   (BUILD=build-folder, default build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
name=${1:?usage: tools/bench.sh NAME [ARGS...]}
shift
prog="${BUILD:-build}/bin/$name"
if [ ! -x "$prog" ]; then
  echo "bench: no benchmark program $prog (build first)" >&2
  exit 1
fi
exec bash "$here/isolated.sh" "$prog" "$@"
