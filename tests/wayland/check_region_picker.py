#!/usr/bin/python3
"""The region picker of the real program on the Wayland desktop, as a native Wayland client.

Usage: check_region_picker.py SOVRA_CAPTURE   (inside tests/support/wayland-desktop-session)

Starts the program with QT_QPA_PLATFORM=wayland (the desktop has no X server), presses "Select
Region with Mouse" through the accessibility interface (the desktop has no input devices), and
checks what sway then shows: one full-screen window of the program's own covering the output,
the picker, and the panel stepped aside. The picker's picture is the desktop frozen through the
portal, so the centre shows the desktop's background, darkened or not, but no other colour family.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi

STEP_TIMEOUT_S = 30  # generous: a loaded machine must not fail the check, only a stuck program


class Failure(Exception):
    pass


def wait_for(what, probe, timeout=STEP_TIMEOUT_S):
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except Failure:
            raise
        except Exception as error:  # the accessible tree changes under us; try again
            last_error = error
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}" +
                          (f" (last error: {last_error})" if last_error else ""))
        time.sleep(0.2)


def walk(node):
    stack = [node]
    while stack:
        current = stack.pop()
        if current is None:
            continue
        yield current
        try:
            for index in range(current.childCount):
                stack.append(current.getChildAtIndex(index))
        except Exception:
            pass


def views(pid):
    """The windows sway shows for the client pid, each as its tree node."""
    tree = json.loads(subprocess.check_output(["swaymsg", "-t", "get_tree", "-r"], timeout=10))
    found, stack = [], [tree]
    while stack:
        node = stack.pop()
        if "shell" in node and node.get("pid") == pid:
            found.append(node)
        stack.extend(node.get("nodes", []) + node.get("floating_nodes", []))
    return found


def centre_colour(width, height):
    shot = subprocess.check_output(
        ["grim", "-g", f"{width // 2},{height // 2} 1x1", "-t", "ppm", "-"], timeout=10)
    return tuple(shot[-3:])


def check(program, root):
    width, height = (int(n) for n in os.environ["SOVRA_DESKTOP_SIZE"].split("x"))
    background = tuple(bytes.fromhex(os.environ["SOVRA_DESKTOP_BACKGROUND"][1:]))
    env = dict(os.environ, QT_QPA_PLATFORM="wayland", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               QT_ACCESSIBILITY="1")
    env.pop("DISPLAY", None)
    started = []
    try:
        started.append(subprocess.Popen(
            ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env,
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(root, "at-spi.log"), "w")))
        # pyatspi aborts the process when it finds no accessibility bus: wait for it first.
        wait_for("the accessibility bus", lambda: b"true" in subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
            capture_output=True, timeout=10).stdout)
        app = subprocess.Popen([program], env=env, stdout=open(os.path.join(root, "app.log"), "w"),
                               stderr=subprocess.STDOUT)
        started.append(app)

        def accessible():
            if app.poll() is not None:
                raise Failure(f"sovra-capture exited with {app.returncode}")
            desktop = pyatspi.Registry.getDesktop(0)
            for index in range(desktop.childCount):
                candidate = desktop.getChildAtIndex(index)
                if candidate is not None and candidate.get_process_id() == app.pid:
                    return candidate
            return None

        panel = wait_for("sovra-capture on the accessibility bus", accessible)
        wait_for("the panel as a native Wayland window",
                 lambda: [v for v in views(app.pid) if v["shell"] == "xdg_shell"])
        button = wait_for("the button \"Select Region with Mouse\"", lambda: next(
            (node for node in walk(panel) if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and
             node.name == "Select Region with Mouse"), None))
        button.queryAction().doAction(0)

        def picker():
            shown = [v for v in views(app.pid) if v.get("visible")]
            if len(shown) != 1:
                return None
            rect = shown[0]["rect"]
            if shown[0].get("fullscreen_mode") != 1 or (rect["width"], rect["height"]) != (
                    width, height):
                return None
            return shown[0]

        view = wait_for("one full-screen window of the program covering the output, alone",
                        picker)
        if view["shell"] != "xdg_shell":
            raise Failure(f"the picker is a {view['shell']} window, not a native Wayland one")
        # The frozen desktop, under the picker's shade or inside the region it marks: the
        # background, or a darker shade of it.
        colour = wait_for("the frozen desktop in the picker",
                          lambda: (c := centre_colour(width, height)) != (0, 0, 0) and c)
        share = colour[2] / background[2]
        if share > 1.01 or any(abs(c - share * b) > 3 for c, b in zip(colour, background)):
            raise Failure(f"the picker's centre is #{bytes(colour).hex()}, not the desktop's "
                          f"{os.environ['SOVRA_DESKTOP_BACKGROUND']} or a shade of it")
        print(f"region picker: {view['name']!r}, {width}x{height} full-screen xdg_shell window, "
              f"centre #{bytes(colour).hex()}")
    finally:
        for process in reversed(started):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def main():
    if len(sys.argv) != 2 or "SOVRA_DESKTOP_SIZE" not in os.environ:
        print(__doc__, file=sys.stderr)
        return 2
    root = tempfile.mkdtemp(prefix="sovra-picker.")
    try:
        check(sys.argv[1], root)
        return 0
    except (Failure, subprocess.SubprocessError) as error:
        print(f"check_region_picker: {error}", file=sys.stderr)
        for log in sorted(os.listdir(root)):
            with open(os.path.join(root, log), errors="replace") as stream:
                print(f"--- {log}\n{stream.read()[-3000:]}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
