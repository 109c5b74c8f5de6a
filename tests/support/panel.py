"""A panel for window tests of the whole program: the stand-in StatusNotifierWatcher
(build/bin/vyk-sni-watcher) on the test's private session bus, and what a panel does with the
icons it shows: read an item's menu (com.canonical.dbusmenu GetLayout), click a menu entry
(Event "clicked") and click the icon itself (org.kde.StatusNotifierItem Activate). The bus calls
go through gdbus, so the test needs no Python D-Bus binding.

    with Panel(watcher_binary) as panel:
        item = panel.wait_for_item()            # ("org.kde.StatusNotifierItem-123-1", "/...")
        panel.menu(item)                       # [MenuEntry(id, label, kind, checked), ...]
        panel.click(item, "Show Vyk")
"""

import re
import subprocess
import threading
from collections import namedtuple

from desktop import patient, wait_for

MenuEntry = namedtuple("MenuEntry", "id label kind checked")

MENU_INTERFACE = "com.canonical.dbusmenu"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"


# What gdbus says when the program ended before it answered.
NO_REPLY = "org.freedesktop.DBus.Error.NoReply"


def gdbus(*args, may_end=False):
    """A method call; its reply. `may_end`: the call may end the program, which then need not
    answer (the answer and the end race, and a busy machine lets the end win)."""
    done = subprocess.run(["gdbus", "call", "--session", *args], capture_output=True, text=True,
                          timeout=patient(30))
    if done.returncode != 0 and not (may_end and NO_REPLY in done.stderr):
        raise AssertionError(f"gdbus {' '.join(args)}: {done.stderr.strip()}")
    return done.stdout


def _text(props, key):
    m = re.search(r"'" + key + r"': <'([^']*)'>", props)
    return m.group(1) if m else None


def parse_layout(text):
    """The top-level entries of a GetLayout reply, in order."""
    entries = []
    for m in re.finditer(r"<\((\d+), \{([^{}]*)\}, @av \[\]\)>", text):
        props = m.group(2)
        kind = _text(props, "type") or "standard"
        toggle = re.search(r"'toggle-state': <(-?\d+)>", props)
        entries.append(MenuEntry(int(m.group(1)), _text(props, "label"), kind,
                                 None if toggle is None else toggle.group(1) == "1"))
    return entries


class Panel:
    def __init__(self, binary, host=True):
        self.argv = [binary] + ([] if host else ["--no-host"])

    def __enter__(self):
        self.lines = []
        self.changed = threading.Condition()
        self.process = subprocess.Popen(self.argv, stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_for_line(lambda line: line == "ready", "the watcher")
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=patient(10))

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()

    def wait_for_line(self, match, what, timeout=60, since=0):
        """The first line since line `since` that `match` accepts, waited for up to `timeout`
        seconds of an idle machine (stretched by the machine's load, as wait_for does)."""
        with self.changed:
            found = self.changed.wait_for(
                lambda: next((l for l in self.lines[since:] if match(l)), None),
                timeout=patient(timeout))
        if not found:
            raise AssertionError(f"timed out waiting for {what}: {self.lines}")
        return found

    def wait_for_item(self, since=0):
        """The bus name and object path of the first item registered after `since` lines."""
        line = self.wait_for_line(lambda l: l.startswith("registered "), "a tray icon", since=since)
        name, _, path = line[len("registered "):].partition("/")
        return name, "/" + path

    def items(self):
        """The items registered now ("<bus name><object path>"), in the order they came."""
        with self.changed:
            live = []
            for line in self.lines:
                kind, _, item = line.partition(" ")
                if kind == "registered":
                    live.append(item)
                elif kind == "unregistered" and item in live:
                    live.remove(item)
            return live

    def property(self, item, name):
        return gdbus("--dest", item[0], "--object-path", item[1], "--method",
                     "org.freedesktop.DBus.Properties.Get", ITEM_INTERFACE, name)

    def menu_path(self, item):
        return re.search(r"objectpath '([^']+)'", self.property(item, "Menu")).group(1)

    def menu(self, item):
        return parse_layout(gdbus("--dest", item[0], "--object-path", self.menu_path(item),
                                  "--method", MENU_INTERFACE + ".GetLayout", "--", "0", "-1",
                                  "@as []"))

    def click(self, item, label, ends_program=False):
        """Clicks the menu entry labelled `label` as a panel does. `ends_program`: the entry ends
        the program, which may be gone before it answers the click."""
        entry = next((e for e in self.menu(item) if e.label == label), None)
        if entry is None:
            raise AssertionError(f"no menu entry {label!r}: {self.menu(item)}")
        gdbus("--dest", item[0], "--object-path", self.menu_path(item), "--method",
              MENU_INTERFACE + ".Event", "--", str(entry.id), "clicked", "<int32 0>", "0",
              may_end=ends_program)

    def activate(self, item):
        """A left click on the icon."""
        gdbus("--dest", item[0], "--object-path", item[1], "--method", ITEM_INTERFACE + ".Activate",
              "--", "0", "0")
