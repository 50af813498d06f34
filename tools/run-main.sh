#!/usr/bin/env bash
# Runs the browser on the page the project ships (tools/run-page): serves that folder on
# 127.0.0.1 with Python's http.server on a free port, runs brevanta-browser on it for a
# screenshot run (under Xvfb when there is no display) with a profile under the build
# folder, and stops the server again.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$root/tools/run-page" >"$build/run-page-server.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do
  python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null && break
  sleep 0.1
done
run=("$build/bin/brevanta-browser" "http://127.0.0.1:$port/page.html" --window 1280x800
     --screenshot "$build/brevanta-run.png" --profile "$build/brevanta-profile")
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  xvfb-run -a -s "-screen 0 1600x1000x24" "${run[@]}"
else
  "${run[@]}"
fi
