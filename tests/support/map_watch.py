"""What the screen shows of a window at the moment the window manager maps it, read from an X
connection of its own (libX11 and libXext through ctypes): for every top-level window mapped while
the watch runs, the bounding shape of the client window inside the manager's frame, read as soon
as the frame's MapNotify arrives.

    with MapWatch(display) as watch:
        ...                                  # something maps a window
        shapes = watch.shapes()              # [(width, height) or None when not cut, ...]
"""

import ctypes
import threading
import time

_x11 = ctypes.CDLL("libX11.so.6")
_xext = ctypes.CDLL("libXext.so.6")

_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
_x11.XPending.argtypes = [ctypes.c_void_p]
_x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                            ctypes.POINTER(ctypes.c_ulong),
                            ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                            ctypes.POINTER(ctypes.c_uint)]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_xext.XShapeQueryExtents.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [
    ctypes.POINTER(ctypes.c_int)] * 3 + [ctypes.POINTER(ctypes.c_uint)] * 2 + [
    ctypes.POINTER(ctypes.c_int)] * 3 + [ctypes.POINTER(ctypes.c_uint)] * 2

_SUBSTRUCTURE_NOTIFY = 1 << 19
_MAP_NOTIFY = 19


class _MapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong),
                ("window", ctypes.c_ulong), ("override_redirect", ctypes.c_int)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("map", _MapEvent), ("pad", ctypes.c_long * 24)]


def _shape(display, window):
    shaped, clip_shaped = ctypes.c_int(), ctypes.c_int()
    x, y, cx, cy = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
    w, h, cw, ch = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
    if not _xext.XShapeQueryExtents(display, window, ctypes.byref(shaped), ctypes.byref(x),
                                    ctypes.byref(y), ctypes.byref(w), ctypes.byref(h),
                                    ctypes.byref(clip_shaped), ctypes.byref(cx),
                                    ctypes.byref(cy), ctypes.byref(cw), ctypes.byref(ch)):
        return None
    return (w.value, h.value) if shaped.value else None


def _children(display, window):
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children = ctypes.POINTER(ctypes.c_ulong)()
    n = ctypes.c_uint()
    if not _x11.XQueryTree(display, window, ctypes.byref(root), ctypes.byref(parent),
                           ctypes.byref(children), ctypes.byref(n)):
        return []
    found = [children[i] for i in range(n.value)]
    if children:
        _x11.XFree(children)
    return found


class MapWatch:
    def __init__(self, display_name):
        self.display = _x11.XOpenDisplay(display_name.encode())
        if not self.display:
            raise AssertionError(f"cannot open display {display_name}")
        _x11.XSelectInput(self.display, _x11.XDefaultRootWindow(self.display),
                          _SUBSTRUCTURE_NOTIFY)
        _x11.XSync(self.display, 0)
        self.seen = []
        self.lock = threading.Lock()
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        event = _Event()
        while not self.stopping:
            if not _x11.XPending(self.display):
                time.sleep(0.0005)
                continue
            _x11.XNextEvent(self.display, ctypes.byref(event))
            if event.type != _MAP_NOTIFY or event.map.override_redirect:
                continue
            # The frame is mapped after the client inside it: the client's shape now is what the
            # screen shows of it.
            shapes = [_shape(self.display, child) for child in _children(self.display,
                                                                         event.map.window)]
            with self.lock:
                self.seen.append(shapes[0] if len(shapes) == 1 else _shape(self.display,
                                                                           event.map.window))

    def shapes(self):
        with self.lock:
            return list(self.seen)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stopping = True
        self.thread.join()
        _x11.XCloseDisplay(self.display)
