"""Downloads through the real program's pages, as a user makes them: the Add dialog opened from the
main window probes a loopback address and starts the download, which completes in the table and on
disk; a running download stopped and resumed from its row; HLS playlists probed in the Add
dialog; a link file loaded into the Batch dialog through the file chooser. One program runs the
scenarios in order; screenshots of the main window, the Add dialog and a Properties window are
kept in $VYK_SCREENSHOTS when it is set."""

import os
import random
import shutil
import tempfile
import unittest

from desktop import Desktop, Home, wait_for
from loopback_server import LoopbackServer
from user import Scenario, User, save_screenshot
from webdriver import KEYS, WebDriver

BINARY = os.environ["VYK_BIN"]

MANUAL = random.Random(7).randbytes(3 * 1024 * 1024)  # 3.00 MB
MANUAL_HOLD = 1024 * 1024  # held there until its Properties window has opened
ARCHIVE = random.Random(8).randbytes(2 * 1024 * 1024 + 12345)
ARCHIVE_HOLD = 300 * 1024  # where the server stops sending until it is let go
BATCH = {f"batch-{n}.bin": random.Random(n).randbytes(20000 + n) for n in (1, 2, 3)}


def media_playlist(ended=True, key=None):
    lines = ["#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:4",
             "#EXT-X-MEDIA-SEQUENCE:0"]
    if key:
        lines.append(key)
    for n in range(3):
        lines += ["#EXTINF:4.0,", f"piece{n}.ts"]
    if ended:
        lines.append("#EXT-X-ENDLIST")
    return ("\n".join(lines) + "\n").encode()


MASTER = b"""#EXTM3U
#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS="avc1.4d401e,mp4a.40.2"
low/index.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS="mp4a.40.2"
sound/index.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720,CODECS="avc1.64001f,mp4a.40.2"
high/index.m3u8
"""

FILES = {
    "show/master.m3u8": MASTER,
    "show/low/index.m3u8": media_playlist(),
    "show/sound/index.m3u8": media_playlist(),
    "show/high/index.m3u8": media_playlist(),
    "live/index.m3u8": media_playlist(ended=False),
    "locked/index.m3u8": media_playlist(
        key='#EXT-X-KEY:METHOD=SAMPLE-AES,URI="skd://key",'
            'KEYFORMAT="com.apple.streamingkeydelivery"'),
    **{f"batch/{name}": data for name, data in BATCH.items()},
}


def contents(path):
    with open(path, "rb") as f:
        return f.read()


class DownloadsTest(Scenario):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(1920, 1080).__enter__()
        cls.downloads = tempfile.mkdtemp(prefix="vyk-e2e-downloads-")
        cls.home = Home(downloads=cls.downloads).__enter__()
        cls.server = LoopbackServer(FILES, held={"docs/manual.pdf": (MANUAL, MANUAL_HOLD),
                                                 "archive.zip": (ARCHIVE, ARCHIVE_HOLD)}).__enter__()
        cls.driver = WebDriver(BINARY, cls.desktop.env(cls.home.env()))
        cls.user = User(cls.driver)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.__exit__(None, None, None)
        cls.home.__exit__(None, None, None)
        cls.desktop.__exit__(None, None, None)
        shutil.rmtree(cls.downloads, ignore_errors=True)

    def setUp(self):
        self.user.to_main()

    def start_in_add_dialog(self):
        """Starts the download of the open Add dialog; its window closes, and the download's
        Properties window opens by itself. Returns that window's label."""
        before = self.user.labels()
        self.user.close_window(self.dialog, close="Start download")
        properties = self.user.new_window("props-", before)
        self.user.to_main()
        return properties

    def test_1_the_add_dialog_probes_the_address_and_the_download_completes(self):
        user, driver = self.user, self.driver
        # The address typed into the main window's address box opens the Add dialog with it.
        user.field("Download address").type(self.server.url("docs/manual.pdf") + KEYS["Enter"])
        self.dialog = user.new_window("dlg-add-")
        wait_for(lambda: user.value("File name") == "manual.pdf",
                 "the probed name")
        self.assertEqual(user.hint("Size:"), "Size: 3.00 MB · Resume and acceleration supported")
        self.assertEqual(user.field("Category").property("value"), "Documents")
        # The first start chose a folder in the user's download folder; each category has its own.
        folder = user.field("Save to").property("value")
        self.assertEqual(folder, os.path.join(self.downloads, "Vyk", "Documents"))
        save_screenshot(driver, "add-dialog.png")
        properties = self.start_in_add_dialog()
        self.assertEqual(properties, f"props-{user.download('manual.pdf')['id']}")
        user.wait_row_status("manual.pdf", "downloading")

        self.server.let_go("docs/manual.pdf")
        user.wait_row_status("manual.pdf", "completed")
        self.assertEqual(contents(os.path.join(folder, "manual.pdf")), MANUAL)

    def test_2_a_running_download_stops_and_resumes_from_its_row(self):
        user, driver = self.user, self.driver
        user.leave_text_entry()
        driver.press("Control", "n")
        self.dialog = user.new_window("dlg-add-")
        user.type_into(user.field("Address"), self.server.url("archive.zip"))
        wait_for(lambda: user.value("File name") == "archive.zip",
                 "the probed name")
        self.assertEqual(user.hint("Size:"), "Size: 2.01 MB · Resume and acceleration supported")
        properties = self.start_in_add_dialog()

        # It runs until the server holds it.
        user.wait_row_status("archive.zip", "downloading")
        wait_for(lambda: user.download("archive.zip")["downloaded"] == ARCHIVE_HOLD,
                 "the download to reach the hold")
        # Ticked in the list, then stopped from the toolbar.
        user.row("archive.zip", "col-check").click()
        user.button("Stop").click()
        user.wait_row_status("archive.zip", "paused")
        record = user.download("archive.zip")
        self.assertEqual(record["downloaded"], ARCHIVE_HOLD)
        self.assertFalse(os.path.exists(os.path.join(record["save_dir"], "archive.zip")))
        asked_before = len(self.server.ranges("archive.zip"))

        # The user closes its Properties window; resuming the download opens it again.
        driver.switch_to(user.labels()[properties])
        user.close_window(properties)
        user.row("archive.zip").context_click()
        user.menu_item("Resume Download").click()
        user.new_window(properties)
        user.to_main()
        self.server.let_go("archive.zip")
        user.wait_row_status("archive.zip", "completed")
        self.assertEqual(contents(os.path.join(record["save_dir"], "archive.zip")), ARCHIVE)
        # It went on where it had stopped: nothing before the hold was asked for again.
        asked = [first for first, _ in self.server.ranges("archive.zip")[asked_before:]]
        self.assertEqual(min(asked), ARCHIVE_HOLD, asked)

    def test_3_the_add_dialog_probes_playlists(self):
        user, driver = self.user, self.driver
        user.menu("Tasks", "Add new download")
        self.dialog = user.new_window("dlg-add-")
        address = user.field("Address")
        user.type_into(address, self.server.url("show/master.m3u8"))
        quality = wait_for(lambda: driver.find_all(css=".f-quality select"), "the qualities")[0]
        # With their sound first, each by bandwidth; 12 seconds of each.
        self.assertEqual(user.options(quality), [
            "720p · 2.5 Mb/s · ≈ 3.58 MB",
            "360p · 0.8 Mb/s · ≈ 1.14 MB",
            "sound only · 0.1 Mb/s · ≈ 188 KB",
        ])
        refusals = [
            ("live/index.m3u8", "this is a live broadcast; only finished videos can be downloaded"),
            ("locked/index.m3u8", "this video is protected (DRM: SAMPLE-AES "
                                  "com.apple.streamingkeydelivery) and cannot be saved"),
        ]
        for name, text in refusals:
            with self.subTest(playlist=name):
                user.type_into(address, self.server.url(name))
                # The refusal of the address before stays until this one's probe answers.
                wait_for(lambda: user.texts(".error-text") == [text],
                         f"the refusal {text!r}")
        user.close_window(self.dialog)

    def test_4_a_link_file_loads_into_the_batch_dialog(self):
        user, driver = self.user, self.driver
        links = [self.server.url(f"batch/{name}") for name in BATCH]
        path = os.path.join(self.home.path, "links.txt")
        # Links as another program exports them, one repeated, among other text.
        with open(path, "wb") as f:
            f.write(("Links for today\r\n" + "\r\n".join(links + [links[0]]) + "\r\n").encode())
        user.leave_text_entry()
        driver.press("Control", "b")
        dialog = user.new_window("dlg-batch")
        before = self.program_windows()
        user.button("Load from text file…").click()
        self.choose_file(before, path)
        wait_for(lambda: user.button("Start all (3)"), "the links counted")
        text = driver.find("textarea").property("value")
        for link in links:
            self.assertIn(link, text)
        user.close_window(dialog)

    def program_windows(self):
        return set(self.desktop.x(["xdotool", "search", "--onlyvisible", "--class", "vyk"]).split())

    def choose_file(self, before, path):
        """Picks `path` in the file chooser that has opened since the program showed the windows
        `before`, typing it into the chooser's location field as a user does."""
        desktop = self.desktop

        def chooser_window():
            # By its role, not by being new: What's new, which the first run opens late on a
            # starved machine, is a new window of the program too.
            for window in self.program_windows() - before:
                role = desktop.x(["xprop", "-id", window, "WM_WINDOW_ROLE"])
                if '"GtkFileChooserDialog"' in role:
                    return window
            return None
        chooser = wait_for(chooser_window, "the file chooser")

        def keys(*keys):
            # A key is sent only to the chooser with the focus, and none of them does anything in
            # the Batch dialog beneath: once the chooser has taken the file it is gone, and a key
            # sent a moment too late lands there (Return would press the button that opened the
            # chooser and open another, which then holds the dialog's own clicks).
            desktop.x(["xdotool", "windowactivate", "--sync", chooser])
            if desktop.x(["xdotool", "getwindowfocus"]).strip() != chooser:
                return
            desktop.x(["xdotool", *keys])

        def enter_path():
            keys("key", "--clearmodifiers", "ctrl+l", "ctrl+a")
            keys("type", "--clearmodifiers", "--delay", "5", path)

        # The chooser may take the first Open for its own completion of the typed path, as it
        # does for a user who then clicks Open again. On a starved machine a window that opens
        # meanwhile (a Properties window) can take the focus and the keys: then the path is typed
        # again, as a user would.
        attempts = [0]

        def opened():
            if chooser not in self.program_windows():
                return True
            attempts[0] += 1
            if attempts[0] % 4 == 0:
                enter_path()
            # Its Open button (Alt+O) takes the typed path, as a user would click it; Return
            # could not be sent safely (above).
            keys("key", "--clearmodifiers", "alt+o")
            return False
        enter_path()
        wait_for(opened, "the file chooser to take the file", timeout=120, interval=1.0)

    def test_5_the_main_window_and_a_properties_window_look_right(self):
        user, driver = self.user, self.driver
        save_screenshot(driver, "main-downloads.png")
        # Its Properties window is open since the download started; the row's menu brings it up.
        label = f"props-{user.download('manual.pdf')['id']}"
        user.row("manual.pdf").context_click()
        user.menu_item("Properties").click()
        user.new_window(label)
        page = lambda: driver.execute("return document.body.innerText")
        wait_for(lambda: "manual.pdf" in page(), "the download's properties")
        self.assertIn("Complete", page())
        save_screenshot(driver, "properties.png")


if __name__ == "__main__":
    unittest.main()
