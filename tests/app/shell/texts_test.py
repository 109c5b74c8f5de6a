"""The main window at its default size (1163 by 641) in the real program, whose WebKit lays text out
with metrics of its own: every text a user needs is whole in both languages and both built-in
looks (only file names, hosts and servers' error texts may end in an ellipsis), measured by the same
rule as the pages' tests (ui/tests/support/textFit.js), and a running download's name of 24
characters is whole too; the sidebar, taller than the window, shows its scroll bar; and the row
menu's "Add to queue" opens beside the menu, inside the window, for a row low in the table, and its
queue can be clicked.

One program serves every case: the list is a download folder's history (written into
downloads.json before the start) with downloads that run, wait for a free slot and run in both
built-in queues, held by a loopback server. Screenshots are kept in $VYK_SCREENSHOTS when set."""

import json
import os
import unittest

from desktop import Desktop, Home, wait_for
from loopback_server import LoopbackServer
from program_test import ProgramTest
from webdriver import ELEMENT, WebDriver, WebDriverError

BINARY = os.environ["VYK_BIN"]
SOURCE = os.environ["VYK_SOURCE_DIR"]
MB = 1024 * 1024
# A name of 24 characters, which the table shows whole beside a running row's figures.
RUNNING = "ubuntu-24.04-desktop.iso"
CATEGORIES = ["Musics", "Compressed", "Videos", "Programs", "Documents", "APKs", "Images",
              "General"]


class Zeros:
    """`size` zero bytes, made only as far as they are asked for."""

    def __init__(self, size):
        self.size = size

    def __len__(self):
        return self.size

    def __getitem__(self, part):
        first, end, _ = part.indices(self.size)
        return b"\0" * max(0, end - first)


def record(id, **fields):
    r = {"id": id, "url": f"http://127.0.0.1:9/file-{id}.zip", "final_url": None,
         "file_name": f"file-{id}.zip", "save_dir": "/nowhere", "category": "Compressed",
         "queue_id": None, "status": "completed", "size": 20480, "downloaded": 20480,
         "resumable": True, "etag": None, "last_modified": None, "segments": [],
         "max_connections": None, "headers": [], "referrer": None,
         "created_at": "2025-02-01T10:00:00Z", "finished_at": "2025-02-01T10:00:02Z",
         "error": None, "description": None, "stream": None}
    r.update(fields)
    return r


def history():
    """120 finished downloads (three-digit counts), a failed one, a paused one whose two figures
    are at their widest, and a paused one that stands lowest in the first screen of the table."""
    rows = [record(n, category=CATEGORIES[n % 8], finished_at=f"2025-02-{1 + n % 26:02d}T10:00:00Z")
            for n in range(1, 121)]
    rows.append(record(121, status="paused", size=int(99.99 * MB), downloaded=int(88.88 * MB),
                       finished_at=None, created_at="2025-03-06T10:00:00Z"))
    rows.append(record(122, status="failed", size=12 * MB, downloaded=3 * MB, finished_at=None,
                       error="server returned HTTP 403 Forbidden",
                       created_at="2025-03-05T10:00:00Z"))
    rows.append(record(123, file_name="lowest.zip", status="paused", size=5 * MB,
                       downloaded=MB, finished_at=None, created_at="2025-03-04T10:00:00Z"))
    return {"next_id": 124, "downloads": rows, "queues": []}


class TextsTest(ProgramTest):
    @classmethod
    def setUpClass(cls):
        cls.desktop = cls.enter(Desktop(1920, 1080))
        cls.home = cls.enter(Home())
        held = {name: (Zeros(size), hold) for name, size, hold in [
            (RUNNING, 200 * MB, int(82.5 * MB)), ("waiting.iso", 48 * MB, MB),
            ("main.iso", 640 * MB, 2 * MB), ("sync.iso", 640 * MB, 2 * MB)]}
        cls.server = cls.enter(LoopbackServer(held=held))
        os.makedirs(cls.home.data_dir)
        # One download at a time outside the queues, so the second one waits for a free slot.
        settings = {"last_seen_version": "0.8.1", "max_concurrent": 1, "show_disk_widget": True}
        with open(os.path.join(cls.home.data_dir, "settings.json"), "w") as f:
            json.dump(settings, f)
        with open(os.path.join(cls.home.data_dir, "downloads.json"), "w") as f:
            json.dump(history(), f)
        with open(os.path.join(SOURCE, "ui", "tests", "support", "textFit.js")) as f:
            cls.text_fit = f.read()
        cls.driver = WebDriver(BINARY, cls.desktop.env(cls.home.env()))
        cls.main = cls.driver.current()

        def add(name, **options):
            options = {"url": cls.server.url(name), **options}
            return cls.driver.bridge(
                f"vykBridge.invoke('add_download', {{opts: {json.dumps(options)}}})")

        # Added once the window has its settings and its first list, so that each download that
        # starts opens its Properties window as the rule says (and only then).
        wait_for(lambda: cls.driver.execute(
            "return document.documentElement.hasAttribute('data-ui')"
            " && document.querySelector('.table tbody tr') !== null"), "the main window's list")
        started = [add(RUNNING, start=True)["value"]["id"]]
        cls.wait_status(RUNNING, "downloading")
        add("waiting.iso", start=True)
        queues = cls.driver.bridge("vykBridge.invoke('get_queues', {})")["value"]
        for queue, name in zip(queues, ["main.iso", "sync.iso"]):
            started.append(add(name, queue_id=queue["id"])["value"]["id"])
            cls.driver.bridge(f"vykBridge.invoke('start_queue', {{id: {queue['id']}}})")
        for name in ("main.iso", "sync.iso"):
            cls.wait_status(name, "downloading")
        cls.wait_status("waiting.iso", "queued")
        # The main window opens the Properties window of each download that starts at once; those
        # are closed before the cases, so none opens (and takes the focus) in the middle of one.
        for label in (f"props-{id}" for id in started):
            shown = f"vykBridge.window.exists('{label}')"
            wait_for(lambda: cls.driver.bridge(shown)["value"], f"the window {label}")
            cls.driver.bridge(f"vykBridge.window.close('{label}')")
            wait_for(lambda: not cls.driver.bridge(shown)["value"], f"{label} to close")
        cls.driver.switch_to(cls.main)
        cls.driver.bridge("vykBridge.window.setFocus('main')")

    @classmethod
    def wait_status(cls, name, status):
        def reached():
            listed = cls.driver.bridge("vykBridge.invoke('list_downloads', {})")["value"]
            return any(d["file_name"] == name and d["status"] == status for d in listed)
        wait_for(reached, f"{name} {status}")

    def look(self, language, theme):
        """The main window in `language` and the built-in look `theme`, once applied and drawn."""
        settings = self.call("vykBridge.invoke('get_settings', {})")["value"]
        settings.update(language=language, ui_theme=theme)
        self.call(f"vykBridge.invoke('save_settings', {{settings: {json.dumps(settings)}}})")
        self.call("vykBridge.emit('vyk://settings-changed', null)")
        wait_for(lambda: self.driver.execute(
            "const root = document.documentElement;"
            "return root.lang === arguments[0] && root.dataset.ui === arguments[1]"
            " && document.querySelector('.table tbody tr') !== null", language, theme),
            f"the main window in {language}, {theme}")
        self.call("document.fonts.ready.then(() => new Promise(requestAnimationFrame))")

    def right_click_row(self, name):
        """Right-clicks the name cell of the row of `name`, which must stand low in the table, and
        returns the row menu's "Add to queue" item. The cell leads the row, so the menu opens where
        its sub-menu has room on the side the writing direction opens it to, whatever the widths of
        the columns. The window may still be drawing its rows anew after a change of look, which
        takes the cell away under the click: the gesture is made again then, a few times at most."""
        cell = f"//tr[.//span[@class='n' and text()={json.dumps(name)}]]/td[@class='col-name']"
        opener = "return document.querySelector('.context-menu .submenu > button') !== null"
        for attempt in range(3):
            try:
                row = self.driver.find(xpath=cell)
                low = self.driver.execute(
                    "return arguments[0].getBoundingClientRect().top"
                    " > document.querySelector('.table-wrap').getBoundingClientRect().bottom - 120",
                    {ELEMENT: row.id})
                self.assertTrue(low, "the row stands low in the table")
                row.context_click()
                wait_for(lambda: self.driver.execute(opener), "the row menu", timeout=30)
                return self.driver.find(".context-menu .submenu > button")
            except (WebDriverError, AssertionError):
                if attempt == 2:
                    raise
                self.driver.press("Escape")

    def test_every_text_a_user_needs_is_whole(self):
        # The queues' group opens once; it stays open through the changes of look.
        self.driver.execute(
            "document.querySelector('.sidebar .nav > .nav-item:last-of-type').click(); return null")
        wait_for(lambda: self.driver.execute(
            "return document.querySelectorAll('.sidebar .nav-sub').length === 2"), "the queues")
        for language in ("en", "fa"):
            for theme in ("carbon", "classic"):
                with self.subTest(language=language, theme=theme):
                    self.look(language, theme)
                    cut = self.driver.execute("const found = " + self.text_fit + "\nreturn found;")
                    save_screenshot(self.driver, f"main-{language}-{theme}.png")
                    self.assertEqual(cut, [])
                    whole, shown = self.driver.execute(
                        "const name = [...document.querySelectorAll('.name-cell .n')]"
                        ".find((n) => n.textContent === arguments[0]);"
                        "return [name.scrollWidth, name.clientWidth];", RUNNING)
                    self.assertLessEqual(whole, shown, f"{RUNNING} whole")
                    # The quick controls and the disk widget run past the window's bottom edge:
                    # the sidebar's scroll bar shows that more lies below.
                    sidebar = self.driver.execute(
                        "const s = document.querySelector('.sidebar');"
                        "return {more: s.scrollHeight - s.clientHeight,"
                        " bar: s.offsetWidth - s.clientWidth};")
                    self.assertGreater(sidebar["more"], 0)
                    self.assertGreaterEqual(sidebar["bar"], 6, "the sidebar's scroll bar")

    def test_the_queue_submenu_opens_beside_the_row_menu(self):
        for language, theme in (("en", "carbon"), ("fa", "classic")):
            with self.subTest(language=language, theme=theme):
                self.look(language, theme)
                # The lowest row of the first screen, right-clicked as a user does; the pointer
                # then rests on "Add to queue".
                opener = self.right_click_row("lowest.zip")
                self.driver.actions([{
                    "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                    "actions": [{"type": "pointerMove", "origin": {ELEMENT: opener.id},
                                 "x": 0, "y": 0}]}])
                self.driver.find(".menu.placed")
                boxes = self.driver.execute_async(MENU_BOXES)
                width, height = boxes["page"]
                for name in ("menu", "sub"):
                    left, top, right, bottom = boxes[name]
                    self.assertTrue(8 <= left and right <= width - 8 and 8 <= top
                                    and bottom <= height - 8, f"the {name} inside: {boxes}")
                menu_left, _, menu_right, _ = boxes["menu"]
                sub_left, _, sub_right, _ = boxes["sub"]
                if language == "en":
                    self.assertGreater(sub_left, menu_right - 10, f"beside the menu: {boxes}")
                else:
                    self.assertLess(sub_right, menu_left + 10, f"beside the menu: {boxes}")
                self.assertTrue(boxes["hit"], "a click where the queue is drawn reaches it")
                save_screenshot(self.driver, f"row-menu-queues-{language}-{theme}.png")

                queues = self.call("vykBridge.invoke('get_queues', {})")["value"]
                self.driver.find(".menu.placed button").click()
                wait_for(lambda: self.driver.execute(
                    "return document.querySelector('.menu-owner') === null"), "the menu to close")
                listed = self.call("vykBridge.invoke('list_downloads', {})")["value"]
                lowest = next(d for d in listed if d["file_name"] == "lowest.zip")
                self.assertEqual(lowest["queue_id"], queues[0]["id"])
                self.call(f"vykBridge.invoke('set_queue', {{ids: [{lowest['id']}],"
                          " queueId: null})")


# The boxes of the row menu and its sub-menu once their opening animations have ended, the page's
# size, and whether a hit test in the sub-menu's first item finds that item.
MENU_BOXES = """
const done = arguments[0];
const menu = document.querySelector('.context-menu');
const sub = document.querySelector('.menu.placed');
const box = (e) => {
  const r = e.getBoundingClientRect();
  return [r.left, r.top, r.right, r.bottom];
};
Promise.all([menu, sub].flatMap((e) => e.getAnimations().map((a) => a.finished))).then(() => {
  const item = sub.querySelector('button');
  const r = item.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  done({menu: box(menu), sub: box(sub), hit: item.contains(hit), page: [innerWidth, innerHeight]});
});
"""


def save_screenshot(driver, name):
    folder = os.environ.get("VYK_SCREENSHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(driver.screenshot())


if __name__ == "__main__":
    unittest.main()
