#!/usr/bin/env python3
"""What the whole program holds in memory after a stretch of ordinary use, and after bursts of
"download here" requests, and what it gives back while it idles.

    bench/app/long_use_bench.py [--rounds 40] [--count 600] [--idle 60] [--build-dir build]
                                [--binary PATH] [--cases use,add-here] [--cpus 0,1]

The program (--binary, else BUILD_DIR/bin/vyk, under WebKitWebDriver with --automation, drawn as a
user's) runs on a desktop of its own: Xvfb 1920x1080 with openbox, a private session bus with the
stand-in tray watcher, a home folder of its own whose data folder holds --count downloads
(vyk_app_bench_data). The proportional set size (Pss) of the program and every process below it
(startup_bench.py's reading; WebKit's web processes are the pages) is printed at each step.

- use: after the start has settled, --rounds rounds of what a user does over a long while, each
  through the main window's page as its own code would: the Options dialog opened and closed, a
  Properties window opened and closed, an Add dialog opened and closed, three downloads added and
  one removed, and the language and the look switched (saved settings, announced to every window).
  Then the program idles --idle seconds with its main window shown, then as long again in the tray.
  Goal: the whole program's Pss after the idle at most 500 MiB.
- add-here: 100 "add_here" requests for one folder on the socket, then 100 for 100 folders; the
  Add dialog windows then open and the pages' Pss and Rss after each burst (goal: under 1 GB), and
  whether the program answers on its socket and through its page.
"""

import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, HERE)

from desktop import Desktop, Home, wait_for  # noqa: E402
from panel import Panel  # noqa: E402
from private_session import relaunch_inside  # noqa: E402
from startup_bench import descendants, process_name, rollup_kib  # noqa: E402
from webdriver import WebDriver  # noqa: E402

GOAL_IDLE_MIB = 500
GOAL_PAGES_MIB = 1024


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--rounds", type=int, default=40)
    p.add_argument("--count", type=int, default=600)
    p.add_argument("--idle", type=float, default=60)
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    p.add_argument("--binary")
    p.add_argument("--cases", default="use,add-here")
    p.add_argument("--cpus")
    p.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    return p.parse_args()


def footprint(pid):
    """(Pss of everything, Pss of the page processes, Rss of the page processes), in MiB."""
    total = pages = pages_rss = 0
    for p in descendants(pid):
        try:
            name, (pss, _, rss) = process_name(p), rollup_kib(p)
        except OSError:
            continue
        total += pss
        if name.startswith("WebKitWebProces"):
            pages += pss
            pages_rss += rss
    return total / 1024, pages / 1024, pages_rss / 1024


def say(pid, what):
    total, pages, rss = footprint(pid)
    print(f"{what}: Pss {total:.0f} MiB (pages {pages:.0f} MiB, pages' Rss {rss:.0f} MiB)", flush=True)
    return total, pages, rss


class Program:
    def __init__(self, driver, home):
        self.driver, self.home = driver, home
        self.main = driver.current()
        self.pid = driver.program_pid()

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


def use(program, args):
    say(program.pid, "start, settled")
    ids = [d["id"] for d in program.call("vykBridge.invoke('list_downloads', {})")]
    for n in range(args.rounds):
        program.open_window("dlg-options", "index.html?dialog=dlg-options", {"kind": "options"})
        program.close_window("dlg-options")
        program.open_window(f"props-{ids[n % len(ids)]}", f"index.html?props={ids[n % len(ids)]}")
        program.close_window(f"props-{ids[n % len(ids)]}")
        label = f"dlg-add-{1000 + n}"
        program.open_window(label, f"index.html?dialog={label}",
                            {"kind": "add", "url": f"http://127.0.0.1:9/round-{n}.zip"})
        program.close_window(label)
        added = [program.call("vykBridge.invoke('add_download', {opts: "
                              + json.dumps({"url": f"http://127.0.0.1:9/r{n}-{k}.bin", "start": False})
                              + "})")["id"] for k in range(3)]
        program.call(f"vykBridge.invoke('remove_downloads', {{ids: [{added[0]}], deleteFiles: false}})")
        program.save_settings(language="fa" if n % 2 == 0 else "en",
                              theme="light" if n % 2 == 0 else "dark")
        if (n + 1) % 10 == 0:
            say(program.pid, f"after round {n + 1}")
    program.save_settings(language="en", theme="dark")
    listed = len(program.call("vykBridge.invoke('list_downloads', {})"))
    after = say(program.pid, f"after {args.rounds} rounds ({listed} downloads listed)")
    time.sleep(args.idle)
    shown = say(program.pid, f"after {args.idle:.0f} s idle, main window shown")
    program.call("vykBridge.window.close('main')")  # into the tray
    time.sleep(args.idle)
    tray = say(program.pid, f"after {args.idle:.0f} s more in the tray")
    program.call("vykBridge.invoke('platform', {})")
    best = min(shown[0], tray[0])
    print(f"goal: idle Pss of the whole program at most {GOAL_IDLE_MIB} MiB: "
          f"{'met' if best <= GOAL_IDLE_MIB else 'NOT met'} ({shown[0]:.0f} MiB shown, "
          f"{tray[0]:.0f} MiB in the tray; {after[0]:.0f} MiB right after use)", flush=True)


def add_dialogs(program):
    return [label for label in program.driver.page_labels(program.main) if label.startswith("dlg-add-")]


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
        answered = program.home.send_line({"type": "ping"}).get("ok") and \
            program.call("vykBridge.invoke('platform', {})") is not None
        total, pages, rss = say(program.pid, f"{what}, 20 s after the last ({time.monotonic() - started:.0f} s in all); "
                                             f"{len(add_dialogs(program))} Add windows open; answers: {answered}")
        print(f"goal: pages under {GOAL_PAGES_MIB} MiB: {'met' if rss < GOAL_PAGES_MIB else 'NOT met'}", flush=True)


def main():
    args = parse_args()
    if not args.inside:
        relaunch_inside(__file__, args.cpus)
    bin_dir = os.path.join(args.build_dir, "bin")
    binary = args.binary or os.path.join(bin_dir, "vyk")
    print(f"program {binary}; {args.count} downloads; {len(os.sched_getaffinity(0))} cores", flush=True)
    for case in args.cases.split(","):
        with Desktop(1920, 1080) as desktop, Home() as home, Panel(os.path.join(bin_dir, "vyk-sni-watcher")):
            downloads = os.path.join(home.path, "Downloads", "Vyk")
            os.makedirs(downloads)
            subprocess.run([os.path.join(bin_dir, "vyk_app_bench_data"), home.data_dir, str(args.count),
                            downloads], check=True)
            env = desktop.env(home.env()) | {"VYK_AUTOMATION_DRAWING": "user", "LIBGL_ALWAYS_SOFTWARE": "1"}
            driver = WebDriver(binary, env)
            try:
                program = Program(driver, home)
                wait_for(lambda: driver.execute("return !!document.querySelector('.main-window')"),
                         "the main window", timeout=120)
                home.send_line({"type": "ping"})
                time.sleep(10)  # the rest of the start, and the spare window
                print(f"-- {case}", flush=True)
                {"use": use, "add-here": add_here}[case](program, args)
            finally:
                driver.quit()


if __name__ == "__main__":
    main()
