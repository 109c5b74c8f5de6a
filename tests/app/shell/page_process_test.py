"""The windows' page process ending under the running program (killed here, as a crash in the
graphics driver ends it): the main window loads its page again, draws it and answers through the
bridge, the tray's Add opens an Add dialog, a Properties window loads its page again, a dialog
window (whose request went with its page) closes, and every ending is logged with its reason. A
page that keeps ending gets a message instead of one more try. Without a GPU the program's own
process never sets up a GL driver, also when a page process starts again, and every window draws."""

import ctypes
import json
import os
import signal
import unittest

from desktop import Desktop, Home, page_processes, wait_for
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
            self.assertTrue(said(app, 'the dialog window "dlg-add-'))
            self.wait(app, lambda: drawn(desktop, TITLE), "the main window's page drawn again")
            # The Properties window's page, loaded again, follows its download to the end.
            server.let_go("slow.bin")
            self.wait(app, lambda: shown(desktop, r"100% slow\.bin"),
                      "the Properties window following its download")
            # The tray's Add reaches the main window's new page, which opens an Add dialog window.
            panel.click(item, "Add new download\u2026")
            self.wait(app, lambda: shown(desktop, "Add new download"), "an Add dialog from the tray")
            self.wait(app, lambda: drawn(desktop, "Add new download"), "the Add dialog drawn")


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
    def test_a_page_that_ends_three_times_in_a_minute_gets_a_message(self):
        with Desktop(1280, 720) as desktop, Home() as home:
            app = desktop.start([BINARY], home)
            self.wait(app, lambda: drawn(desktop, TITLE), "the main window's page")
            window = desktop.window_id(TITLE)

            def icon():
                return "Icon (" in desktop.x(["xprop", "-len", "8", "-id", window, "_NET_WM_ICON"])

            for ending in range(1, 3):
                # The window gets its icon again once its page has loaded: only a page process
                # that has started is killed (WebKit ends the whole program when one dies while
                # it starts).
                self.wait(app, icon, "the window's icon")
                desktop.x(["xprop", "-id", window, "-remove", "_NET_WM_ICON"])
                kill_pages(app.pid)
                self.wait(app, lambda: icon() and log(app).count(
                    'the window "main" loads its page again') == ending,
                    f"the page loaded again after ending {ending}")
            kill_pages(app.pid)
            message = self.wait(app, lambda: shown(desktop, FAILED_TITLE), "the message")
            self.assertTrue(said(app, 'the page of the window "main" ended three times within a '
                                      'minute'))
            # No fourth try while the message asks.
            self.assertEqual(page_processes(app.pid), [])
            # Its default answer tries again.
            desktop.x(["xdotool", "windowactivate", "--sync", message, "key", "Return"])
            self.wait(app, lambda: not shown(desktop, FAILED_TITLE), "the message gone")
            self.wait(app, icon, "the page loaded after the message")
            self.wait(app, lambda: drawn(desktop, TITLE), "the main window's page drawn again")


if __name__ == "__main__":
    unittest.main()
