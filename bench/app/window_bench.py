#!/usr/bin/env python3
"""The windows as a user meets them: how quickly the main window shows its list of 1,000
downloads after a warm start and what the whole program holds in memory idling there; how quickly
each dialog window and the Properties window is drawn and ready for input after the key or click
that asks for it; and what the screen shows in every window while it comes up (the main window
from the program's start, each dialog from its key or click), in the dark and the light look.

    bench/app/window_bench.py [--runs 5] [--count 1000] [--looks dark,light] [--cases add,...]
                              [--cpus 0,1] [--keep DIR] [--build-dir build] [--program PATH]
                              [--variant NAME=BUILD_DIR[,ENV=VALUE...]]...

Per look: a data folder of COUNT downloads (vyk_app_bench_data) with the look chosen in its
settings; a desktop of its own (Xvfb 1920x1080 with a desktop colour no window of the program
shows, openbox, a private session bus with the stand-in tray watcher).

vyk_app_bench_frames reads the screen every 20 ms and reports every picture of the new window:
"before" (nothing of it on the screen yet), "plain" (plain blocks where the finished window has
something else: an empty window, white or dark) or "drawn".

- The start: a first start is left until its window has not changed for 3 s (its finished look);
  then each run starts the program again (the previous one has ended: warm, the file cache
  holds it) and takes the time from the exec to the first picture that looks finished. The last
  two runs then idle 10 s and add up the proportional set size (Pss) of the program and every
  process below it (startup_bench.py's reading). Pss shares WebKit's libraries with every other
  process that maps them, other programs' WebKit processes on the machine among them, so it drops
  while those run; the Uss printed beside it (the pages these processes alone hold) does not.
- The dialogs: the program runs under WebKitWebDriver, which the script uses only to find where
  a button or a row is on the screen; keys and clicks are a user's, through the X server
  (xdotool). For each case a first opening is left until the window has not changed for 1.5 s
  (its finished look); each measured run then waits a moment with nothing to do (as a user
  between two clicks), clicks or presses, and takes the time until the window first looks
  finished and holds the keyboard focus: "ready".

Goals (8 cores at rest): the main window shows its list within 800 ms of a warm start (median),
idle Pss under 250 MiB, every dialog and the Properties window ready within 300 ms (median), and
no picture with a plain area in any window, in either look. --keep DIR keeps every picture of
every run (PPM, named by the time in ms).

Several --variant options alternate their starts in the same minutes, on the same desktop and data
(before/after figures on a busy machine): NAME=BUILD_DIR starts BUILD_DIR/bin/vyk, and ENV=VALUE
pairs after it are set in that program's environment. Each variant makes its own first start and
its own finished picture; the dialogs are then opened in the first variant only.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

from desktop import Desktop, Home, wait_for  # noqa: E402
from panel import Panel  # noqa: E402
from cpu_bench import Variant  # noqa: E402
from startup_bench import descendants, memory, stop, wait_gone  # noqa: E402
from webdriver import WebDriver, WebDriverError  # noqa: E402
from private_session import relaunch_inside  # noqa: E402

TITLE = "Veltrix Download Manager"
DIALOG_GOAL_MS = 300
START_GOAL_MS = 800
PSS_GOAL_MIB = 250

# How each window is asked for: a key of the main window, a click on an element (a CSS selector,
# or a menu and its item), or a right click on a row and then its menu item. `prepare` runs first
# (selecting a row). `row` names the kind of row a case acts on.
CASES = {
    "add": {"key": "ctrl+n"},
    "batch": {"key": "ctrl+b"},
    "options": {"key": "ctrl+comma"},
    "delete": {"select": "completed", "key": "Delete"},
    "queues": {"menu": ("Downloads", "Queues")},
    "about": {"menu": ("Help", "About Vyk")},
    "changelog": {"menu": ("Help", "Changelog")},
    "cleaner": {"click": "section.disk button.btn-grad"},
    "move": {"row_menu": ("completed", "Move/Rename")},
    "refresh": {"row_menu": ("paused", "Refresh Download Address")},
    "properties": {"row_click": "paused"},
}


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--runs", type=int, default=5, help="runs of each dialog")
    p.add_argument("--starts", type=int, default=6, help="measured starts per look")
    p.add_argument("--count", type=int, default=1000, help="downloads in the list")
    p.add_argument("--looks", default="dark,light")
    p.add_argument("--cases", default=",".join(CASES), help='the windows to open ("none": none)')
    p.add_argument("--cpus", help="run on these cores only (taskset -c), e.g. 0,1")
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    p.add_argument("--program", help="the program to start (default: BUILD_DIR/bin/vyk)")
    p.add_argument("--variant", action="append", default=[],
                   help="NAME=BUILD_DIR[,ENV=VALUE...]: starts alternated with the other variants")
    p.add_argument("--idle", type=float, default=1.5, help="seconds of nothing before each run")
    p.add_argument("--memory-idle", type=float, default=10.0,
                   help="seconds idle before memory is read")
    p.add_argument("--keep", help="a folder for every picture")
    p.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    return p.parse_args()


class Watch:
    """vyk_app_bench_frames, watching for the next new window."""

    def __init__(self, args, desktop, argv):
        self.lines = []
        self.done = threading.Event()
        self.ready = threading.Event()
        binary = os.path.join(args.build_dir, "bin", "vyk_app_bench_frames")
        # A desktop colour of its own, which no window of the program shows.
        self.process = subprocess.Popen([binary, "--class", "vyk", "--root-colour", "3a6ea5"] + argv,
                                        env=desktop.env(None), stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        if not self.ready.wait(30):
            raise AssertionError("the watcher did not start")

    def _read(self):
        for line in self.process.stdout:
            line = line.strip()
            self.lines.append(line)
            if line == "ready":
                self.ready.set()
        self.done.set()

    def result(self, start, timeout=120):
        if not self.done.wait(timeout) or self.process.wait() != 0:
            self.process.kill()
            raise AssertionError(f"the watcher gave up: {self.lines[-5:]}")
        out = {"frames": []}
        for line in self.lines:
            words = line.split()
            if words[0] == "frame":
                out["frames"].append({"t": float(words[1]) - start, "kind": words[2],
                                      "plain": float(words[3]), "colour": words[4],
                                      "diff": float(words[5])})
            elif words[0] in ("mapped", "focused", "shown", "settled"):
                out[words[0]] = float(words[1]) - start
        return out


def flashes(result):
    """The pictures with a plain area, after the window first showed something of itself."""
    return [f for f in result["frames"] if f["kind"] == "plain"]


class Program:
    """The program under WebKitWebDriver in one home, and what the script asks of its pages."""

    def __init__(self, variant, desktop, home):
        self.desktop = desktop
        # Drawn as a user's program is, not as WebDriver's screenshots need (docs/driving.md).
        self.driver = WebDriver(variant.binary, desktop.env(
            home.env() | variant.env | {"VYK_AUTOMATION_DRAWING": "user"}))
        self.main = self.driver.current()
        self.driver.find("table tbody tr")
        self.window = wait_for(lambda: desktop.window_id(TITLE), "the main window")

    def quit(self):
        self.driver.quit()

    def origin(self):
        """Where the main window's page starts on the screen."""
        out = self.desktop.x(["xdotool", "getwindowgeometry", "--shell", self.window])
        geometry = dict(line.split("=") for line in out.split() if "=" in line)
        return int(geometry["X"]), int(geometry["Y"])

    def centre_of(self, script, *args):
        """The screen point in the middle of the element `script` returns in the main window."""
        self.driver.switch_to(self.main)
        rect = wait_for(lambda: self.driver.execute(
            "const e = (() => {" + script + "})();"
            "if (!e) return null; e.scrollIntoView({block: 'nearest'});"
            "const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]",
            *args), f"an element for {script}")
        x, y = self.origin()
        return x + int(rect[0] + rect[2] / 2), y + int(rect[1] + rect[3] / 2)

    def row(self, status, column="col-name"):
        return self.centre_of(
            "const row = [...document.querySelectorAll('table tbody tr')]"
            ".find((r) => r.dataset.status === arguments[0]);"
            "return row && row.querySelector('td.' + arguments[1])", status, column)

    def menu_button(self, name):
        return self.centre_of(
            "return [...document.querySelectorAll('nav.menubar button')]"
            ".find((b) => b.innerText.trim() === arguments[0])", name)

    def menu_item(self, label):
        return self.centre_of(
            "return [...document.querySelectorAll('[role=menu] [role^=menuitem]')]"
            ".find((i) => [...i.querySelectorAll('span.grow')]"
            ".some((s) => s.innerText.trim() === arguments[0]))", label)

    def focus_main(self):
        self.desktop.x(["xdotool", "windowactivate", "--sync", self.window])

    def click(self, point, button=1):
        # `mousemove --sync` waits for the pointer to move, which a pointer already resting on the
        # point never does: that wait (about 15 s) was timed as the window's.
        out = self.desktop.x(["xdotool", "getmouselocation", "--shell"])
        at = dict(line.split("=") for line in out.split() if "=" in line)
        move = [] if (int(at["X"]), int(at["Y"])) == tuple(point) else \
            ["mousemove", "--sync", str(point[0]), str(point[1])]
        self.desktop.x(["xdotool"] + move + ["click", str(button)])

    def labels(self):
        found = {}
        for handle in self.driver.handles():
            try:
                self.driver.switch_to(handle)
                label = self.driver.execute("return window.vykBridge ? vykBridge.window.label : null")
            except WebDriverError:
                continue
            if label:
                found[label] = handle
        self.driver.switch_to(self.main)
        return found

    def close_others(self):
        """Closes every window but the main one and waits until they have gone."""
        def open_labels():
            return [l for l in self.labels() if l.startswith(("dlg-", "props-"))]
        for label in open_labels():
            self.driver.bridge(f"vykBridge.window.close({json.dumps(label)})")
        wait_for(lambda: not open_labels(), "the windows to close")
        # A selection made for a case goes with it, so the next case starts from the same list.
        self.driver.execute("document.querySelector('button.nav-item') &&"
                            " document.querySelector('button.nav-item').click(); return null")

    def prepare(self, case):
        """Everything before the key or click that is timed; returns that key or click."""
        self.focus_main()
        if "select" in case:
            self.click(self.row(case["select"], "col-check"))
        if "key" in case:
            return lambda: self.desktop.x(["xdotool", "key", case["key"]])
        if "menu" in case:
            menu, item = case["menu"]
            self.click(self.menu_button(menu))
            point = self.menu_item(item)
            return lambda: self.click(point)
        if "click" in case:
            point = self.centre_of("return document.querySelector(arguments[0])", case["click"])
            return lambda: self.click(point)
        if "row_menu" in case:
            status, item = case["row_menu"]
            self.click(self.row(status), button=3)
            point = self.menu_item(item)
            return lambda: self.click(point)
        point = self.row(case["row_click"])
        return lambda: self.click(point)


def open_case(args, desktop, program, case, watch_argv):
    trigger = program.prepare(case)
    time.sleep(0.3)  # a menu that opened has drawn; the pointer rests
    watch = Watch(args, desktop, watch_argv)
    start = time.monotonic()
    trigger()
    try:
        return watch.result(start)
    finally:
        program.close_others()


def bench_case(args, desktop, program, name, keep):
    case = CASES[name]
    reference = os.path.join(keep, f"{name}-finished.ppm")
    open_case(args, desktop, program, case, ["--settle-ms", "1500", "--save", reference])
    runs = []
    for i in range(args.runs):
        time.sleep(args.idle)
        argv = ["--reference", reference, "--tail-ms", "300"]
        if args.keep:
            frames = os.path.join(keep, f"{name}-run{i + 1}")
            os.makedirs(frames, exist_ok=True)
            argv += ["--frames", frames]
        r = open_case(args, desktop, program, case, argv)
        r["ready"] = max(r["shown"], r.get("focused", float("inf")))
        runs.append(r)
        bad = flashes(r)
        print(f"    {name} run {i + 1}: mapped {r['mapped'] * 1000:.0f} ms, shown "
              f"{r['shown'] * 1000:.0f} ms, focused {r.get('focused', float('nan')) * 1000:.0f} ms"
              + (f", {len(bad)} plain pictures (first at {bad[0]['t'] * 1000:.0f} ms, "
                 f"{bad[0]['plain'] * 100:.0f}% #{bad[0]['colour']})" if bad else ""), flush=True)
    return runs


def one_start(args, variant, desktop, home, watch_argv, measure_memory=False):
    """Starts the program as a user does (no driver), watched from before the exec."""
    watch = Watch(args, desktop, ["--title", TITLE] + watch_argv)
    start = time.monotonic()
    app = desktop.start([variant.binary], home, variant.env)
    try:
        result = watch.result(start, timeout=180)
        if measure_memory:
            time.sleep(args.memory_idle)  # idle: the list has shown, nothing runs
            result["memory"] = memory(app.pid)
        return result
    finally:
        pids = descendants(app.pid)
        stop(app)
        wait_gone(pids)


def bench_starts(args, desktop, home, keep, variants):
    """{variant name: runs}; the variants' starts alternate."""
    references = {}
    for v in variants:
        references[v.name] = os.path.join(keep, f"main-finished-{len(references)}.ppm")
        one_start(args, v, desktop, home, ["--settle-ms", "3000", "--save", references[v.name]])
    runs = {v.name: [] for v in variants}
    for i in range(args.starts):
        for v in variants:
            argv = ["--reference", references[v.name], "--tail-ms", "500"]
            if args.keep:
                frames = os.path.join(keep, f"start{i + 1}-{v.name}")
                os.makedirs(frames, exist_ok=True)
                argv += ["--frames", frames]
            r = one_start(args, v, desktop, home, argv, measure_memory=i >= args.starts - 2)
            runs[v.name].append(r)
            bad = flashes(r)
            mem = r.get("memory")
            print(f"    start {i + 1}" + (f" [{v.name}]" if len(variants) > 1 else "")
                  + f" (load {loadavg()}): mapped {r['mapped'] * 1000:.0f} ms, list shown "
                  f"{r['shown'] * 1000:.0f} ms"
                  + (f", {len(bad)} plain pictures (first at {bad[0]['t'] * 1000:.0f} ms, "
                     f"{bad[0]['plain'] * 100:.0f}% #{bad[0]['colour']})" if bad else "")
                  + (f", Pss {sum(mem['pss'].values()) / 1024:.1f} MiB ("
                     + " ".join(f"{n}={kib / 1024:.1f}" for n, kib in sorted(mem["pss"].items()))
                     + f"), Uss {mem['uss'] / 1024:.1f} MiB" if mem else ""), flush=True)
    return runs


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def bench_look(args, look, cases, variants):
    bin_dir = os.path.join(args.build_dir, "bin")
    keep = os.path.join(args.keep, look) if args.keep else tempfile.mkdtemp(prefix="vyk-windows-")
    os.makedirs(keep, exist_ok=True)
    watcher = os.path.join(bin_dir, "vyk-sni-watcher")
    with Desktop(1920, 1080) as desktop, Panel(watcher), Home() as home:
        downloads = os.path.join(home.path, "Downloads", "Vyk")
        subprocess.run([os.path.join(bin_dir, "vyk_app_bench_data"), home.data_dir,
                        str(args.count), downloads], check=True)
        path = os.path.join(home.data_dir, "settings.json")
        with open(path) as f:
            settings = json.load(f)
        settings["theme"] = look
        settings["show_disk_widget"] = True  # the sidebar's Disk Cleaner button
        with open(path, "w") as f:
            json.dump(settings, f)
        # The pointer off the windows, so nothing is drawn hovered.
        desktop.x(["xdotool", "mousemove", "0", "0"])
        results = {"starts": bench_starts(args, desktop, home, keep, variants)}
        program = Program(variants[0], desktop, home) if cases else None
        try:
            for name in cases:
                results[name] = bench_case(args, desktop, program, name, keep)
        finally:
            if program:
                program.quit()
            if not args.keep:
                shutil.rmtree(keep, ignore_errors=True)
    return results


def median_ms(values):
    return statistics.median(values) * 1000


def main():
    args = parse_args()
    if not args.inside:
        relaunch_inside(__file__, args.cpus)
    cases = [c for c in args.cases.split(",") if c and c != "none"]
    unknown = [c for c in cases if c not in CASES]
    if unknown:
        sys.exit(f"unknown cases: {unknown}; known: {list(CASES)}")
    variants = [Variant(v) for v in args.variant] or [Variant(f"this build={args.build_dir}")]
    if args.program and not args.variant:
        variants[0].binary = args.program
    cores = len(os.sched_getaffinity(0))
    print(f"on {cores} cores, load average {loadavg()}; {args.count} downloads, {args.starts} starts "
          f"and {args.runs} runs of each window per look", flush=True)
    looks = {}
    for look in args.looks.split(","):
        print(f"{look} look:", flush=True)
        looks[look] = bench_look(args, look, cases, variants)
    print(f"summary on {cores} cores (load average at the end {loadavg()}); ready = drawn as finished"
          f" and holding the keyboard focus, from the key or click:")
    slow, flashing, slow_starts, heavy = [], [], [], []
    for look, results in looks.items():
        for i, (name, starts) in enumerate(results["starts"].items()):
            shown = [r["shown"] for r in starts]
            plain = sum(len(flashes(r)) for r in starts)
            mems = [r["memory"] for r in starts if "memory" in r]
            pss = statistics.median(sum(m["pss"].values()) / 1024 for m in mems)
            uss = statistics.median(m["uss"] / 1024 for m in mems)
            what = f"{look} [{name}]" if len(variants) > 1 else look
            print(f"  {what}: main window shows its list {median_ms(shown):.0f} ms after the exec "
                  f"(median; min {min(shown) * 1000:.0f}, max {max(shown) * 1000:.0f}); idle Pss "
                  f"{pss:.1f} MiB, Uss {uss:.1f} MiB; "
                  + (f"{plain} plain pictures in {len(starts)} starts" if plain
                     else "no plain picture"))
            # The goals are judged on the first variant; the others are there to compare.
            if i == 0 and median_ms(shown) > START_GOAL_MS:
                slow_starts.append(look)
            if i == 0 and pss >= PSS_GOAL_MIB:
                heavy.append(look)
            if plain:
                flashing.append(f"{what} main")
        for name in cases:
            runs = results[name]
            ready = [r["ready"] for r in runs]
            drawn = [r["shown"] for r in runs]
            plain = sum(len(flashes(r)) for r in runs)
            print(f"  {look}: {name}: ready median {median_ms(ready):.0f} ms (min "
                  f"{min(ready) * 1000:.0f}, max {max(ready) * 1000:.0f}), drawn median "
                  f"{median_ms(drawn):.0f} ms; "
                  + (f"{plain} plain pictures in {len(runs)} runs" if plain else "no plain picture"))
            if median_ms(ready) > DIALOG_GOAL_MS:
                slow.append(f"{look} {name}")
            if plain:
                flashing.append(f"{look} {name}")
    print(f"goal: the main window shows 1,000 downloads within {START_GOAL_MS} ms of a warm start: "
          + ("met" if not slow_starts else f"NOT met ({', '.join(slow_starts)})"))
    print(f"goal: idle Pss of the whole program under {PSS_GOAL_MIB} MiB: "
          + ("met" if not heavy else f"NOT met ({', '.join(heavy)})"))
    if cases:
        print(f"goal: every window ready within {DIALOG_GOAL_MS} ms (median): "
              + ("met" if not slow else f"NOT met ({', '.join(slow)})"))
    print("goal: no picture with a plain area in any window: "
          + ("met" if not flashing else f"NOT met ({', '.join(flashing)})"))


if __name__ == "__main__":
    main()
