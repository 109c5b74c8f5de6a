"""Theme packages reaching the running program from outside its pages: a theme file named on the
command line of the start that becomes the running instance (as a file manager opens a .vyk file
with the program), one handed over by a second start, one sent as an "install_theme" request on
the running instance's socket, and one whose signature was tampered with. Each install the pages
hear ends in what they show: `ui_theme` in settings.json names the theme and the main window's
page holds its style sheet.

The program is vyk-under-test, whose theme reader trusts the tests' key; the packages come from
vyk-theme-fixture. The tests run in their order: each install changes the chosen theme."""

import json
import os
import subprocess
import unittest

from desktop import Desktop, Home, patient, wait_for
from program_test import ProgramTest
from webdriver import WebDriver

TEST_BINARY = os.environ["VYK_TEST_BIN"]
THEME_FIXTURE = os.environ["VYK_THEME_FIXTURE_BIN"]
TITLE = "Veltrix Download Manager"
DUSK_FA = "\u063a\u0631\u0648\u0628"  # a Persian name travels as UTF-8 text
EVENTS = ["vyk://theme-installed", "vyk://settings-changed", "vyk://theme-error"]


def make_package(folder, theme_id, name, name_fa="", css="", tamper=None):
    path = os.path.join(folder, f"{theme_id}.vyk")
    argv = [THEME_FIXTURE, "--out", path, "--id", theme_id, "--name", name, "--css", css]
    if name_fa:
        argv += ["--name-fa", name_fa]
    if tamper:
        argv += ["--tamper", tamper]
    subprocess.run(argv, check=True)
    return path


def sheet(theme_id):
    """A style sheet that tells the themes apart in the page."""
    return f"/* {theme_id} */ :root {{ --vyk-test-theme: \"{theme_id}\"; }}"


class ThemeInstallTest(ProgramTest):
    @classmethod
    def setUpClass(cls):
        cls.desktop = cls.enter(Desktop(1280, 720))
        cls.home = cls.enter(Home())
        cls.env = cls.desktop.env(cls.home.env())
        cls.packages = os.path.join(cls.home.path, "Downloads")
        os.makedirs(cls.packages)
        # The very first run shows What's new, and the page announces the settings once it has
        # saved that it did so. That run ends before the theme's start, so every event the tests
        # hear comes from an install. Showing it loads a second window's page after the main
        # one's, which on a loaded machine took longer than the usual minute.
        first = WebDriver(TEST_BINARY, cls.env)
        wait_for(lambda: first.bridge("vykBridge.invoke('get_settings', {})")["value"][
            "last_seen_version"], "What's new seen", timeout=240)
        first.quit()
        # The file a file manager hands over when the user opens it.
        dawn = make_package(cls.packages, "dawn", "Dawn", css=sheet("dawn"))
        cls.driver = WebDriver(TEST_BINARY, cls.env, args=("--automation", dawn))
        cls.main = cls.driver.current()

    def ui_theme(self):
        """The chosen theme as the running program holds it."""
        return self.call("vykBridge.invoke('get_settings', {})")["value"]["ui_theme"]

    def saved_ui_theme(self):
        """The chosen theme in settings.json, which follows the program's within a tick; None
        until the program first writes the file (on a busy machine, after the page has chosen)."""
        try:
            with open(os.path.join(self.home.data_dir, "settings.json")) as f:
                return json.load(f)["ui_theme"]
        except FileNotFoundError:
            return None

    def page_sheet(self):
        """The theme's style sheet as the main window's page holds it, and the look it names."""
        return self.driver.execute(
            "const s = document.getElementById('vyk-theme');"
            "return [s && s.textContent, document.documentElement.getAttribute('data-ui')]")

    def installed(self):
        """(id, name) of every theme the program lists that is not built in."""
        themes = self.call("vykBridge.invoke('theme_list', {})")["value"]
        return [(t["id"], t["name"]) for t in themes if not t["builtin"]]

    def listen(self):
        """From now on the main window's page keeps the theme events it hears, in their order."""
        self.driver.execute(
            "if (!window.__themeEvents) {"
            f"  for (const e of {json.dumps(EVENTS)})"
            "    vykBridge.listen(e, (p) => window.__themeEvents.push([e, p]));"
            "}"
            "window.__themeEvents = []; return null")

    def heard(self, count):
        """The events heard since listen(), once at least `count` came."""
        def events():
            found = self.driver.execute("return window.__themeEvents")
            return found if len(found) >= count else None
        return wait_for(events, f"{count} theme event(s)")

    def visible(self):
        return self.desktop.x(["xdotool", "search", "--onlyvisible", "--name",
                               f"^{TITLE}$"]).strip() != ""

    def hide_main_window(self):
        self.call("vykBridge.window.hide('main')")
        wait_for(lambda: not self.visible(), "the main window to hide")

    def assert_chosen(self, theme_id):
        self.assertEqual(self.ui_theme(), theme_id)
        wait_for(lambda: self.saved_ui_theme() == theme_id, f"{theme_id} in settings.json")
        wait_for(lambda: self.page_sheet() == [sheet(theme_id), theme_id],
                 f"the page showing {theme_id}")

    def test_1_a_theme_file_on_the_start_of_the_running_instance_is_installed_and_chosen(self):
        # Installed before the page loaded, which then chose it from the settings. (Its events
        # went to a page that was not there yet: nothing is kept for pages that load later.)
        self.assert_chosen("dawn")
        self.assertIn(("dawn", "Dawn"), self.installed())

    def test_2_a_second_start_hands_its_theme_file_to_the_running_instance(self):
        dusk = make_package(self.packages, "dusk", "Dusk", name_fa=DUSK_FA, css=sheet("dusk"))
        self.listen()
        self.hide_main_window()
        done = subprocess.run([TEST_BINARY, dusk], env=self.env, capture_output=True, text=True,
                              timeout=patient(60))
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
        self.assertEqual(self.heard(2), [
            ["vyk://theme-installed", {"id": "dusk", "name": "Dusk", "name_fa": DUSK_FA}],
            ["vyk://settings-changed", None],
        ])
        wait_for(self.visible, "the main window to come forward")
        self.assert_chosen("dusk")
        self.assertIn(("dusk", "Dusk"), self.installed())

    def test_3_an_install_theme_request_on_the_socket(self):
        noon = make_package(self.packages, "noon", "Noon", css=sheet("noon"))
        self.listen()
        # Answered before the install has begun.
        self.assertEqual(self.home.send_line({"type": "install_theme", "path": noon}),
                         {"ok": True})
        self.assertEqual(self.heard(2), [
            ["vyk://theme-installed", {"id": "noon", "name": "Noon", "name_fa": ""}],
            ["vyk://settings-changed", None],
        ])
        self.assert_chosen("noon")

    def test_4_a_package_with_a_tampered_signature_changes_nothing(self):
        before = self.ui_theme()
        forged = make_package(self.packages, "forged", "Forged", css=sheet("forged"),
                              tamper="signature")
        self.listen()
        self.hide_main_window()
        self.assertEqual(self.home.send_line({"type": "install_theme", "path": forged}),
                         {"ok": True})
        # The error is the install's last word: nothing follows it.
        self.assertEqual(self.heard(1),
                         [["vyk://theme-error", "the theme is not signed by Veltrix"]])
        wait_for(self.visible, "the main window to come forward, the install failing")
        self.assertEqual(self.ui_theme(), before)
        wait_for(lambda: self.saved_ui_theme() == before, f"{before} in settings.json")
        self.assertEqual(self.page_sheet(), [sheet(before), before])
        self.assertNotIn("forged", [theme_id for theme_id, _ in self.installed()])


if __name__ == "__main__":
    unittest.main()
