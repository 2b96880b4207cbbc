#!/usr/bin/env bash
# check_install.sh BUILD_DIR — installs the build into a scratch prefix and builds the .deb, then
# checks the files each puts in the standard places and the dependencies the package declares.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

expected=(
    usr/bin/sovra-capture
    usr/bin/sovra-local-server
    usr/share/applications/sovra-capture.desktop
    usr/share/icons/hicolor/scalable/apps/sovra-capture.svg
    usr/share/metainfo/org.sovra.capture.metainfo.xml
    usr/lib/systemd/user/sovra-capture.service
)

cmake --install "$build" --prefix "$scratch/prefix/usr" >/dev/null
for file in "${expected[@]}"; do
    [[ -f "$scratch/prefix/$file" ]] || fail "cmake --install did not put $file in place"
done
[[ -x "$scratch/prefix/usr/bin/sovra-capture" ]] || fail "sovra-capture is not executable"

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$scratch/prefix/usr/share/applications/sovra-capture.desktop"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$scratch/prefix/usr/share/metainfo/org.sovra.capture.metainfo.xml" \
        >"$scratch/appstream.log" 2>&1 || { cat "$scratch/appstream.log" >&2; fail "AppStream metadata"; }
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
    # A setting it cannot read is only a warning to systemd: any word from it fails the check.
    XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$scratch}" systemd-analyze verify --user "$unit" \
        >"$scratch/verify.log" 2>&1 && [[ ! -s "$scratch/verify.log" ]] ||
        { cat "$scratch/verify.log" >&2; fail "systemd-analyze verify"; }
fi

(cd "$build" && cpack -B "$scratch/package" >"$scratch/cpack.log" 2>&1) ||
    { cat "$scratch/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$scratch"/package/sovra-capture_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libqt6widgets6 libqt6keychain1 libcurl4 libdeflate0 libxcb-shm0 libxcb-composite0 \
    libxcb-damage0 \
    libpipewire-0.3-0 qt6-qpa-plugins qt6-wayland libsecret-1-0 libqt6sql6-sqlite; do
    [[ "$depends" == *"$needed"* ]] || fail "the package does not declare $needed"
done

# A scratch root stands in for the system: the package's files land where a user expects them.
dpkg-deb -x "$deb" "$scratch/root"
for file in "${expected[@]}"; do
    [[ -f "$scratch/root/$file" ]] || fail "the package does not carry $file"
done
"$scratch/root/usr/bin/sovra-local-server" --help | grep -q -- "--port" ||
    fail "the packaged sovra-local-server does not start"
echo "install and package: ok"
