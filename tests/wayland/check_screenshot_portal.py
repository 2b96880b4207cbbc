#!/usr/bin/python3
"""Asks the session's Screenshot portal for a non-interactive screenshot and checks the picture.

Usage: check_screenshot_portal.py   (inside tests/support/wayland-desktop-session)

The desktop shows nothing but its solid background, so the centre pixel must have the colour that
the session announces in SOVRA_DESKTOP_BACKGROUND and the picture the size in SOVRA_DESKTOP_SIZE.
The screenshot file is removed afterwards, also when the check fails.
"""

import os
import struct
import sys
import urllib.parse
import zlib

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

REPLY_TIMEOUT_S = 30  # generous: a loaded machine must not fail the check, only a stuck portal


class Failure(Exception):
    pass


def request_screenshot(bus):
    """Returns the URI from the portal's Response, or raises Failure."""
    token = f"sovra_check_{os.getpid()}"
    sender = bus.get_unique_name()[1:].replace(".", "_")
    handle = f"/org/freedesktop/portal/desktop/request/{sender}/{token}"
    loop = GLib.MainLoop()
    outcome = {}

    def on_response(code, results):
        outcome["code"] = int(code)
        outcome["results"] = results
        loop.quit()

    # Subscribed before the call: the portal may answer before the call returns.
    bus.add_signal_receiver(on_response, signal_name="Response",
                            dbus_interface="org.freedesktop.portal.Request", path=handle)
    portal = bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop")
    returned = portal.Screenshot("", {"handle_token": token, "interactive": False},
                                 dbus_interface="org.freedesktop.portal.Screenshot")
    if str(returned) != handle:
        raise Failure(f"portal returned request {returned}, expected {handle}")

    def give_up():
        loop.quit()
        return False

    GLib.timeout_add_seconds(REPLY_TIMEOUT_S, give_up)
    loop.run()
    if "code" not in outcome:
        raise Failure(f"no Response from the Screenshot portal within {REPLY_TIMEOUT_S} s")
    if outcome["code"] != 0:
        raise Failure(f"Screenshot portal answered response code {outcome['code']}")
    uri = str(outcome["results"].get("uri", ""))
    if not uri.startswith("file://"):
        raise Failure(f"Screenshot portal answered no file:// URI: {uri!r}")
    return uri


def png_size_and_pixel(data, x, y):
    """Width, height and the (r, g, b) at x, y of an 8-bit RGB or RGBA non-interlaced PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure("the screenshot is not a PNG file")
    pos, idat, header = 8, [], None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        pos += 12 + length
    if header is None:
        raise Failure("the PNG has no header chunk")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise Failure(f"unexpected PNG layout: depth {depth}, colour type {colour}, "
                      f"interlace {interlace}")
    if not (0 <= x < width and 0 <= y < height):
        raise Failure(f"pixel {x},{y} lies outside the {width}x{height} picture")
    bpp = 3 if colour == 2 else 4
    stride = width * bpp
    raw = zlib.decompress(b"".join(idat))
    previous = bytearray(stride)
    # Rows are filtered against the row above, so every row up to y must be undone.
    for row in range(y + 1):
        start = row * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif kind == 2:
            line = bytearray((a + b) & 0xFF for a, b in zip(line, previous))
        elif kind == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b = previous[i]
                c = previous[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                predictor = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + predictor) & 0xFF
        elif kind != 0:
            raise Failure(f"unknown PNG filter {kind} in row {row}")
        previous = line
    return width, height, tuple(previous[x * bpp:x * bpp + 3])


def main():
    expected_colour = os.environ.get("SOVRA_DESKTOP_BACKGROUND", "")
    expected_size = os.environ.get("SOVRA_DESKTOP_SIZE", "")
    if not expected_colour.startswith("#") or "x" not in expected_size:
        raise Failure("run inside tests/support/wayland-desktop-session "
                      "(SOVRA_DESKTOP_BACKGROUND and SOVRA_DESKTOP_SIZE are not set)")
    want = tuple(bytes.fromhex(expected_colour[1:]))
    width, height = (int(n) for n in expected_size.split("x"))

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    uri = request_screenshot(dbus.SessionBus())
    path = urllib.parse.unquote(urllib.parse.urlparse(uri).path)
    try:
        with open(path, "rb") as picture:
            data = picture.read()
    except OSError as error:
        raise Failure(f"cannot read the screenshot {uri}: {error}")
    finally:
        try:
            os.remove(path)
        except FileNotFoundError:
            pass
    got_w, got_h, pixel = png_size_and_pixel(data, width // 2, height // 2)
    if (got_w, got_h) != (width, height):
        raise Failure(f"screenshot is {got_w}x{got_h}, the desktop is {width}x{height}")
    if pixel != want:
        got = "#" + bytes(pixel).hex()
        raise Failure(f"centre pixel is {got}, the desktop background is {expected_colour}")
    print(f"screenshot portal: {uri}, {got_w}x{got_h}, centre {expected_colour}")


if __name__ == "__main__":
    try:
        main()
    except (Failure, dbus.DBusException) as error:
        print(f"check_screenshot_portal: {error}", file=sys.stderr)
        sys.exit(1)
