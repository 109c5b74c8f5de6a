"""The real program's settings and services through its pages, as a user meets them: Options turns
the pages Persian and right to left and back; the speed test in the main window's footer runs
against a loopback stand-in of the service, showing each phase's live figure and then the result.
One program runs the scenarios in order; screenshots of the Options dialog and the Persian main
window are kept in $VYK_SCREENSHOTS when it is set."""

import os
import re
import shutil
import tempfile
import unittest

from desktop import Desktop, Home, wait_for
from speedtest_service import SpeedTestService
from user import Scenario, User, save_screenshot
from webdriver import WebDriver

BINARY = os.environ["VYK_BIN"]

# A figure of the footer: "—" or a number with two decimals, then the unit.
FIGURE = re.compile(r"^(—|\d+\.\d\d) Mbs$")


class SettingsTest(Scenario):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(1920, 1080).__enter__()
        cls.home = Home().__enter__()
        cls.certificates = tempfile.mkdtemp(prefix="vyk-e2e-service-")
        cls.service = SpeedTestService(cls.certificates).__enter__()
        env = cls.desktop.env(cls.home.env())
        env["VYK_SPEEDTEST_ORIGIN"] = cls.service.origin
        env["VYK_SERVICE_CA_FILE"] = cls.service.ca_file
        cls.driver = WebDriver(BINARY, env)
        cls.user = User(cls.driver)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.service.__exit__(None, None, None)
        shutil.rmtree(cls.certificates, ignore_errors=True)
        cls.home.__exit__(None, None, None)
        cls.desktop.__exit__(None, None, None)

    def setUp(self):
        self.user.to_main()

    def page_language(self):
        return self.driver.execute(
            "const root = document.documentElement;"
            "return [getComputedStyle(root).direction, root.lang]")

    def test_1_persian_turns_the_pages_right_to_left_and_back(self):
        user, driver = self.user, self.driver
        self.assertEqual(self.page_language(), ["ltr", "en"])
        user.leave_text_entry()
        driver.press("Control", ",")
        dialog = user.new_window("dlg-options")
        user.button("Appearance").click()
        user.choose(user.field("Language"), "فارسی")
        save_screenshot(driver, "options-dialog.png")
        user.close_window(dialog, close="Save")

        wait_for(lambda: self.page_language() == ["rtl", "fa"], "the main window in Persian")
        # The menus and the footer speak Persian.
        user.menu("وظایف", "افزودن دانلود جدید")
        add = user.new_window("dlg-add-")
        self.assertEqual(self.page_language(), ["rtl", "fa"])
        user.close_window(add, close="بستن")
        self.assertEqual(driver.find(".speedtest").text, "تست سرعت :")
        save_screenshot(driver, "main-persian.png")

        user.leave_text_entry()
        driver.press("Control", ",")
        dialog = user.new_window("dlg-options")
        user.button("ظاهر").click()
        user.choose(user.field("زبان"), "English")
        user.close_window(dialog, close="ذخیره")
        wait_for(lambda: self.page_language() == ["ltr", "en"], "the main window in English")
        # The root takes the language as the window renders, and the texts come with that render's
        # commit, a moment later.
        wait_for(lambda: driver.find(".speedtest").text == "Speed Test :", "the footer in English")

    def footer(self):
        """(busy, down figure, up figure, the live one) as the footer shows them."""
        state = self.driver.execute(
            "const f = (s) => document.querySelector(s);"
            "const live = f('.st-result.live');"
            "return [f('.speedtest').getAttribute('aria-pressed') === 'true',"
            " f('.st-down').textContent.trim(), f('.st-up').textContent.trim(),"
            " live ? (live.classList.contains('st-down') ? 'down' : 'up') : null]")
        for figure in state[1:3]:
            self.assertRegex(figure, FIGURE)
        return tuple(state)

    def test_2_the_speed_test_shows_both_phases_and_the_result(self):
        user, driver = self.user, self.driver
        self.assertEqual(self.footer(), (False, "— Mbs", "— Mbs", None))
        driver.find(".speedtest").click()
        seen = []

        def finished():
            state = self.footer()
            if not seen or seen[-1] != state:
                seen.append(state)
            return not state[0] and len(seen) > 1

        wait_for(finished, "the speed test's result", timeout=120)
        live = [s for s in seen if s[0]]
        phases = [s[3] for s in live]
        # The download phase's figure, then the upload phase's, each live while it runs.
        self.assertEqual(sorted(set(phases), key=phases.index), ["down", "up"], seen)
        self.assertTrue(any(s[3] == "down" and s[1] != "— Mbs" for s in live), seen)
        self.assertTrue(any(s[3] == "up" and s[2] != "— Mbs" for s in live), seen)
        busy, down, up, _ = seen[-1]
        for figure in (down, up):
            self.assertGreater(float(figure.split()[0]), 0, seen)
        self.assertGreater(self.service.downloads, 0)
        self.assertGreater(self.service.uploads, 0)
        self.assertEqual(self.service.user_agents, {"VeltrixDownloadManager-SpeedTest"})


if __name__ == "__main__":
    unittest.main()
