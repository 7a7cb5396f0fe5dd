#!/usr/bin/python3
# Owns the screen's compositing-manager selection ("_NET_WM_CM_S<n>", EWMH) as a compositor does when it
# starts, until it is ended (SIGTERM, or its display gone): the walks turn a compositor on and off
# under a window manager that has none. It composites nothing; what a window draws round its content shows as
# it is. Says "owned" on its standard output once the server names it the owner.
#   cm-owner.py
# Only Python's standard library (ctypes) and the X library, so the walks need nothing more.
import ctypes
import signal
import sys


def main():
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XCreateSimpleWindow.restype = ctypes.c_ulong
    x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + [
        ctypes.c_ulong] * 2
    x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("cm-owner.py: cannot open the display")
    selection = x.XInternAtom(display, b"_NET_WM_CM_S%d" % x.XDefaultScreen(display), 0)
    if x.XGetSelectionOwner(display, selection):
        sys.exit("cm-owner.py: a compositing manager owns the selection already")
    # The owner is a window of its own, never mapped, as a compositing manager's is.
    owner = x.XCreateSimpleWindow(display, x.XDefaultRootWindow(display), -1, -1, 1, 1, 0, 0, 0)
    x.XSetSelectionOwner(display, selection, owner, 0)  # CurrentTime
    x.XSync(display, 0)
    if x.XGetSelectionOwner(display, selection) != owner:
        sys.exit("cm-owner.py: the server did not make us the owner")
    print("owned", flush=True)
    # Closing the connection gives the selection up (the watchers hear of the owner's window destroyed).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        signal.pause()
    finally:
        x.XCloseDisplay(display)


main()
