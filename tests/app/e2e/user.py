"""A user at the real program's windows: finds what a user sees (a button by its text, a field by its
label, a row by its file name), clicks and types through WebKitWebDriver, which delivers real
pointer and key events to the pages. The bridge is used only to read state back (which window a
handle shows, where a download was saved).

    user = User(driver)
    user.menu("Tasks", "Add new download")
    dialog = user.new_window("dlg-add-")
"""

import os
import sys
import tempfile
import unittest

from desktop import wait_for
from webdriver import Element, WebDriverError


def xpath_text(text):
    """`text` as an XPath string literal (it may hold either quote)."""
    if "'" not in text:
        return f"'{text}'"
    return "concat('" + "', \"'\", '".join(text.split("'")) + "')"


def save_screenshot(driver, name):
    """A screenshot of the current window, kept in $VYK_SCREENSHOTS when that is set."""
    png = driver.screenshot()
    assert png.startswith(b"\x89PNG"), "a screenshot is a PNG image"
    folder = os.environ.get("VYK_SCREENSHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(png)


class Scenario(unittest.TestCase):
    """A scenario of a script whose class sets `driver`: when it fails, every window of the
    program is kept as a screenshot ("failed-<scenario>-<label>.png" in $VYK_SCREENSHOTS, or a
    temporary folder that is named on standard error), and the whole screen of the class's
    `desktop` ("failed-<scenario>-screen.png")."""

    def run(self, result=None):
        result = result if result is not None else self.defaultTestResult()
        before = len(result.failures) + len(result.errors)
        super().run(result)
        if len(result.failures) + len(result.errors) > before:
            self._keep_windows()
        return result

    def _keep_windows(self):
        folder = os.environ.get("VYK_SCREENSHOTS") or tempfile.mkdtemp(prefix="vyk-e2e-failed-")
        os.makedirs(folder, exist_ok=True)
        user = User(self.driver, main=self.user.main)
        for label, handle in user.labels().items():
            try:
                self.driver.switch_to(handle)
                # A window that is not on the screen (the spare page, one still loading) has no
                # picture to give: the driver would wait for one until its own time limit.
                if self.driver.execute("return document.visibilityState") != "visible":
                    continue
                with open(os.path.join(folder, f"failed-{self._testMethodName}-{label}.png"),
                          "wb") as f:
                    f.write(self.driver.screenshot())
            except (WebDriverError, OSError):
                pass
        # The whole screen too: windows that are no pages (a file chooser, the window manager's)
        # show only there.
        desktop = getattr(self, "desktop", None)
        if desktop is not None:
            desktop.x(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                       f"{desktop.width}x{desktop.height}", "-i", desktop.display, "-frames:v", "1",
                       os.path.join(folder, f"failed-{self._testMethodName}-screen.png")])
        print(f"\nthe windows at the failure: {folder}", file=sys.stderr)
        user.to_main()


class User:
    def __init__(self, driver, main=None):
        self.driver = driver
        self.main = main or driver.current()

    # Windows

    def labels(self):
        """Window label to handle, for every window of the program's pages."""
        return self.driver.page_labels(self.main)

    def new_window(self, prefix, before=()):
        """Switches to the window whose label starts with `prefix` and is not among `before` (once
        its page has drawn its frame); returns its label."""
        def opened():
            for label, handle in self.labels().items():
                if label.startswith(prefix) and label not in before:
                    return label, handle
            return None
        label, handle = wait_for(opened, f"a window {prefix}")
        self.driver.switch_to(handle)
        self.driver.find(".window-frame")
        return label

    def close_window(self, label, close="Close"):
        """Closes the window in view with its button labelled `close` (in the pages' language): its
        title bar's close button, or one whose work ends the window, such as Save, as a user does.
        The window may go before the driver has the click's answer."""
        try:
            self.button(close).click()
        except WebDriverError:
            pass  # it closed before the driver had its answer
        self.window_gone(label)

    def window_gone(self, label):
        wait_for(lambda: label not in self.labels(), f"the window {label} to close")
        self.to_main()

    def to_main(self):
        self.driver.switch_to(self.main)

    # What the user sees

    def button(self, text):
        """The shown button that reads `text` (as rendered: a look may hide some of its words; a
        button with a line of description under its title reads as its title) or is labelled
        `text`."""
        script = ("return [...document.querySelectorAll('button')].find((b) => b.offsetParent"
                  " && (b.innerText.trim() === arguments[0]"
                  " || b.innerText.trim().split('\\n')[0].trim() === arguments[0]"
                  " || b.getAttribute('aria-label') === arguments[0])) || null")
        return Element(self.driver, wait_for(lambda: self.driver.execute(script, text),
                                             f"a button {text!r}"))

    def field(self, label):
        """The input, select or text area labelled `label` (by its label element or aria-label)."""
        t = xpath_text(label)
        return self.driver.find(
            xpath=f"//label[.//*[normalize-space()={t}]]//*[self::input or self::select]"
                  f" | //*[(self::input or self::select or self::textarea) and @aria-label={t}]")

    def type_into(self, field, text):
        """Types `text` into `field` in place of what it holds."""
        field.clear()
        field.type(text)
        shown = field.property("value")
        assert shown == text, f"typed {text!r}, the field shows {shown!r}"

    def value(self, label):
        """The value of the field labelled `label`; None while the page draws it anew."""
        try:
            return self.field(label).property("value")
        except WebDriverError:
            return None

    def texts(self, css):
        """The shown texts of the elements that match `css`, read at one moment."""
        return self.driver.execute(
            "return [...document.querySelectorAll(arguments[0])]"
            ".filter((e) => e.offsetParent).map((e) => e.innerText.trim())", css)

    def hint(self, start):
        """The text of the shown hint that starts with `start`."""
        return self.driver.find(
            xpath=f"//p[contains(@class,'hint')][starts-with(normalize-space(), {xpath_text(start)})]"
        ).text

    def choose(self, select, text):
        """Picks the option shown as `text` of a select element (the driver selects an option
        clicked as a user's pick from the list would, firing the same events)."""
        for option in select.find_all("option"):
            if option.text.strip() == text:
                option.click()
                return
        raise AssertionError(f"no option {text!r} in {self.options(select)}")

    def options(self, select):
        """The texts of a select element's options, in order."""
        return [option.text.strip() for option in select.find_all("option")]

    def menu(self, menu, *items):
        """Opens the title bar's menu `menu` and follows its items (a submenu, then its item)."""
        self.driver.find(xpath=f"//nav[contains(@class,'menubar')]//button"
                               f"[normalize-space()={xpath_text(menu)}]").click()
        for item in items:
            self.menu_item(item).click()

    def menu_item(self, label):
        return self.driver.find(
            xpath=f"//*[@role='menu']//*[starts-with(@role,'menuitem')]"
                  f"[.//span[contains(@class,'grow') and normalize-space()={xpath_text(label)}]]")

    def row(self, file_name, cell="col-name"):
        """A cell of the main window's table row of the download named `file_name`: its name
        (where a user clicks the row) or another column."""
        return self.driver.find(xpath=f"{self._row(file_name)}/td[contains(@class,{xpath_text(cell)})]")

    def _row(self, file_name):
        return (f"//table//tbody//tr[td[contains(@class,'col-name')]"
                f"[contains(normalize-space(), {xpath_text(file_name)})]]")

    def row_status(self, file_name):
        """The status the row shows (its data-status: "downloading" for every active state)."""
        rows = self.driver.find_all(xpath=self._row(file_name))
        try:
            return rows[0].attribute("data-status") if rows else None
        except WebDriverError:
            return None  # drawn anew meanwhile

    def wait_row_status(self, file_name, status, timeout=60.0):
        wait_for(lambda: self.row_status(file_name) == status,
                 f"{file_name} to be {status}", timeout=timeout)

    def leave_text_entry(self):
        """Clicks the sidebar's first entry, "All Downloads" (the list as it is shown at start), so
        the window's shortcuts are not typed into a field that has the keyboard."""
        self.driver.find("button.nav-item").click()

    # State read back

    def download(self, file_name):
        """The download record named `file_name`, as the program reports it."""
        for d in self.driver.bridge("vykBridge.invoke('list_downloads', {})")["value"]:
            if d["file_name"] == file_name:
                return d
        return None
