#!/usr/bin/env bash
# Runs a command under a private Xvfb:  tools/with-xvfb.sh COMMAND [ARGS...]
# The server picks a free display itself (-displayfd), so runs started side by side, in
# other network namespaces included, never share or race for a display number. -noreset:
# by default the server resets whenever its last client leaves, and a test that connects
# during that reset fails to open the display. -r: no auto-repeat, so a key whose release
# a loaded machine delays past the repeat delay is still typed once.
set -euo pipefail
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "with-xvfb: Xvfb is not installed (package xvfb); running without a display" >&2
  exec "$@"
fi
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset -r 3>"$fifo" >/dev/null 2>&1 &
server=$!
cleanup() { kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -f "$fifo"; }
trap cleanup EXIT
number=""
if ! read -r -t 30 number <"$fifo" || [ -z "$number" ]; then
  echo "with-xvfb: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$number"
set +e
"$@"
status=$?
exit $status
