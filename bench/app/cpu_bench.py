#!/usr/bin/env python3
"""What the whole program costs in processor time while downloads run: the engine (`vyk`) and
WebKit's processes behind its windows (each page process, the network process), over a minute,
read from /proc.

    bench/app/cpu_bench.py [--runs 3] [--seconds 60] [--cases batch,gentle,hidden]
                           [--settle 8] [--steady S] [--history 0]
                           [--variant NAME=BUILD_DIR[,ENV=VALUE...]]...

Cases:
- batch: twenty downloads handed over by the browser's batch message on the socket, each served at
  2 MB/s (16 connections of 125 kB/s, the default connection limit), the main window visible at its
  default 1163x641; the pages open three Properties windows by themselves (a burst opens no more).
- gentle: twenty paused downloads of two connections at 128 KiB/s each (256 KiB/s a download),
  started the way a user does: select all (Ctrl+A) and the toolbar's Resume, which again opens
  three Properties windows. This case is driven through WebDriver (the program runs with
  --automation): the clicks are real input events of the page.
- hidden: the batch case with every window out of sight: the main window closed into the tray and
  the Properties windows minimized.

Every case runs on a desktop of its own per run (Xvfb 1920x1080, openbox, a private session bus
with the stand-in tray watcher as the panel, a home folder of its own), so nothing of one run
reaches the next. The loopback server is nginx with a per-connection limit_rate, serving one sparse
file under twenty names. The figures are taken once the twenty downloads run and the three
Properties windows have loaded: the span of --seconds starts --settle seconds after the third
Properties window appears (the hidden case hides the windows then and waits 2 s more).

The pages keep warming up for about 20 s after the Properties windows appear (scripts compiled,
memory committed), so a span that starts 8 s after them holds part of that. --steady S measures a
second span of --seconds in the same run, starting S seconds after the windows appeared (or where
the first span ends, if later); it is reported as its own case ("batch, steady"), so the steady
cost and the warm-up are told apart. WebKit reads each page process's /proc/self/smaps (its memory
poll), some 30-80 ms of processor time on a page process of 200 MiB. The program has it read every
120 s (WebKit's own default is 30 s), first 120 s after the page process starts, so the spans of a
run, which end some 100 s after the main window's page starts, normally hold none. With a build
that polls every 30 s, a span holds one or two such reads by chance (up to about 0.2% of a core for
each page process), which the hidden case's figures are small enough to show. Spread over the
120 s, a read costs a page process under 0.07% of a core.

Several --variant options alternate their runs in the same minutes (before/after figures taken side
by side on a busy machine): NAME=BUILD_DIR runs BUILD_DIR/bin/vyk, and ENV=VALUE pairs after it are
set in that program's environment (WEBKIT_DISABLE_COMPOSITING_MODE=1 turns WebKit's accelerated
compositing off, for instance). With no --variant the one build in --build-dir runs.

--damage also counts what the program draws into each window over the same span (the X server's
damage reports, bench/app/damage_watch.cpp): rectangles and pixels a second for the main window and
each Properties window. Without compositing WebKit sends a window one rectangle per rendering of its
page, so this is how much of each window a progress event repaints; a covered window draws nothing.

Goals, printed as met or not met from the medians of the first variant (for each span):
- batch: the whole program (the engine and every WebKit process it started) under 20% of one core;
- batch: each Properties window under 1%. The Properties windows that open by themselves share one
  page process, apart from the main window's (docs/bridge.md, `apart`), so a window has no process
  of its own to measure: its figure is the CPU of the page processes other than the main window's,
  divided by the Properties windows the program has open at the end of the span. Those are counted
  from the program's own top-level windows on the X server (class "vyk", titled as a Properties
  window titles itself: "NN% file name"), minimized ones too. The whole process's figure is printed
  beside it;
- hidden: the page processes together (the main window's and the Properties windows') under 1%.
"""

import argparse
import contextlib
import glob
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

from desktop import Desktop, Home, wait_for  # noqa: E402
from panel import Panel  # noqa: E402
from webdriver import WebDriver, free_port  # noqa: E402
from private_session import relaunch_inside  # noqa: E402

TITLE = "Veltrix Download Manager"
DOWNLOADS = 20
FILE_SIZE = 512 * 1024 * 1024  # more than a run takes at 2 MB/s
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# Per case: the connection limit of every download and nginx's limit_rate per connection.
CASES = {
    "batch": {"connections": 16, "rate": "125k"},  # 2 MB/s a download
    "gentle": {"connections": 2, "rate": "128k"},  # 256 KiB/s a download
    "hidden": {"connections": 16, "rate": "125k"},
}

GOAL_TOTAL = 20.0  # % of one core, the whole program, batch case
GOAL_PROPS = 1.0  # % of one core, each Properties window's page process
GOAL_HIDDEN = 1.0  # % of one core, all page processes together with every window hidden


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--seconds", type=float, default=60.0)
    p.add_argument("--cases", default="batch,gentle,hidden")
    p.add_argument("--history", type=int, default=0,
                   help="finished downloads in the history beside the twenty")
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    p.add_argument("--variant", action="append", default=[],
                   help="NAME=BUILD_DIR[,ENV=VALUE...]; several alternate run by run")
    p.add_argument("--set", action="append", default=[], metavar="KEY=JSON",
                   help="a setting of the program's, as vyk-fetch takes it (e.g. animations=false)")
    p.add_argument("--settle", type=float, default=8.0,
                   help="seconds after the Properties windows appear before measuring")
    p.add_argument("--steady", type=float, default=0.0, metavar="S",
                   help="also measure a second span, S seconds after the Properties windows "
                        "appear (past the pages' warm-up); 0: none")
    p.add_argument("--damage", action="store_true",
                   help="also count the pixels drawn into each window while measuring")
    p.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    return p.parse_args()


class Variant:
    """One --variant NAME=BUILD_DIR[,ENV=VALUE...]: the program BUILD_DIR/bin/vyk, started with
    those environment variables."""

    def __init__(self, text):
        name, _, rest = text.partition("=")
        parts = rest.split(",")
        self.name, self.build_dir = name, os.path.abspath(parts[0])
        self.env = dict(p.split("=", 1) for p in parts[1:] if p)
        self.binary = os.path.join(self.build_dir, "bin", "vyk")


# ---- the loopback server -------------------------------------------------------------------


class Nginx:
    """nginx on a free loopback port: /c<case>/fNN.bin is the one sparse file, at that case's
    per-connection rate."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="vyk-cpu-nginx-")

    def __enter__(self):
        root = os.path.join(self.dir, "root")
        os.makedirs(root)
        big = os.path.join(self.dir, "big.bin")
        with open(big, "wb") as f:
            f.truncate(FILE_SIZE)
        for case in CASES:
            os.makedirs(os.path.join(root, case))
            for i in range(DOWNLOADS):
                os.symlink(big, os.path.join(root, case, f"f{i + 1:02}.bin"))
        locations = "\n".join(f"    location /{case}/ {{ limit_rate {c['rate']}; }}"
                              for case, c in CASES.items())
        for attempt in range(5):
            self.port = free_port()
            conf = f"""daemon off;
master_process off;
worker_processes 1;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log warn;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  client_body_temp_path {self.dir}/tmp;
  proxy_temp_path {self.dir}/tmp;
  fastcgi_temp_path {self.dir}/tmp;
  uwsgi_temp_path {self.dir}/tmp;
  scgi_temp_path {self.dir}/tmp;
  default_type application/octet-stream;
  sendfile on;
  keepalive_requests 100000;
  server {{
    listen 127.0.0.1:{self.port};
    root {root};
{locations}
  }}
}}
"""
            with open(os.path.join(self.dir, "nginx.conf"), "w") as f:
                f.write(conf)
            self.process = subprocess.Popen(
                ["nginx", "-p", self.dir + "/", "-c", os.path.join(self.dir, "nginx.conf"), "-e",
                 os.path.join(self.dir, "error.log")], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            if self._accepting():
                return self
        raise AssertionError("nginx did not start")

    def _accepting(self):
        import socket
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", self.port)) == 0:
                    return True
            time.sleep(0.05)
        return False

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def urls(self, case):
        return [f"http://127.0.0.1:{self.port}/{case}/f{i + 1:02}.bin" for i in range(DOWNLOADS)]


# ---- processes -----------------------------------------------------------------------------


def stat_fields(pid):
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    return stat[stat.rindex(")") + 2:].split()


def descendants(pid):
    """pid and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                children.setdefault(int(stat_fields(entry)[1]), []).append(int(entry))
            except (OSError, IndexError):
                continue
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def cpu_seconds(pid):
    """User and system time of a process (all its threads), in seconds; None once it has gone."""
    try:
        fields = stat_fields(pid)
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def started(pid):
    return int(stat_fields(pid)[19])


def name_of(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def labelled(program):
    """{pid: label} of the program and its WebKit processes. Page processes are told apart by when
    they started: the first is the main window's, the later ones the windows opened since (the
    Properties windows, in the order they opened)."""
    labels, pages = {}, []
    for pid in descendants(program):
        try:
            name = name_of(pid)
        except OSError:
            continue
        if pid == program:
            labels[pid] = "engine (vyk)"
        elif name.startswith("WebKitWebProces"):
            pages.append(pid)
        elif name.startswith("WebKitNetworkPr"):
            labels[pid] = "network process"
        elif name.startswith("WebKit"):
            labels[pid] = name
    pages.sort(key=started)
    for i, pid in enumerate(pages):
        labels[pid] = "main window page" if i == 0 else f"window {i} page"
    return labels


def measure(program, others, seconds):
    """CPU % of one core per label over `seconds`, for the program's processes and `others`
    ({label: pid}, outside the program)."""
    labels = labelled(program)
    labels.update({pid: label for label, pid in others.items()})
    before = {pid: cpu_seconds(pid) for pid in labels}
    t0 = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - t0
    result = {}
    for pid, label in labels.items():
        now = cpu_seconds(pid)
        if now is not None and before[pid] is not None:
            result[label] = (now - before[pid]) / elapsed * 100
    return result


# ---- one run -------------------------------------------------------------------------------


def prepare_home(args, variant, home, nginx, case):
    """History and settings of a user past the first run, every download allowed to run at once,
    and for the gentle case the twenty downloads already added and paused."""
    bin_dir = os.path.join(args.build_dir, "bin")
    downloads = os.path.join(home.path, "Downloads", "Vyk")
    subprocess.run([os.path.join(bin_dir, "vyk_app_bench_data"), home.data_dir, str(args.history),
                    downloads], check=True)
    argv = [os.path.join(bin_dir, "vyk-fetch"), "--data-dir", home.data_dir,
            "--set", "max_concurrent=0",
            "--set", f"max_connections={CASES[case]['connections']}"]
    for setting in args.set:
        argv += ["--set", setting]
    if case == "gentle":
        argv += ["--no-start"] + nginx.urls(case)
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, env=home.env())
    # vyk-fetch ends with 1 when downloads are left unfinished, as paused ones are: the gentle
    # case's twenty, and the history's few left part-way.
    if done.returncode not in ((0, 1) if case == "gentle" or args.history > 0 else (0,)):
        raise AssertionError(f"vyk-fetch failed ({done.returncode})")
    return downloads


def running_parts(folder):
    return glob.glob(os.path.join(folder, "**", "*.vykpart"), recursive=True)


def end_process(process, timeout):
    """Asks a program to end (SIGTERM) and kills it if it has not within `timeout` seconds."""
    if process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def written_bytes(folder):
    """Bytes on disk in the part files (they are sparse: only what was written takes blocks)."""
    total = 0
    for path in running_parts(folder):
        with contextlib.suppress(OSError):
            total += os.stat(path).st_blocks * 512
    return total


def property_windows(desktop):
    """Top-level windows other than the main window (every other window of the program is a
    Properties window in these cases)."""
    found = []
    for line in desktop.x(["xdotool", "search", "--onlyvisible", "--name", "Properties|%"]).split():
        found.append(line)
    return found


# A window of the program's, as xwininfo -tree lists it: id, title, then its class.
PROGRAM_WINDOW = re.compile(r'^\s*(0x[0-9a-f]+) "(.*)": \("vyk" "Vyk"\)')
# A Properties window titles itself with its download's percent and file name.
PROPERTIES_TITLE = re.compile(r"^\d+% ")


def open_properties_windows(desktop):
    """The Properties windows the program has open, shown, covered or minimized: its top-level
    windows titled as a Properties window is. A desktop runs one program."""
    tree = desktop.x(["xwininfo", "-root", "-tree"])
    return len({m.group(1) for m in map(PROGRAM_WINDOW.match, tree.splitlines())
                if m and PROPERTIES_TITLE.match(m.group(2))})


def settled(args, desktop, home):
    """Waits until the main window's picture has stayed the same for a while: its page has loaded
    and drawn its list, so the downloads that come next are new to it (the first list a page reads
    opens no Properties window).

    With an empty history the page looks the same before and after its first list, and without
    compositing its first picture can come seconds before that list on a busy machine: a batch sent
    then was in the first list and opened no window. So the picture must stay the same for 5 s."""
    watch = os.path.join(args.build_dir, "bin", "vyk_app_bench_watch")
    subprocess.run([watch, TITLE, "--settle-ms", "5000", "--save",
                    os.path.join(home.path, "settled.ppm"), "--timeout-ms", "120000"],
                   env=desktop.env(None), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True)


def start_damage_watch(args, desktop):
    """Starts counting what is drawn into the main window and the Properties windows over the
    measured span; returns a function that waits for the counts: {label: (rects, pixels a second)}.
    Windows out of sight (the hidden case's) are not counted: a closed main window has none."""
    labels = {}
    main = desktop.window_id(TITLE)
    if main is not None:
        labels[int(main, 0)] = "main window"
    for i, w in enumerate(property_windows(desktop)):
        labels[int(w, 0)] = f"Properties window {i + 1}"
    if not labels:
        return lambda: {}
    watcher = subprocess.Popen(
        [os.path.join(args.build_dir, "bin", "vyk_app_bench_damage"), str(args.seconds)]
        + [str(w) for w in labels], env=desktop.env(None), stdout=subprocess.PIPE, text=True)

    def counts():
        out, _ = watcher.communicate(timeout=args.seconds + 30)
        drawn = {}
        for line in out.splitlines():
            parts = line.split()
            if parts and parts[0] == "window":
                drawn[labels[int(parts[1], 0)]] = (int(parts[2]), float(parts[3]))
        return drawn
    return counts


def one_run(args, variant, case, nginx):
    with Desktop(1920, 1080) as desktop, Home() as home:
        desktop.x(["xdotool", "mousemove", "0", "0"])
        folder = prepare_home(args, variant, home, nginx, case)
        env = home.env() | variant.env
        driver = None
        if case == "gentle":
            # Drawn as a user's program is, not as WebDriver's screenshots need.
            driver = WebDriver(variant.binary,
                               desktop.env(env | {"VYK_AUTOMATION_DRAWING": "user"}))
            program = driver.program_pid()
        else:
            log = tempfile.TemporaryFile(mode="w+")
            app = subprocess.Popen([variant.binary], env=desktop.env(env), stdout=log,
                                   stderr=subprocess.STDOUT)
            program = app.pid
        try:
            wait_for(lambda: desktop.window(TITLE), "the main window", timeout=120)
            settled(args, desktop, home)
            if case == "gentle":
                # The table draws only the rows in view; the list behind it has the twenty.
                wait_for(lambda: len(driver.bridge("vykBridge.invoke('list_downloads', {})")
                                     ["value"]) >= DOWNLOADS, "the twenty downloads",
                         timeout=120)
                driver.find(css=".table tbody tr[data-status] td.col-name").click()
                driver.press("Control", "a")
                driver.find(css='.tool[data-tool="resume"]').click()
            else:
                reply = home.send_line({"type": "batch", "items": [{"url": u} for u in
                                                                   nginx.urls(case)]})
                if reply.get("added") != DOWNLOADS:
                    raise AssertionError(f"the batch was refused: {reply}")
            wait_for(lambda: len(running_parts(folder)) >= DOWNLOADS, "twenty running downloads",
                     timeout=120)
            wait_for(lambda: len(property_windows(desktop)) >= 3, "three Properties windows",
                     timeout=120)
            appeared = time.monotonic()
            time.sleep(args.settle)
            if case == "hidden":
                main = desktop.window_id(TITLE)
                desktop.x(["xdotool", "windowclose", main])  # closes into the tray
                for w in property_windows(desktop):
                    desktop.x(["xdotool", "windowminimize", w])
                time.sleep(2)
            spans = {case: span(args, desktop, program, folder)}
            if args.steady:
                time.sleep(max(0.0, appeared + args.steady - time.monotonic()))
                spans[f"{case}, steady"] = span(args, desktop, program, folder)
            return spans
        finally:
            pids = descendants(program)
            if driver is not None:
                driver.quit()
            else:
                end_process(app, 30)
                log.close()
            deadline = time.monotonic() + 30
            while any(os.path.exists(f"/proc/{p}") for p in pids) and time.monotonic() < deadline:
                time.sleep(0.05)


def span(args, desktop, program, folder):
    """One measured span of --seconds: CPU per process, the download rate, the Properties windows
    open at its end and (with --damage) what was drawn."""
    damage = start_damage_watch(args, desktop) if args.damage else None
    bytes_before = written_bytes(folder)
    figures = measure(program, {"X server (Xvfb)": desktop.xvfb.pid}, args.seconds)
    rate = (written_bytes(folder) - bytes_before) / args.seconds
    windows = open_properties_windows(desktop)
    drawn = damage() if damage else {}
    return {"cpu": figures, "rate": rate, "windows": windows, "drawn": drawn}


# ---- summary -------------------------------------------------------------------------------


def program_total(cpu):
    return sum(v for k, v in cpu.items() if k != "X server (Xvfb)")


def page_labels(cpu):
    return [k for k in cpu if k.endswith(" page")]


def properties_process(cpu):
    """The CPU of the page processes other than the main window's: the Properties windows'."""
    return sum(cpu[k] for k in page_labels(cpu) if k != "main window page")


def per_window(run):
    """The Properties windows' page processes' CPU divided by the windows they hold; None without
    a window."""
    return properties_process(run["cpu"]) / run["windows"] if run["windows"] else None


def describe(run):
    cpu = run["cpu"]
    parts = ", ".join(f"{k} {v:.1f}" for k, v in sorted(cpu.items()))
    drawn = "".join(f"; {k} drew {rects} rects, {px / 1000:.0f} kpx/s"
                    for k, (rects, px) in sorted(run.get("drawn", {}).items()))
    each = per_window(run)
    share = f" ({each:.2f} a window)" if each is not None else ""
    return (f"program {program_total(cpu):.1f}% ({parts}); downloads {run['rate'] / 1e6:.1f} MB/s, "
            f"{run['windows']} Properties windows{share}{drawn}")


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    args = parse_args()
    if not args.inside:
        relaunch_inside(__file__)
    variants = [Variant(v) for v in args.variant] or [Variant(f"this build={args.build_dir}")]
    cases = args.cases.split(",")
    print(f"{os.cpu_count()} cores, load average {loadavg()}; {args.seconds:.0f} s per run, "
          f"{args.history} downloads in the history", flush=True)
    results = {}
    watcher = os.path.join(args.build_dir, "bin", "vyk-sni-watcher")
    with Nginx() as nginx:
        for i in range(args.runs):
            for case in cases:
                for variant in variants:
                    panel = Panel(watcher) if os.path.exists(watcher) else contextlib.nullcontext()
                    with panel:
                        spans = one_run(args, variant, case, nginx)
                    for label, run in spans.items():
                        results.setdefault((label, variant.name), []).append(run)
                        print(f"  run {i + 1} {label} [{variant.name}] (load {loadavg()}): "
                              f"{describe(run)}", flush=True)

    print(f"\nsummary (load average at the end {loadavg()}), medians in % of one core:")
    for (case, name), runs in results.items():
        totals = [program_total(r["cpu"]) for r in runs]
        labels = sorted({k for r in runs for k in r["cpu"]})
        parts = ", ".join(f"{k} {statistics.median([r['cpu'].get(k, 0) for r in runs]):.1f}"
                          for k in labels)
        shares = [w for w in map(per_window, runs) if w is not None]
        whole = statistics.median(properties_process(r["cpu"]) for r in runs)
        share = (f"; Properties page processes {whole:.1f} = "
                 f"{statistics.median(shares):.2f} a window" if shares else "")
        print(f"  {case} [{name}]: program {statistics.median(totals):.1f}% "
              f"(min {min(totals):.1f}, max {max(totals):.1f}); {parts}{share}")

    first = variants[0].name
    print(f"\ngoals [{first}]:")

    def goal(text, value, limit, digits=1):
        print(f"  {text}: {value:.{digits}f}% (goal under {limit:g}%): "
              f"{'met' if value < limit else 'NOT MET'}")

    for label in ("batch", "batch, steady"):
        batch = results.get((label, first))
        if not batch:
            continue
        goal(f"{label}: whole program",
             statistics.median(program_total(r["cpu"]) for r in batch), GOAL_TOTAL)
        shares = [w for w in map(per_window, batch) if w is not None]
        if shares:
            whole = statistics.median(properties_process(r["cpu"]) for r in batch)
            goal(f"{label}: each Properties window (their page process "
                 f"{whole:.1f}% over {statistics.median(r['windows'] for r in batch):g} windows)",
                 statistics.median(shares), GOAL_PROPS, digits=2)
        else:
            print(f"  {label}: each Properties window: not measured (no Properties window open)")
    for label in ("hidden", "hidden, steady"):
        hidden = results.get((label, first))
        if hidden:
            goal(f"{label}: all page processes together",
                 statistics.median(sum(r["cpu"][k] for k in page_labels(r["cpu"]))
                                   for r in hidden), GOAL_HIDDEN)


if __name__ == "__main__":
    main()
