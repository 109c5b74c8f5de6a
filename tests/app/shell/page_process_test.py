"""The windows' page process ending under the running program (killed here, as a crash in the
graphics driver ends it): the main window loads its page again, draws it and answers through the
bridge, the tray's Add opens an Add dialog, a Properties window loads its page again, a dialog
window (whose request went with its page) closes, and every ending is logged with its reason. A
page that keeps ending gets a message instead of one more try. Without a GPU the program's own
process never sets up a GL driver, also when a page process starts again, and every window draws."""

import contextlib
import ctypes
import glob
import json
import os
import signal
import socket
import subprocess
import threading
import time
import unittest

from desktop import Desktop, Home, page_processes, slowness, wait_for
from loopback_server import LoopbackServer
from panel import Panel

BINARY = os.environ["VYK_BIN"]
WATCHER = os.environ["VYK_WATCHER_BIN"]
TITLE = "Veltrix Download Manager"
FAILED_TITLE = "A window of Vyk stopped working"


def kill_pages(program):
    """Kills every page process of the program; returns their pids."""
    pids = wait_for(lambda: page_processes(program), "a page process")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    return pids


def drawn(desktop, title):
    """A window titled `title` shows a drawn page on the screen, not a plain area."""
    rect = desktop.window(title)
    return rect is not None and desktop.screen_colours(rect) > 20


def shown(desktop, title):
    return desktop.x(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"]).strip()


def log(app):
    """What the running program has written so far, read through a file description of its own:
    output() moves the offset the program writes at."""
    with open(f"/proc/self/fd/{app.log.fileno()}") as f:
        return f.read()


def said(app, text):
    """Whether the running program's output holds `text`."""
    return text in log(app)


# WebKit's driver ends its session when a page process ends, so these tests drive the program as
# a browser and a panel do (the socket, the tray menu) and read the screen and the log.
class ProgramCase(unittest.TestCase):
    def wait(self, app, condition, what):
        """wait_for, failing with what the program said."""
        try:
            return wait_for(condition, what)
        except AssertionError as e:
            raise AssertionError(f"{e}; the program said:\n{log(app)[-4000:]}") from None


class PageProcessTest(ProgramCase):
    def test_a_killed_page_process_leaves_windows_that_draw_and_answer(self):
        slow = bytes(range(256)) * 4096
        with Desktop(1920, 1080) as desktop, Home() as home, \
                LoopbackServer({"small.bin": b"x" * 4096}, held={"slow.bin": (slow, 65536)}) \
                as server, Panel(WATCHER) as panel:
            # The download is held while the pages end and come back, which a loaded machine can
            # make longer than the usual 30 s without data: that stall is not what is tried here.
            os.makedirs(home.data_dir, exist_ok=True)
            with open(os.path.join(home.data_dir, "settings.json"), "w") as f:
                json.dump({"read_timeout_secs": 3600}, f)
            app = desktop.start([BINARY], home)
            item = panel.wait_for_item()
            self.wait(app, lambda: drawn(desktop, TITLE), "the main window's page")
            # A browser's batch starts a download whose Properties window opens by itself; a
            # single link waits for an Add dialog window.
            saves = os.path.join(home.path, "In")
            self.assertEqual(home.send_line({"type": "batch", "items": [
                {"url": server.url("slow.bin")}], "save_dir": saves})["added"], 1)
            self.wait(app, lambda: shown(desktop, r"[0-9]+% slow\.bin"), "the Properties window")
            home.send_line({"type": "add", "url": server.url("small.bin")})
            self.wait(app, lambda: shown(desktop, "Add new download"), "the Add dialog window")

            kill_pages(app.pid)

            self.wait(app, lambda: said(app, 'the page of the window "main" ended (it crashed); '
                                             'the window "main" loads its page again'),
                      "the main window's record")
            # The dialog's request went with its page: its window closed.
            self.wait(app, lambda: not shown(desktop, "Add new download"),
                      "the dialog window to close")
            self.assertTrue(said(app, 'the dialog window "dlg-add-'), log(app)[-4000:])
            self.wait(app, lambda: drawn(desktop, TITLE), "the main window's page drawn again")
            # The Properties window's page, loaded again, follows its download to the end.
            server.let_go("slow.bin")
            self.wait(app, lambda: shown(desktop, r"100% slow\.bin"),
                      "the Properties window following its download")
            # The tray's Add reaches the main window's new page, which opens an Add dialog window.
            panel.click(item, "Add new download\u2026")
            self.wait(app, lambda: shown(desktop, "Add new download"), "an Add dialog from the tray")
            self.wait(app, lambda: drawn(desktop, "Add new download"), "the Add dialog drawn")


def send_once_listening(home, request):
    """Sends one request line the moment the program answers on its socket, as the browser's host
    does when it has just started the program (it tries every 150 ms); the reply."""
    def attempt():
        for path in glob.glob(os.path.join(home.runtime_dir, "com.veltrix.vyk-*.sock")):
            try:
                with socket.socket(socket.AF_UNIX) as s:
                    s.connect(path)
                    s.sendall((json.dumps(request) + "\n").encode())
                    return json.loads(s.makefile().readline())
            except (OSError, ValueError):
                pass
        return None
    return wait_for(attempt, "the program's socket", interval=0.02)


def difference(a, b):
    """The share of pixels (RGB bytes) that differ between two pictures of one size."""
    differ = sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])
    return differ / (len(a) // 3)


def still_picture(desktop, rect):
    """The picture of `rect` once the screen holds it still (a text field's caret may blink)."""
    pictures = [desktop.screen_picture(rect)]

    def still():
        pictures.append(desktop.screen_picture(rect))
        return difference(pictures[-2], pictures[-1]) < 0.001 and pictures[-1]
    return wait_for(still, "the screen to hold still", interval=0.2)


def colours(picture):
    """The number of different colours of a picture (one pixel in 7 is read)."""
    return len({picture[i:i + 3] for i in range(0, len(picture), 3 * 7)})


class ScreenWatch:
    """Pictures of a rectangle of the screen, as many a second as the screen can be read, from
    entering until leaving; `latest()` waits for one taken after it was called."""

    def __init__(self, desktop, rect):
        self.desktop, self.rect = desktop, rect
        self.pictures = []

    def __enter__(self):
        x, y, w, h = self.rect
        self.size = w * h * 3
        self.process = subprocess.Popen(
            ["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-framerate", "60", "-video_size",
             f"{w}x{h}", "-i", f"{self.desktop.display}+{x},{y}", "-f", "rawvideo", "-pix_fmt",
             "rgb24", "-"], env=self.desktop.env(None), stdout=subprocess.PIPE)
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self.read)
        self.reader.start()
        wait_for(lambda: self.pictures, "the screen watched")
        return self

    def read(self):
        while True:
            picture = self.process.stdout.read(self.size)
            if len(picture) < self.size:
                return
            with self.lock:
                self.pictures.append(picture)

    def latest(self):
        with self.lock:
            seen = len(self.pictures)
        wait_for(lambda: len(self.pictures) > seen, "a new picture of the screen")
        with self.lock:
            return self.pictures[-1]

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait()
        self.reader.join()
        self.process.stdout.close()


def finished(id, name, size):
    return {"id": id, "url": f"http://127.0.0.1:9/{name}", "final_url": None, "file_name": name,
            "save_dir": "/nowhere", "category": "Compressed", "queue_id": None,
            "status": "completed", "size": size, "downloaded": size, "resumable": True,
            "etag": None, "last_modified": None, "segments": [], "max_connections": None,
            "headers": [], "referrer": None, "created_at": "2025-02-01T10:00:00Z",
            "finished_at": f"2025-02-{id:02d}T10:00:02Z", "error": None, "description": None,
            "stream": None}


class StartedByTheHostTest(ProgramCase):
    """One program started as the browser's host starts it, a link handed over the moment it
    listens; later its page process is killed under its main window. Tried in this order."""

    @classmethod
    def setUpClass(cls):
        cls.stack = contextlib.ExitStack()
        cls.desktop = cls.stack.enter_context(Desktop(1920, 1080))
        cls.home = cls.stack.enter_context(Home())
        cls.server = cls.stack.enter_context(
            LoopbackServer(held={"slow.bin": (bytes(range(256)) * 4096, 65536)}))
        os.makedirs(cls.home.data_dir)
        with open(os.path.join(cls.home.data_dir, "settings.json"), "w") as f:
            json.dump({"last_seen_version": "0.8.1", "read_timeout_secs": 3600}, f)
        with open(os.path.join(cls.home.data_dir, "downloads.json"), "w") as f:
            json.dump({"next_id": 21, "queues": [], "downloads": [
                finished(n, f"archive-{n:02d}.zip", n * 4096) for n in range(1, 21)]}, f)
        cls.app = cls.desktop.start([BINARY], cls.home)
        cls.reply = send_once_listening(cls.home, {
            "type": "batch", "items": [{"url": cls.server.url("slow.bin")}],
            "save_dir": os.path.join(cls.home.path, "In")})

    @classmethod
    def tearDownClass(cls):
        cls.stack.close()

    def test_1_a_batch_handed_over_as_the_program_starts_opens_its_properties_window(self):
        # The download was added before the main window's page had its first list, and that
        # list marks no download as new: the page learns of the batch all the same.
        self.assertEqual(self.reply["added"], 1, self.reply)
        app, desktop = self.app, self.desktop
        self.wait(app, lambda: shown(desktop, r"[0-9]+% slow\.bin"), "the Properties window")
        self.server.let_go("slow.bin")
        window = self.wait(app, lambda: shown(desktop, r"100% slow\.bin"), "the download done")
        # Escape closes it (its page asks twice: the frame and the window each hear the key).
        desktop.x(["xdotool", "windowactivate", "--sync", window.split()[0], "key", "Escape"])
        self.wait(app, lambda: not shown(desktop, r"100% slow\.bin"), "the window to close")

    def test_2_a_killed_page_s_window_keeps_its_picture_and_its_sidebar_s_scroll(self):
        app, desktop = self.app, self.desktop
        self.wait(app, lambda: drawn(desktop, TITLE), "the main window's page")
        x, y, w, h = desktop.window(TITLE)
        # The sidebar, between the icon rail and the table, below the title bar: notices come and
        # go elsewhere.
        rect = (x + 64, y + 48, 200, h - 96)
        desktop.x(["xdotool", "mousemove", "5", "5"])
        top = still_picture(desktop, rect)
        # The sidebar scrolls (its quick controls go below the window's edge at this size); the
        # pointer leaves the window before each picture, so that nothing shows hovered.
        desktop.x(["xdotool", "mousemove", "--sync", str(x + 80), str(y + h // 2),
                   "click", "--repeat", "6", "--delay", "50", "5", "mousemove", "5", "5"])
        scrolled = self.wait(app, lambda: (lambda p: difference(p, top) > 0.005 and p)(
            still_picture(desktop, rect)), "the sidebar scrolled")
        # Watched from the kill until the page is drawn again: the window never shows a flat
        # frame of the look's colour meanwhile, also where it has to draw itself again (here a
        # resize, while the new page process is held before it could draw anything).
        window = desktop.window_id(TITLE)
        with ScreenWatch(desktop, rect) as watch:
            killed = kill_pages(app.pid)
            new = self.wait(app, lambda: [pid for pid in page_processes(app.pid)
                                          if pid not in killed], "a new page process")
            for pid in new:
                os.kill(pid, signal.SIGSTOP)
            try:
                self.wait(app, lambda: said(app, 'the window "main" loads its page again'),
                          "the page loaded again")
                desktop.x(["xdotool", "windowsize", "--sync", window, str(w + 40), str(h)])
                self.wait(app, lambda: difference(watch.latest(), scrolled) < 0.01,
                          "the window showing its page's picture while it has none")
            finally:
                for pid in new:
                    os.kill(pid, signal.SIGCONT)
            desktop.x(["xdotool", "windowsize", "--sync", window, str(w), str(h)])
            # The page drawn anew, scrolled where it was.
            self.wait(app, lambda: difference(watch.latest(), scrolled) < 0.01,
                      "the page drawn again as it was")
        flat = [n for n, picture in enumerate(watch.pictures) if colours(picture) <= 4]
        self.assertEqual(flat, [], f"flat among {len(watch.pictures)} pictures")


# What a process has mapped of a GL driver: Mesa's EGL, its DRI driver and the LLVM it draws with.
GL_DRIVER = ("libEGL_mesa", "_dri.so", "libLLVM")


def gl_driver(pid):
    with open(f"/proc/{pid}/maps") as f:
        paths = {line.split()[-1] for line in f if "/" in line}
    return sorted(p for p in paths if any(part in os.path.basename(p) for part in GL_DRIVER))


JAVASCRIPT_CORE = "libjavascriptcoregtk-4.1.so.0"
HELD = (5_000_000_000, 1000.0)  # app/page_memory/freed_memory.h
ALLOCATOR_HOLDS = (300_000_000, 100.0)  # the allocator's own choice


def load_base(pid, library):
    """Where `library` starts in the memory of process `pid`."""
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            fields = line.split()
            if len(fields) == 6 and fields[2] == "00000000" and \
                    os.path.basename(fields[5]).startswith(library):
                return int(fields[0].split("-")[0], 16)
    raise AssertionError(f"{library} is not loaded in {pid}")


def allocator_global(pid, name, kind):
    """A global of WebKit's allocator in process `pid`, read from its memory at the place the same
    library has it in this process."""
    library = ctypes.CDLL(JAVASCRIPT_CORE)
    here = ctypes.addressof(kind.in_dll(library, name))
    with open(f"/proc/{pid}/mem", "rb") as memory:
        memory.seek(load_base(pid, JAVASCRIPT_CORE) + here - load_base(os.getpid(),
                                                                       JAVASCRIPT_CORE))
        return kind.from_buffer_copy(memory.read(ctypes.sizeof(kind))).value


def freed_memory_held(pid):
    """How long the allocator of process `pid` holds freed memory (ns) and how often it looks for
    what to hand back (ms)."""
    return (allocator_global(pid, "pas_scavenger_max_epoch_delta", ctypes.c_uint64),
            allocator_global(pid, "pas_scavenger_period_in_milliseconds", ctypes.c_double))


class FreedMemoryTest(ProgramCase):
    def test_the_program_and_every_page_process_hold_freed_memory_a_while(self):
        self.assertEqual(freed_memory_held(os.getpid()), ALLOCATOR_HOLDS)
        with Desktop(1920, 1080) as desktop, Home() as home:
            app = desktop.start([BINARY], home)
            self.wait(app, lambda: drawn(desktop, TITLE), "the main window's page")
            self.assertEqual(freed_memory_held(app.pid), HELD)
            first = page_processes(app.pid)
            self.assertEqual([freed_memory_held(pid) for pid in first], [HELD] * len(first))
            # A page process started after one ended holds it too, from the time it has loaded
            # WebKit's libraries.
            kill_pages(app.pid)

            def new_pages_held():
                new = [pid for pid in page_processes(app.pid) if pid not in first]
                try:
                    return new and [freed_memory_held(pid) for pid in new] == [HELD] * len(new)
                except (AssertionError, OSError):
                    return False
            self.wait(app, new_pages_held, "a new page process holding freed memory")


class WithoutGpuTest(ProgramCase):
    def test_the_program_s_own_process_sets_up_no_gl_and_every_window_draws(self):
        # Mesa draws in software under Xvfb whatever the machine has; said outright, so the program
        # takes the way of a machine without a GPU on one with a GPU too.
        with Desktop(1920, 1080) as desktop, Home() as home, \
                LoopbackServer({"small.bin": b"x" * 4096}) as server, Panel(WATCHER):
            app = desktop.start([BINARY], home, env={"LIBGL_ALWAYS_SOFTWARE": "1"})
            self.wait(app, lambda: drawn(desktop, TITLE), "the main window's page")
            # The page process sets a GL driver up for itself (it cannot start without), so the
            # look at the maps finds one where there is one.
            self.assertNotEqual(gl_driver(page_processes(app.pid)[0]), [])
            home.send_line({"type": "add", "url": server.url("small.bin")})
            self.wait(app, lambda: drawn(desktop, "Add new download"), "the Add dialog drawn")
            self.assertEqual(gl_driver(app.pid), [])

            # A page process started after one ended is started the same way.
            window = desktop.window_id(TITLE)
            self.wait(app, lambda: "Icon (" in desktop.x(
                ["xprop", "-len", "8", "-id", window, "_NET_WM_ICON"]), "the main page loaded")
            kill_pages(app.pid)
            self.wait(app, lambda: said(app, 'the window "main" loads its page again'),
                      "the main window's page loaded again")
            self.wait(app, lambda: drawn(desktop, TITLE), "the main window's page drawn again")
            self.assertEqual(gl_driver(app.pid), [])


class EndingAgainTest(ProgramCase):
    # The program counts the endings it saw within a minute of each other; it notes each a little
    # after the kill, by a margin that a busy machine stretches.
    MINUTE = 60
    MARGIN = 10

    def test_a_page_that_ends_three_times_in_a_minute_gets_a_message(self):
        with Desktop(1280, 720) as desktop, Home() as home:
            app = desktop.start([BINARY], home)
            self.wait(app, lambda: drawn(desktop, TITLE), "the main window's page")
            window = desktop.window_id(TITLE)

            def icon():
                return "Icon (" in desktop.x(["xprop", "-len", "8", "-id", window, "_NET_WM_ICON"])

            # The page is killed each time it has loaded again until the program gives up on it.
            # On an idle machine that is the third ending; on one so busy that loading the page
            # again takes most of a minute the endings spread over more than a minute, and the
            # program rightly tries again: the test goes on, and checks each outcome against when
            # the endings came.
            kills = []
            while True:
                if len(kills) == 12:
                    self.fail(f"the page took so long to load again that no three of {len(kills)} "
                              f"endings came within a minute: {kills}")
                # The window gets its icon again once its page has loaded: only a page process
                # that has started is killed (WebKit ends the whole program when one dies while
                # it starts).
                self.wait(app, icon, "the window's icon")
                desktop.x(["xprop", "-id", window, "-remove", "_NET_WM_ICON"])
                kill_pages(app.pid)
                kills.append(time.monotonic())
                ending = len(kills)
                outcome = self.wait(app, lambda: (
                    "message" if shown(desktop, FAILED_TITLE) else
                    "loaded" if log(app).count('the window "main" loads its page again') == ending
                    else None), f"the page loaded again or the message after ending {ending}")
                span = kills[-1] - kills[-3] if ending >= 3 else None
                if outcome == "message":
                    self.assertIsNotNone(span, f"a message after {ending} endings")
                    self.assertLess(span, self.MINUTE + self.MARGIN * slowness(), kills)
                    break
                if span is not None:
                    self.assertGreater(span, self.MINUTE - self.MARGIN * slowness(), kills)
            message = shown(desktop, FAILED_TITLE)
            self.assertTrue(said(app, 'the page of the window "main" ended three times within a '
                                      'minute'))
            # No further try while the message asks.
            self.assertEqual(page_processes(app.pid), [])
            # Its default answer tries again.
            desktop.x(["xdotool", "windowactivate", "--sync", message, "key", "Return"])
            self.wait(app, lambda: not shown(desktop, FAILED_TITLE), "the message gone")
            self.wait(app, icon, "the page loaded after the message")
            self.wait(app, lambda: drawn(desktop, TITLE), "the main window's page drawn again")


if __name__ == "__main__":
    unittest.main()
