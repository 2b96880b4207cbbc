#!/usr/bin/python3
"""Checks that tests/support/wayland-desktop-session hands back CMD's outcome and leaves nothing.

Usage: check_session_teardown.py WAYLAND_DESKTOP_SESSION

For each case the session runs a small shell command; afterwards no process of the session may be
running, its folder must be gone, and it must have been quiet unless something failed.
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

READY_TIMEOUT_S = 60  # generous: a loaded machine must not fail the check, only a stuck session
END_TIMEOUT_S = 30

# name, what CMD does after announcing itself, signal sent to the session once CMD runs,
# expected exit status, whether the session should have listed what it started on stderr
CASES = [
    ("quiet on success", "exit 0", None, 0, False),
    ("CMD's status and a report on failure", "exit 3", None, 3, True),
    ("SIGTERM ends everything", "sleep 60", signal.SIGTERM, 128 + signal.SIGTERM, False),
]


class Failure(Exception):
    pass


def running_with_marker(root):
    marker = f"SOVRA_WAYLAND_DESKTOP={root}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if marker in environ.read().split(b"\0"):
                    found.append(entry)
        except OSError:
            pass
    return found


def run_case(session, work, action, send, want_status, want_report):
    ready = os.path.join(work, "runtime-dir")
    script = f'printf %s "$XDG_RUNTIME_DIR" > {ready}; {action}'
    process = subprocess.Popen([session, "/bin/sh", "-c", script], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    if send is not None:
        deadline = time.monotonic() + READY_TIMEOUT_S
        while not os.path.exists(ready) or os.path.getsize(ready) == 0:
            if process.poll() is not None or time.monotonic() > deadline:
                process.kill()
                raise Failure(f"CMD did not start: {process.communicate()[1]}")
            time.sleep(0.1)
        process.send_signal(send)
    try:
        out, err = process.communicate(timeout=END_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        process.kill()
        raise Failure(f"session did not end within {END_TIMEOUT_S} s")
    if not os.path.exists(ready):
        raise Failure(f"CMD never ran; stderr:\n{err}")
    with open(ready) as runtime:
        root = os.path.dirname(runtime.read())
    os.remove(ready)
    if process.returncode != want_status:
        raise Failure(f"exit status {process.returncode}, expected {want_status}; stderr:\n{err}")
    if out:
        raise Failure(f"unexpected output on stdout:\n{out}")
    if want_report and "started in" not in err:
        raise Failure(f"no list of what was started on stderr:\n{err}")
    if not want_report and err:
        raise Failure(f"unexpected output on stderr:\n{err}")
    left = running_with_marker(root)
    if left:
        raise Failure(f"processes of the session still run: {', '.join(left)}")
    if os.path.exists(root):
        raise Failure(f"the session's folder {root} is left behind")


def main():
    session = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for name, action, send, status, report in CASES:
            try:
                run_case(session, work, action, send, status, report)
                print(f"PASS: {name}")
            except Failure as error:
                failures += 1
                print(f"FAIL: {name}: {error}", file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
