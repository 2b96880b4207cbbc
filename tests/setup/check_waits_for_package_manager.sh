#!/usr/bin/env bash
# check_waits_for_package_manager.sh SOURCE-DIR
# scripts/setup while another package manager holds dpkg's lock (as unattended upgrades do on a
# fresh machine): it says so once, waits until the lock is free, and succeeds. It goes through apt
# without installing anything (SOVRA_SETUP_APT_PROBE=1) and needs no network. Taking the lock needs
# root: as another user the test is skipped (status 77).
set -euo pipefail
root=$1
lock=/var/lib/dpkg/lock-frontend
hold_seconds=20

[[ $(id -u) -eq 0 ]] || { echo "skipped: taking the package manager's lock needs root"; exit 77; }
[[ -e "$lock" ]] || { echo "skipped: no $lock (not a Debian system)"; exit 77; }

scratch=$(mktemp -d)
holder=
cleanup() {
    [[ -z "$holder" ]] || kill "$holder" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
installed() { dpkg-query -W -f='${Package} ${Version} ${Status}\n' | sort; }

# The probe never installs: a package it cannot find is named and it fails, before any lock.
status=0
SOVRA_SETUP_APT_PROBE=1 "$root/scripts/setup" sovra-no-such-package >"$scratch/missing.out" 2>&1 ||
    status=$?
((status != 0)) || fail "the probe succeeded with a missing package"
grep -q 'missing .*sovra-no-such-package' "$scratch/missing.out" ||
    { cat "$scratch/missing.out"; fail "the probe did not name the missing package"; }

installed >"$scratch/before"

# apt and dpkg lock with fcntl, which flock(1) does not take, so the holder is Python. It says when
# it holds the lock and, just before letting go, that it is done.
/usr/bin/python3 - "$lock" "$hold_seconds" "$scratch" <<'PY' &
import fcntl, pathlib, sys, time
lock, seconds, scratch = sys.argv[1], float(sys.argv[2]), pathlib.Path(sys.argv[3])
with open(lock, "w") as f:
    fcntl.lockf(f, fcntl.LOCK_EX)
    (scratch / "held").touch()
    time.sleep(seconds)
    (scratch / "releasing").touch()
PY
holder=$!
for _ in $(seq 100); do
    [[ -e "$scratch/held" ]] && break
    kill -0 "$holder" 2>/dev/null || fail "the lock holder ended before taking $lock"
    sleep 0.1
done
[[ -e "$scratch/held" ]] || fail "the lock holder did not take $lock"

status=0
SOVRA_SETUP_APT_PROBE=1 "$root/scripts/setup" >"$scratch/setup.out" 2>&1 || status=$?
cat "$scratch/setup.out"
((status == 0)) || fail "scripts/setup failed (status $status) while the lock was held"
[[ -e "$scratch/releasing" ]] || fail "scripts/setup went on while another process held $lock"
waiting=$(grep -c 'another package manager is running (process [0-9]*, python3); waiting' \
    "$scratch/setup.out" || true)
((waiting == 1)) || fail "scripts/setup said $waiting times that it waits (once expected)"

installed >"$scratch/after"
diff "$scratch/before" "$scratch/after" || fail "scripts/setup changed the installed packages"
echo "scripts/setup waited for the package manager and installed nothing"
