#!/usr/bin/env python3
"""Publishes a colour profile on the X root window, as a colour manager does.

    root-icc-profile.py set <profile.icc> [screen]   _ICC_PROFILE (or _ICC_PROFILE_n) := the file's bytes
    root-icc-profile.py clear [screen]               the property removed
    root-icc-profile.py get [screen]                 prints the property's length in bytes (0: none)

The property holds binary data with zero bytes, which xprop cannot set; this talks to
the server of $DISPLAY through libX11 (the library every X client here already loads).
"""
import ctypes
import ctypes.util
import sys


def main(argv):
    if len(argv) < 2 or argv[1] not in ("set", "clear", "get") or (argv[1] == "set" and len(argv) < 3):
        sys.stderr.write(__doc__)
        return 2
    command = argv[1]
    rest = argv[3:] if command == "set" else argv[2:]
    screen = int(rest[0]) if rest else 0
    name = b"_ICC_PROFILE" if screen == 0 else b"_ICC_PROFILE_%d" % screen

    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                    ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
    x11.XDeleteProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                       ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                       ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                       ctypes.POINTER(ctypes.c_void_p)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    display = x11.XOpenDisplay(None)
    if not display:
        sys.stderr.write("cannot open the display\n")
        return 1
    root = x11.XDefaultRootWindow(display)
    atom = x11.XInternAtom(display, name, 0)
    cardinal = 6  # XA_CARDINAL, the type colour managers use
    if command == "set":
        with open(argv[2], "rb") as f:
            data = f.read()
        x11.XChangeProperty(display, root, atom, cardinal, 8, 0, data, len(data))  # 0: PropModeReplace
    elif command == "clear":
        x11.XDeleteProperty(display, root, atom)
    else:
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        items, after, value = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        x11.XGetWindowProperty(display, root, atom, 0, 1 << 24, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                               ctypes.byref(items), ctypes.byref(after), ctypes.byref(value))
        print(items.value if fmt.value == 8 else 0)
        if value:
            x11.XFree(value)
    # Waits until the server has done it, then leaves; the property stays on the root
    # window (the session's Xvfb runs with -noreset).
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
