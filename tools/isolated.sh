#!/usr/bin/env bash
# Runs a command where it cannot reach any address off this machine: in a new network
# namespace that has only the loopback interface. Tests, fuzz runs and benchmarks go
# through it:  tools/isolated.sh [--unisolated] COMMAND [ARGS...]
# As root with a working `unshare --net` the command runs isolated; otherwise (any other
# user) in a new user and network namespace (`unshare -rn`, the user mapped to root there).
# Where neither works nothing is run, unless --unisolated asks for the machine's namespace
# (one line says so). Inside, the machine's /etc/resolv.conf still names a server off the
# machine, so anything that asks the system resolver for a real name fails at once
# instead of sending a query.
set -euo pipefail
unisolated=0
if [ "${1:-}" = "--unisolated" ]; then
  unisolated=1
  shift
fi
if [ $# -eq 0 ]; then
  echo "usage: tools/isolated.sh [--unisolated] COMMAND [ARGS...]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
# An ordinary user's PATH often lacks the sbin folders, where Debian puts ip.
ip=$(command -v ip || command -v /usr/sbin/ip || command -v /sbin/ip || true)

# Checks the namespace from its own tables (no packet is sent to find out): every
# interface that is up is loopback, and every route of every table goes through lo.
check_loopback_only() {
  local up routes
  up=$("$ip" -o link show up | awk -F': ' '{print $2}' | sed 's/@.*//' | grep -vx lo || true)
  if [ -n "$up" ]; then
    echo "isolated: interfaces other than loopback are up: $(echo $up)" >&2
    return 1
  fi
  routes=$( ("$ip" -4 route show table all; "$ip" -6 route show table all) | grep -v ' dev lo\b' || true)
  if [ -n "$routes" ]; then
    echo "isolated: routes other than loopback's: $routes" >&2
    return 1
  fi
}

if [ "${1:-}" = "--inside" ]; then
  shift
  "$ip" link set lo up
  if ! check_loopback_only; then
    echo "isolated: the namespace is not loopback-only; nothing was run" >&2
    exit 1
  fi
  export QV_NET_ISOLATED=1
  exec "$@"
fi

if [ -n "$ip" ] && [ "${QV_NET_ISOLATED:-}" = "1" ] && check_loopback_only 2>/dev/null; then
  exec "$@"
fi
if [ "$(id -u)" -eq 0 ] && [ -n "$ip" ] && unshare --net true 2>/dev/null; then
  exec unshare --net -- bash "$here/isolated.sh" --inside "$@"
fi
if [ -n "$ip" ] && unshare -rn true 2>/dev/null; then
  exec unshare -rn -- bash "$here/isolated.sh" --inside "$@"
fi
why="needs ip and either root with unshare --net or user namespaces for unshare -rn"
if [ $unisolated -eq 1 ]; then
  echo "isolated: not isolated ($why): --unisolated runs the command in the machine's network namespace" >&2
  exec "$@"
fi
echo "isolated: cannot isolate ($why); nothing was run (--unisolated runs it in the machine's network namespace)" >&2
exit 1
