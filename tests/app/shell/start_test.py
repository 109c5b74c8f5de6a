"""The real program's start and end under Xvfb with a window manager: the main window fitted to
its monitor and centred, the first run's download folder from the XDG user folders, the stored
one kept on the next start, the orderly exit on SIGTERM and SIGINT, and the starts that fail with
status 101 and their text."""

import json
import os
import signal
import subprocess
import unittest

from desktop import Desktop, Home, output, wait_for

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

                def fitted():
                    w = desktop.window(TITLE)
                    return w if w and w[2:] == (ww, wh) else None

                x, y, w, h = wait_for(fitted, f"a {ww}x{wh} main window")
                self.assertLessEqual(abs(x - (sw - ww) // 2), 1)
                self.assertLessEqual(abs(y - (sh - wh) // 2), 1)
                # The application icon (256 x 256) is on the window once its page has loaded.
                wait_for(lambda: "Icon (256 x 256)" in desktop.x(
                    ["xprop", "-len", "8", "-id", desktop.window_id(TITLE), "_NET_WM_ICON"]), "the window icon")
                app.send_signal(signal.SIGTERM)
                self.assertEqual(app.wait(timeout=60), 0, output(app))


class FirstRunTest(unittest.TestCase):
    def test_the_first_run_takes_the_downloads_folder_and_a_later_one_keeps_its_own(self):
        with Desktop(1280, 720) as desktop, Home(downloads="$HOME/Fetched") as home:
            app = desktop.start([BINARY], home)
            wanted = os.path.join(home.path, "Fetched", "Vyk")
            wait_for(lambda: (read_settings(home) or {}).get("download_dir") == wanted,
                     "settings.json with the first run's download folder")
            app.send_signal(signal.SIGINT)
            self.assertEqual(app.wait(timeout=60), 0, output(app))

            # The user's Downloads folder moves; the stored choice stays.
            with open(os.path.join(home.path, ".config", "user-dirs.dirs"), "w") as f:
                f.write('XDG_DOWNLOAD_DIR="$HOME/Elsewhere"\n')
            app = desktop.start([BINARY], home)
            wait_for(lambda: desktop.window(TITLE), "the main window")
            app.send_signal(signal.SIGTERM)
            self.assertEqual(app.wait(timeout=60), 0, output(app))
            self.assertEqual(read_settings(home)["download_dir"], wanted)
            self.assertTrue(os.path.exists(os.path.join(home.data_dir, "downloads.json")))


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

        cases = [
            (no_display, "error while building Veltrix Download Manager: cannot open display"),
            (data_folder_is_a_file, "disk: Not a directory"),
        ]
        for make_env, text in cases:
            with self.subTest(case=make_env.__name__), Desktop(800, 600) as desktop, Home() as home:
                done = subprocess.run([BINARY], env=make_env(desktop, home), capture_output=True,
                                      text=True, timeout=120)
                self.assertEqual(done.returncode, 101, done.stderr)
                self.assertIn(text, done.stderr)
                self.assertIsNone(desktop.window(TITLE))


if __name__ == "__main__":
    unittest.main()
