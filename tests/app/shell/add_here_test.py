"""A burst of "download here" requests on the running program's socket, as a file manager's entry
clicked over and over (or any program of the user) sends them: a folder gets one Add dialog, which
later requests for it bring forward; a handful of Add dialogs are open at once and the other
folders wait for a place, getting it in the order they came as dialogs close; the program answers
on its socket and through its pages all along. Every folder answered "ok" gets its dialog; one the
program cannot keep waiting is refused in the answer (and a second start says so and fails), and
the main window shows the refusal."""

import json
import os
import re
import socket
import subprocess
import unittest

from desktop import Desktop, Home, page_processes, patient, wait_for
from panel import Panel
from program_test import ProgramTest
from webdriver import WebDriver, WebDriverError

BINARY = os.environ["VYK_BIN"]
TEST_BINARY = os.environ["VYK_TEST_BIN"]
WATCHER = os.environ["VYK_WATCHER_BIN"]

# Add dialogs open at once for waiting requests (Pending::kMaxOpenDialogs).
OPEN_AT_ONCE = 4


def send_lines(home, requests):
    """The requests as lines of one connection to the running instance's socket; the replies."""
    wait_for(lambda: home.send_line({"type": "ping"}).get("ok"), "the running instance's socket")
    path = [p for p in os.listdir(home.runtime_dir) if p.endswith(".sock")][0]
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(os.path.join(home.runtime_dir, path))
        s.sendall("".join(json.dumps(r) + "\n" for r in requests).encode())
        reader = s.makefile()
        return [json.loads(reader.readline()) for _ in requests]


class AddHereBurstTest(ProgramTest):
    @classmethod
    def setUpClass(cls):
        cls.desktop = cls.enter(Desktop(1920, 1080))
        cls.home = cls.enter(Home())
        cls.panel = cls.enter(Panel(WATCHER))
        cls.env = cls.desktop.env(cls.home.env()) | {"LIBGL_ALWAYS_SOFTWARE": "1"}
        cls.driver = WebDriver(BINARY, cls.env)
        cls.main = cls.driver.current()

    def add_dialogs(self):
        """The folder each open Add dialog window shows, by label, once its page shows one."""
        folders = {}
        for label, handle in self.driver.page_labels(self.main).items():
            if not label.startswith("dlg-add-"):
                continue
            try:
                self.driver.switch_to(handle)
                folders[label] = self.driver.execute(
                    "const i = document.querySelector('.f-dir input'); return i ? i.value : null")
            except WebDriverError:
                continue  # closing meanwhile
        self.driver.switch_to(self.main)
        return folders

    def dialogs_once_shown(self, condition, what):
        """The open Add dialogs once every one shows its folder and `condition` holds for them."""
        def ready():
            folders = self.add_dialogs()
            return folders if all(folders.values()) and condition(folders) else None
        return wait_for(ready, what, timeout=120)

    def test_a_burst_opens_one_dialog_per_folder_and_a_handful_at_once(self):
        root = os.path.join(self.home.path, "Burst")
        one = os.path.join(root, "one")
        folders = [os.path.join(root, f"f{i:03}") for i in range(100)]
        for folder in [one] + folders:
            os.makedirs(folder)

        # A hundred requests for one folder, then one for another: once that one's dialog is up,
        # every request before it has been dealt with, and the first folder has one dialog.
        replies = send_lines(self.home, [{"type": "add_here", "dir": one}] * 100
                             + [{"type": "add_here", "dir": folders[0]}])
        self.assertEqual(replies, [{"ok": True}] * 101)
        shown = self.dialogs_once_shown(lambda f: folders[0] in f.values(),
                                        "the second folder's Add dialog")
        self.assertEqual(sorted(shown.values()), sorted([one, folders[0]]))
        # Its dialog open, the first folder's requests bring it forward and open nothing.
        self.assertEqual(send_lines(self.home, [{"type": "add_here", "dir": one}] * 20),
                         [{"ok": True}] * 20)

        # A hundred folders: two more dialogs open, the rest wait.
        replies = send_lines(self.home, [{"type": "add_here", "dir": f} for f in folders[1:]])
        self.assertEqual(replies, [{"ok": True}] * 99)
        shown = self.dialogs_once_shown(lambda f: len(f) == OPEN_AT_ONCE, "four Add dialogs")
        self.assertEqual(sorted(shown.values()), sorted([one] + folders[:3]))

        # A dialog that closes lets the next folder in, in the order the requests came.
        first = next(label for label, folder in shown.items() if folder == one)
        self.driver.bridge(f"vykBridge.window.close('{first}')")
        shown = self.dialogs_once_shown(lambda f: folders[3] in f.values(),
                                        "the next folder's Add dialog")
        self.assertEqual(sorted(shown.values()), folders[:4])

        # The program answers: its socket, and the main window's page through the bridge.
        self.assertEqual(self.home.send_line({"type": "ping"})["ok"], True)
        self.assertEqual(self.driver.bridge("vykBridge.invoke('list_downloads', {})"),
                         {"value": []})


class BurstPastTheBoundTest(ProgramTest):
    """The program keeps ten thousand waiting folders; vyk-under-test is given a bound of 20, so
    that a burst well past it (and past the 200 the program once dropped silently beyond) needs a
    few dozen dialogs opened and closed rather than thousands."""

    BOUND = 20
    DIALOG = "dlg-add-req-"

    @classmethod
    def setUpClass(cls):
        cls.desktop = cls.enter(Desktop(1920, 1080))
        cls.home = cls.enter(Home())
        cls.panel = cls.enter(Panel(WATCHER))
        cls.env = cls.desktop.env(cls.home.env()) | {"LIBGL_ALWAYS_SOFTWARE": "1",
                                                     "VYK_TEST_MAX_WAITING": str(cls.BOUND)}
        cls.driver = WebDriver(TEST_BINARY, cls.env)
        cls.main = cls.driver.current()

    def refusal(self, folder):
        return (f'cannot take the folder "{folder}": {self.BOUND} links and folders are waiting '
                "in Vyk already; try again once fewer wait")

    def dialogs(self):
        """The folder each open Add dialog of the waiting list shows, by label (None while its
        page has not shown one)."""
        folders = {}
        for label, handle in self.driver.page_labels(self.main).items():
            if not label.startswith(self.DIALOG):
                continue
            try:
                self.driver.switch_to(handle)
                folders[label] = self.driver.execute(
                    "const i = document.querySelector('.f-dir input'); return i ? i.value : null")
            except WebDriverError:
                continue  # closing meanwhile
        self.driver.switch_to(self.main)
        return folders

    def send(self, folders):
        """One connection's burst of requests for `folders`: those answered ok, in order; every
        other answer is the refusal."""
        replies = send_lines(self.home, [{"type": "add_here", "dir": f} for f in folders])
        taken = []
        for folder, reply in zip(folders, replies):
            if reply == {"ok": True}:
                taken.append(folder)
            else:
                self.assertEqual(reply, {"ok": False, "error": self.refusal(folder)})
        return taken

    def test_every_folder_answered_ok_gets_its_dialog_in_turn_and_the_rest_are_told_no(self):
        root = os.path.join(self.home.path, "Burst")
        folders = [os.path.join(root, f"f{i:03}") for i in range(320)]
        for folder in folders:
            os.makedirs(folder)
        # The main window's notices, as they appear.
        self.driver.execute(
            "window.__notices = [];"
            "new MutationObserver((changes) => { for (const c of changes) for (const n of "
            "c.addedNodes) if (n.classList && n.classList.contains('toast')) "
            "window.__notices.push(n.textContent); }).observe(document.body, "
            "{childList: true, subtree: true}); return null")

        # Three hundred folders at once: the list fills, the main window takes a handful into
        # dialogs meanwhile, and the rest are refused.
        taken = self.send(folders[:300])
        self.assertGreaterEqual(len(taken), self.BOUND)
        self.assertLessEqual(len(taken), self.BOUND + 4)
        wait_for(lambda: len(self.dialogs()) == OPEN_AT_ONCE, "four Add dialogs", timeout=120)
        # Every place taken, the list fills up again; then a second start is refused and says so.
        taken += self.send(folders[300:310])
        done = subprocess.run([TEST_BINARY, "--add-here", folders[310]], env=self.env,
                              capture_output=True, text=True, timeout=patient(120))
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (1, "", self.refusal(folders[310]) + "\n"))
        wait_for(lambda: self.refusal(folders[310]) in self.driver.execute(
            "return window.__notices"), "the refusal in the main window")

        # Each dialog, closed once it shows its folder, lets the next waiting folder in: every
        # folder taken gets one, in the order they were taken, and none else does.
        shown = {}
        while len(shown) < len(taken):
            def next_dialogs():
                new = {l: f for l, f in self.dialogs().items() if l not in shown}
                return new if new and all(new.values()) else None
            got = wait_for(next_dialogs, f"the Add dialog after {len(shown)}", timeout=120)
            for label, folder in got.items():
                shown[label] = folder
                self.driver.bridge(f"vykBridge.window.close('{label}')")
        in_turn = [shown[l] for l in sorted(shown, key=lambda l: int(l[len(self.DIALOG):]))]
        self.assertEqual(in_turn, taken)

        # The list is empty again: a folder is taken.
        self.assertEqual(self.send([folders[311]]), [folders[311]])
        self.assertEqual(self.home.send_line({"type": "ping"})["ok"], True)


class PageMemoryTest(ProgramTest):
    """The page process empties WebKit's caches, collects its garbage and gives freed memory back
    when the main window goes to the tray and when a window closes, instead of when its pages next
    allocate, which a quiet program's never do: it gave nothing back while it idled. A collection
    alone left what every closed dialog's page had filled in WebKit's caches (over 1 MiB a dialog).
    It says so in the log (debug)."""

    RELEASED = re.compile(r"a page process gave memory back: \d+ MiB resident, \d+ MiB after; "
                          r"WebKit's caches emptied")

    @classmethod
    def setUpClass(cls):
        cls.desktop = cls.enter(Desktop(1920, 1080))
        cls.home = cls.enter(Home())
        cls.panel = cls.enter(Panel(WATCHER))
        cls.env = cls.desktop.env(cls.home.env()) | {"LIBGL_ALWAYS_SOFTWARE": "1",
                                                     "VYK_LOG": "info,vyk_lib::shell=debug"}
        cls.driver = WebDriver(BINARY, cls.env)
        cls.main = cls.driver.current()

    def releases(self):
        return len(self.RELEASED.findall(self.driver.output()))

    def test_the_pages_give_memory_back_when_a_window_closes_and_in_the_tray(self):
        wait_for(lambda: self.driver.execute("return !!document.querySelector('.main-window')"),
                 "the main window's page")
        cases = [
            ("a window closed", "vykBridge.window.create('dlg-about', {url: "
             "'index.html?dialog=dlg-about', title: 'Vyk', width: 780, height: 560, "
             "resizable: true, decorations: false, visible: true, center: true, "
             "alwaysOnTop: false}).then(() => vykBridge.window.close('dlg-about'))"),
            ("the main window to the tray", "vykBridge.window.close('main')"),
        ]
        try:
            for what, script in cases:
                with self.subTest(what):
                    before = self.releases()
                    self.driver.bridge(script)
                    wait_for(lambda: self.releases() > before, f"memory given back: {what}")
        finally:
            self.driver.bridge("vykBridge.window.show('main')")

    def test_a_driven_program_without_a_gpu_paints_its_pages_on_the_processor(self):
        # Driven, the views composite; through the software rasterizer's GL the page process kept
        # what Skia painted with in caches no release reaches, over 1 MiB per dialog closed.
        wait_for(lambda: page_processes(self.driver.program), "a page process")
        for pid in page_processes(self.driver.program):
            with open(f"/proc/{pid}/environ", "rb") as f:
                skia = [v for v in f.read().split(b"\0") if v.startswith(b"WEBKIT_SKIA_")]
            self.assertEqual(skia, [b"WEBKIT_SKIA_ENABLE_CPU_RENDERING=1"])


if __name__ == "__main__":
    unittest.main()
