#!/usr/bin/env python3
"""A burst of links handed over by the browser, in the real program: what the main window, the
program and its pages do while it is downloaded and right after.

    bench/app/burst_bench.py [--links 1000] [--batches 10] [--gap 0.3] [--size 20000]
                             [--binary build/bin/vyk] [--set KEY=JSON ...] [--cpus 0,1]
                             [--log FILE]

The program (build/bin/vyk, started by WebKitWebDriver with --automation so that a script can be
put into its main window) runs on a desktop of its own: Xvfb 1920x1080 with openbox, a private
session bus with the stand-in tray watcher, a home folder of its own whose settings are a user's
past the first run (--set changes one of them). A loopback HTTP server holds --links files of
--size bytes. They are handed over as --batches "batch" requests on the running instance's socket,
one every --gap seconds, as the browser's host sends them.

Measured:
- the floor, before the burst: the processor time with nothing happening, the main window's
  frames over 5 s and a one-line script's answers (the machine's other work slows them all);
- every link completes: each file is in the download folder (or a category's folder below it)
  with its size; the last completion is the latest change time of those files (the final rename);
- frames of the main window while the burst runs: a script in its page notes the time of every
  animation frame (requestAnimationFrame) from the first engine event until a second after the
  bench saw the last completion; the longest gap between two frames is how long the window could
  not answer input. Asking for a frame at every refresh costs processor time of its own (printed
  with the floor). Beside it, a one-line script sent every 250 ms through the driver and how long
  its answer took, until the last completion (each costs the program and its page a few ms, about
  1% of a core at that pace: the bench's work, which the idle measure must not count);
- the processor time of the program and every process below it (WebKit's web and network
  processes), by process: during the burst, over the two seconds that begin 2 s after the last
  completion, and second by second after that (--tail);
- the proportional set size (Pss) of those processes after that, the web processes (the pages)
  on their own and each of them;
- how often the pages read the list, whole or what changed since their last read (the program's
  log of commands, vyk_lib::shell=debug), by window, and the engine events the main window
  received, by type.

It ends with the goals and whether each was met.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, HERE)

from desktop import Desktop, Home, wait_for  # noqa: E402
from loopback_server import LoopbackServer  # noqa: E402
from panel import Panel  # noqa: E402
from startup_bench import descendants, memory, process_name, rollup_kib  # noqa: E402
from webdriver import WebDriver, WebDriverError  # noqa: E402
from private_session import relaunch_inside  # noqa: E402

GOAL_FRAME_MS = 100
GOAL_IDLE_CORES = 0.05
GOAL_PAGES_MIB = 400
IDLE_AFTER_S = 2.0
IDLE_WINDOW_S = 2.0

# Put into the main window before the burst. Frames are noted from the first engine event on
# until the bench, once every link completed, sets `stopAt`, so the loop of frames it asks for is
# over before the program is expected to idle.
RECORDER = """
const r = window.__vykBurst = {frames: 0, gaps: [], gapsAt: [], maxGap: 0, events: {}, first: 0,
                               stopAt: Infinity};
vykBridge.listen('vyk://event', (e) => {
  r.events[e.type] = (r.events[e.type] || 0) + 1;
  if (!r.first) {
    r.first = r.lastFrame = performance.now();
    requestAnimationFrame(frame);
  }
});
function frame() {
  const now = performance.now();
  const gap = now - r.lastFrame;
  r.lastFrame = now;
  r.frames += 1;
  r.maxGap = Math.max(r.maxGap, gap);
  if (gap > 50) {
    r.gaps.push(Math.round(gap));
    r.gapsAt.push(Math.round(performance.timeOrigin + now));
  }
  if (now > r.stopAt) { r.end = now; return; }
  requestAnimationFrame(frame);
}
return true;
"""
FLOOR_S = 5
FLOOR = """
const done = arguments[arguments.length - 1];
const f = {frames: 0, maxGap: 0, over: 0};
const start = performance.now();
let last = start;
function frame() {
  const now = performance.now();
  f.frames += 1;
  f.maxGap = Math.max(f.maxGap, now - last);
  if (now - last > %d) f.over += 1;
  last = now;
  if (now - start < %d) requestAnimationFrame(frame); else done(f);
}
requestAnimationFrame(frame);
""" % (GOAL_FRAME_MS, FLOOR_S * 1000)
STOP_RECORDER = "window.__vykBurst.stopAt = performance.now() + 1000; return true;"


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--links", type=int, default=1000)
    p.add_argument("--batches", type=int, default=10)
    p.add_argument("--gap", type=float, default=0.3, help="seconds between two batches")
    p.add_argument("--size", type=int, default=20_000, help="bytes of each file")
    p.add_argument("--binary", default=os.path.join(ROOT, "build", "bin", "vyk"))
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"),
                   help="where vyk_app_bench_data and vyk-sni-watcher are")
    p.add_argument("--timeout", type=float, default=900, help="seconds for every link to complete")
    p.add_argument("--tail", type=int, default=8,
                   help="seconds of processor time shown one by one after the idle measure")
    p.add_argument("--cpus", help="run on these cores only (taskset -c), e.g. 0,1")
    p.add_argument("--set", action="append", default=[], metavar="KEY=JSON",
                   help="a setting of the user's, e.g. animations=false or max_concurrent=4")
    p.add_argument("--log", help="write the program's log here, and the end time (UTC) of every "
                   "gap of the main window's frames over the goal below its figures")
    p.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    return p.parse_args()


def cpu_ticks(pids):
    """utime + stime of each process, by pid."""
    ticks = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks[pid] = int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return ticks


def cpu_seconds_between(before, after):
    hz = os.sysconf("SC_CLK_TCK")
    # A process that started in between (a Properties window's) counts from its start.
    return sum(after[p] - before.get(p, 0) for p in after) / hz


class Prober:
    """Sends a one-line script to the main window every 250 ms and notes how long each answer
    took, until stopped."""

    def __init__(self, driver):
        self.driver = driver
        self.times = []
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopped.is_set():
            t = time.monotonic()
            try:
                self.driver.execute("return 1")
            except (WebDriverError, OSError):
                pass
            self.times.append((time.monotonic() - t) * 1000)
            self.stopped.wait(0.25)

    def stop(self):
        self.stopped.set()
        self.thread.join(timeout=180)


def finished_files(folder, names, size):
    """The change time of every file of `names` that is in `folder` or below (the category
    folders) with `size` bytes."""
    done = {}
    for root, _, files in os.walk(folder):
        for name in files:
            if name in names:
                try:
                    st = os.stat(os.path.join(root, name))
                except OSError:
                    continue
                if st.st_size == size:
                    done[name] = st.st_ctime
    return done


def by_process(before, after):
    """Processor seconds of each process between two cpu_ticks, named; WebKit's web processes are
    numbered by process id."""
    hz = os.sysconf("SC_CLK_TCK")
    named, web = [], 0
    for p in sorted(after):
        try:
            name = process_name(p)
        except OSError:
            continue
        if name.startswith("WebKitWebProc"):
            web += 1
            name = f"web{web}"
        elif name.startswith("WebKitNetwork"):
            name = "network"
        named.append((name, (after[p] - before.get(p, 0)) / hz))
    return named


def command_counts(log_text):
    """{command: {window label: count}} from the program's log of commands."""
    counts = {}
    for line in log_text.splitlines():
        marker = "command "
        at = line.find(marker)
        if at < 0 or "vyk_lib::shell" not in line:
            continue
        parts = line[at + len(marker):].split()
        if len(parts) >= 3 and parts[1] == "from":
            name, label = parts[0], parts[2]
            kind = "props-*" if label.startswith("props-") else (
                "dlg-*" if label.startswith("dlg-") else label)
            counts.setdefault(name, {}).setdefault(kind, 0)
            counts[name][kind] += 1
    return counts


def main():
    args = parse_args()
    if not args.inside:
        relaunch_inside(__file__, args.cpus)
    bin_dir = os.path.join(args.build_dir, "bin")
    names = [f"burst-{n:04d}.bin" for n in range(1, args.links + 1)]
    data = os.urandom(args.size)
    with open("/proc/loadavg") as f:
        load_start = " ".join(f.read().split()[:3])
    print(f"{args.links} links in {args.batches} batches {args.gap} s apart, {args.size} bytes each; "
          f"program {args.binary}; settings {args.set or 'as they are'}; {len(os.sched_getaffinity(0))} cores, load average {load_start}",
          flush=True)

    watcher = os.path.join(bin_dir, "vyk-sni-watcher")
    with LoopbackServer({name: data for name in names}) as server, Desktop(1920, 1080) as desktop, \
            Home() as home, Panel(watcher):
        desktop.x(["xdotool", "mousemove", "0", "0"])
        downloads = os.path.join(home.path, "Downloads", "Vyk")
        os.makedirs(downloads)
        subprocess.run([os.path.join(bin_dir, "vyk_app_bench_data"), home.data_dir, "0", downloads],
                       check=True)
        if args.set:
            path = os.path.join(home.data_dir, "settings.json")
            with open(path) as f:
                settings = json.load(f)
            for item in args.set:
                key, value = item.split("=", 1)
                settings[key] = json.loads(value)
            with open(path, "w") as f:
                json.dump(settings, f)
        env = desktop.env(home.env())
        env["VYK_LOG"] = "info,vyk_lib::shell=debug"
        # Drawn as a user's program is, not as WebDriver's screenshots need (docs/driving.md).
        env["VYK_AUTOMATION_DRAWING"] = "user"
        driver = WebDriver(args.binary, env)
        try:
            run(args, driver, home, server, names, downloads)
        finally:
            driver.quit()


def run(args, driver, home, server, names, downloads):
    pid = driver.program_pid()
    wait_for(lambda: driver.execute("return !!document.querySelector('.main-window') && "
                                    "document.documentElement.hasAttribute('data-theme')"),
             "the main window", timeout=120)
    time.sleep(5)  # the rest of the start (fonts, icons, the first drawings)
    driver.execute(RECORDER)
    # The socket may come after the window.
    home.send_line({"type": "ping"})

    per_batch = -(-args.links // args.batches)
    batches = [names[i:i + per_batch] for i in range(0, len(names), per_batch)]
    replies = [None] * len(batches)

    def send(i, batch):
        items = [{"url": server.url(name)} for name in batch]
        replies[i] = home.send_line({"type": "batch", "items": items})

    # The floor: frames and a script's answers with nothing happening, on this machine at this
    # moment (other work on it slows both alike).
    quiet = cpu_ticks(descendants(pid))
    time.sleep(FLOOR_S)
    quiet_cores = cpu_seconds_between(quiet, cpu_ticks(descendants(pid))) / FLOOR_S
    floor_prober = Prober(driver)
    floor_ticks = cpu_ticks(descendants(pid))
    floor = driver.execute_async(FLOOR)
    floor_cores = cpu_seconds_between(floor_ticks, cpu_ticks(descendants(pid))) / FLOOR_S
    floor_prober.stop()
    print(f"before the burst, with nothing happening: {quiet_cores * 100:.1f}% of a core; while the "
          f"main window is asked for a frame at every refresh (as the measure of frames does): "
          f"{floor_cores * 100:.1f}%", flush=True)
    print(f"with nothing happening, for {FLOOR_S} s: {floor['frames']} frames, the longest gap "
          f"{floor['maxGap']:.0f} ms, gaps over {GOAL_FRAME_MS} ms: {floor['over']}; a one-line "
          f"script's answer: median {statistics.median(floor_prober.times):.0f} ms, longest "
          f"{max(floor_prober.times):.0f} ms", flush=True)

    prober = Prober(driver)
    cpu_start = cpu_ticks(descendants(pid))
    t0 = time.time()
    senders = []
    for i, batch in enumerate(batches):
        wait = t0 + i * args.gap - time.time()
        if wait > 0:
            time.sleep(wait)
        s = threading.Thread(target=send, args=(i, batch))
        s.start()
        senders.append(s)
    for s in senders:
        s.join(timeout=args.timeout)

    wanted = set(names)
    deadline = time.time() + args.timeout
    done = {}
    while time.time() < deadline:
        done = finished_files(downloads, wanted, args.size)
        if len(done) == len(wanted):
            break
        time.sleep(0.1)
    complete = len(done) == len(wanted)
    last = max(done.values()) if done else time.time()
    # Its scripts would be counted as the program's in the idle measure below. (One still out, at a
    # window that is behind, is waited for after it.)
    prober.stopped.set()
    # Told from a thread of its own: a window that is behind answers late.
    def stop_recorder():
        try:
            driver.execute(STOP_RECORDER)
        except (WebDriverError, OSError):
            pass

    stopper = threading.Thread(target=stop_recorder, daemon=True)
    stopper.start()
    burst_s = last - t0
    print(f"batches answered: {sum(1 for r in replies if r and r.get('ok'))} of {len(batches)}, "
          f"links added {sum(r.get('added', 0) for r in replies if r)}", flush=True)
    print(f"completed: {len(done)} of {len(wanted)}; the last {burst_s:.1f} s after the first batch",
          flush=True)

    # The program's processor time from 2 s after the last completion, for 2 s.
    idle_from = last + IDLE_AFTER_S
    if time.time() < idle_from:
        time.sleep(idle_from - time.time())
    late_s = time.time() - idle_from
    pids = descendants(pid)
    before = cpu_ticks(pids)
    cpu_burst = cpu_seconds_between(cpu_start, before)
    time.sleep(IDLE_WINDOW_S)
    idle_ticks = cpu_ticks(pids)
    idle_cores = cpu_seconds_between(before, idle_ticks) / IDLE_WINDOW_S
    prober.stop()
    stopper.join(timeout=180)
    # How the processor time falls off afterwards, second by second.
    tail = []
    ticks, at = idle_ticks, time.monotonic()
    for _ in range(args.tail):
        time.sleep(1)
        now_ticks, now = cpu_ticks(pids), time.monotonic()
        # The same processes both times (one that could not be read is left out, not counted
        # from its start), per second actually passed: the bench may wake late on a busy machine.
        hz = os.sysconf("SC_CLK_TCK")
        tail.append(sum(now_ticks[p] - ticks[p] for p in now_ticks if p in ticks) / hz / (now - at))
        ticks, at = now_ticks, now
    mem = memory(pid)
    # The kernel cuts process names to 15 characters.
    pages_mib = sum(v for k, v in mem["pss"].items() if k.startswith("WebKitWebProc")) / 1024
    web_pss = sorted((rollup_kib(p)[0] / 1024 for p in descendants(pid)
                      if process_name(p).startswith("WebKitWebProc")), reverse=True)
    total_mib = sum(mem["pss"].values()) / 1024

    # A window that is far behind may not answer within the driver's time.
    try:
        frames = driver.execute("return window.__vykBurst")
    except (WebDriverError, OSError) as e:
        frames = {"error": str(e)}
    log_text = driver.output()
    counts = command_counts(log_text)
    try:
        windows = len(driver.handles())
    except (WebDriverError, OSError):
        windows = "?"

    # Reads of the list of either kind: the whole list, or what changed since the last answer.
    lists = {}
    for command in ("list_downloads", "list_changes"):
        for window, n in counts.get(command, {}).items():
            lists[window] = lists.get(window, 0) + n
    print(f"processor time of the program and its pages from the first batch until 2 s after the "
          f"last completion: {cpu_burst:.1f} s (" + ", ".join(
              f"{name} {sec:.1f}" for name, sec in by_process(cpu_start, before)) + ")", flush=True)
    print(f"idle from 2 s after the last completion{f' (measured {late_s:.1f} s late)' if late_s > 0.1 else ''}: "
          f"{idle_cores * 100:.1f}% of a core over {IDLE_WINDOW_S:.0f} s (" + ", ".join(
              f"{name} {sec / IDLE_WINDOW_S * 100:.1f}%" for name, sec in by_process(before, idle_ticks))
          + ")")
    if tail:
        print(f"then, second by second from {IDLE_AFTER_S + IDLE_WINDOW_S:.0f} s after the last "
              f"completion: " + ", ".join(f"{c * 100:.0f}%" for c in tail))
    print(f"Pss after it: pages (WebKitWebProcess) {pages_mib:.1f} MiB; all "
          f"{total_mib:.1f} MiB (" + ", ".join(f"{k} {v / 1024:.1f}" for k, v in
                                              sorted(mem["pss"].items())) + "); each page's, "
          "largest first: " + ", ".join(f"{v:.0f}" for v in web_pss))
    print(f"windows open at the end: {windows} (the main window and Properties windows)")
    # A build that does not log the pages' commands counts none.
    logged = bool(counts)
    if logged:
        print(f"list reads (list_downloads and list_changes) by window: {json.dumps(lists, sort_keys=True)} "
              f"(whole lists {json.dumps(counts.get('list_downloads', {}), sort_keys=True)}); "
              f"disk_space {json.dumps(counts.get('disk_space', {}), sort_keys=True)}")
    else:
        print("list reads: not counted (this build does not log the pages' commands)")
    if "error" in frames or not frames:
        print(f"main window frames: could not be read ({frames})")
        max_gap = float("inf")
    else:
        print(f"engine events the main window received: {json.dumps(frames['events'], sort_keys=True)}")
        span = ((frames.get("end") or frames["lastFrame"]) - frames["first"]) / 1000
        max_gap = frames["maxGap"]
        over = [g for g in frames["gaps"] if g > GOAL_FRAME_MS]
        print(f"main window frames over {span:.1f} s: {frames['frames']}; the longest gap "
              f"{max_gap:.0f} ms; gaps over {GOAL_FRAME_MS} ms: {len(over)}"
              + (f" (longest: {sorted(over, reverse=True)[:10]})" if over else ""))
        if args.log:
            with open(args.log, "w") as f:
                f.write(log_text)
                for gap, at in zip(frames["gaps"], frames["gapsAt"]):
                    if gap > GOAL_FRAME_MS:
                        stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(at / 1000))
                        f.write(f"{stamp}.{at % 1000:03d}000Z frame gap {gap} ms ends\n")
    probes = prober.times
    if probes:
        print(f"a one-line script's answer while it ran: median {statistics.median(probes):.0f} ms, "
              f"longest {max(probes):.0f} ms ({len(probes)} sent)")
    with open("/proc/loadavg") as f:
        print(f"load average at the end {' '.join(f.read().split()[:3])}")

    goals = [
        ("every link completes", complete),
        (f"a frame of the main window at least every {GOAL_FRAME_MS} ms", max_gap <= GOAL_FRAME_MS),
        (f"idle 2 s after the last completion (< {GOAL_IDLE_CORES * 100:.0f}% of a core)",
         idle_cores < GOAL_IDLE_CORES),
        (f"the pages hold < {GOAL_PAGES_MIB} MiB Pss", pages_mib < GOAL_PAGES_MIB),
        ("the main window reads the list at most once per 250 ms of the burst (+3)",
         lists.get("main", 0) <= 3 + burst_s / 0.25 if logged else None),
    ]
    print("goals:")
    for text, met in goals:
        print(f"  {'unknown' if met is None else 'met    ' if met else 'NOT MET'} {text}")


if __name__ == "__main__":
    main()
