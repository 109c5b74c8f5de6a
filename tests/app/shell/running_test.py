"""The running program with a panel (the stand-in StatusNotifierWatcher): a second start hands its
request over and ends at once, saying nothing; the main window closes into the tray and comes
back from it; the tray menu as the panel reads it, and what each of its entries does; Exit ends
the program in order."""

import json
import os
import subprocess
import tempfile
import unittest

from desktop import Desktop, Home, output, patient, wait_for
from loopback_server import HELD_SENT, LoopbackServer
from panel import Panel
from program_test import ProgramTest
from webdriver import WebDriver, WebDriverError, running

BINARY = os.environ["VYK_BIN"]
SOURCE = os.environ["VYK_SOURCE_DIR"]
WATCHER = os.environ["VYK_WATCHER_BIN"]
THEME_FIXTURE = os.environ["VYK_THEME_FIXTURE_BIN"]
TITLE = "Veltrix Download Manager"
SMALL = b"0123456789abcdef" * 4096

# The tray menu once the page has sent its English labels.
MENU = [("Show Vyk", "standard", None), ("Add new download\u2026", "standard", None),
        (None, "separator", None), ("Start all unfinished", "standard", None),
        ("Stop all", "standard", None), ("Speed Limiter", "standard", False),
        (None, "separator", None), ("Exit", "standard", None)]


def visible(desktop, title=TITLE):
    """Whether a window titled `title` is mapped on the screen."""
    return desktop.x(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"]).strip() != ""


def layout(panel, item):
    return [(e.label, e.kind, e.checked) for e in panel.menu(item)]


class RunningProgramTest(ProgramTest):
    @classmethod
    def setUpClass(cls):
        cls.desktop = cls.enter(Desktop(1920, 1080))
        cls.home = cls.enter(Home())
        cls.server = cls.enter(LoopbackServer({"small.bin": SMALL}))
        cls.panel = cls.enter(Panel(WATCHER))
        # Mesa draws in software under Xvfb whatever the machine has; said outright, so the program
        # knows it on a machine with a GPU too.
        cls.env = cls.desktop.env(cls.home.env()) | {"LIBGL_ALWAYS_SOFTWARE": "1"}
        cls.driver = WebDriver(BINARY, cls.env)
        cls.program = cls.driver.program_pid()
        cls.main = cls.driver.current()
        cls.item = cls.panel.wait_for_item()
        cls.save_dir = tempfile.mkdtemp(dir=cls.home.path)

    def setUp(self):
        super().setUp()
        wait_for(lambda: visible(self.desktop), "the main window")

    def windows(self):
        """Label to window handle, for every window with the bridge."""
        found = {}
        for handle in self.driver.handles():
            self.driver.switch_to(handle)
            label = self.driver.execute("return window.vykBridge ? vykBridge.window.label : null")
            if label:
                found[label] = handle
        self.driver.switch_to(self.main)
        return found

    def new_add_dialog(self, before):
        """The label and handle of an Add dialog window that was not among `before`."""
        def opened():
            for label, handle in self.windows().items():
                if label.startswith("dlg-add-") and label not in before:
                    return label, handle
            return None
        return wait_for(opened, "an Add dialog window")

    def close_window(self, label):
        self.driver.switch_to(self.main)
        self.assertEqual(self.call(f"vykBridge.window.close('{label}')"), {"value": None})
        wait_for(lambda: self.call(f"vykBridge.window.exists('{label}')") == {"value": False},
                 f"the window {label} to close")

    def add(self, name, start):
        opts = {"url": self.server.url(name), "save_dir": self.save_dir, "start": start}
        return self.call(f"vykBridge.invoke('add_download', {{opts: {json.dumps(opts)}}})")["value"]

    def status(self, download):
        for d in self.call("vykBridge.invoke('list_downloads', {})")["value"]:
            if d["id"] == download["id"]:
                return d
        return None

    def listen(self, event):
        """From now on the main window's page keeps what `event` brings (and forgets the past)."""
        self.driver.execute(
            "window.__heard = window.__heard || {};"
            f"if (!window.__heard['{event}'])"
            f"  vykBridge.listen('{event}', (p) => window.__heard['{event}'].push(p));"
            f"window.__heard['{event}'] = []; return null")

    def heard(self, event):
        return self.driver.execute(f"return window.__heard['{event}']")

    def test_a_second_start_hands_over_brings_the_window_forward_and_says_nothing(self):
        self.call("vykBridge.window.hide('main')")
        wait_for(lambda: not visible(self.desktop), "the main window to hide")
        done = subprocess.run([BINARY], env=self.env, capture_output=True, text=True,
                              timeout=patient(60))
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
        wait_for(lambda: visible(self.desktop), "the main window to come forward")

    def test_add_here_hands_the_folder_to_the_running_instance_made_absolute(self):
        os.makedirs(os.path.join(self.home.path, "Chosen"), exist_ok=True)
        before = self.windows()
        # A relative folder, as a file manager may pass it: the running instance has a folder of
        # its own, so the second start sends the absolute path.
        done = subprocess.run([BINARY, "--add-here", "Chosen"], cwd=self.home.path, env=self.env,
                              capture_output=True, text=True, timeout=patient(60))
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
        label, handle = self.new_add_dialog(before)
        self.driver.switch_to(handle)
        wait_for(lambda: self.driver.execute(
            "const i = document.querySelector('.f-dir input'); return i && i.value")
            == os.path.join(self.home.path, "Chosen"), "the Add dialog with the folder")
        self.close_window(label)

    def test_add_here_on_a_folder_the_program_cannot_use_says_why(self):
        # A folder whose name holds a line break or a tab is a folder, but the program takes no
        # control character in a folder's name (the Add dialog's field could not even hold a line
        # break): the running program shows why, and the second start fails with the same text.
        holds = "its name holds a line break, a tab or another control character"
        cases = []
        for name, written in (("line\nbreak", "line\\nbreak"), ("a\ttab", "a\\ttab")):
            folder = os.path.join(self.home.path, name)
            os.makedirs(folder, exist_ok=True)
            refusal = f'cannot use the folder "{self.home.path}/{written}": {holds}'
            cases.append((written, folder, refusal, f"download here: {refusal}"))
        # A file is no folder to download into: said the same way, not answered "ok" and dropped.
        file = os.path.join(self.home.path, "a file")
        with open(file, "w"):
            pass
        cases.append(("a file", file, f'cannot use the folder "{file}": there is no such folder',
                      f"download here: not a folder: {file}"))
        for written, folder, refusal, logged in cases:
            with self.subTest(folder=written):
                self.call("vykBridge.window.hide('main')")
                wait_for(lambda: not visible(self.desktop), "the main window to hide")
                self.listen("vyk://browser-refused")
                before = self.windows()
                done = subprocess.run([BINARY, "--add-here", folder], env=self.env,
                                      capture_output=True, text=True, timeout=patient(60))
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (1, "", refusal + "\n"))
                wait_for(lambda: visible(self.desktop), "the main window to come forward")
                wait_for(lambda: self.heard("vyk://browser-refused"), "the notice")
                self.assertEqual(self.heard("vyk://browser-refused"), [refusal])
                # No Add dialog opened (the spare page may have come meanwhile).
                self.assertEqual({l for l in self.windows() if l.startswith("dlg-add-")},
                                 {l for l in before if l.startswith("dlg-add-")})
                self.assertIn(logged, self.driver.output())

    def test_a_theme_file_of_a_second_start_reaches_the_running_instance_s_reader(self):
        # The program trusts the product's key alone: the built-in package passes its signature
        # and decryption and is refused only for its id, and a package signed with the tests' key
        # (which vyk-under-test accepts, themes_test.py) is refused as unsigned.
        test_signed = os.path.join(self.home.path, "test-signed.vyk")
        subprocess.run([THEME_FIXTURE, "--out", test_signed, "--id", "dawn", "--name", "Dawn"],
                       check=True)
        cases = [
            (os.path.join(SOURCE, "engine", "themes", "builtin", "carbon.vyk"),
             '"carbon" is built into Vyk'),
            (test_signed, "the theme is not signed by Veltrix"),
        ]
        for package, error in cases:
            with self.subTest(package=os.path.basename(package)):
                self.listen("vyk://theme-error")
                done = subprocess.run([BINARY, package], env=self.env, capture_output=True,
                                      text=True, timeout=patient(60))
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
                wait_for(lambda: self.heard("vyk://theme-error"), "the install's outcome")
                self.assertEqual(self.heard("vyk://theme-error"), [error])

    def test_a_properties_window_in_the_tray_loses_its_icon_when_it_closes(self):
        added = self.add("small.bin", start=False)
        label = f"props-{added['id']}"
        self.assertEqual(self.call(
            f"vykBridge.window.create('{label}', {{url: 'index.html?props={added['id']}',"
            " title: 'small.bin', width: 780, height: 640, resizable: true, decorations: false,"
            " visible: true, center: true, alwaysOnTop: false})"), {"value": None})
        handle = wait_for(lambda: self.windows().get(label), "the Properties window")
        seen = len(self.panel.lines)
        self.driver.switch_to(handle)
        rgba = [255, 0, 0, 255] * 16 * 16
        self.assertEqual(self.call(
            f"vykBridge.invoke('widget_to_tray', {{tip: '42%', rgba: {rgba}, size: 16}})"),
            {"value": None})
        icon = self.panel.wait_for_item(since=seen)
        self.assertIn("".join(icon), self.panel.items())
        self.close_window(label)
        wait_for(lambda: "".join(icon) not in self.panel.items(), "the window's tray icon to go")

    def test_the_pages_learn_that_no_gpu_draws_them(self):
        # They show still looks for endless motions then.
        self.assertEqual(self.driver.execute("return vykBridge.rendering"), "software")

    def test_the_main_window_closes_into_the_tray_and_a_click_on_the_icon_brings_it_back(self):
        try:
            self.driver.execute("vykBridge.window.close('main'); return null")
        except WebDriverError:
            pass
        wait_for(lambda: not visible(self.desktop), "the main window to hide")
        self.assertTrue(running(self.program), "the program runs on")
        self.assertEqual(self.call("vykBridge.window.exists('main')"), {"value": True})
        self.panel.activate(self.item)
        wait_for(lambda: visible(self.desktop), "the main window back")

    def test_the_tray_menu_and_its_entries(self):
        wait_for(lambda: layout(self.panel, self.item) == MENU, "the page's labels in the menu")

        with self.subTest(entry="Show Vyk"):
            self.call("vykBridge.window.hide('main')")
            wait_for(lambda: not visible(self.desktop), "the main window to hide")
            self.panel.click(self.item, "Show Vyk")
            wait_for(lambda: visible(self.desktop), "the main window shown")

        with self.subTest(entry="Add new download…"):
            before = self.windows()
            self.call("vykBridge.window.hide('main')")
            self.panel.click(self.item, "Add new download\u2026")
            wait_for(lambda: visible(self.desktop), "the main window shown")
            label, _ = self.new_add_dialog(before)
            self.close_window(label)

        with self.subTest(entry="Start all unfinished"):
            waiting = self.add("small.bin", start=False)
            self.assertEqual(waiting["status"], "paused")
            self.listen("vyk://tray")
            self.panel.click(self.item, "Start all unfinished")
            wait_for(lambda: self.status(waiting)["status"] == "completed", "the download done")
            self.assertEqual(self.heard("vyk://tray"), ["start_all"])
            with open(os.path.join(self.save_dir, "small.bin"), "rb") as f:
                self.assertEqual(f.read(), SMALL)

        with self.subTest(entry="Stop all"):
            running = self.add("held.bin", start=True)
            wait_for(lambda: self.status(running)["downloaded"] >= HELD_SENT, "the download running")
            self.panel.click(self.item, "Stop all")
            wait_for(lambda: self.status(running)["status"] == "paused", "the download paused")

        with self.subTest(entry="Speed Limiter"):
            limiter = self.call("vykBridge.invoke('get_settings', {})")["value"]["speed_limiter_kib"]
            for limit, checked in ((limiter, True), (0, False)):
                self.listen("vyk://settings-changed")
                self.panel.click(self.item, "Speed Limiter")
                wait_for(lambda: self.heard("vyk://settings-changed") == [None],
                         "settings-changed announced")
                settings = self.call("vykBridge.invoke('get_settings', {})")["value"]
                self.assertEqual(settings["speed_limit_kib"], limit)
                wait_for(lambda: layout(self.panel, self.item)[5] == ("Speed Limiter", "standard",
                                                                      checked), "the check mark")


class ExitTest(unittest.TestCase):
    def test_exit_in_the_tray_menu_ends_the_program_in_order(self):
        with Desktop(1280, 720) as desktop, Home() as home, LoopbackServer() as server, \
                Panel(WATCHER) as panel:
            app = desktop.start([BINARY], home)
            item = panel.wait_for_item()
            # A running download, handed over as a browser's batch through the running instance's
            # socket.
            reply = home.send_line({"type": "batch", "items": [
                {"url": server.url("held.bin")}], "save_dir": os.path.join(home.path, "In")})
            self.assertEqual(reply, {"added": 1, "errors": [], "ok": True})
            state = os.path.join(home.data_dir, "downloads.json")

            def saved_running():
                try:
                    with open(state) as f:
                        return any(d["downloaded"] >= HELD_SENT for d in json.load(f)["downloads"])
                except (OSError, ValueError, KeyError):
                    return False

            wait_for(lambda: os.path.exists(state), "the state saved once")
            panel.click(item, "Exit", ends_program=True)
            self.assertEqual(app.wait(timeout=patient(60)), 0, output(app))
            # The Manager's shutdown saved the cut-off download with what it had received.
            self.assertTrue(saved_running(), open(state).read())


if __name__ == "__main__":
    unittest.main()
