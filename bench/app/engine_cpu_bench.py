#!/usr/bin/env python3
"""What the transfer engine alone costs in processor time during cpu_bench's batch case: the same
twenty downloads of 16 connections at 125 kB/s each (40 MB/s in all) from the same nginx, run by
`vyk-fetch` (the Manager without any window), so the figure holds nothing of GTK, WebKit or the
pages and varies far less from run to run than the whole program's.

    bench/app/engine_cpu_bench.py [--runs 3] [--seconds 30] [--settle 8]
                                  [--variant NAME=BUILD_DIR]...

Per run: processor time (user and system) in % of one core, wake-ups a second (context switches
of all the process's threads: each one is a thread that slept and ran again, or was preempted),
its thread count and the bytes reaching the disk. Several --variant options alternate their runs
in the same minutes; give the load average with the figures (it is printed with each run).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

import cpu_bench

CASE = "batch"


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--seconds", type=float, default=30.0)
    p.add_argument("--settle", type=float, default=8.0,
                   help="seconds after every download has its part file, before measuring")
    p.add_argument("--variant", action="append", default=[],
                   help="NAME=BUILD_DIR; several alternate run by run")
    return p.parse_args()


def times_and_switches(pid):
    """(user s, system s, context switches) of a process, over the threads it has now; threads of
    the engine live as long as their download, so none ends during a measurement."""
    fields = cpu_bench.stat_fields(pid)
    user = int(fields[11]) / cpu_bench.CLOCK_TICKS
    system = int(fields[12]) / cpu_bench.CLOCK_TICKS
    switches = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if "ctxt_switches:" in line:  # voluntary and not
                        switches += int(line.split()[-1])
        except OSError:
            continue
    return user, system, switches


def one_run(build_dir, nginx, seconds, settle):
    home = tempfile.mkdtemp(prefix="vyk-engine-cpu-")
    try:
        data, folder = os.path.join(home, "data"), os.path.join(home, "downloads")
        os.makedirs(data)
        os.makedirs(folder)
        argv = [os.path.join(build_dir, "bin", "vyk-fetch"), "--data-dir", data,
                "--set", "max_concurrent=0",
                "--set", f"max_connections={cpu_bench.CASES[CASE]['connections']}",
                "--set", f'download_dir="{folder}"'] + nginx.urls(CASE)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "share"))
        fetch = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            cpu_bench.wait_for(lambda: len(cpu_bench.running_parts(folder)) >= cpu_bench.DOWNLOADS,
                               "twenty running downloads", timeout=60)
            time.sleep(settle)
            before = times_and_switches(fetch.pid)
            written = cpu_bench.written_bytes(folder)
            t0 = time.monotonic()
            time.sleep(seconds)
            after = times_and_switches(fetch.pid)
            elapsed = time.monotonic() - t0
            rate = (cpu_bench.written_bytes(folder) - written) / elapsed
            threads = len(os.listdir(f"/proc/{fetch.pid}/task"))
        finally:
            cpu_bench.end_process(fetch, 60)
        return {"user": (after[0] - before[0]) / elapsed * 100,
                "system": (after[1] - before[1]) / elapsed * 100,
                "wakes": (after[2] - before[2]) / elapsed, "threads": threads, "rate": rate}
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    args = parse_args()
    variants = [v.split("=", 1) for v in args.variant] or [["this build", cpu_bench.ROOT + "/build"]]
    print(f"{os.cpu_count()} cores, load average {cpu_bench.loadavg()}; {args.seconds:.0f} s per "
          f"run", flush=True)
    results = {name: [] for name, _ in variants}
    with cpu_bench.Nginx() as nginx:
        for i in range(args.runs):
            for name, build_dir in variants:
                run = one_run(os.path.abspath(build_dir), nginx, args.seconds, args.settle)
                results[name].append(run)
                print(f"  run {i + 1} [{name}] (load {cpu_bench.loadavg()}): engine "
                      f"{run['user'] + run['system']:.2f}% (user {run['user']:.2f}, system "
                      f"{run['system']:.2f}), {run['wakes']:.0f} wake-ups/s, {run['threads']} "
                      f"threads; {run['rate'] / 1e6:.1f} MB/s to disk", flush=True)
    print(f"\nsummary (load average at the end {cpu_bench.loadavg()}), medians:")
    for name, runs in results.items():
        totals = [r["user"] + r["system"] for r in runs]
        wakes = statistics.median(r["wakes"] for r in runs)
        print(f"  [{name}]: engine {statistics.median(totals):.2f}% of one core (min "
              f"{min(totals):.2f}, max {max(totals):.2f}), {wakes:.0f} wake-ups/s")


if __name__ == "__main__":
    main()
