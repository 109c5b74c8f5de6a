#!/usr/bin/env python3
"""What the whole program holds in memory after a stretch of ordinary use, and after bursts of
"download here" requests, and what it gives back while it idles.

    bench/app/long_use_bench.py [--cases use,add-here,burst] [--rounds 40 | --minutes 30]
                                [--count 600] [--folders 1000] [--idle 60]
                                [--driver webdriver|none] [--drawing user|webkit] [--stress N]
                                [--build-dir build] [--binary PATH] [--cpus 0,1]

The program (--binary, else BUILD_DIR/bin/vyk) runs on a desktop of its own: Xvfb 1920x1080 with
openbox, a private session bus with the stand-in tray watcher, a home folder of its own whose data
folder holds --count downloads (vyk_app_bench_data). How it is driven:

- --driver webdriver (the default): under WebKitWebDriver with --automation, as the window tests
  run it; a script in its pages does what a user's clicks would. --drawing user draws as a user's
  program does (VYK_AUTOMATION_DRAWING=user); --drawing webkit leaves compositing to WebKit, as in
  the window tests.
- --driver none: started as a user starts it, nothing attached; the bench reaches it only through
  its socket (what `vyk --add-here DIR` and the browser's host send) and the X server (xdotool:
  keys, the window manager's close).

With --stress N, `stress-ng --cpu N` runs beside it the whole time. The proportional set size (Pss)
of the program and every process below it (startup_bench.py's reading; WebKit's web processes are
the pages, its network process the network) is printed at each step, with the load average.

- use: after the start has settled, rounds of what a user does over a long while: --rounds of
  them, or as many as --minutes allow. Under the driver, each round does through the main window's
  page what its own code would: the Options dialog, a Properties window, an Add dialog and the
  About dialog opened and closed, three downloads added and one removed, the list sorted by
  another column and scrolled through, and the language and the look switched (saved settings,
  announced to every window). Without it, by keys and the socket: the Options dialog (Ctrl+,) and
  an Add dialog (a link on the socket) opened and closed with Escape, a Properties window (Enter
  on the first row) closed by the window manager, and three links added as a batch (the Properties
  windows these open as they start are closed by the window manager, and counted). The peak Pss
  while it runs; then the program idles --idle seconds with its main window shown (read after 30 s
  and at the end), then as long again in the tray.
  Goal: the whole program's Pss after the idle at most 500 MiB.
- add-here: 100 "add_here" requests for one folder on the socket, then 100 for 100 folders; the
  Add dialog windows then open and the pages' Pss and Rss after each burst (goal: under 1 GB), and
  whether the program answers on its socket and through its page.
- burst: --folders "add_here" requests for as many folders, sent at once; each Add dialog is closed
  as soon as it shows (by Escape or the window manager, in turn; through the bridge under the
  driver), so the next ones open: dialogs cycled, not left open. The peak Pss while it runs, then
  the Pss right after, after 30 s and after --idle s. Goal: at most 500 MiB after the idle.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, HERE)

from desktop import Desktop, Home, wait_for  # noqa: E402
from panel import Panel  # noqa: E402
from private_session import relaunch_inside  # noqa: E402
from startup_bench import descendants, process_name, rollup_kib, stop  # noqa: E402
from webdriver import WebDriver, WebDriverError  # noqa: E402

GOAL_IDLE_MIB = 500
GOAL_PAGES_MIB = 1024
TITLE = "Veltrix Download Manager"
# The program's debug record of each release (vyk_lib::shell).
RELEASED = re.compile(r"a page process gave memory back: [^\n]*")
# Its debug record of each window a page asked for, and what it says when a request went unserved.
MADE = re.compile(r'the window "(dlg-add-[^"]+)" is made')
SHOWN = re.compile(r'the window "(dlg-add-[^"]+)" is shown')
LOST = re.compile(r"[^\n]*(?:its request went with its page|not added)[^\n]*")


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--rounds", type=int, default=40)
    p.add_argument("--minutes", type=float, help="rounds for this long instead of --rounds")
    p.add_argument("--count", type=int, default=600)
    p.add_argument("--folders", type=int, default=1000)
    p.add_argument("--idle", type=float, default=60)
    p.add_argument("--driver", choices=("webdriver", "none"), default="webdriver")
    p.add_argument("--drawing", choices=("user", "webkit"), default="user")
    p.add_argument("--stress", type=int, default=0)
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    p.add_argument("--binary")
    p.add_argument("--cases", default="use,add-here")
    p.add_argument("--cpus")
    p.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    return p.parse_args()


def footprint(pid):
    """Pss in MiB of everything, of the program's own process, of the page processes and of the
    network process, the Rss of the page processes and the Uss of everything (private pages only:
    what no other program's WebKit processes on the machine share, so it varies less)."""
    f = {"total": 0, "program": 0, "pages": 0, "network": 0, "pages_rss": 0, "uss": 0}
    for p in descendants(pid):
        try:
            name, (pss, uss, rss) = process_name(p), rollup_kib(p)
        except OSError:
            continue
        f["total"] += pss
        f["uss"] += uss
        if p == pid:
            f["program"] += pss
        elif name.startswith("WebKitWebProces"):
            f["pages"] += pss
            f["pages_rss"] += rss
        elif name.startswith("WebKitNetworkPr"):
            f["network"] += pss
    return {k: v / 1024 for k, v in f.items()}


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def say(pid, what):
    f = footprint(pid)
    print(f"{what}: Pss {f['total']:.0f} MiB (program {f['program']:.0f}, pages {f['pages']:.0f}, "
          f"network {f['network']:.0f}; pages' Rss {f['pages_rss']:.0f}; Uss {f['uss']:.0f}) "
          f"[load {load()}]",
          flush=True)
    return f


class Peak:
    """The highest whole-program Pss seen while it runs, read twice a second."""

    def __init__(self, pid):
        self.pid, self.peak, self.done = pid, 0.0, threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join()

    def _run(self):
        while not self.done.wait(0.5):
            self.peak = max(self.peak, footprint(self.pid)["total"])


class Driven:
    """The program under WebKitWebDriver: a script in its pages does what a user's clicks do."""

    def __init__(self, binary, env, desktop, home):
        self.driver, self.desktop, self.home = WebDriver(binary, env), desktop, home
        self.main = self.driver.current()
        self.pid = self.driver.program_pid()
        wait_for(lambda: self.driver.execute("return !!document.querySelector('.main-window')"),
                 "the main window", timeout=120)

    def quit(self):
        self.driver.quit()

    def output(self):
        return self.driver.output()

    def call(self, expression):
        self.driver.switch_to(self.main)
        return self.driver.bridge(expression)["value"]

    def open_window(self, label, url, request=None):
        """Makes the window as a page does (its request handed over first) and waits for its page."""
        if request is not None:
            self.driver.switch_to(self.main)
            self.driver.execute(f"localStorage.setItem('vyk-dialog:{label}', {json.dumps(json.dumps(request))}); return null")
        self.call(f"vykBridge.window.create('{label}', {{url: '{url}', title: 'Vyk', width: 780, "
                  "height: 560, resizable: true, decorations: false, visible: true, center: true, "
                  "alwaysOnTop: false})")
        wait_for(lambda: label in self.driver.page_labels(self.main), f"the window {label}", timeout=120)

    def close_window(self, label):
        self.call(f"vykBridge.window.close('{label}')")
        wait_for(lambda: self.call(f"vykBridge.window.exists('{label}')") is False, f"{label} to close")

    def save_settings(self, **changes):
        settings = self.call("vykBridge.invoke('get_settings', {})")
        settings.update(changes)
        self.call(f"vykBridge.invoke('save_settings', {{settings: {json.dumps(settings)}}})")
        self.call("vykBridge.emit('vyk://settings-changed', null)")

    def ids(self):
        return [d["id"] for d in self.call("vykBridge.invoke('list_downloads', {})")]

    def round(self, n, ids):
        self.open_window("dlg-options", "index.html?dialog=dlg-options", {"kind": "options"})
        self.close_window("dlg-options")
        self.open_window(f"props-{ids[n % len(ids)]}", f"index.html?props={ids[n % len(ids)]}")
        self.close_window(f"props-{ids[n % len(ids)]}")
        label = f"dlg-add-{1000 + n}"
        self.open_window(label, f"index.html?dialog={label}",
                         {"kind": "add", "url": f"http://127.0.0.1:9/round-{n}.zip"})
        self.close_window(label)
        self.open_window("dlg-about", "index.html?dialog=dlg-about", {"kind": "about"})
        self.close_window("dlg-about")
        added = [self.call("vykBridge.invoke('add_download', {opts: "
                           + json.dumps({"url": f"http://127.0.0.1:9/r{n}-{k}.bin", "start": False})
                           + "})")["id"] for k in range(3)]
        self.call(f"vykBridge.invoke('remove_downloads', {{ids: [{added[0]}], deleteFiles: false}})")
        self.driver.switch_to(self.main)
        column = ("col-name", "col-size", "col-status")[n % 3]
        self.driver.find(css=f".table thead th.{column}").click()
        # Through the whole list and back, a screenful at a time, each step drawn before the next.
        self.driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "let el = document.querySelector('.table-wrap');"
            "while (el && el.scrollHeight <= el.clientHeight) el = el.parentElement;"
            "if (!el) { done(null); return; }"
            "const step = () => {"
            "  if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) { el.scrollTop = 0; done(null); return; }"
            "  el.scrollTop += el.clientHeight; requestAnimationFrame(step); };"
            "requestAnimationFrame(step);")
        self.save_settings(language="fa" if n % 2 == 0 else "en",
                           theme="light" if n % 2 == 0 else "dark")

    def end_use(self):
        self.save_settings(language="en", theme="dark")
        return len(self.ids())

    def to_tray(self):
        self.call("vykBridge.window.close('main')")

    def answers(self):
        return self.call("vykBridge.invoke('platform', {})") is not None

    def add_dialogs(self):
        return [label for label in self.driver.page_labels(self.main) if label.startswith("dlg-add-")]

    def close_dialog(self, label, n):
        try:
            self.call(f"vykBridge.window.close('{label}')")
        except WebDriverError:
            pass  # gone meanwhile


class Unattended:
    """The program as a user starts it; reached only through its socket and the X server."""

    def __init__(self, binary, env, desktop, home):
        self.desktop, self.home = desktop, home
        self.strays = 0  # windows that showed by themselves (a batch's Properties), closed
        self.log = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen([binary], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.pid = self.process.pid
        self.main = wait_for(lambda: desktop.window_id(TITLE), "the main window", timeout=120)

        def answers():
            # Its socket file can be there a moment before the program listens on it.
            try:
                return home.send_line({"type": "ping"}).get("ok")
            except ConnectionRefusedError:
                return False
        wait_for(answers, "the program's answer on its socket", timeout=120, interval=0.2)

    def quit(self):
        stop(self.process)
        self.log.close()

    def output(self):
        with open(f"/proc/self/fd/{self.log.fileno()}") as f:
            return f.read()

    def x(self, *argv):
        return self.desktop.x(["xdotool", *argv])

    def visible(self):
        """The ids of the program's windows on the screen. Taken as an empty answer, a search
        that met a window going away said every dialog had closed, so the run went on beside
        windows still open; the desktop asks such a search again (Desktop.x)."""
        self.alive()
        return {int(w) for w in self.x("search", "--onlyvisible", "--class", "vyk").split()}

    def shown(self):
        """The program's windows on the screen other than the main window."""
        return sorted(str(w) for w in self.visible() if w != int(self.main, 16))

    def screen(self):
        """What is on the screen, for a failure's message: the windows and the one with the focus;
        with VYK_BENCH_SHOT=FILE.png, a picture of the screen as well."""
        names = {w: self.x("getwindowname", str(w)).strip() for w in self.visible()}
        focus = self.x("getwindowfocus").strip()
        if os.environ.get("VYK_BENCH_SHOT"):
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "1920x1080",
                            "-i", self.desktop.display, "-frames:v", "1", os.environ["VYK_BENCH_SHOT"]],
                           env=self.desktop.env(None))
        return f"windows shown {names}, the focus on {focus} ({names.get(int(focus or 0), '?')})"

    def alive(self):
        """Fails at once, with the end of the program's output, when the program has ended."""
        if self.process.poll() is not None:
            raise AssertionError(f"the program ended ({self.process.returncode}):\n"
                                 + self.output()[-3000:])

    def keys(self, window, *keys):
        """Presses `keys` in `window` once it has the keyboard; false if it never got it (it went
        meanwhile). Keys sent to whatever had the focus instead went astray: Alt+F4 meant for a
        window that had just closed sent the main window to the tray."""
        env = self.desktop.env({}) | {"PATH": os.environ["PATH"]}
        try:
            # --sync waits for the window manager's answer, forever for a window that went.
            subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], env=env,
                           capture_output=True, timeout=10)
        except subprocess.TimeoutExpired:
            return False
        if self.x("getwindowfocus").strip() != str(int(str(window), 0)):
            return False
        self.x("key", "--clearmodifiers", *keys)
        return True

    def gone(self, window, what, timeout):
        """Waits for `window` to stay off the screen for a second and a half: a window can be
        missing from one search and back in the next (seen as a dialog taken for closed while it
        stayed open under the next one)."""
        since = None

        def off():
            nonlocal since
            if window in self.shown():
                since = None
                return False
            since = since or time.monotonic()
            return time.monotonic() - since >= 1.5
        wait_for(off, f"{what} to close", timeout=timeout, interval=0.2)

    def name(self, window):
        return self.x("getwindowname", str(window)).strip()

    def dialog(self, open_it, close_it, what, title, again=True):
        """Opens a window by `open_it`, waits for a new window whose name matches `title` to show
        and closes it by `close_it`(window), waiting for it to go."""
        # The links of a batch open their Properties windows as they start, which is when a
        # download slot frees: at any moment, into any step. Taken for the step's window, such a
        # window got the step's key while the step's own window stayed up, under the next one
        # (Ctrl+, then brought forward the Options window still open and no new one showed). So
        # the step's window is known by its name, and each step starts from the main window
        # alone: what else is up is closed by the window manager, as a user closes it.
        for w in self.shown():
            self.strays += 1
            self.keys(w, "alt+F4")
            self.gone(w, f"{self.name(w)!r}, shown by itself,", timeout=60)
        before = set(self.shown())
        # A key that opens a window is pressed again now and then (it opens the same window or
        # brings it forward); a link on the socket is sent once.
        deadline = time.monotonic() + 120
        while True:
            open_it()
            try:
                new = wait_for(lambda: [w for w in self.shown()
                                        if w not in before and re.search(title, self.name(w))],
                               what, timeout=10 if again else 120)[0]
                break
            except AssertionError as e:
                if not again or time.monotonic() > deadline:
                    raise AssertionError(f"{e}; {self.screen()}") from None
        # A window shown before its page has loaded does not hear its key yet (a busy machine):
        # the key is sent again every few seconds until the window goes.
        deadline = time.monotonic() + 120
        while True:
            close_it(new)
            try:
                self.gone(new, what, timeout=6)
                return
            except AssertionError:
                if time.monotonic() > deadline:
                    raise AssertionError(f"timed out waiting for {what} to close; {self.screen()}") from None

    def round(self, n, ids):
        main = str(int(self.main, 16))
        # New downloads come first in the list; these fail at once (nothing listens there), and a
        # download not completed opens its Properties on Enter.
        self.home.send_line({"type": "batch", "items": [{"url": f"http://127.0.0.1:9/r{n}-{k}.bin"}
                                                        for k in range(3)]})
        self.dialog(lambda: self.keys(main, "ctrl+comma"), lambda w: self.keys(w, "Escape"),
                    "the Options dialog", r"^Options$")
        self.dialog(lambda: self.home.send_line({"type": "add", "url": f"http://127.0.0.1:9/round-{n}.zip"}),
                    lambda w: self.keys(w, "Escape"), "an Add dialog", r"^Add new download$", again=False)
        self.dialog(lambda: self.click_row(0, "Return"), lambda w: self.keys(w, "alt+F4"),
                    "a Properties window", rf"\br{n}-2\.bin$")
        self.dialog(lambda: self.click_row(1, "Delete"), lambda w: self.keys(w, "Return"),
                    "the Delete dialog", r"^Delete ")

    def click_row(self, row, *keys):
        """Clicks the size cell of a row of the list in view (the main window at its first size)
        and presses `keys`."""
        main = str(int(self.main, 16))
        self.x("windowactivate", "--sync", main, "mousemove", "--window", main, "809",
               str(208 + 45 * row), "click", "1")
        self.keys(main, *keys)

    def ids(self):
        return []

    def end_use(self):
        print(f"{self.strays} windows that showed by themselves were closed", flush=True)
        return None

    def to_tray(self):
        # Closed as a user closes it, through the window manager. (xdotool's windowclose destroys
        # the X window under the program, which then ends.)
        main = int(self.main, 16)
        self.keys(str(main), "alt+F4")
        wait_for(lambda: main not in self.visible(), "the main window to go to the tray", timeout=120)

    def answers(self):
        return bool(self.home.send_line({"type": "ping"}).get("ok"))

    def add_dialogs(self):
        return self.shown()

    def close_dialog(self, window, n):
        self.keys(window, "Escape" if n % 2 == 0 else "alt+F4")


def use(program, args):
    say(program.pid, "start, settled")
    ids = program.ids()
    started = time.monotonic()
    n = 0
    with Peak(program.pid) as peak:
        while (time.monotonic() - started < args.minutes * 60) if args.minutes else n < args.rounds:
            program.round(n, ids)
            n += 1
            if n % 10 == 0:
                say(program.pid, f"after round {n} ({(time.monotonic() - started) / 60:.1f} min)")
        listed = program.end_use()
    after = say(program.pid, f"after {n} rounds in {(time.monotonic() - started) / 60:.1f} min"
                + (f" ({listed} downloads listed)" if listed is not None else "")
                + f"; peak Pss {peak.peak:.0f} MiB")
    half = min(30.0, args.idle)
    time.sleep(half)
    say(program.pid, f"after {half:.0f} s idle, main window shown")
    time.sleep(args.idle - half)
    shown = say(program.pid, f"after {args.idle:.0f} s idle, main window shown")
    program.to_tray()
    time.sleep(args.idle)
    tray = say(program.pid, f"after {args.idle:.0f} s more in the tray")
    program.answers()
    best = min(shown["total"], tray["total"])
    print(f"goal: idle Pss of the whole program at most {GOAL_IDLE_MIB} MiB: "
          f"{'met' if best <= GOAL_IDLE_MIB else 'NOT met'} ({shown['total']:.0f} MiB shown, "
          f"{tray['total']:.0f} MiB in the tray; {after['total']:.0f} MiB right after use, "
          f"peak {peak.peak:.0f} MiB)", flush=True)


def add_here(program, args):
    root = os.path.join(program.home.path, "Here")
    one = os.path.join(root, "one")
    folders = [os.path.join(root, f"f{i:03}") for i in range(100)]
    for f in [one] + folders:
        os.makedirs(f, exist_ok=True)
    for what, requests in (("100 requests for one folder", [{"type": "add_here", "dir": one}] * 100),
                           ("100 requests for 100 folders", [{"type": "add_here", "dir": f} for f in folders])):
        started = time.monotonic()
        for r in requests:
            program.home.send_line(r)
        time.sleep(20)  # the windows asked for come up meanwhile
        answered = program.home.send_line({"type": "ping"}).get("ok") and program.answers()
        f = say(program.pid, f"{what}, 20 s after the last ({time.monotonic() - started:.0f} s in all); "
                             f"{len(program.add_dialogs())} Add windows open; answers: {answered}")
        print(f"goal: pages under {GOAL_PAGES_MIB} MiB: {'met' if f['pages_rss'] < GOAL_PAGES_MIB else 'NOT met'}",
              flush=True)


def burst(program, args):
    root = os.path.join(program.home.path, "Burst")
    folders = [os.path.join(root, f"f{i:04}") for i in range(args.folders)]
    for f in folders:
        os.makedirs(f)
    before = say(program.pid, "before the burst")
    started = time.monotonic()
    with Peak(program.pid) as peak:
        refused = sum(1 for f in folders
                      if not program.home.send_line({"type": "add_here", "dir": f}).get("ok"))
        sent = time.monotonic() - started
        seen, asked, closed, last = set(), {}, 0, time.monotonic()
        # Done when no dialog has shown for 30 s: every folder had its turn, or the rest were
        # dropped. A dialog asked to close may take a moment to go, and one still loading may not
        # hear its Escape yet: it is asked again after 3 s, the other way.
        while time.monotonic() - last < 30:
            now_open = program.add_dialogs()
            gone = [d for d in asked if d not in now_open]
            for d in gone:
                del asked[d]
                closed += 1
                if closed % 100 == 0:
                    say(program.pid, f"{closed} dialogs closed ({time.monotonic() - started:.0f} s)")
            for d in now_open:
                if d not in asked or time.monotonic() - asked[d][1] > 3:
                    tries = asked[d][0] + 1 if d in asked else 0
                    program.close_dialog(d, len(seen) + tries)
                    asked[d] = (tries, time.monotonic())
            if gone or any(d not in seen for d in now_open):
                last = time.monotonic()
            seen.update(now_open)
            if not now_open:
                time.sleep(0.1)
    took = last - started
    left = program.add_dialogs()
    after = say(program.pid, f"after the burst: {args.folders} folders sent in {sent:.1f} s "
                             f"({refused} refused), {len(seen)} dialogs seen on the screen, {closed} closed in "
                             f"{took:.0f} s, {len(left)} still open; peak Pss {peak.peak:.0f} MiB")
    time.sleep(30)
    later = say(program.pid, "30 s later")
    time.sleep(max(0.0, args.idle - 30))
    idle = say(program.pid, f"{args.idle:.0f} s later")
    print(f"goal: whole program at most {GOAL_IDLE_MIB} MiB within {args.idle:.0f} s: "
          f"{'met' if min(later['total'], idle['total']) <= GOAL_IDLE_MIB else 'NOT met'} "
          f"(before {before['total']:.0f}, peak {peak.peak:.0f}, after {after['total']:.0f}, "
          f"30 s {later['total']:.0f}, {args.idle:.0f} s {idle['total']:.0f} MiB; "
          f"{len(seen)} of {args.folders} dialogs caught on the screen by the bench)", flush=True)


def main():
    args = parse_args()
    if not args.inside:
        relaunch_inside(__file__, args.cpus)
    bin_dir = os.path.join(args.build_dir, "bin")
    binary = args.binary or os.path.join(bin_dir, "vyk")
    print(f"program {binary}; {args.count} downloads; {len(os.sched_getaffinity(0))} cores; "
          f"driver {args.driver}" + (f", drawing {args.drawing}" if args.driver == "webdriver" else "")
          + (f"; beside stress-ng --cpu {args.stress}" if args.stress else ""), flush=True)
    stress = None
    if args.stress:
        stress = subprocess.Popen(["stress-ng", "--cpu", str(args.stress), "--quiet"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for case in args.cases.split(","):
            with Desktop(1920, 1080) as desktop, Home() as home, Panel(os.path.join(bin_dir, "vyk-sni-watcher")):
                downloads = os.path.join(home.path, "Downloads", "Vyk")
                os.makedirs(downloads)
                subprocess.run([os.path.join(bin_dir, "vyk_app_bench_data"), home.data_dir,
                                str(args.count), downloads], check=True)
                env = desktop.env(home.env()) | {"LIBGL_ALWAYS_SOFTWARE": "1",
                                                 "VYK_LOG": "info,vyk_lib::shell=debug"}
                if args.driver == "webdriver" and args.drawing == "user":
                    env["VYK_AUTOMATION_DRAWING"] = "user"
                kind = Driven if args.driver == "webdriver" else Unattended
                program = kind(binary, env, desktop, home)
                try:
                    home.send_line({"type": "ping"})
                    time.sleep(10)  # the rest of the start, and the spare window
                    print(f"-- {case}", flush=True)
                    {"use": use, "add-here": add_here, "burst": burst}[case](program, args)
                    output = program.output()
                    releases = RELEASED.findall(output)
                    made = MADE.findall(output)
                    if made:
                        shown = set(SHOWN.findall(output))
                        print(f"Add dialog windows made: {len(made)}, {len(set(made))} distinct labels, "
                              f"{len(shown & set(made))} of them shown by their pages", flush=True)
                    for line in LOST.findall(output):
                        print(f"the program: {line}", flush=True)
                    print(f"the page processes gave memory back {len(releases)} times"
                          + "".join(f"\n  {r}" for r in releases), flush=True)
                finally:
                    program.quit()
    finally:
        if stress is not None:
            stress.terminate()
            stress.wait()


if __name__ == "__main__":
    main()
