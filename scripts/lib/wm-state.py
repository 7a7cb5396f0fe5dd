#!/usr/bin/python3
# Asks the window manager to change a window's state as its own commands do (a pager's or a
# keyboard shortcut's request: the _NET_WM_STATE client message to the root window, EWMH).
#   wm-state.py WINDOW add|remove|toggle maximized|fullscreen
# Only Python's standard library (ctypes) and the X library, so the walks need nothing more.
import ctypes
import sys

ACTIONS = {"remove": 0, "add": 1, "toggle": 2}
STATES = {
    "maximized": (b"_NET_WM_STATE_MAXIMIZED_VERT", b"_NET_WM_STATE_MAXIMIZED_HORZ"),
    "fullscreen": (b"_NET_WM_STATE_FULLSCREEN", None),
}


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


def main():
    if len(sys.argv) != 4 or sys.argv[2] not in ACTIONS or sys.argv[3] not in STATES:
        sys.exit("usage: wm-state.py WINDOW add|remove|toggle maximized|fullscreen")
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("wm-state.py: cannot open the display")
    first, second = STATES[sys.argv[3]]
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(sys.argv[1], 0)
    event.xclient.message_type = x.XInternAtom(display, b"_NET_WM_STATE", 0)
    event.xclient.format = 32
    event.xclient.data[0] = ACTIONS[sys.argv[2]]
    event.xclient.data[1] = x.XInternAtom(display, first, 0)
    event.xclient.data[2] = x.XInternAtom(display, second, 0) if second else 0
    event.xclient.data[3] = 2  # from a pager: the user's own command
    substructure = (1 << 19) | (1 << 20)  # SubstructureNotifyMask | SubstructureRedirectMask
    x.XSendEvent(display, x.XDefaultRootWindow(display), 0, substructure, ctypes.byref(event))
    x.XFlush(display)
    x.XCloseDisplay(display)


main()
