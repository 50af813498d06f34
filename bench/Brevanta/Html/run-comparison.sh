#!/usr/bin/env bash
# Runs the HTML parse benchmark and parse5 on the same generated documents.
#   bench/Brevanta/Html/run-comparison.sh BUILD_DIR
# Installs parse5 from the npm registry into bench/Brevanta/Html/parse5/node_modules.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: run-comparison.sh BUILD_DIR}"
mkdir -p "$here/parse5/inputs"
"$build/bin/html-bench-inputs" "$here/parse5/inputs"
(cd "$here/parse5" && npm install --no-audit --no-fund --silent)
echo "== br_html"
"$build/bin/br_html_bench" --benchmark_filter='/fast$'
echo "== parse5 (Node.js $(node --version))"
for f in "$here"/parse5/inputs/*.html; do node --expose-gc "$here/parse5/bench.mjs" "$f"; done
