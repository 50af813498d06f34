#!/usr/bin/env bash
# Checks the loopback-only wrapper: inside it only lo is up and no route leaves lo; in a
# namespace with another interface up it refuses to run anything.
set -uo pipefail
wrapper=$1
fail=0
if [ "$(id -u)" -ne 0 ] || ! unshare --net true 2>/dev/null; then
  out=$(bash "$wrapper" true 2>&1)
  case "$out" in
    *"not isolated"*) echo "isolated_test: not root: the wrapper says it does not isolate"; echo "1 passed, 0 failed"; exit 0 ;;
    *) echo "isolated_test: the wrapper ran unisolated without saying so"; echo "0 passed, 1 failed"; exit 1 ;;
  esac
fi

# 1. The command runs isolated: only lo up, every route through lo, the marker set.
out=$(bash "$wrapper" bash -c 'ip -o link show up | awk -F": " "{print \$2}"; (ip route show table all; ip -6 route show table all) | grep -vc " dev lo" ; echo "marker=$QV_NET_ISOLATED"' 2>&1)
if [ "$out" != $'lo\n0\nmarker=1' ]; then echo "isolated_test: not loopback-only inside: $out"; fail=$((fail+1)); fi

# 2. A namespace with another interface up is refused and the command never runs.
mark=$(mktemp -u)
out=$(unshare --net bash -c "ip link add qvbr0 type bridge && ip link set qvbr0 up && bash '$wrapper' --inside touch '$mark'" 2>&1)
rc=$?
if [ $rc -ne 1 ] || [ -e "$mark" ] || [[ "$out" != *"qvbr0"* ]] || [[ "$out" != *"nothing was run"* ]]; then
  echo "isolated_test: a namespace with qvbr0 up was not refused (rc $rc): $out"; fail=$((fail+1))
fi

# 3. The exit status of the command comes through.
bash "$wrapper" sh -c 'exit 7'; rc=$?
if [ $rc -ne 7 ]; then echo "isolated_test: exit status $rc, expected 7"; fail=$((fail+1)); fi

echo "$((3 - fail)) passed, $fail failed"
[ $fail -eq 0 ]
