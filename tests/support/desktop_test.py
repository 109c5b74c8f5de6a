"""The window tests' desktop itself: what it says of the screen holds while other windows come
and go, as they do on a busy desktop (a page process ending, dialogs opening and closing)."""

import subprocess
import threading
import unittest

from desktop import Desktop, wait_for


class ScreenQueryTest(unittest.TestCase):
    def test_a_window_is_found_while_others_come_and_go(self):
        with Desktop(1280, 720) as desktop:
            env = desktop.env({})
            kept = subprocess.Popen(["xmessage", "-title", "kept", "kept"], env=env)
            brief = []
            try:
                wait_for(lambda: desktop.window("kept"), "the kept window")

                def churn():
                    # Sixty windows of a second each, a new one every tenth of a second: about
                    # ten on the screen at a time, one closing every tenth of a second.
                    for _ in range(60):
                        brief.append(subprocess.Popen(["xmessage", "-timeout", "1", "brief"],
                                                      env=env, stdout=subprocess.DEVNULL,
                                                      stderr=subprocess.DEVNULL))
                        if stop.wait(0.1):
                            return
                stop = threading.Event()
                churner = threading.Thread(target=churn)
                churner.start()
                try:
                    while churner.is_alive():
                        with self.subTest("xdotool search"):
                            self.assertTrue(desktop.x(["xdotool", "search", "--onlyvisible",
                                                       "--name", "^kept$"]).strip())
                        with self.subTest("xwininfo -root -tree"):
                            self.assertIsNotNone(desktop.window("kept"))
                finally:
                    stop.set()
                    churner.join()
            finally:
                for process in brief + [kept]:
                    process.terminate()
                    process.wait()


if __name__ == "__main__":
    unittest.main()
