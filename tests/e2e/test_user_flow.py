#!/usr/bin/python3
"""A user's session with the real program, driven through its accessibility interface.

Usage: test_user_flow.py SOVRA_CAPTURE SOVRA_LOCAL_SERVER

Runs inside scripts/isolated-session (its session bus, unlocked keyring and display are used);
the profile (HOME, XDG folders) is a fresh one of this script's own, so other suites are left alone.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi

STEP_TIMEOUT = 30.0  # generous: a loaded machine must not fail the test, only a stuck program


class Failure(Exception):
    pass


def step(message):
    print(f"e2e: {message}", flush=True)


def wait_for(what, probe, timeout=STEP_TIMEOUT, interval=0.2):
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except Failure:
            raise
        except Exception as error:  # the tree changes under us; a stale node is worth a retry
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise Failure(f"timed out waiting for {what}{detail}")
        time.sleep(interval)


def walk(node):
    """Every accessible under node, depth first; nodes that vanish mid-walk are skipped."""
    stack = [node]
    while stack:
        current = stack.pop()
        if current is None:
            continue
        yield current
        try:
            count = current.childCount
        except Exception:
            continue
        for index in reversed(range(count)):
            try:
                stack.append(current.getChildAtIndex(index))
            except Exception:
                pass


def find(root, role, name=None, match=None):
    for node in walk(root):
        try:
            if node.getRole() != role:
                continue
            if name is not None and node.name != name:
                continue
            if match is not None and not match(node.name or ""):
                continue
            return node
        except Exception:
            continue
    return None


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


class Program:
    """The processes this script starts, so every one of them can be ended whatever happens."""

    def __init__(self):
        self.processes = []

    def start(self, name, argv, env, log_path):
        log = open(log_path, "wb")
        process = subprocess.Popen(argv, env=env, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        log.close()
        self.processes.append((name, process))
        return process

    def stop_all(self):
        for name, process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    capture_bin, server_bin = sys.argv[1], sys.argv[2]
    for variable in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        if not os.environ.get(variable):
            print(f"e2e: {variable} is not set; run inside scripts/isolated-session", file=sys.stderr)
            return 2

    root = tempfile.mkdtemp(prefix="sovra-e2e.")
    programs = Program()
    keep_logs = True
    try:
        run(root, programs, capture_bin, server_bin)
        keep_logs = False
        step("PASS")
        return 0
    except Failure as failure:
        print(f"e2e: FAIL: {failure}", file=sys.stderr, flush=True)
        return 1
    finally:
        programs.stop_all()
        if keep_logs:
            for log in sorted(os.listdir(root)):
                if log.endswith(".log"):
                    print(f"----- {log} -----", file=sys.stderr)
                    with open(os.path.join(root, log), errors="replace") as stream:
                        print(stream.read()[-4000:], file=sys.stderr)
        shutil.rmtree(root, ignore_errors=True)


def run(root, programs, capture_bin, server_bin):
    home = os.path.join(root, "home")
    config = os.path.join(root, "config")
    for folder in (home, config, os.path.join(root, "data"), os.path.join(root, "cache")):
        os.makedirs(folder)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config,
               XDG_DATA_HOME=os.path.join(root, "data"), XDG_CACHE_HOME=os.path.join(root, "cache"))

    # The accessibility bus is started here, with this session's DISPLAY: the session bus's own
    # activation environment predates the display, and the registry daemon needs the display to
    # turn generated key presses into X input.
    programs.start("at-spi-bus-launcher", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                   env, os.path.join(root, "at-spi-bus-launcher.log"))
    step("accessibility bus launcher started")

    server_log = os.path.join(root, "local-server.log")
    server = programs.start("sovra-local-server", [server_bin, "--port", "0", "--signals", "BUY,SELL"],
                            env, server_log)

    def server_url():
        if server.poll() is not None:
            raise Failure(f"the local server exited with {server.returncode}")
        with open(server_log) as stream:
            found = re.search(r"^listening on (http://127\.0\.0\.1:\d+/)", stream.read(), re.M)
        return found and found.group(1)

    url = wait_for("the local server to listen", server_url)
    step(f"local server listening at {url}")

    os.makedirs(os.path.join(config, "sovra"))
    with open(os.path.join(config, "sovra", "sovra-capture.conf"), "w") as stream:
        stream.write("[General]\n"
                     f"server_url={url}\n"
                     "interval_sec=1\n"
                     "region_x=100\nregion_y=100\nregion_w=640\nregion_h=400\n")
    step("settings file written")

    app_env = dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    app = programs.start("sovra-capture", [capture_bin], app_env, os.path.join(root, "sovra-capture.log"))

    def application():
        if app.poll() is not None:
            raise Failure(f"sovra-capture exited with {app.returncode}")
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            candidate = desktop.getChildAtIndex(index)
            if candidate is not None and candidate.get_process_id() == app.pid:
                return candidate
        return None

    program = wait_for("sovra-capture on the accessibility bus", application)
    step(f"sovra-capture is on the accessibility bus as \"{program.name}\"")

    def control(role, name):
        return wait_for(f"{name!r}", lambda: find(program, role, name))

    server_field = control(pyatspi.ROLE_TEXT, "Server URL")
    account = control(pyatspi.ROLE_TEXT, "Account ID")
    key = control(pyatspi.ROLE_PASSWORD_TEXT, "API Key")
    start = control(pyatspi.ROLE_PUSH_BUTTON, "Start")
    wait_for("the server URL from the settings file",
             lambda: text_of(server_field) == url)
    step("found the controls; the server URL is the one from the settings file")

    type_into(account, "e2e-account", lambda: text_of(account) == "e2e-account")
    step("typed the account ID")
    # A password field does not tell its text; Start is enabled once account and key are stored.
    # scripts/test's key for the run, which then must show in no output.
    api_key = os.environ.get("SOVRA_TEST_API_KEY", "e2e-key")
    type_into(key, api_key, lambda: start.getState().contains(pyatspi.STATE_ENABLED))
    step("typed the API key; Start is enabled")

    press(start)
    wait_for("the status \"Running\"", lambda: find(program, pyatspi.ROLE_LABEL, "Running"))
    step("pressed Start; status is Running")

    signal_label = latest_signal_label(program)
    signal_file = os.path.join(home, "Library", "Application Support", "MetaQuotes", "Terminal",
                               "Common", "Files", "sovra_signal.txt")

    def read_signal_file():
        try:
            with open(signal_file) as stream:
                return stream.read().strip()
        except FileNotFoundError:
            return ""

    for word in ("BUY", "SELL", "BUY"):  # the server answers BUY, SELL, BUY, … in turn
        wait_for(f"the latest signal to read {word}",
                 lambda: word in (signal_label.name or ""), timeout=60)
        wait_for(f"the signal file to hold {word}",
                 lambda: word in read_signal_file(), timeout=60)
        step(f"latest signal and signal file show {word}")

    stop = control(pyatspi.ROLE_PUSH_BUTTON, "Stop")
    press(stop)
    wait_for("the status \"Stopped\"", lambda: find(program, pyatspi.ROLE_LABEL, "Stopped"))
    control(pyatspi.ROLE_PUSH_BUTTON, "Start")
    step("pressed Stop; status is Stopped")

    press(control(pyatspi.ROLE_PUSH_BUTTON, "Color Guide"))
    close = control(pyatspi.ROLE_PUSH_BUTTON, "Close")
    step("pressed Color Guide; the guide is open")
    summary = wait_for(
        "the registry summary",
        lambda: find(program, pyatspi.ROLE_LABEL,
                     match=lambda name: name.startswith("Registry HTTP 200 \u00b7 tradeable pairs: ")))
    step(f"registry summary: {summary.name}")
    press(close)
    wait_for("the guide to close", lambda: find(program, pyatspi.ROLE_PUSH_BUTTON, "Close") is None)
    step("pressed Close; the guide is gone")

    press(control(pyatspi.ROLE_PUSH_BUTTON, "Reset"))
    confirm = control(pyatspi.ROLE_PUSH_BUTTON, "Reset Settings")
    account = control(pyatspi.ROLE_TEXT, "Account ID")
    if text_of(account) == "":
        raise Failure("Reset emptied the account before it was confirmed")
    step("pressed Reset; it asks first")
    press(confirm)
    wait_for("the account field to be empty", lambda: text_of(account) == "")
    step("pressed Reset Settings; the account field is empty")


def press(button):
    action = button.queryAction()
    for index in range(action.nActions):
        if action.getName(index) in ("press", "click", "Press"):
            action.doAction(index)
            return
    action.doAction(0)


def type_into(field, text, done):
    """Types text key by key, as a user would: the program stores only what is typed, not text
    set from outside, so the accessible text interface would not do."""
    # A click puts the pointer, the X input focus (there is no window manager) and the widget
    # focus on the field, as it would for a user.
    extents = field.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = extents.x + extents.width // 2, extents.y + extents.height // 2
    pyatspi.Registry.generateMouseEvent(x, y, pyatspi.MOUSE_ABS)
    pyatspi.Registry.generateMouseEvent(x, y, "b1c")
    wait_for(f"{field.name!r} to take the focus",
             lambda: field.getState().contains(pyatspi.STATE_FOCUSED), timeout=10)
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)
    wait_for(f"the typed text in {field.name!r}", done, timeout=10)


def latest_signal_label(program):
    def label():
        group = find(program, pyatspi.ROLE_PANEL, "Latest Signal") or \
            find(program, pyatspi.ROLE_GROUPING, "Latest Signal")
        if group is None:
            return None
        labels = [node for node in walk(group) if node is not group and node.getRole() == pyatspi.ROLE_LABEL
                  and not (node.name or "").startswith("Screenshots")]
        return labels[0] if labels else None

    return wait_for("the latest-signal label", label)


if __name__ == "__main__":
    sys.exit(main())
