#!/usr/bin/env python3
"""Start-up to first paint of X11 programs, measured from outside.

Runs a private Xvfb (black root) and, for each program in turn, starts it and
watches the X server: when the program maps its top-level window, a pixel of
the window's top margin is read back from the screen until it is no longer
the root's black, i.e. until the program's first paint has reached the
screen. The time runs from just before the process is spawned. Programs are
measured alternately, round after round, so that both see the same machine
load; the result per program is the median.

Only libX11 (which Qt's xcb platform plugin needs anyway) is used, through
ctypes, so nothing has to be installed.

usage: firstpaint.py [--rounds N] [--timeout S] [--display :N] NAME=COMMAND [NAME=COMMAND ...]
Prints one line per program and the ratio of the first to each of the others.
"""

import argparse
import ctypes
import ctypes.util
import os
import select
import shlex
import statistics
import subprocess
import sys
import time

SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
MAP_NOTIFY = 19
Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFF


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]


class XMapEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("event", ctypes.c_ulong),
        ("window", ctypes.c_ulong),
        ("override_redirect", ctypes.c_int),
    ]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int),
        ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong),
        ("class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
        ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
        ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
        ("screen", ctypes.c_void_p),
    ]


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
        ("data", ctypes.POINTER(ctypes.c_uint8)),
    ]


def load_xlib():
    name = ctypes.util.find_library("X11") or "libX11.so.6"
    x = ctypes.CDLL(name)
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                       ctypes.POINTER(XWindowAttributes)]
    x.XGetImage.restype = ctypes.POINTER(XImage)
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                            ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-br",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 64)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def first_paint(x, display, command, env, timeout):
    dpy = x.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
    try:
        root = x.XDefaultRootWindow(dpy)
        x.XSelectInput(dpy, root, SUBSTRUCTURE_NOTIFY_MASK)
        x.XSync(dpy, 0)
        fd = x.XConnectionNumber(dpy)
        started = time.monotonic()
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            window = None
            event = XEvent()
            while window is None:
                if time.monotonic() - started > timeout:
                    raise RuntimeError("no window from " + " ".join(command))
                if not x.XPending(dpy):
                    select.select([fd], [], [], 0.05)
                    continue
                x.XNextEvent(dpy, ctypes.byref(event))
                if event.type == MAP_NOTIFY:
                    mapped = ctypes.cast(ctypes.byref(event), ctypes.POINTER(XMapEvent)).contents
                    if not mapped.override_redirect:
                        window = mapped.window
            attributes = XWindowAttributes()
            x.XGetWindowAttributes(dpy, window, ctypes.byref(attributes))
            px, py = attributes.x + attributes.width // 2, attributes.y + 2
            while True:
                image = x.XGetImage(dpy, root, px, py, 1, 1, ALL_PLANES, Z_PIXMAP)
                pixel = bytes(image.contents.data[0:3])
                x.XDestroyImage(image)
                if pixel != b"\0\0\0":
                    return time.monotonic() - started
                if time.monotonic() - started > timeout:
                    raise RuntimeError("no paint from " + " ".join(command))
                time.sleep(0.0005)
        finally:
            process.terminate()
            process.wait()
    finally:
        x.XCloseDisplay(dpy)


def main():
    parser = argparse.ArgumentParser(description="start-up to first paint")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--timeout", type=float, default=20.0)
    parser.add_argument("--display", help="measure on this X server instead of a private "
                        "Xvfb; its root must be black (Xvfb -br), as under Wine where "
                        "bench/startup/run-windows keeps the prefix's services on it")
    parser.add_argument("programs", nargs="+", metavar="NAME=COMMAND")
    args = parser.parse_args()
    programs = []
    for entry in args.programs:
        name, _, command = entry.partition("=")
        programs.append((name, shlex.split(command)))

    x = load_xlib()
    xvfb, display = (None, args.display) if args.display else start_xvfb()
    try:
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        # One unmeasured start each: the first start pays for cold caches.
        for _, command in programs:
            first_paint(x, display, command, env, args.timeout)
        times = {name: [] for name, _ in programs}
        for _ in range(args.rounds):
            for name, command in programs:
                times[name].append(first_paint(x, display, command, env, args.timeout))
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()

    medians = {}
    for name, _ in programs:
        values = times[name]
        medians[name] = statistics.median(values)
        print(f"{name}: median {medians[name] * 1000:.1f} ms, "
              f"min {min(values) * 1000:.1f} ms, max {max(values) * 1000:.1f} ms "
              f"({len(values)} starts)")
    first = programs[0][0]
    for other, _ in programs[1:]:
        print(f"ratio {first}/{other}: {medians[first] / medians[other]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
