#!/usr/bin/env bash
# check_install.sh BUILD_DIR — installs the build into a scratch prefix and builds the .deb, then
# checks the files each puts in the standard places, the dependencies the packages declare, that
# lintian finds nothing in them and how much the systemd user unit is shut in.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# What each package carries; cmake --install puts all of it in place.
capture_files=(
    usr/bin/sovra-capture
    usr/share/applications/sovra-capture.desktop
    usr/share/icons/hicolor/scalable/apps/sovra-capture.svg
    usr/share/metainfo/org.sovra.capture.metainfo.xml
    usr/lib/systemd/user/sovra-capture.service
    usr/share/man/man1/sovra-capture.1.gz
    usr/share/doc/sovra-capture/copyright
    usr/share/doc/sovra-capture/changelog.Debian.gz
)
server_files=(
    usr/bin/sovra-local-server
    usr/share/man/man1/sovra-local-server.1.gz
    usr/share/doc/sovra-local-server/copyright
    usr/share/doc/sovra-local-server/changelog.Debian.gz
)
expected=("${capture_files[@]}" "${server_files[@]}")

cmake --install "$build" --prefix "$scratch/prefix/usr" >/dev/null
for file in "${expected[@]}"; do
    [[ -f "$scratch/prefix/$file" ]] || fail "cmake --install did not put $file in place"
done
[[ -x "$scratch/prefix/usr/bin/sovra-capture" ]] || fail "sovra-capture is not executable"
# The manual pages are made from --help: each names its program's options.
zcat "$scratch/prefix/usr/share/man/man1/sovra-capture.1.gz" | grep -q 'headless' ||
    fail "the manual page of sovra-capture does not describe --headless"
zcat "$scratch/prefix/usr/share/man/man1/sovra-local-server.1.gz" | grep -q 'port' ||
    fail "the manual page of sovra-local-server does not describe --port"

# Hints count: the desktop entry and the metadata are to be clean.
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$scratch/prefix/usr/share/applications/sovra-capture.desktop" \
        >"$scratch/desktop.log" 2>&1 && [[ ! -s "$scratch/desktop.log" ]] ||
        { cat "$scratch/desktop.log" >&2; fail "desktop-file-validate"; }
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net --strict \
        "$scratch/prefix/usr/share/metainfo/org.sovra.capture.metainfo.xml" \
        >"$scratch/appstream.log" 2>&1 ||
        { cat "$scratch/appstream.log" >&2; fail "AppStream metadata"; }
fi
if command -v systemd-analyze >/dev/null; then
    # The unit names the program plainly, as systemd finds it in /usr/bin once installed; here it
    # is pointed at the scratch copy so the check can find it.
    unit="$scratch/unit/sovra-capture.service"
    mkdir -p "$scratch/unit"
    sed "s|^ExecStart=sovra-capture |ExecStart=$scratch/prefix/usr/bin/sovra-capture |" \
        "$scratch/prefix/usr/lib/systemd/user/sovra-capture.service" >"$unit"
    grep -q "^ExecStart=$scratch/prefix/usr/bin/sovra-capture --headless$" "$unit" ||
        fail "the systemd unit does not run sovra-capture --headless"
    grep -q '^Restart=on-failure$' "$unit" || fail "the systemd unit does not restart on failure"
    # It belongs to the graphical session: started with it, stopped when it ends.
    for line in PartOf=graphical-session.target After=graphical-session.target \
        WantedBy=graphical-session.target; do
        grep -qx "$line" "$unit" || fail "the systemd unit lacks $line"
    done
    # A setting it cannot read is only a warning to systemd: any word from it fails the check. It
    # also opens the manual page the unit names, so that is looked for in the scratch copy.
    export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$scratch}"
    MANPATH="$scratch/prefix/usr/share/man" systemd-analyze verify --user "$unit" \
        >"$scratch/verify.log" 2>&1 && [[ ! -s "$scratch/verify.log" ]] ||
        { cat "$scratch/verify.log" >&2; fail "systemd-analyze verify"; }
    # The hardening, by systemd's own figure of what the service is still exposed to. 5.7 is what
    # a user unit reaches without the capability settings that stop it starting where the user
    # manager cannot make a user namespace (the unit says which); a dropped setting shows here.
    systemd-analyze security --offline=true --user "$unit" >"$scratch/security.log" 2>&1 ||
        { cat "$scratch/security.log" >&2; fail "systemd-analyze security"; }
    exposure=$(sed -n 's/.*Overall exposure level for sovra-capture.service: \([0-9.]*\) .*/\1/p' \
        "$scratch/security.log")
    [[ -n "$exposure" ]] || { cat "$scratch/security.log" >&2; fail "no exposure figure"; }
    echo "systemd unit exposure: $exposure"
    awk -v e="$exposure" 'BEGIN { exit !(e <= 5.7) }' ||
        { cat "$scratch/security.log" >&2; fail "the unit's exposure $exposure is over 5.7"; }
    # Each of these makes the start fail where the user manager holds no capability to drop.
    for setting in CapabilityBoundingSet AmbientCapabilities PrivateUsers ProtectKernelModules \
        ProtectKernelLogs ProtectClock PrivateDevices; do
        ! grep -q "^$setting=" "$unit" ||
            fail "the systemd unit sets $setting, which a user manager cannot apply"
    done
else
    echo "skipped: systemd-analyze is not installed, so the systemd unit is not checked"
fi

(cd "$build" && cpack -B "$scratch/package" >"$scratch/cpack.log" 2>&1) ||
    { cat "$scratch/cpack.log" >&2; fail "cpack"; }
capture_deb=$(ls "$scratch"/package/sovra-capture_*.deb)
server_deb=$(ls "$scratch"/package/sovra-local-server_*.deb)
depends=$(dpkg-deb -f "$capture_deb" Depends)
echo "Depends: $depends"
for needed in libqt6widgets6 libqt6keychain1 libcurl4 libdeflate0 libxcb-shm0 libxcb-composite0 \
    libxcb-damage0 \
    libpipewire-0.3-0 qt6-qpa-plugins qt6-wayland libsecret-1-0 libqt6sql6-sqlite; do
    [[ "$depends" == *"$needed"* ]] || fail "the package does not declare $needed"
done
# Only the local server needs Qt's HTTP server, so only its package pulls it in.
[[ "$depends" != *libqt6httpserver6* ]] || fail "sovra-capture depends on Qt's HTTP server"
[[ "$(dpkg-deb -f "$server_deb" Depends)" == *libqt6httpserver6* ]] ||
    fail "sovra-local-server does not declare Qt's HTTP server"

# A scratch root per package stands in for the system: the package's files land where a user
# expects them, and each program is stripped, its symbols in the -dbgsym package under its
# build id.
check_package() { # DEB PROGRAM FILE…
    local deb=$1 program=$2 root="$scratch/root-$2"
    dpkg-deb -x "$deb" "$root"
    for file in "${@:3}"; do
        [[ -f "$root/$file" ]] || fail "$(basename "$deb") does not carry $file"
    done
    local sections build_id
    sections=$(readelf -S -W "$root/usr/bin/$program")
    [[ "$sections" != *.symtab* && "$sections" != *.debug_info* ]] ||
        fail "$program is not stripped"
    build_id=$(readelf -n "$root/usr/bin/$program" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
    [[ -n "$build_id" ]] || fail "$program has no build id"
    local dbgsym symbols="usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
    dbgsym="$scratch/package/$program-dbgsym_$(dpkg-deb -f "$deb" Version)"
    dbgsym+="_$(dpkg-deb -f "$deb" Architecture).ddeb"
    [[ -f "$dbgsym" ]] || fail "no $(basename "$dbgsym")"
    [[ "$(dpkg-deb -c "$dbgsym")" == *"$symbols"* ]] ||
        fail "$(basename "$dbgsym") does not hold the symbols of $program"
}
check_package "$capture_deb" sovra-capture "${capture_files[@]}"
check_package "$server_deb" sovra-local-server "${server_files[@]}"
[[ ! -e "$scratch/root-sovra-capture/usr/bin/sovra-local-server" ]] ||
    fail "sovra-capture carries the local server"
"$scratch/root-sovra-local-server/usr/bin/sovra-local-server" --help | grep -q -- "--port" ||
    fail "the packaged sovra-local-server does not start"

# Debian's own checks, on every package: no error and no warning.
if command -v lintian >/dev/null; then
    lintian --profile debian --fail-on error,warning "$scratch"/package/*.deb \
        "$scratch"/package/*.ddeb >"$scratch/lintian.log" 2>&1 &&
        ! grep -q '^[EW]: ' "$scratch/lintian.log" ||
        { cat "$scratch/lintian.log" >&2; fail "lintian"; }
    echo "lintian: clean on $(cd "$scratch/package" && echo *.deb *.ddeb)"
else
    echo "skipped: lintian is not installed (scripts/test installs it): the packages are not linted"
fi
echo "install and package: ok"
