#!/usr/bin/env bash
# tools/tsan.supp as it ships: every rule names one of the uninstrumented libraries (the
# Vulkan driver, libpulse) and nothing else, and a race in our own code (tsan-race-probe's)
# is still reported under it.
set -u
supp=$1
probe=$2
fail() { echo "FAIL: $*"; exit 1; }

[ -f "$supp" ] || fail "no suppressions file $supp"
rules=0
while IFS= read -r line; do
  case "$line" in ''|'#'*) continue ;; esac
  [[ "$line" =~ ^[a-z_]+:(libvulkan_lvp\.so|libpulsecommon|libpulse\.so)$ ]] ||
    fail "a rule names more than an uninstrumented library: $line"
  rules=$((rules + 1))
done <"$supp"
[ "$rules" -gt 0 ] || fail "$supp holds no rule"

out=$(TSAN_OPTIONS="halt_on_error=1:suppressions=$supp" "$probe" 2>&1); rc=$?
[ "$rc" -eq 66 ] || fail "the probe's race exited $rc, not ThreadSanitizer's 66:"$'\n'"$out"
grep -q 'WARNING: ThreadSanitizer: data race' <<<"$out" || fail "no race report:"$'\n'"$out"
grep -q 'ProbeUnorderedWrite' <<<"$out" || fail "the report does not name the probe's write:"$'\n'"$out"
echo "tsan suppressions: rules $rules, each naming an uninstrumented library only; the probe's race is reported"
