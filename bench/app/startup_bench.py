#!/usr/bin/env python3
"""How long the program takes from exec to its main window showing the list, and how much memory
the whole application holds once it idles there.

    bench/app/startup_bench.py [--runs 10] [--counts 0,1000] [--cpus 0,1] [--build-dir build]
                               [--program PATH]

Each data set (a data folder of COUNT downloads, written by vyk_app_bench_data through the engine's
own writers) gets a desktop of its own: Xvfb 1920x1080 with openbox, a private session bus
(dbus-run-session) with the stand-in tray watcher, a home folder of its own. A first start of the
program is left until its window has not changed for a while; that picture is the finished look.
Then every run starts the program again (the previous one has ended: cold-ish, the file cache stays
warm) and vyk_app_bench_watch tells when the window first looks like that picture, which is when
the list's rows have been painted. The time runs from just before the exec to that look.

The last --memory-runs runs then leave the program idle for --idle seconds and add up the
proportional set size (Pss of /proc/PID/smaps_rollup) of the program and every process below it
(WebKit's web and network processes).

--cpus runs everything (display, bus, program) on those cores only, as a machine with that many
would. --keep DIR keeps the pictures: the finished look of each data set, the first picture that matched
it in every run, and every picture the first run went through (named by its monotonic time in ms).
"""

import argparse
import contextlib
import os
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

from desktop import Desktop, Home  # noqa: E402
from panel import Panel  # noqa: E402
from private_session import relaunch_inside  # noqa: E402

TITLE = "Veltrix Download Manager"


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--runs", type=int, default=10)
    p.add_argument("--counts", default="0,1000", help="sizes of the download list, comma-separated")
    p.add_argument("--cpus", help="run on these cores only (taskset -c), e.g. 0,1")
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    p.add_argument("--program", help="the program to start (default: BUILD_DIR/bin/vyk)")
    p.add_argument("--memory-runs", type=int, default=3, help="last runs that also measure memory")
    p.add_argument("--idle", type=float, default=10.0, help="seconds idle before memory is read")
    p.add_argument("--settle-ms", type=int, default=5000,
                   help="the first start's window is finished once unchanged this long")
    p.add_argument("--keep", help="a folder for the pictures")
    p.add_argument("--trace", action="store_true", help="every look of the watcher on stderr")
    p.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    return p.parse_args()


class Watch:
    """vyk_app_bench_watch, started before the program so it is watching when the exec happens."""

    def __init__(self, binary, desktop, argv, trace):
        self.lines = []
        self.done = threading.Event()
        self.process = subprocess.Popen([binary, TITLE] + argv, env=desktop.env(None),
                                        stdout=subprocess.PIPE, text=True,
                                        stderr=None if trace else subprocess.DEVNULL)
        self.ready = threading.Event()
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

    def result(self, timeout):
        if not self.done.wait(timeout) or self.process.wait() != 0:
            self.process.kill()
            raise AssertionError(f"the watcher gave up: {self.lines}")
        return {line.split()[0]: [float(v) for v in line.split()[1:]] for line in self.lines
                if line != "ready"}


def descendants(pid):
    """pid and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def rollup_kib(pid):
    """Pss, Uss (private pages only) and Rss of one process, in KiB."""
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[2] == "kB":
                fields[parts[0].rstrip(":")] = int(parts[1])
    return (fields.get("Pss", 0), fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0),
            fields.get("Rss", 0))


def process_name(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def memory(pid):
    """{process name: Pss KiB} of the program and its descendants, summed by name, and the Uss and
    Rss of them all. Pss shares the pages of a library among every process that maps it, other
    programs' WebKit processes on the machine among them; Uss counts only the private pages."""
    by_name, uss, rss = {}, 0, 0
    for p in descendants(pid):
        try:
            name, (pss, u, r) = process_name(p), rollup_kib(p)
        except OSError:
            continue
        by_name[name] = by_name.get(name, 0) + pss
        uss += u
        rss += r
    return {"pss": by_name, "uss": uss, "rss": rss}


def stop(app):
    """The orderly exit a desktop's logout asks for."""
    if app.poll() is None:
        app.send_signal(signal.SIGTERM)
        try:
            app.wait(timeout=30)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()


def wait_gone(pids, timeout=30):
    """WebKit's processes end a little after the program; the next run starts without them."""
    deadline = time.monotonic() + timeout
    while any(os.path.exists(f"/proc/{p}") for p in pids) and time.monotonic() < deadline:
        time.sleep(0.05)


def one_start(args, desktop, home, watch_argv, measure_memory):
    bin_dir = os.path.join(args.build_dir, "bin")
    watch = Watch(os.path.join(bin_dir, "vyk_app_bench_watch"), desktop, watch_argv, args.trace)
    start = time.monotonic()
    app = desktop.start([args.program or os.path.join(bin_dir, "vyk")], home)
    try:
        seen = watch.result(timeout=180)
        result = {"mapped": seen["mapped"][0] - start}
        if "content" in seen:
            result["content"] = seen["content"][0] - start
        if "shown" in seen:
            result["shown"] = seen["shown"][0] - start
        if "settled" in seen:
            result["settled"] = seen["settled"][0] - start
        if measure_memory:
            time.sleep(args.idle)  # idle: the list has shown, nothing runs
            result["memory"] = memory(app.pid)
        return result
    finally:
        pids = descendants(app.pid)
        stop(app)
        wait_gone(pids)


def bench_count(args, count, desktop):
    bin_dir = os.path.join(args.build_dir, "bin")
    with Home() as home:
        downloads = os.path.join(home.path, "Downloads", "Vyk")
        subprocess.run([os.path.join(bin_dir, "vyk_app_bench_data"), home.data_dir, str(count),
                        downloads], check=True)
        keep = args.keep and os.path.join(args.keep, f"{count}")
        if keep:
            os.makedirs(keep, exist_ok=True)
        reference = os.path.join(home.path, "finished.ppm")
        first = one_start(args, desktop, home,
                          ["--settle-ms", str(args.settle_ms), "--save", reference], False)
        if keep:
            shutil.copy(reference, os.path.join(keep, "finished.ppm"))
        print(f"{count} downloads: first start finished its look at {first['settled']:.3f} s",
              flush=True)
        runs = []
        for i in range(args.runs):
            argv = ["--reference", reference]
            if keep:
                argv += ["--save", os.path.join(keep, f"run{i + 1}.ppm")]
                if i == 0:
                    frames = os.path.join(keep, "run1-frames")
                    os.makedirs(frames, exist_ok=True)
                    argv += ["--frames", frames]
            r = one_start(args, desktop, home, argv, i >= args.runs - args.memory_runs)
            runs.append(r)
            mem = r.get("memory")
            print(f"  run {i + 1}: window {r['mapped'] * 1000:.0f} ms, first content "
                  f"{r['content'] * 1000:.0f} ms, list {r['shown'] * 1000:.0f} ms"
                  + (f", Pss {sum(mem['pss'].values()) / 1024:.1f} MiB ("
                     + " ".join(f"{k}={v / 1024:.1f}" for k, v in sorted(mem["pss"].items()))
                     + f"), Uss {mem['uss'] / 1024:.1f} MiB, Rss {mem['rss'] / 1024:.1f} MiB"
                     if mem else ""), flush=True)
        return runs


def summary(count, runs):
    shown = [r["shown"] * 1000 for r in runs]
    mapped = [r["mapped"] * 1000 for r in runs]
    content = [r["content"] * 1000 for r in runs]
    mems = [r["memory"] for r in runs if "memory" in r]
    line = (f"{count} downloads: list shown median {statistics.median(shown):.0f} ms "
            f"(min {min(shown):.0f}, max {max(shown):.0f}); window mapped median "
            f"{statistics.median(mapped):.0f} ms, first content median "
            f"{statistics.median(content):.0f} ms")
    if mems:
        totals = [sum(m["pss"].values()) / 1024 for m in mems]
        names = sorted({k for m in mems for k in m["pss"]})
        parts = ", ".join(
            f"{k} {statistics.median([m['pss'].get(k, 0) for m in mems]) / 1024:.1f}"
            for k in names)
        line += (f"; Pss median {statistics.median(totals):.1f} MiB ({parts}), Uss median "
                 f"{statistics.median([m['uss'] for m in mems]) / 1024:.1f} MiB, Rss median "
                 f"{statistics.median([m['rss'] for m in mems]) / 1024:.1f} MiB")
    return line


def main():
    args = parse_args()
    if not args.inside:
        relaunch_inside(__file__, args.cpus)
    counts = [int(c) for c in args.counts.split(",")]
    cores = len(os.sched_getaffinity(0))
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print(f"on {cores} cores, load average {load}", flush=True)
    results = {}
    # A desktop has a panel; the stand-in watcher is built with the tests (VYK_TESTS).
    watcher = os.path.join(args.build_dir, "bin", "vyk-sni-watcher")
    for count in counts:
        panel = Panel(watcher) if os.path.exists(watcher) else contextlib.nullcontext()
        with Desktop(1920, 1080) as desktop, panel:
            # The pointer off the window, so no row is drawn hovered.
            desktop.x(["xdotool", "mousemove", "0", "0"])
            results[count] = bench_count(args, count, desktop)
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print(f"summary on {cores} cores (load average at the end {load}):")
    for count, runs in results.items():
        print("  " + summary(count, runs))


if __name__ == "__main__":
    main()
