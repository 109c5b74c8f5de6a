"""A desktop of a test's own: an X server (Xvfb, display chosen by the server itself through
-displayfd, so parallel tests never meet) with a window manager (openbox), and the program started
on it with a home folder of its own. The test script runs inside dbus-run-session, so the session
bus is private too.

    with Desktop(1280, 720) as desktop, Home() as home:
        app = desktop.start([VYK_BIN], home)
        wait_for(lambda: desktop.window("Veltrix Download Manager"), "the main window")
"""

import glob
import json
import os
import re
import socket
import shutil
import subprocess
import tempfile
import time


# A warning or critical of GLib or GTK written by the program's own process (its page processes
# are WebKit's): the program misused them, as in a cast on a window already gone, which passes
# unseen one time and crashes the next.
GLIB_WARNING = re.compile(r"\((?:vyk|vyk-under-test):\d+\): (?:[\w-]+-)?(?:WARNING|CRITICAL) \*\*.*")


# GTK's own: its file chooser hands on a key press to the entry it has just put away when keys
# come as fast as a test types them (Return or Alt+O while it takes a typed path).
GTK_OWN = ("gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT (widget, event)' failed",)


def glib_warnings(said):
    """The GLib and GTK warnings and criticals of the program's process in its output `said`."""
    return [line for line in GLIB_WARNING.findall(said) if not line.endswith(GTK_OWN)]


def slowness():
    """How many times longer than on an idle machine a step takes now, roughly: the tasks that ran
    or waited to run per processor of this process over the last minute, and at least 1. A window
    test starts X servers, window managers and WebKit's processes, all of which wait their turn
    for a processor on a busy machine (CI runs beside other jobs; loads of ten times the
    processors have been seen)."""
    try:
        processors = len(os.sched_getaffinity(0))
    except OSError:
        processors = os.cpu_count() or 1
    return max(1.0, os.getloadavg()[0] / processors)


def patient(seconds):
    """A limit of `seconds` on an idle machine for one blocking call (a process to end, a reply),
    stretched by how busy the machine is now."""
    return seconds * slowness()


def wait_for(condition, what, timeout=60.0, interval=0.05):
    """Polls `condition` every `interval` seconds until it gives a true value, which it returns;
    fails once `timeout` seconds of an idle machine have passed. On a busy machine each second
    waited counts for less, by the machine's slowness at that moment, so a limit that only a hang
    reaches on an idle machine is not reached by a slow one either."""
    spent = 0.0
    last = time.monotonic()
    while True:
        value = condition()
        if value:
            return value
        now = time.monotonic()
        spent += (now - last) / slowness()
        last = now
        if spent > timeout:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def wait_exit(process, what, timeout=60.0):
    """Waits for `process` (a Popen) to end, as wait_for does; its status."""
    wait_for(lambda: process.poll() is not None, what, timeout=timeout)
    return process.returncode


class Home:
    """A temporary home folder; XDG variables point into it, and the runtime folder (where the
    running instance's socket lives) is one of its own, so programs of parallel tests never meet.
    `downloads` writes user-dirs.dirs."""

    def __init__(self, downloads=None):
        self.downloads = downloads

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="vyk-home-")
        self.runtime_dir = os.path.join(self.path, "run")
        os.mkdir(self.runtime_dir, 0o700)
        if self.downloads is not None:
            config = os.path.join(self.path, ".config")
            os.makedirs(config)
            with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
                f.write(f'XDG_DOWNLOAD_DIR="{self.downloads}"\n')
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)

    @property
    def data_dir(self):
        return os.path.join(self.path, ".local", "share", "com.veltrix.vyk")

    def env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env["HOME"] = self.path
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        return env

    def send_line(self, request):
        """One request line to the socket of the instance running in this home; its reply. The
        instance opens its socket on a thread of its own, which may come after its windows and
        tray icon, so a test that has just seen one of those waits for it."""
        sockets = lambda: glob.glob(os.path.join(self.runtime_dir, "com.veltrix.vyk-*.sock"))
        wait_for(sockets, "the running instance's socket")
        path = sockets()[0]
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(path)
            s.sendall((json.dumps(request) + "\n").encode())
            return json.loads(s.makefile().readline())


class Desktop:
    """`panel` keeps room along the screen's edges as a panel or dock does, {"bottom": 32} say:
    the window manager's work area (_NET_WORKAREA) is the screen less that room."""

    def __init__(self, width=1920, height=1080, panel=None):
        self.width, self.height = width, height
        self.panel = panel or {}
        self.processes = []

    def _openbox_config(self):
        """Openbox's own configuration with the panel's room as its margins, or None for the
        configuration as installed."""
        if not self.panel:
            return None
        with open("/etc/xdg/openbox/rc.xml") as f:
            config = f.read()
        margins = "".join(f"<{side}>{self.panel.get(side, 0)}</{side}>"
                          for side in ("top", "bottom", "left", "right"))
        config, n = re.subn(r"<margins>.*?</margins>", f"<margins>{margins}</margins>", config,
                            flags=re.S)
        if n != 1:
            raise AssertionError("openbox's rc.xml has no margins to set")
        self.openbox_config = tempfile.NamedTemporaryFile("w", suffix=".xml", prefix="rc-")
        self.openbox_config.write(config)
        self.openbox_config.flush()
        return self.openbox_config.name

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{self.width}x{self.height}x24",
             "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        self.display = f":{number}"
        # On a starved machine openbox has been seen to end before it took the screen; it is
        # started again then, and what it said is kept for the failure.
        self.openbox_log = tempfile.TemporaryFile(mode="w+")
        self.openbox = None
        config = self._openbox_config()
        argv = ["openbox", "--sm-disable"] + (["--config-file", config] if config else [])
        for attempt in range(3):
            self.openbox = subprocess.Popen(argv, env=self.env({}),
                                            stdout=self.openbox_log, stderr=subprocess.STDOUT)

            def managed():
                if "window id" in self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]):
                    return "managed"
                return "ended" if self.openbox.poll() is not None else None

            if wait_for(managed, "the window manager") == "managed":
                return self
        self.openbox_log.seek(0)
        said = self.openbox_log.read()[-2000:]
        self.__exit__(None, None, None)
        raise AssertionError(f"the window manager kept ending: {said}")

    def __exit__(self, *exc):
        for p in self.processes + [self.openbox, self.xvfb]:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=patient(10))
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        warned = []
        for p in self.processes:
            p.log.seek(0)
            warned += glib_warnings(p.log.read())
            p.log.close()
        self.openbox_log.close()
        if self.panel:
            self.openbox_config.close()
        if warned and exc[0] is None:
            raise AssertionError("GLib or GTK warned in the program:\n" + "\n".join(warned))

    def env(self, base):
        env = dict(base or os.environ)
        env["DISPLAY"] = self.display
        env["NO_AT_BRIDGE"] = "1"  # no accessibility bus to start for each program
        if env.get("ASAN_OPTIONS") and "fast_unwind_on_malloc" not in env["ASAN_OPTIONS"]:
            # A program that draws windows meets blocks GLib and GTK give up by design, which the
            # leak check's suppressions name by the functions that made them. Debian builds those
            # libraries without frame pointers, so the quick unwinding stops at g_malloc and no
            # name would match: a sanitizer build's windowed programs unwind in full (a fifth to
            # a third slower), unless the options given say how they unwind.
            env["ASAN_OPTIONS"] += ":fast_unwind_on_malloc=0"
        return env

    def x(self, argv):
        """The output of the X client `argv` run on this desktop. A walk of the window tree
        (`xdotool search`, `xwininfo -root -tree`) that meets a window closing under it ends with
        an X error (BadWindow, BadDrawable) and nothing or part of its answer, which would read as "no such window":
        on a busy desktop, where windows come and go, it is asked again until it gets through.
        Other commands act on or ask of one window, and answer for that window as it is."""
        walks_the_tree = argv[1:2] == ["search"] or argv[1:3] == ["-root", "-tree"]
        give_up = time.monotonic() + patient(60)
        while True:
            done = subprocess.run(argv, env=self.env({}) | {"PATH": os.environ["PATH"]},
                                  capture_output=True, text=True)
            if not walks_the_tree or "X Error" not in done.stderr:
                return done.stdout
            if time.monotonic() > give_up:
                raise AssertionError(f"{' '.join(argv)} kept failing: {done.stderr.strip()}")

    def start(self, argv, home, env=None, **kwargs):
        """Starts a program on this desktop in `home`, with the variables of `env` added; its
        output is kept for `output()`."""
        log = tempfile.TemporaryFile(mode="w+")
        p = subprocess.Popen(argv, env=self.env(home.env() | (env or {})), stdout=log,
                             stderr=subprocess.STDOUT, **kwargs)
        p.log = log
        self.processes.append(p)
        return p

    def work_area(self):
        """(x, y, width, height) of the window manager's work area."""
        out = self.x(["xprop", "-root", "_NET_WORKAREA"])
        m = re.search(r"=\s*(\d+), (\d+), (\d+), (\d+)", out)
        return tuple(int(v) for v in m.groups()) if m else None

    def screen_picture(self, rect):
        """The pixels (RGB, row by row) of a rectangle (x, y, width, height) of the screen as it
        shows now."""
        x, y, w, h = rect
        ppm = subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-video_size",
                              f"{w}x{h}", "-i", f"{self.display}+{x},{y}", "-frames:v", "1",
                              "-f", "image2pipe", "-vcodec", "ppm", "-"],
                             env=self.env(None), capture_output=True, check=True).stdout
        # P6\nW H\n255\n, then the pixels.
        return ppm.split(b"\n", 3)[3]

    def screen_colours(self, rect):
        """The number of different colours in a rectangle (x, y, width, height) of the screen as
        it shows now (one pixel in 97 is read): a drawn page has many, a plain area one or two."""
        pixels = self.screen_picture(rect)
        return len({pixels[i:i + 3] for i in range(0, len(pixels), 3 * 97)})

    def window(self, name):
        """(x, y, width, height) of the largest top-level window titled `name`, or None."""
        found = self._find(name)
        return found[1] if found else None

    def window_id(self, name):
        found = self._find(name)
        return found[0] if found else None

    def _find(self, name):
        best = None
        for line in self.x(["xwininfo", "-root", "-tree"]).splitlines():
            m = re.search(r'(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+'
                          r'\+(-?\d+)\+(-?\d+)', line)
            if m and m.group(2) == name:
                w, h, x, y = (int(m.group(i)) for i in range(3, 7))
                if w > 10 and h > 10 and (best is None or w * h > best[1][2] * best[1][3]):
                    best = (m.group(1), (x, y, w, h))
        return best


def page_processes(program):
    """The pids of the live WebKit page processes of `program` (its children named WebKitWebProcess)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        state, ppid = stat[stat.rindex(")") + 2:].split()[:2]
        # A killed page process stays a zombie until the program has reaped it, which a busy
        # machine can put off past the moment a test looks.
        if int(ppid) == program and name.startswith("WebKitWebProces") and state not in "ZX":
            found.append(int(entry))
    return found


def output(process):
    process.log.seek(0)
    return process.log.read()
