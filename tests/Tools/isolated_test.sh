#!/usr/bin/env bash
# Checks the loopback-only wrapper: inside it only lo is up and no route leaves lo, for
# root (a network namespace) and for an ordinary user (a user and network namespace); in
# a namespace with another interface up it refuses to run anything; where no namespace
# can be made it runs nothing unless --unisolated asks for the machine's namespace.
set -uo pipefail
wrapper=$1
pass=0
fail=0
ok() { pass=$((pass+1)); }
bad() { echo "isolated_test: $*"; fail=$((fail+1)); }
ip=$(command -v ip || command -v /usr/sbin/ip || command -v /sbin/ip || true)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
mkdir -m 777 "$scratch/out"

# Who runs the cases: this user, and when that is root, also uid 65534 (nobody), so the
# ordinary user's path is taken for real.
runners=(self)
if [ "$(id -u)" -eq 0 ]; then
  if setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
    runners+=(nobody)
  else
    bad "setpriv cannot run a command as uid 65534, so the ordinary user's path is not checked"
  fi
fi
# Runs the wrapper as that user. The marker of an outer isolated run (the test suite's
# own) is dropped, so that the wrapper makes its namespace again rather than trusting it.
as() {
  local who=$1
  shift
  local run=(env -u QV_NET_ISOLATED "$@")
  if [ "$who" = nobody ]; then setpriv --reuid=65534 --regid=65534 --clear-groups -- "${run[@]}"; else "${run[@]}"; fi
}

# A machine where namespaces cannot be made: an unshare that always fails comes first on PATH.
mkdir -p "$scratch/stub"
printf '#!/bin/sh\necho "unshare: cannot make a namespace here" >&2\nexit 1\n' >"$scratch/stub/unshare"
chmod 755 "$scratch/stub" "$scratch/stub/unshare"
refusal="isolated: cannot isolate (needs ip and either root with unshare --net or user namespaces for unshare -rn); nothing was run (--unisolated runs it in the machine's network namespace)"

outside=$(readlink /proc/self/ns/net)
probe='ip=$(command -v ip || command -v /usr/sbin/ip); $ip -o link show up | awk -F": " "{print \$2}"; ($ip route show table all; $ip -6 route show table all) | grep -vc " dev lo"; echo "marker=${QV_NET_ISOLATED:-} uid=$(id -u)"; readlink /proc/self/ns/net'
for who in "${runners[@]}"; do
  uid=$(as "$who" id -u)
  if [ -n "$ip" ] && { as "$who" unshare -rn true 2>/dev/null || { [ "$uid" -eq 0 ] && unshare --net true 2>/dev/null; }; }; then
    # 1. The command runs isolated in a namespace of its own: only lo up, every route
    # through lo, the marker set; an ordinary user is root of its user namespace there.
    out=$(as "$who" bash "$wrapper" bash -c "$probe" 2>&1)
    if [ "$(sed -n 1,3p <<<"$out")" = $'lo\n0\nmarker=1 uid=0' ] && [ "$(sed -n 4p <<<"$out")" != "$outside" ]; then ok
    else bad "$who: not loopback-only in a namespace of its own: $out"; fi
    # 2. The exit status of the command comes through.
    as "$who" bash "$wrapper" sh -c 'exit 7'; rc=$?
    if [ $rc -eq 7 ]; then ok; else bad "$who: exit status $rc, expected 7"; fi
  else
    out=$(as "$who" bash "$wrapper" touch "$scratch/out/ran-$who" 2>&1); rc=$?
    if [ $rc -eq 1 ] && [ ! -e "$scratch/out/ran-$who" ] && [ "$out" = "$refusal" ]; then ok
    else bad "$who: no namespace can be made here, yet the wrapper did not refuse (rc $rc): $out"; fi
  fi

  # 3. Without namespaces nothing runs and one line says why; --unisolated runs the
  # command in the machine's namespace without the marker, says so once, and passes the
  # command's status through.
  mark="$scratch/out/unisolated-$who"
  out=$(as "$who" PATH="$scratch/stub:$PATH" bash "$wrapper" touch "$mark" 2>&1); rc=$?
  if [ $rc -eq 1 ] && [ ! -e "$mark" ] && [ "$out" = "$refusal" ]; then ok
  else bad "$who: without namespaces the command was not refused (rc $rc): $out"; fi
  out=$(as "$who" PATH="$scratch/stub:$PATH" bash "$wrapper" --unisolated \
        sh -c "touch '$mark'; echo marker=\${QV_NET_ISOLATED:-none}; exit 5" 2>&1); rc=$?
  if [ $rc -eq 5 ] && [ -e "$mark" ] && [ "$(grep -c 'not isolated' <<<"$out")" -eq 1 ] && [[ "$out" == *"marker=none"* ]]; then ok
  else bad "$who: --unisolated did not run the command once in the open (rc $rc): $out"; fi
done

# 4. A namespace with another interface up is refused and the command never runs.
if [ -n "$ip" ]; then
  if [ "$(id -u)" -eq 0 ]; then make=(unshare --net); else make=(unshare -rn); fi
  mark="$scratch/out/bridge"
  out=$("${make[@]}" bash -c "$ip link add qvbr0 type bridge && $ip link set qvbr0 up && bash '$wrapper' --inside touch '$mark'" 2>&1)
  rc=$?
  if [ $rc -eq 1 ] && [ ! -e "$mark" ] && [[ "$out" == *"qvbr0"* ]] && [[ "$out" == *"nothing was run"* ]]; then ok
  else bad "a namespace with qvbr0 up was not refused (rc $rc): $out"; fi
fi

echo "$pass passed, $fail failed"
[ $fail -eq 0 ]
