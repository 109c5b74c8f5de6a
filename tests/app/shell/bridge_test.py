"""The bridge of docs/bridge.md in the real shell, driven from outside with WebKitWebDriver: the
calling window known from its web view, task commands answered without blocking the main loop,
events reaching every window (the sender too), the window access rules, sizes in logical and
physical pixels, the pages' content security policy, local storage kept across restarts."""

import json
import os
import re
import signal
import tempfile
import unittest

from desktop import Desktop, Home, glib_warnings, page_processes, wait_for
from loopback_server import LoopbackServer
from map_watch import MapWatch
from panel import Panel
from program_test import ProgramTest
from webdriver import WebDriver, WebDriverError, running

BINARY = os.environ["VYK_BIN"]
# The program with the tests' own commands (test_echo, test_wait, test_release) in front of its
# command table.
TEST_BINARY = os.environ["VYK_TEST_BIN"]
WATCHER = os.environ["VYK_WATCHER_BIN"]


def bounding_shape(desktop, window):
    """(width, height) of the part of a window the screen shows, or None when it is not cut."""
    out = desktop.x(["xwininfo", "-shape", "-id", window])
    m = re.search(r"Window shape extents:\s+(\d+)x(\d+)", out)
    return (int(m.group(1)), int(m.group(2))) if m else None


def frame_of(desktop, window):
    """The window the window manager put `window` in (its parent)."""
    out = desktop.x(["xwininfo", "-children", "-id", window])
    return re.search(r"Parent window id: (0x[0-9a-f]+)", out).group(1)


def difference(a, b):
    """The share of pixels (RGB bytes) that differ between two pictures of one size."""
    differ = sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])
    return differ / (len(a) // 3)


def save_screenshot(driver, name):
    folder = os.environ.get("VYK_SCREENSHOTS")
    png = driver.screenshot()
    assert png.startswith(b"\x89PNG"), "a screenshot is a PNG image"
    if folder:
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(png)


def switch_to_new_page(driver, before, path):
    """Switches to the page at `path` that opened since `before` (a set of window handles). The
    program opens a page of its own now and then (the spare page, loaded ahead of need and never
    shown, whose frames wait until it is): a new handle alone may be that one."""
    return switch_to_page(driver, lambda: set(driver.handles()) - before, "return location.pathname",
                          lambda found: found.endswith(path), f"the page {path}")


def switch_to_page(driver, handles, script, wanted, what):
    """Switches to the first page among `handles()` whose answer to `script` is `wanted`, waiting
    until there is one."""
    def search():
        for handle in handles():
            try:
                driver.switch_to(handle)
                if wanted(driver.execute(script)):
                    return handle
            except WebDriverError:
                continue  # a window that closed meanwhile
        return None
    return wait_for(search, what)


def close_whats_new(driver):
    """A first start opens What's new in a window with the main window's title, and larger: a test
    that finds the main window by its title, or a new window by its handle, must not meet that one
    instead."""
    exists = "vykBridge.window.exists('dlg-changelog')"
    wait_for(lambda: driver.bridge(exists)["value"], "the What's new window")
    driver.execute("vykBridge.window.close('dlg-changelog'); return null")
    wait_for(lambda: not driver.bridge(exists)["value"], "What's new to close")


class HeldPageFrames:
    """A window shown before its page has said it drew stays cut down to one pixel until then, and
    its page must go on drawing meanwhile: a page that waits for frames of its own before it says
    so (as every page of the program does) would otherwise be shown only by the fallback, half a
    minute later. Tried in each way the views draw: composited (a driver's session) and without
    compositing (the user's drawing on a machine without a GPU)."""

    def test_a_cut_down_window_s_page_goes_on_drawing_frames(self):
        handles = set(self.driver.handles())
        self.assertEqual(self.call(
            "vykBridge.window.create('dlg-frames', {url: 'brand/1.png', title: 'frames',"
            " width: 300, height: 200, resizable: true, decorations: false, visible: true,"
            " center: true, alwaysOnTop: false})"), {"value": None})

        def close():
            self.driver.switch_to(self.main)
            self.call("vykBridge.window.close('dlg-frames')")
            wait_for(lambda: self.call("vykBridge.window.exists('dlg-frames')") ==
                     {"value": False}, "the window to close")
        self.addCleanup(close)
        window = wait_for(lambda: self.desktop.x(["xdotool", "search", "--onlyvisible", "--name",
                                                  "^frames$"]).strip(), "the window mapped")
        switch_to_new_page(self.driver, handles, "/brand/1.png")
        # An image page never says it drew. Each frame changes its picture, so each is a frame the
        # window has to take before the page may draw the next.
        frames = self.driver.execute_async(
            "const done = arguments[0]; let n = 0; const step = () => {"
            " document.documentElement.style.background = n % 2 ? '#203040' : '#405060';"
            " if (++n === 20) done(n); else requestAnimationFrame(step); };"
            " requestAnimationFrame(step)")
        self.assertEqual(frames, 20)
        shape = bounding_shape(self.desktop, window)
        self.assertTrue(shape is not None and shape[0] * shape[1] <= 16,
                        f"the window showed {shape or 'all'} of itself before its page said it drew")


class Windows:
    """What the tests of windows do through the main window's bridge."""

    def find_window(self, label):
        """The handle of the window labelled `label` (the pages open windows of their own too,
        such as What's new on a first start); the current window is then that one."""
        return switch_to_page(self.driver, self.driver.handles,
                              "return window.vykBridge ? vykBridge.window.label : null",
                              lambda found: found == label, f"the window {label}")

    def labels(self):
        """Label to handle for every page with the bridge (the spare page, "spare", among them)."""
        found = self.driver.page_labels(self.main)
        self.driver.switch_to(self.main)
        return found

    def open_properties(self, name, apart=False):
        """Adds a download of `name` and opens its Properties window, shown at once (its page
        apart from the main window's when `apart`); returns the download's record and the
        window's label."""
        added = self.call("vykBridge.invoke('add_download',"
                          f" {{opts: {{url: 'http://127.0.0.1:9/{name}'}}}})")["value"]
        label = f"props-{added['id']}"
        self.call(f"vykBridge.window.create('{label}', {{url: 'index.html?props={added['id']}',"
                  f" title: '{name}', width: 780, height: 640, resizable: true,"
                  " decorations: false, visible: true, center: true, alwaysOnTop: false,"
                  f" apart: {str(apart).lower()}}})")
        return added, label

    def open_dialog(self, kind, visible=False):
        label = f"dlg-{kind}"
        self.driver.execute(f"localStorage.setItem('vyk-dialog:{label}',"
                            f" JSON.stringify({{kind: '{kind}'}})); return null")
        self.assertEqual(self.call(
            f"vykBridge.window.create('{label}', {{url: 'index.html?dialog={label}',"
            " title: 'Veltrix Download Manager', width: 780, height: 560, minWidth: 780,"
            f" minHeight: 240, resizable: true, decorations: false, visible: {str(visible).lower()},"
            " center: true, alwaysOnTop: false})"), {"value": None})
        return label

    def close_if_open(self, label):
        self.driver.switch_to(self.main)
        if self.call(f"vykBridge.window.exists('{label}')") == {"value": True}:
            self.close_dialog(label)

    def close_dialog(self, label):
        self.driver.switch_to(self.main)
        self.call(f"vykBridge.window.close('{label}')")
        wait_for(lambda: self.call(f"vykBridge.window.exists('{label}')") == {"value": False},
                 f"{label} to close")


class ShownPictures:
    """What the screen shows as a window cut down until its page drew is shown. The page's word
    that it drew comes after its frame only when it draws without compositing (the user's drawing
    on a machine without a GPU): composited, the frame is put together on another thread and may
    reach the shell after the word, so these tests are run only that way."""

    def test_a_shown_window_shows_nothing_until_its_page_has_drawn(self):
        # Watched from outside while it comes up: when the screen first shows the window (mapped
        # and not cut down to nothing), it shows a drawn page, not an empty window. A Properties
        # window is made visible at once, before its page has anything to show.
        _, label = self.open_properties("seen.bin")

        def first_sight():
            found = self.desktop.x(["xdotool", "search", "--onlyvisible", "--name", r"seen\.bin$"])
            window = next(iter(found.split()), None)
            shape = window and bounding_shape(self.desktop, window)
            if window is None or (shape is not None and shape[0] * shape[1] <= 16):
                return None
            out = self.desktop.x(["xdotool", "getwindowgeometry", "--shell", window])
            g = dict(line.split("=") for line in out.split() if "=" in line)
            return self.desktop.screen_colours((int(g["X"]), int(g["Y"]), int(g["WIDTH"]),
                                                 int(g["HEIGHT"])))

        self.assertGreater(wait_for(first_sight, "the Properties window on the screen",
                                    interval=0.01), 20)
        self.close_dialog(label)

    def test_a_shown_window_shows_its_page_the_moment_the_window_manager_uncovers_it(self):
        # The window manager (openbox) cuts its frame down as the window is cut, and lifts the
        # frame's cut only after the program has lifted the window's: what the program painted
        # in between is cut away. Here the program is stopped from the moment it has shown the
        # window until the manager has lifted its frame's cut, so it can paint nothing after:
        # the screen must show the page all the same, not what lay beneath the window.
        # An image page never says it drew: the window stays cut down until the test says so.
        handles = set(self.driver.handles())
        self.assertEqual(self.call(
            "vykBridge.window.create('dlg-held', {url: 'brand/1.png', title: 'held', width: 400,"
            " height: 300, resizable: true, decorations: false, visible: true, center: true,"
            " alwaysOnTop: false})"), {"value": None})
        self.addCleanup(self.close_dialog, "dlg-held")
        window = wait_for(lambda: self.desktop.x(["xdotool", "search", "--onlyvisible", "--name",
                                                  "^held$"]).strip(), "the window mapped")
        frame = frame_of(self.desktop, window)
        wait_for(lambda: bounding_shape(self.desktop, frame), "the window manager's frame cut down")
        # Its page has painted the image (behind the cut) before the test lets it show.
        switch_to_new_page(self.driver, handles, "/brand/1.png")
        self.driver.execute_async("const done = arguments[0]; requestAnimationFrame(() =>"
                                  " requestAnimationFrame(() => setTimeout(done, 0)))")
        self.driver.switch_to(self.main)
        manager, program = self.desktop.openbox.pid, self.driver.program_pid()
        out = self.desktop.x(["xdotool", "getwindowgeometry", "--shell", window])
        g = dict(line.split("=") for line in out.split() if "=" in line)
        rect = (int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"]))
        os.kill(manager, signal.SIGSTOP)
        try:
            self.call("vykBridge.window.ready('dlg-held')")
            self.assertIsNone(bounding_shape(self.desktop, window), "the program shows the window")
            os.kill(program, signal.SIGSTOP)
            try:
                os.kill(manager, signal.SIGCONT)
                wait_for(lambda: bounding_shape(self.desktop, frame) is None,
                         "the window manager to lift its frame's cut")
                seen = self.desktop.screen_picture(rect)
            finally:
                os.kill(program, signal.SIGCONT)
        finally:
            os.kill(manager, signal.SIGCONT)
        # The page as the program paints it once it runs again: the picture once it holds still.
        pictures = [self.desktop.screen_picture(rect)]

        def still():
            pictures.append(self.desktop.screen_picture(rect))
            return difference(pictures[-2], pictures[-1]) == 0

        wait_for(still, "the window to hold still", interval=0.2)
        self.assertLess(difference(seen, pictures[-1]), 0.01, "what the screen showed at once")


class BridgeTest(HeldPageFrames, Windows, ProgramTest):
    @classmethod
    def setUpClass(cls):
        cls.desktop = cls.enter(Desktop(1920, 1080))
        cls.home = cls.enter(Home())
        cls.driver = WebDriver(TEST_BINARY, cls.desktop.env(cls.home.env()))
        cls.main = cls.driver.current()
        close_whats_new(cls.driver)

    def test_a_window_the_pages_ask_for_takes_the_page_loaded_ahead_of_need(self):
        spare = wait_for(lambda: self.labels().get("spare"), "the spare page")
        label = self.open_dialog("cleaner")
        self.assertEqual(self.find_window(label), spare)
        self.assertEqual(self.driver.execute("return location.search"), f"?dialog={label}")
        wait_for(lambda: self.driver.execute(
            "return document.querySelector('.dialog.window-frame') !== null"), "its dialog")
        # Once things are quiet again, another page is loaded ahead of need.
        wait_for(lambda: self.labels().get("spare") not in (None, spare), "a new spare page")
        self.close_dialog(label)

    def test_a_page_that_took_the_spare_names_its_own_window_when_loaded_again(self):
        # As after its page process ended: the page starts anew from the injected bridge alone,
        # which must name the window, or every window call of the page (its title, its drawn
        # signal) is refused as one for the spare.
        spare = wait_for(lambda: self.labels().get("spare"), "the spare page")
        added, label = self.open_properties("again.bin")
        self.assertEqual(self.find_window(label), spare)
        self.driver.execute("window.__before = true; location.reload(); return null")
        wait_for(lambda: self.driver.execute(
            "return window.__before === undefined && document.readyState === 'complete'"),
            "the page loaded again")
        self.assertEqual(self.driver.execute("return location.search"), f"?props={added['id']}")
        self.assertEqual(self.driver.execute("return vykBridge.window.label"), label)
        self.close_dialog(label)

    def test_every_window_s_page_runs_in_the_one_page_process(self):
        _, props = self.open_properties("shared.bin")
        dialog = self.open_dialog("queues")
        wait_for(lambda: {props, dialog} <= set(self.labels()), "both windows")
        self.assertEqual(len(page_processes(self.driver.program_pid())), 1)
        self.close_dialog(dialog)
        self.close_dialog(props)

    def test_windows_asked_apart_share_a_page_process_of_their_own_that_ends_with_the_last(self):
        program = self.driver.program_pid()
        spare = wait_for(lambda: self.labels().get("spare"), "the spare page")
        windows = [self.open_properties(f"apart-{n}.bin", apart=True) for n in (1, 2)]
        for added, label in windows:
            # Its own page, not the spare (which runs in the main window's process), showing
            # its download.
            self.assertNotEqual(self.find_window(label), spare)
            wait_for(lambda: self.driver.execute(
                "return document.querySelector('.props-title')?.textContent ?? ''").endswith(
                    added["file_name"]), f"{label} to show its download")
        self.assertEqual(self.labels().get("spare"), spare)
        # A window of the main window's process takes the spare, beside the windows apart.
        dialog = self.open_dialog("queues")
        self.assertEqual(self.find_window(dialog), spare)
        self.assertEqual(len(page_processes(program)), 2)
        for _, label in windows:
            self.close_dialog(label)
        wait_for(lambda: len(page_processes(program)) == 1, "the page process of the windows apart to end")
        self.close_dialog(dialog)

    def test_a_window_covered_whole_is_told_so_and_told_again_once_it_can_be_seen(self):
        # Two Properties windows of one size, both centred: the one raised covers the other whole.
        _, below = self.open_properties("below.bin")
        _, above = self.open_properties("above.bin")

        def x_window(name):
            return wait_for(lambda: next(iter(self.desktop.x(
                ["xdotool", "search", "--onlyvisible", "--name", name]).split()), None),
                f"the window {name}")
        windows = {below: x_window(r"below\.bin$"), above: x_window(r"above\.bin$")}
        for window in windows.values():
            wait_for(lambda: bounding_shape(self.desktop, window) is None, "the window shown")
        covered = "return vykBridge.window.covered"
        self.find_window(below)
        for raised, expected in ((above, True), (below, False), (above, True)):
            with self.subTest(raised=raised):
                self.desktop.x(["xdotool", "windowraise", windows[raised]])
                wait_for(lambda: self.driver.execute(covered) is expected,
                         f"the window below {'covered' if expected else 'seen'}")
        # Only the shell tells a window whether it is covered.
        self.driver.switch_to(self.main)
        self.assertEqual(self.call("vykBridge.emit('vyk://covered', false)"),
                         {"error": "the shell could not read this call"})
        self.close_dialog(above)
        self.close_dialog(below)

    def test_a_covered_properties_window_hears_of_progress_that_changes_nothing_once_seen(self):
        # A running download held at one point: every progress event repeats the same bytes,
        # percent and status. Its window, covered whole, gets none of them; once it can be seen,
        # the latest comes before the word that it can. (Names of its own: another test's
        # download of the same name in the same folder would make these "name (2).bin".)
        data = b"h" * (1024 * 1024)
        with LoopbackServer(held={"held.bin": (data, 256 * 1024)}) as server:
            opts = {"url": server.url("held.bin"), "start": True,
                    "save_dir": tempfile.mkdtemp(dir=self.home.path)}
            added = self.call(f"vykBridge.invoke('add_download', {{opts: {json.dumps(opts)}}})")
            # The main page opens the window of a download it saw start by itself, and would
            # bring it forward over the other one whenever that happened: the test waits for it.
            below = f"props-{added['value']['id']}"
            self.addCleanup(self.close_if_open, below)
            wait_for(lambda: self.call(f"vykBridge.window.exists('{below}')") == {"value": True},
                     "the held download's window, opened by the main page")
            _, above = self.open_properties("over.bin")
            self.addCleanup(self.close_if_open, above)
            windows = {}
            for label, name in ((below, "held.bin"), (above, "over.bin")):
                windows[label] = wait_for(lambda: next(iter(self.desktop.x(
                    ["xdotool", "search", "--onlyvisible", "--name", re.escape(name) + "$"])
                    .split()), None), f"the window {name}")
                wait_for(lambda: bounding_shape(self.desktop, windows[label]) is None,
                         "the window shown")
            # Held, as its window heard last: a covered window still hears a progress event that
            # changes what it shows.
            self.find_window(below)
            wait_for(lambda: self.driver.execute(
                "return document.title") == "25% held.bin", "the window below held")
            heard = ("window.__heard = []; vykBridge.listen('vyk://event', (e) => {"
                     " if (e.type === 'progress') window.__heard.push(e.data.length); });"
                     " vykBridge.listen('vyk://covered', (c) => window.__heard.push(c));"
                     " return null")
            self.desktop.x(["xdotool", "windowraise", windows[above]])
            wait_for(lambda: self.driver.execute("return vykBridge.window.covered") is True,
                     "the window below covered")
            self.driver.execute(heard)
            # The main window hears of the download twice a second meanwhile.
            self.driver.switch_to(self.main)
            self.driver.execute(heard)
            wait_for(lambda: len(self.driver.execute("return window.__heard")) >= 6,
                     "progress in the main window")
            self.find_window(below)
            self.assertEqual(self.driver.execute("return window.__heard"), [])
            self.desktop.x(["xdotool", "windowraise", windows[below]])
            wait_for(lambda: False in self.driver.execute("return window.__heard"),
                     "the window below seen")
            self.assertEqual(self.driver.execute("return window.__heard")[:2], [1, False])
            # Seen, it hears every progress event again.
            wait_for(lambda: len(self.driver.execute("return window.__heard")) >= 4,
                     "progress in the window below")
            server.let_go("held.bin")

    def test_a_move_asked_for_once_the_button_is_up_does_not_take_the_window_along(self):
        # A busy machine hands the page's request to move over late, after the press is over. A
        # move begun then would have the window follow the pointer until the next click.
        x, y, w, h = self.desktop.window("Veltrix Download Manager")
        self.desktop.x(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + 20)])
        try:
            self.assertEqual(self.call("vykBridge.window.startDragging('main')"), {"value": None})
            for step in (60, 120, 180):
                self.desktop.x(["xdotool", "mousemove", "--sync", str(x + w // 2 + step),
                                str(y + 20 + step)])
            # One more call: the program has handled everything before it.
            self.call("vykBridge.window.label")
            self.assertEqual(self.desktop.window("Veltrix Download Manager"), (x, y, w, h))
        finally:
            # A move that did begin ends with a click; the window goes back where it was.
            if self.desktop.window("Veltrix Download Manager") != (x, y, w, h):
                self.desktop.x(["xdotool", "click", "1"])
                self.desktop.x(["xdotool", "search", "--onlyvisible", "--name",
                                "^Veltrix Download Manager$", "windowmove", "--sync", str(x),
                                str(y)])
            self.desktop.x(["xdotool", "mousemove", "0", "0"])

    def test_a_window_whose_page_never_says_it_drew_shows_all_the_same(self):
        # One such window closes while it waits; the wait it leaves must not outlive it.
        self.assertEqual(self.call(
            "vykBridge.window.create('dlg-gone', {url: 'brand/1.png', title: 'gone', width: 300,"
            " height: 200, resizable: true, decorations: false, visible: true, center: true,"
            " alwaysOnTop: false})"), {"value": None})
        self.close_dialog("dlg-gone")
        # When the window manager maps it, the window is cut down to nothing already: the screen
        # never shows it whole, with what lay beneath it, before its page has drawn.
        with MapWatch(self.desktop.display) as watch:
            self.assertEqual(self.call(
                "vykBridge.window.create('dlg-image', {url: 'brand/1.png', title: 'image',"
                " width: 300, height: 200, resizable: true, decorations: false, visible: true,"
                " center: true, alwaysOnTop: false})"), {"value": None})
            mapped = wait_for(watch.shapes, "the window mapped")
        self.assertTrue(mapped[0] is not None and mapped[0][0] * mapped[0][1] <= 16,
                        f"mapped showing {mapped[0] or 'all'} of itself")
        window = wait_for(lambda: self.desktop.x(["xdotool", "search", "--onlyvisible", "--name",
                                                  "^image$"]).strip(), "the window mapped")
        wait_for(lambda: bounding_shape(self.desktop, window) is None, "the window shown",
                 timeout=90)
        self.close_dialog("dlg-image")
        self.assertNotIn("CRITICAL", self.driver.output())

    def test_a_command_learns_its_window_from_the_web_view_not_from_the_page(self):
        reply = self.call("vykBridge.invoke('test_echo', {window: 'props-7', n: 1})")
        self.assertEqual(reply, {"value": {"args": {"window": "props-7", "n": 1}, "window": "main"}})
        self.assertEqual(self.driver.execute("return vykBridge.window.label"), "main")

    def test_failures_reject_with_plain_texts(self):
        cases = [
            ("vykBridge.invoke('Platform', {})", "unknown command: Platform"),
            ("vykBridge.window.show('dlg-none')", 'there is no window "dlg-none"'),
            ("vykBridge.window.create('evil', {url: 'index.html', title: 'x', width: 300,"
             " height: 200, resizable: true, decorations: false, visible: true, center: true,"
             " alwaysOnTop: false})", 'no window may be labelled "evil"'),
            ("vykBridge.window.show('evil')", 'no window may be labelled "evil"'),
            ("vykBridge.window.exists('other')", 'no window may be labelled "other"'),
        ]
        for expression, error in cases:
            with self.subTest(expression=expression):
                self.assertEqual(self.call(expression), {"error": error})

    def test_a_field_of_another_type_is_refused_and_the_program_lives_on(self):
        # Messages as a page may post them to the shell's handler, each with one field of a type
        # the bridge never gives it: each is refused with a text that names the field.
        bad = "the shell could not read this call: "
        filters = ("file dialog options: filters must be a list of"
                   " {name: text, extensions: list of texts}")
        cases = [
            ({"op": 5}, bad + "op must be a text"),
            ({"op": "invoke", "command": 5, "args": {}}, bad + "command must be a text"),
            ({"op": "invoke", "command": "platform", "args": [1]}, bad + "args must be an object"),
            ({"op": "emit", "event": 7}, bad + "event must be a text"),
            ({"op": "window", "action": 5, "label": "main"}, bad + "action must be a text"),
            ({"op": "window", "action": "show", "label": ["main"]}, bad + "label must be a text"),
            ({"op": "window", "action": "setTitle", "label": "main", "title": {}},
             bad + "title must be a text"),
            ({"op": "window", "action": "setTitle", "label": "main"}, bad + "title must be a text"),
            ({"op": "window", "action": "setSize", "label": "main", "width": "800", "height": 600},
             bad + "width must be a number from 1 to 100000"),
            ({"op": "window", "action": "setMinSize", "label": "main", "width": 800,
              "height": None}, bad + "height must be a number from 1 to 100000"),
            ({"op": "window", "action": "setBackground", "label": "main", "colour": 1},
             bad + "colour must be a text"),
            ({"op": "window", "action": "create", "label": "dlg-typed", "options": "big"},
             "window options must be an object"),
            ({"op": "window", "action": "create", "label": "dlg-typed",
              "options": {"url": "brand/1.png", "title": 5, "width": 300, "height": 200}},
             "window options: title must be a text"),
            ({"op": "window", "action": "open", "label": "dlg-typed",
              "options": {"url": "brand/1.png", "width": 300, "height": 200, "visible": "yes"}},
             "window options: visible must be true or false"),
            ({"op": "dialog", "kind": 7}, bad + "kind must be a text"),
            ({"op": "dialog", "kind": "openFile", "options": 5}, bad + "options must be an object"),
            ({"op": "dialog", "kind": "openFile", "options": {"filters": "txt"}}, filters),
            ({"op": "dialog", "kind": "openFile",
              "options": {"filters": [{"name": "Text", "extensions": "txt"}]}}, filters),
            ({"op": "dialog", "kind": "saveFile", "options": {"defaultName": [], "filters": []}},
             "file dialog options: defaultName must be a text"),
            ({"op": "dialog", "kind": "pickFolder", "options": {"defaultPath": 5}},
             "file dialog options: defaultPath must be a text"),
        ]
        post = ("window.webkit.messageHandlers.vyk.postMessage(JSON.stringify({}))"
                ".then((text) => JSON.parse(text))")
        for message, error in cases:
            with self.subTest(message=message):
                self.assertEqual(self.call(post.format(json.dumps(message))),
                                 {"value": {"ok": False, "error": error}})
        # The same through the bridge's own members.
        self.assertEqual(self.call("vykBridge.window.setTitle('main', 42)"),
                         {"error": bad + "title must be a text"})
        self.assertTrue(running(self.driver.program))
        self.assertEqual(self.call("vykBridge.invoke('platform', {})"), {"value": "linux"})
        self.assertEqual(self.call("vykBridge.window.exists('dlg-typed')"), {"value": False})

    def test_a_message_nested_past_the_limit_is_refused_and_the_program_lives_on(self):
        # Each kind of message a page may post, with one value nested far deeper than any call
        # holds: copying or converting such a value level by level ran the main loop's stack out
        # (or a task thread's, for `native`) and ended the program without a word.
        def nested(depth):
            return "'" + "['.repeat(" + str(depth) + ") + ']'.repeat(" + str(depth) + ")"

        def refused_at(prefix):
            # The column of the bracket that opens the 129th container.
            return ("the shell could not read this call: recursion limit exceeded at line 1"
                    f" column {len(prefix) + 129 - prefix.count('{') - prefix.count('[')}")

        cases = [
            ('{"op":"invoke","command":"get_download","args":{"id":', 20000),
            ('{"op":"invoke","command":"native","args":{"cmd":"share","args":', 100000),
            ('{"op":"invoke","command":"platform","args":', 20000),
            ('{"op":"emit","event":"vyk://deep","payload":', 20000),
            ('{"op":"window","action":"create","label":"dlg-deep","options":{"url":', 20000),
            ('{"op":"dialog","kind":"openFile","options":{"filters":', 20000),
            ('{"op":"listen","event":', 20000),
            ('', 100000),
        ]
        for prefix, depth in cases:
            with self.subTest(message=prefix or "a bare array"):
                closing = "}" * (prefix.count("{") - prefix.count("}"))
                script = (f"window.webkit.messageHandlers.vyk.postMessage('{prefix}' + "
                          f"{nested(depth)} + '{closing}').then((text) => JSON.parse(text))")
                self.assertEqual(self.call(script),
                                 {"value": {"ok": False, "error": refused_at(prefix)}})
                self.assertTrue(running(self.driver.program))
        # Depths that calls may hold are read as before.
        deep = "JSON.parse('['.repeat(120) + ']'.repeat(120))"
        self.assertEqual(self.call(f"vykBridge.invoke('test_echo', {{deep: {deep}}})"),
                         {"value": {"args": {"deep": json.loads("[" * 120 + "]" * 120)},
                                    "window": "main"}})
        self.assertFalse(self.call("vykBridge.window.exists('dlg-deep')")["value"])

    def test_a_window_asked_twice_at_once_to_close_closes_once(self):
        # As a page that closes itself from two handlers of one key press (Escape): the second
        # request came before the first was carried out. GTK's idle for it held the window and ran
        # on it freed, a GLib warning one time in a few and a crash another; so, a few windows.
        for n in range(12):
            label = f"dlg-twice-{n}"
            self.assertEqual(self.call(
                f"vykBridge.window.create('{label}', {{url: 'brand/1.png', title: 'twice',"
                " width: 200, height: 150, resizable: true, decorations: false, visible: true,"
                " center: true, alwaysOnTop: false})"), {"value": None})
            # (The second may find the window gone already.)
            self.call(f"Promise.all([vykBridge.window.close('{label}'),"
                      f" vykBridge.window.close('{label}').catch(() => null)])")
            wait_for(lambda: self.call(f"vykBridge.window.exists('{label}')") == {"value": False},
                     f"{label} to close")
        # Whatever idle work the closes left has run by the time a new window has come up.
        self.call("vykBridge.window.create('dlg-after-twice', {url: 'brand/1.png', title: 'after',"
                  " width: 200, height: 150, resizable: true, decorations: false, visible: true,"
                  " center: true, alwaysOnTop: false})")
        self.close_dialog("dlg-after-twice")
        self.assertEqual(glib_warnings(self.driver.output()), [])

    def test_a_task_command_leaves_the_main_loop_free(self):
        # test_wait answers from another thread only after test_release has been served, which
        # the main loop can do only while it is not waiting for test_wait.
        self.driver.execute("window.__waiting = vykBridge.invoke('test_wait', {}); return null")
        self.assertEqual(self.call("vykBridge.invoke('test_release', {})"), {"value": None})
        self.assertEqual(self.call("window.__waiting"), {"value": "released"})

    def test_sizes_are_logical_for_setting_and_physical_for_reading(self):
        self.assertEqual(self.call("vykBridge.window.scaleFactor('main')"), {"value": 1})
        self.assertEqual(self.call("vykBridge.window.currentMonitor('main')")["value"],
                         {"name": self.call("vykBridge.window.currentMonitor('main')")["value"]["name"],
                          "width": 1920, "height": 1080, "scaleFactor": 1})
        self.assertEqual(self.call("vykBridge.window.innerSize('main')"),
                         {"value": {"width": 1163, "height": 641}})
        self.call("vykBridge.window.setSize('main', {width: 1000, height: 600})")
        wait_for(lambda: self.call("vykBridge.window.innerSize('main')")["value"]
                 == {"width": 1000, "height": 600}, "the new size")
        self.call("vykBridge.window.setSize('main', {width: 1163, height: 641})")
        wait_for(lambda: self.call("vykBridge.window.innerSize('main')")["value"]
                 == {"width": 1163, "height": 641}, "the size back")

    def test_events_reach_every_window_the_sender_included(self):
        # A dialog window reads its request from the shared local storage, as the pages do.
        self.driver.execute(
            "localStorage.setItem('vyk-dialog:dlg-about', JSON.stringify({kind: 'about'}));"
            "return null")
        created = self.call(
            "vykBridge.window.create('dlg-about', {url: 'index.html?dialog=dlg-about',"
            " title: 'About', width: 780, height: 560, minWidth: 780, minHeight: 240,"
            " resizable: true, decorations: false, visible: false, center: true,"
            " alwaysOnTop: false})")
        self.assertEqual(created, {"value": None})
        dialog = self.find_window("dlg-about")
        listen = ("window.__heard = [];"
                  "vykBridge.listen('vyk://test', (p) => window.__heard.push(p));"
                  "vykBridge.listen('vyk://event', (p) => window.__heard.push(p)); return null")
        self.driver.execute(listen)
        self.driver.switch_to(self.main)
        self.driver.execute(listen)

        self.call("vykBridge.emit('vyk://test', {n: 1})")
        # An engine event: adding a download reports list_changed to every window.
        added = self.call("vykBridge.invoke('add_download', {opts: {url: 'http://127.0.0.1:9/a.bin'}})")
        self.assertIn("value", added)

        expected = [{"n": 1}, {"type": "list_changed"}]
        for handle in (self.main, dialog):
            with self.subTest(window=handle):
                self.driver.switch_to(handle)
                wait_for(lambda: expected[1] in self.driver.execute("return window.__heard"),
                         "the events")
                heard = self.driver.execute("return window.__heard")
                self.assertEqual(heard[0], {"n": 1})
                self.assertIn({"type": "list_changed"}, heard)
        self.driver.switch_to(dialog)
        wait_for(lambda: self.driver.execute(
            "return document.querySelector('.dialog.window-frame') !== null"), "the About dialog")
        # It measured itself while hidden, at the size it was created with, and fits its content.
        natural = self.driver.execute(
            "const root = document.documentElement; root.classList.add('measuring');"
            "const h = document.querySelector('.dialog.window-frame').getBoundingClientRect().height;"
            "root.classList.remove('measuring'); return Math.ceil(h) + 2")
        self.assertLess(natural, 560)
        wait_for(lambda: self.call("vykBridge.window.innerSize('dlg-about')")["value"]
                 == {"width": 780, "height": natural}, "the dialog fitted to its content")
        save_screenshot(self.driver, "dialog-about.png")
        self.driver.switch_to(self.main)
        self.call("vykBridge.window.close('dlg-about')")
        wait_for(lambda: dialog not in self.driver.handles(), "the dialog to close")

    def test_a_window_that_never_showed_still_closes(self):
        # Dialog windows are made hidden and show themselves once their page has measured them;
        # a close that comes first must still close them. This one's page never shows it.
        self.assertEqual(self.call(
            "vykBridge.window.create('dlg-unshown', {url: 'brand/1.png', title: 'x', width: 300,"
            " height: 200, resizable: true, decorations: false, visible: false, center: true,"
            " alwaysOnTop: false})"), {"value": None})
        self.assertEqual(self.call("vykBridge.window.close('dlg-unshown')"), {"value": None})
        wait_for(lambda: self.call("vykBridge.window.exists('dlg-unshown')") == {"value": False},
                 "the window to close")

    def test_open_makes_a_window_once_and_then_brings_it_back(self):
        # One window per label: "open" makes it the first time; asked again, it makes none and
        # brings the one that holds the label back, from hidden or minimized; "create" refuses.
        options = ("{url: 'brand/1.png', title: 'opened', width: 300, height: 200, resizable: true,"
                   " decorations: false, visible: false, center: true, alwaysOnTop: false}")
        self.assertEqual(self.call(f"vykBridge.window.open('dlg-opened', {options})"),
                         {"value": True})

        def shown():
            return self.desktop.x(["xdotool", "search", "--onlyvisible", "--name",
                                   "^opened$"]).strip()

        self.assertEqual(shown(), "")
        for hide in ("hide", "minimize"):
            with self.subTest(brought_back_from=hide):
                self.assertEqual(self.call(f"vykBridge.window.{hide}('dlg-opened')"),
                                 {"value": None})
                wait_for(lambda: shown() == "", "the window off the screen")
                self.assertEqual(self.call(f"vykBridge.window.open('dlg-opened', {options})"),
                                 {"value": False})
                wait_for(shown, "the window back on the screen")
        self.assertEqual(self.call(f"vykBridge.window.create('dlg-opened', {options})"),
                         {"error": 'a window "dlg-opened" is already open'})
        self.close_dialog("dlg-opened")

    def test_a_properties_window_shows_its_download_and_titles_itself(self):
        added = self.call("vykBridge.invoke('add_download',"
                          " {opts: {url: 'http://127.0.0.1:9/report.pdf'}})")["value"]
        label = f"props-{added['id']}"
        self.assertEqual(self.call(
            f"vykBridge.window.create('{label}', {{url: 'index.html?props={added['id']}',"
            " title: 'report.pdf', width: 780, height: 640, minWidth: 520, minHeight: 380,"
            " resizable: true, decorations: false, visible: true, center: true,"
            " alwaysOnTop: false})"), {"value": None})
        props = self.find_window(label)
        # The page titles its window with the progress and the file name.
        wait_for(lambda: self.driver.request("GET", self.driver.session_path("/title"))
                 .endswith("report.pdf"), "the Properties window's title")
        wait_for(lambda: self.driver.execute(
            "return !document.querySelector('.props-window-empty')"
            " && document.body.innerText.includes('http://127.0.0.1:9/report.pdf')"),
            "the download's properties")
        save_screenshot(self.driver, "properties.png")
        self.driver.switch_to(self.main)
        self.call(f"vykBridge.window.close('{label}')")
        wait_for(lambda: props not in self.driver.handles(), "the Properties window to close")

    def drag_image_shown(self):
        """Whether a 64 x 64 window (the drag image) is on the screen."""
        for line in self.desktop.x(["xwininfo", "-root", "-tree"]).splitlines():
            m = re.search(r"(0x[0-9a-f]+) .*\s64x64\+", line)
            if m and "IsViewable" in self.desktop.x(["xwininfo", "-id", m.group(1)]):
                return True
        return False

    def test_only_finished_files_drag_out_and_a_cancelled_drag_answers_null(self):
        added = self.call("vykBridge.invoke('add_download',"
                          " {opts: {url: 'http://127.0.0.1:9/unfinished.bin'}})")["value"]
        self.assertEqual(self.call(f"vykBridge.invoke('drag_out', {{ids: [{added['id']}]}})"),
                         {"error": "no finished file to drag"})

        with LoopbackServer({"done.bin": b"d" * 5000}) as server:
            opts = {"url": server.url("done.bin"), "save_dir": tempfile.mkdtemp(dir=self.home.path),
                    "start": True}
            done = self.call(f"vykBridge.invoke('add_download', {{opts: {json.dumps(opts)}}})")
            # The main page opens a Properties window by itself for a download it saw running,
            # which a loaded machine lets it see: gone before the next test counts windows.
            self.addCleanup(self.close_if_open, f"props-{done['value']['id']}")
            wait_for(lambda: any(d["id"] == done["value"]["id"] and d["status"] == "completed"
                                 for d in self.call("vykBridge.invoke('list_downloads', {})")
                                 ["value"]), "the download to complete")
        # The page asks while the button that began its own drag is still down. The window manager
        # sees every press first (a click focuses), and on a loaded machine it can still hold the
        # pointer when the request comes, so that no drag can take it; a page asks from a drag
        # start, well after the press, so a gesture that met that answers "could not start" and is
        # made again, a few times at most.
        x, y, w, h = self.desktop.window("Veltrix Download Manager")
        for attempt in range(3):
            self.desktop.x(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2),
                            "mousedown", "1", "sleep", "0.2"])
            self.driver.execute(
                f"window.__dragged = null; vykBridge.invoke('drag_out', {{ids: [{done['value']['id']}]}})"
                ".then((v) => { window.__dragged = {value: v}; },"
                " (e) => { window.__dragged = {error: e}; }); return null")

            def drag_shown():
                if self.drag_image_shown():
                    return "shown"
                early = self.driver.execute("return window.__dragged || null")
                if early == {"error": "the drag could not start"} and attempt < 2:
                    return "again"
                # Any other answer before a drag image means the drag never began: say so.
                self.assertIsNone(early, "drag_out answered before a drag image showed")
                return None
            if wait_for(drag_shown, "the drag image under the pointer") == "shown":
                break
            self.desktop.x(["xdotool", "mouseup", "1"])
        self.assertIsNone(self.driver.execute("return window.__dragged || null"))
        self.desktop.x(["xdotool", "key", "Escape", "mousemove", "5", "5", "mouseup", "1"])
        wait_for(lambda: self.driver.execute("return window.__dragged || null"), "the answer")
        self.assertEqual(self.driver.execute("return window.__dragged"), {"value": None})

    def test_a_window_outside_the_rules_gets_no_bridge(self):
        other = self.driver.new_window()
        self.driver.switch_to(other)
        self.driver.navigate("vyk://app/index.html")
        self.assertEqual(self.driver.execute(
            "return [typeof window.vykBridge, typeof (window.webkit && window.webkit.messageHandlers"
            " && window.webkit.messageHandlers.vyk)]"), ["undefined", "undefined"])
        self.driver.request("DELETE", self.driver.session_path("/window"))

    def test_pages_run_under_the_content_security_policy_and_stay_home(self):
        self.assertEqual(self.driver.execute(
            "try { new Function('return 1')(); return 'allowed'; } catch (e) { return 'refused'; }"),
            "refused")
        self.driver.execute("location.href = 'http://127.0.0.1:9/elsewhere'; return null")
        self.assertEqual(self.driver.execute("return location.href"), "vyk://app/index.html")
        self.assertEqual(self.driver.execute(
            "const w = window.open('vyk://app/index.html'); return w === null"), True)

    def test_the_main_window_shows_the_pages(self):
        wait_for(lambda: self.driver.execute(
            "return document.querySelector('.titlebar, header') !== null"), "the main window's page")
        save_screenshot(self.driver, "main.png")


class WithoutCompositingTest(HeldPageFrames, ShownPictures, Windows, ProgramTest):
    """The views drawn as for the user on a machine without a GPU: without compositing."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = cls.enter(Desktop(1280, 720))
        cls.home = cls.enter(Home())
        cls.driver = WebDriver(TEST_BINARY, cls.desktop.env(cls.home.env()) |
                               {"VYK_AUTOMATION_DRAWING": "user", "LIBGL_ALWAYS_SOFTWARE": "1"})
        cls.main = cls.driver.current()
        close_whats_new(cls.driver)


class ClosingWindowTest(Windows, ProgramTest):
    @classmethod
    def setUpClass(cls):
        cls.desktop = cls.enter(Desktop(1280, 720))
        cls.home = cls.enter(Home())
        cls.driver = WebDriver(TEST_BINARY, cls.desktop.env(cls.home.env()) |
                               {"VYK_LOG": "info,vyk_lib::shell=debug"})
        cls.main = cls.driver.current()
        close_whats_new(cls.driver)

    def test_events_for_a_window_that_closes_are_no_fault(self):
        # Events on their way to a Properties window that closes (as downloads' progress is while
        # the user closes several): they cannot reach its page, which goes with the window. Its
        # page runs apart and is kept busy by the first of them, so that the others are still on
        # their way at the close, however long the machine takes between the two windows' calls.
        _, label = self.open_properties("closing.bin", apart=True)
        self.find_window(label)
        self.driver.execute_async("let busy = false;"
                                  " vykBridge.listen('vyk://probe', () => {"
                                  " if (busy) return; busy = true; const end = Date.now() + 5000;"
                                  " while (Date.now() < end) {} }).then(() => arguments[0](null))")
        self.driver.switch_to(self.main)
        self.driver.execute("for (let i = 0; i < 20; i++) vykBridge.emit('vyk://probe', i);"
                            f" vykBridge.window.close('{label}'); return null")
        dropped = (f'the event vyk://probe did not reach the page of the window "{label}",'
                   " which was closing")
        wait_for(lambda: dropped in self.driver.output(), "the events dropped with the window")
        self.assertNotIn("could not reach the page", self.driver.output())


class CloseTest(unittest.TestCase):
    def test_without_a_tray_closing_the_main_window_ends_the_program(self):
        # close_to_tray is on, but there is no tray to come back from: the window closes, and
        # with the last window gone the program takes its exit path and ends.
        with Desktop(1280, 720) as desktop, Home() as home:
            driver = WebDriver(BINARY, desktop.env(home.env()))
            try:
                program = driver.program_pid()
                settings = driver.bridge("vykBridge.invoke('get_settings', {})")["value"]
                self.assertTrue(settings["close_to_tray"])
                # The very first run opens What's new in a window of its own, which would keep the
                # program going: it is closed first, so that the main window is the last.
                exists = "vykBridge.window.exists('dlg-changelog')"
                wait_for(lambda: driver.bridge(exists)["value"], "the What's new window")
                driver.execute("vykBridge.window.close('dlg-changelog'); return null")
                wait_for(lambda: not driver.bridge(exists)["value"], "What's new to close")
                try:
                    driver.execute("vykBridge.window.close('main'); return null")
                except WebDriverError:
                    pass  # the window may go before the driver has its answer
                wait_for(lambda: desktop.window("Veltrix Download Manager") is None,
                         "the main window to close")
                wait_for(lambda: not running(program), "the program to end")
            finally:
                driver.quit()


class SessionEndTest(unittest.TestCase):
    def test_ending_the_session_with_a_properties_window_open_ends_the_program(self):
        # With a tray to hide into, the main window's close button only hides it: a program that
        # outlived its session would take the next driven start's hand-over, which then got no
        # session. The driver closes every window first, the Properties window among them.
        with Desktop(1280, 720) as desktop, Home() as home, Panel(WATCHER) as panel:
            driver = WebDriver(BINARY, desktop.env(home.env()))
            try:
                program = driver.program_pid()
                panel.wait_for_item()
                close_whats_new(driver)
                added = driver.bridge("vykBridge.invoke('add_download',"
                                      " {opts: {url: 'http://127.0.0.1:9/open.bin'}})")["value"]
                label = f"props-{added['id']}"
                driver.bridge(f"vykBridge.window.create('{label}', {{url: 'index.html?props="
                              f"{added['id']}', title: 'open.bin', width: 780, height: 640,"
                              " resizable: true, decorations: false, visible: true, center: true,"
                              " alwaysOnTop: false})")
                wait_for(lambda: label in driver.page_labels(driver.current()), "its window")
                self.assertIsNone(driver.request("DELETE", driver.session_path("")))
                wait_for(lambda: not running(program), "the program to end")
            finally:
                driver.quit()


class FirstReadsTest(unittest.TestCase):
    READS = ["disk_space", "get_queues", "get_settings", "list_downloads"]

    def test_the_main_window_s_first_reads_are_asked_for_as_its_page_starts(self):
        # The bridge asks for them before the page's script has run, and the page takes those
        # answers instead of asking again: a page of the main window that has no script at all (an
        # image) asks for each of them once all the same.
        with Desktop(1280, 720) as desktop, Home() as home:
            env = desktop.env(home.env() | {"VYK_LOG": "vyk_lib::shell=debug"})
            driver = WebDriver(BINARY, env)
            try:
                def asked():
                    found = re.findall(r"command (\w+) from main\b", driver.output())
                    return [command for command in found if command in self.READS]

                wait_for(lambda: sorted(set(asked())) == self.READS or None,
                         "the main window's first reads")
                # The main window has drawn its page: it has taken every first answer.
                driver.switch_to(driver.page_labels(driver.current())["main"])
                menubar = "return document.querySelector('nav.menubar') !== null"
                wait_for(lambda: driver.execute(menubar), "the main window's page")
                # The main page goes on asking (the disk's space on a timer, the settings once What's
                # new is seen), so it is gone, by way of a blank page, before the count begins.
                driver.navigate("about:blank")
                before = len(asked())
                driver.navigate("vyk://app/brand/1.png")
                wait_for(lambda: len(asked()) >= before + len(self.READS) or None,
                         "the first reads of a page without a script")
                self.assertEqual(sorted(asked()[before:]), self.READS)
            finally:
                driver.quit()


class LocalStorageTest(unittest.TestCase):
    def test_local_storage_is_kept_across_restarts(self):
        with Desktop(1280, 720) as desktop, Home() as home:
            env = desktop.env(home.env())
            driver = WebDriver(BINARY, env)
            try:
                driver.execute("localStorage.setItem('vyk-compact', '1'); return null")
            finally:
                driver.quit()
            driver = WebDriver(BINARY, env)
            try:
                self.assertEqual(driver.execute("return localStorage.getItem('vyk-compact')"), "1")
            finally:
                driver.quit()


if __name__ == "__main__":
    unittest.main()
