"""The real program's start and end under Xvfb with a window manager: the main window fitted to
its monitor and centred, the first run's download folder from the XDG user folders, the stored
one kept on the next start, the orderly exit on SIGTERM and SIGINT (and what it says when its
save fails, and while browser batches are being added), and the starts that fail with status 101
and their text."""

import glob
import json
import os
import signal
import socket
import subprocess
import threading
import unittest

from desktop import Desktop, Home, output, patient, wait_for
from loopback_server import LoopbackServer
from webdriver import WebDriver

BINARY = os.environ["VYK_BIN"]
TITLE = "Veltrix Download Manager"


def read_settings(home):
    try:
        with open(os.path.join(home.data_dir, "settings.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


class MainWindowTest(unittest.TestCase):
    def test_the_main_window_fits_its_monitor_and_is_centred(self):
        # Screen, then the window: at most 1163 x 641, 90 % x 85 % of the screen.
        cases = [((1920, 1080), (1163, 641)), ((1280, 720), (1152, 612))]
        for (sw, sh), (ww, wh) in cases:
            with self.subTest(screen=(sw, sh)), Desktop(sw, sh) as desktop, Home() as home:
                app = desktop.start([BINARY], home)

                def fitted_and_centred():
                    w = desktop.window(TITLE)
                    return w and w[2:] == (ww, wh) and abs(w[0] - (sw - ww) // 2) <= 1 and \
                        abs(w[1] - (sh - wh) // 2) <= 1

                wait_for(fitted_and_centred, f"a {ww}x{wh} main window in the middle")
                # The application icon (256 x 256) is on the window once its page has loaded.
                wait_for(lambda: "Icon (256 x 256)" in desktop.x(
                    ["xprop", "-len", "8", "-id", desktop.window_id(TITLE), "_NET_WM_ICON"]), "the window icon")
                app.send_signal(signal.SIGTERM)
                self.assertEqual(app.wait(timeout=patient(60)), 0, output(app))


class SmallScreenTest(unittest.TestCase):
    """A screen narrower or lower than a look's smallest window: the screen wins. The window stays
    within the work area (the screen less a panel's room), maximized or not, however large a
    theme asks it to be, and its Close button is on the screen."""

    def test_the_main_window_and_its_close_button_stay_within_the_work_area(self):
        for (sw, sh), language in [((800, 600), "en"), ((1024, 600), "fa")]:
            with self.subTest(screen=(sw, sh), language=language), \
                    Desktop(sw, sh, panel={"bottom": 32, "right": 24}) as desktop, Home() as home:
                os.makedirs(home.data_dir)
                with open(os.path.join(home.data_dir, "settings.json"), "w") as f:
                    json.dump({"last_seen_version": "0.8.1", "language": language}, f)
                driver = WebDriver(BINARY, desktop.env(home.env()))
                try:
                    self.check_fits(desktop, driver)
                finally:
                    driver.quit()

    def check_fits(self, desktop, driver):
        ax, ay, aw, ah = desktop.work_area()
        self.assertEqual((ax, ay, aw, ah), (0, 0, desktop.width - 24, desktop.height - 32))
        wait_for(lambda: driver.execute(
            "return document.documentElement.hasAttribute('data-ui')"
            " && document.querySelector('.winctl .close') !== null"), "the main window's page")

        def within():
            w = desktop.window(TITLE)
            return w if w and w[0] >= ax and w[1] >= ay and w[0] + w[2] <= ax + aw and \
                w[1] + w[3] <= ay + ah else None

        def close_on_screen(window):
            """The Close button's box on the screen, when all of it lies in the work area and in
            the page."""
            box = driver.execute(
                "const r = document.querySelector('.winctl .close').getBoundingClientRect();"
                "return [r.left, r.top, r.right, r.bottom, innerWidth, innerHeight];")
            left, top, right, bottom, page_width, page_height = box
            on_page = left >= 0 and top >= 0 and right <= page_width and bottom <= page_height
            x, y = window[0] + left, window[1] + top
            return on_page and x >= ax and y >= ay and window[0] + right <= ax + aw and \
                window[1] + bottom <= ay + ah

        def fitted(maximized):
            def check():
                window = within()
                if not window or driver.bridge("vykBridge.window.isMaximized('main')")["value"] \
                        != maximized:
                    return None
                return window if close_on_screen(window) else None
            return check

        wait_for(fitted(False), "the main window within the work area")
        # A theme whose smallest and own sizes are wider than the screen, as the page asks for
        # them (and the built-in looks' 860 x 540 at 800 x 600).
        driver.bridge("vykBridge.window.setMinSize('main', {width: 1000, height: 640})"
                      ".then(() => vykBridge.window.setSize('main', {width: 1163, height: 641}))")
        # The window manager has the asked sizes once a later request has come back.
        driver.bridge("vykBridge.window.innerSize('main')")
        window = wait_for(fitted(False), "the main window within the work area, asked to grow")
        self.assertEqual(window[2], min(1163, aw))
        driver.bridge("vykBridge.window.toggleMaximize('main')")
        window = wait_for(fitted(True), "the maximized main window within the work area")
        self.assertEqual(window, (ax, ay, aw, ah))


class PointerTest(unittest.TestCase):
    """The frameless window moves by its page's title bar and resizes by its edges, through the
    window manager's own move and resize."""

    def drag(self, desktop, start, delta):
        """Presses at `start`, waits until the window manager has taken the move or resize over
        (the window follows a nudge of the pointer: a loaded program asks for it late), then moves
        by `delta` and lets go."""
        x, y = start
        before = desktop.window(TITLE)
        desktop.x(["xdotool", "mousemove", str(x), str(y), "mousedown", "1"])
        try:
            # A page process far behind on a busy machine has taken over 15 s to pass the press
            # on; a request that comes after the release starts nothing, and the gesture is made
            # again.
            nudge = [0]

            def followed():
                if desktop.window(TITLE) != before:
                    return True
                nudge[0] = 1 - nudge[0]
                desktop.x(["xdotool", "mousemove", str(x + nudge[0]), str(y + nudge[0])])
                return False

            try:
                wait_for(followed, "the window to follow the pointer", timeout=45, interval=0.1)
            except AssertionError:
                pass  # the gesture goes on, and the caller makes it again
            desktop.x(["xdotool", "mousemove", str(x + delta[0] // 2), str(y + delta[1] // 2),
                       "sleep", "0.2", "mousemove", str(x + delta[0]), str(y + delta[1]),
                       "sleep", "0.2"])
        finally:
            desktop.x(["xdotool", "mouseup", "1"])

    def test_the_title_bar_moves_the_window_and_the_edge_resizes_it(self):
        with Desktop(1920, 1080) as desktop, Home() as home:
            # A first start opens What's new in a larger window with the main window's title, over
            # the main window's title bar, whenever its page comes: that start ends once it was
            # seen, so the measured one has none.
            app = desktop.start([BINARY], home)
            wait_for(lambda: (read_settings(home) or {}).get("last_seen_version"), "What's new seen",
                     timeout=240)
            app.send_signal(signal.SIGTERM)
            self.assertEqual(app.wait(timeout=patient(60)), 0, output(app))

            app = desktop.start([BINARY], home)
            x, y, w, h = wait_for(lambda: (lambda g: g if g and g[:2] == (378, 219) else None)(
                desktop.window(TITLE)), "the main window in place")

            # The right edge: the shell's own band along the frameless window's edges.
            def resized():
                now = desktop.window(TITLE)
                if now[2] != w:
                    return now
                self.drag(desktop, (now[0] + now[2] - 2, now[1] + now[3] // 2), (120, 0))
                return None

            rx, ry, rw, rh = wait_for(resized, "the window to resize", timeout=180, interval=1.0)
            self.assertEqual((rx, ry, rh), (x, y, h))
            self.assertLessEqual(abs(rw - (w + 120)), 2)

            # An empty stretch of the page's title bar, between the menus and the window buttons.
            # The page may still be loading: press again until it answers, slower than a double
            # click (which maximizes).
            def moved():
                now = desktop.window(TITLE)
                if now[:2] != (x, y):
                    return now
                self.drag(desktop, (now[0] + 700, now[1] + 20), (-200, -100))
                return None

            mx, my, mw, mh = wait_for(moved, "the window to move", timeout=180, interval=1.0)
            self.assertLessEqual(abs(mx - (x - 200)), 2)
            self.assertLessEqual(abs(my - (y - 100)), 2)
            self.assertEqual((mw, mh), (rw, rh))
            app.send_signal(signal.SIGTERM)
            self.assertEqual(app.wait(timeout=patient(60)), 0, output(app))


class FirstRunTest(unittest.TestCase):
    def test_the_first_run_takes_the_downloads_folder_and_a_later_one_keeps_its_own(self):
        with Desktop(1280, 720) as desktop, Home(downloads="$HOME/Fetched") as home:
            app = desktop.start([BINARY], home)
            wanted = os.path.join(home.path, "Fetched", "Vyk")
            wait_for(lambda: (read_settings(home) or {}).get("download_dir") == wanted,
                     "settings.json with the first run's download folder")
            app.send_signal(signal.SIGINT)
            self.assertEqual(app.wait(timeout=patient(60)), 0, output(app))

            # The user's Downloads folder moves; the stored choice stays.
            with open(os.path.join(home.path, ".config", "user-dirs.dirs"), "w") as f:
                f.write('XDG_DOWNLOAD_DIR="$HOME/Elsewhere"\n')
            # The data folder and the pages' storage in it, opened to others meanwhile, are the
            # user's alone again once the program runs.
            webview = os.path.join(home.data_dir, "webview")
            os.makedirs(webview, exist_ok=True)
            for folder in (home.data_dir, webview):
                os.chmod(folder, 0o755)
            app = desktop.start([BINARY], home)
            wait_for(lambda: desktop.window(TITLE), "the main window")
            wait_for(lambda: all(os.stat(f).st_mode & 0o777 == 0o700 for f in (home.data_dir, webview)),
                     "the data folder and the web view's storage private again")
            app.send_signal(signal.SIGTERM)
            self.assertEqual(app.wait(timeout=patient(60)), 0, output(app))
            self.assertEqual(read_settings(home)["download_dir"], wanted)
            self.assertTrue(os.path.exists(os.path.join(home.data_dir, "downloads.json")))


class FailedExitSaveTest(unittest.TestCase):
    def test_an_exit_whose_last_save_fails_says_so_on_standard_error(self):
        with Desktop(800, 600) as desktop, Home() as home:
            app = desktop.start([BINARY], home)
            # The window exists before the engine has started; the first run's settings say that
            # it runs (a signal before has nothing to save).
            wait_for(lambda: desktop.window(TITLE) and read_settings(home), "the engine running")
            # A folder where downloads.json is to be replaced, once the start has read it (a start
            # sets such a thing aside): no save of it goes through.
            state = os.path.join(home.data_dir, "downloads.json")

            def block():
                try:
                    os.remove(state)
                except FileNotFoundError:
                    pass
                try:
                    os.makedirs(os.path.join(state, "in the way"))
                    return True
                except OSError:
                    return False  # a save put the file back in between

            wait_for(block, "a folder in place of downloads.json")
            app.send_signal(signal.SIGTERM)
            self.assertEqual(app.wait(timeout=patient(60)), 0, output(app))
            self.assertIn("vyk: the last save before exit failed; changes since the last successful "
                          "save are lost: downloads.json: Is a directory\n", output(app))


class ExitDuringBatchesTest(unittest.TestCase):
    CLOSING = "Vyk is closing; the download was not added"

    def test_an_exit_while_batches_are_added_keeps_what_the_replies_said_was_added(self):
        batches, links = 8, 1000
        with Desktop(1280, 720) as desktop, Home() as home, \
                LoopbackServer(held={"big.bin": (b"x" * (1 << 20), 64 * 1024)}) as server:
            app = desktop.start([BINARY], home)
            wait_for(lambda: desktop.window(TITLE) and read_settings(home), "the engine running")
            self.assertEqual(home.send_line({"type": "ping"})["running"], True)
            path = glob.glob(os.path.join(home.runtime_dir, "com.veltrix.vyk-*.sock"))[0]
            line = (json.dumps({"type": "batch", "items": [{"url": server.url("big.bin")}] * links})
                    + "\n").encode()
            replies = [None] * batches

            def send(i):
                with socket.socket(socket.AF_UNIX) as s:
                    s.connect(path)
                    s.sendall(line)
                    reply = s.makefile().readline()
                    replies[i] = json.loads(reply) if reply else None

            senders = [threading.Thread(target=send, args=(i,)) for i in range(batches)]
            for t in senders:
                t.start()
            # The first link is added and downloading; a ping and a second start get through.
            wait_for(lambda: server.ranges("big.bin"), "the first link's download")
            self.assertEqual(home.send_line({"type": "ping"})["running"], True)
            second = subprocess.run([BINARY], env=desktop.env(home.env()), capture_output=True,
                                    text=True, timeout=120)
            self.assertEqual((second.returncode, second.stderr), (0, ""))

            app.send_signal(signal.SIGTERM)
            self.assertEqual(app.wait(timeout=patient(120)), 0, output(app))
            for t in senders:
                t.join(timeout=patient(60))

            # Each batch answered: the links added, and the rest refused as the program closed.
            self.assertNotIn(None, replies)
            added = 0
            for reply in replies:
                self.assertEqual(reply["added"] + len(reply["errors"]), links, reply)
                self.assertEqual(set(reply["errors"]) - {self.CLOSING}, set())
                added += reply["added"]
            with open(os.path.join(home.data_dir, "downloads.json")) as f:
                saved = json.load(f)["downloads"]
            self.assertEqual(len(saved), added)
            names = [(d["save_dir"], d["file_name"]) for d in saved]
            self.assertEqual(len(set(names)), len(names))


class FailedStartTest(unittest.TestCase):
    def test_a_start_that_cannot_go_on_ends_with_101_and_says_why(self):
        def no_display(desktop, home):
            env = home.env()
            env.pop("DISPLAY", None)
            return env

        def data_folder_is_a_file(desktop, home):
            share = os.path.join(home.path, ".local", "share")
            os.makedirs(share)
            open(os.path.join(share, "com.veltrix.vyk"), "w").close()
            return desktop.env(home.env())

        # The text names the data folder it could not use.
        cases = [
            (no_display,
             lambda home: "error while building Veltrix Download Manager: cannot open display"),
            (data_folder_is_a_file,
             lambda home: "disk: " + os.path.join(home.path, ".local", "share", "com.veltrix.vyk")
             + ": Not a directory"),
        ]
        for make_env, text in cases:
            with self.subTest(case=make_env.__name__), Desktop(800, 600) as desktop, Home() as home:
                done = subprocess.run([BINARY], env=make_env(desktop, home), capture_output=True,
                                      text=True, timeout=patient(120))
                self.assertEqual(done.returncode, 101, done.stderr)
                self.assertIn(text(home), done.stderr)
                self.assertIsNone(desktop.window(TITLE))


if __name__ == "__main__":
    unittest.main()
