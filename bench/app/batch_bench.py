#!/usr/bin/env python3
"""Browser batches handed to the real program with a long list: how long a batch of 1,000 links
takes, how long adds of one name take, whether a ping and a second start are answered while 32
batches run, and how long SIGTERM takes with 8 batches under way (and what the state files then
hold).

    bench/app/batch_bench.py [--counts 0,1000,3000,10000] [--same 10000] [--build-dir build]
                             [--program PATH]

Each list size gets a desktop of its own (Xvfb with openbox, a private session bus, a home folder
of its own) and a data folder of COUNT downloads written by vyk_app_bench_data, and the real
build/bin/vyk started on it. Links point at a loopback server whose file is held half-way, so the
download that runs stays running and the others wait for their slot (`max_concurrent` 1): what is
measured is the adding, not the downloading. Requests go over the program's socket as the browser's
host sends them.

- batch: one "batch" request of 1,000 links, each its own name; from the request to its reply.
- same: --same links of one address in batches of 1,000, one after the other (a fresh program on
  an empty list); the free-name search numbers them up to its limit, 99,999, and refuses the rest.
- parallel: 32 batches of 1,000 at once (a fresh program on the list), then, a second after they
  were sent, a ping on a new connection and a second start of the program, each timed.
- sigterm: 8 batches of 1,000 at once, then SIGTERM once the first link's download has begun; the
  time to the program's end, and whether downloads.json parses and holds the links the replies
  said were added and no other.

Goals: a batch with 10,000 listed within 1 s; 10,000 adds of one name within 2 s; the ping and the
second start within 1 s while batches run; the exit within 5 s with state files that hold what
the replies said.
"""

import argparse
import glob
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

from desktop import Desktop, Home, wait_for  # noqa: E402
from loopback_server import LoopbackServer  # noqa: E402
from private_session import relaunch_inside  # noqa: E402

BATCH = 1000
HELD = {"big.bin": (b"x" * (1 << 20), 64 * 1024)}


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--counts", default="0,1000,3000,10000",
                   help="sizes of the download list, comma-separated")
    p.add_argument("--same", type=int, default=10000, help="adds of one name")
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    p.add_argument("--program", help="the program to start (default: BUILD_DIR/bin/vyk)")
    p.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    return p.parse_args()


class Program:
    """The program on a desktop of its own, in a home with COUNT downloads listed."""

    def __init__(self, args, count):
        self.args, self.count = args, count

    def __enter__(self):
        self.desktop = Desktop(1280, 720).__enter__()
        self.home = Home().__enter__()
        self.server = LoopbackServer(held=HELD).__enter__()
        bin_dir = os.path.join(self.args.build_dir, "bin")
        subprocess.run([os.path.join(bin_dir, "vyk_app_bench_data"), self.home.data_dir,
                        str(self.count), os.path.join(self.home.path, "Downloads", "Vyk")],
                       check=True)
        self.binary = self.args.program or os.path.join(bin_dir, "vyk")
        self.app = self.desktop.start([self.binary], self.home)
        self.home.send_line({"type": "ping"})  # waits for the socket
        self.path = glob.glob(os.path.join(self.home.runtime_dir, "com.veltrix.vyk-*.sock"))[0]
        return self

    def __exit__(self, *exc):
        if self.app.poll() is None:
            self.app.send_signal(signal.SIGTERM)
            try:
                self.app.wait(timeout=300)
            except subprocess.TimeoutExpired:
                self.app.kill()
        for part in (self.server, self.home, self.desktop):
            part.__exit__(None, None, None)

    def batch_line(self, tag, same=False):
        url = self.server.url("big.bin")
        items = [{"url": url} if same else {"url": url, "file_name": f"{tag}-{i}.bin"}
                 for i in range(BATCH)]
        return (json.dumps({"type": "batch", "items": items}) + "\n").encode()

    def exchange(self, line, timeout=600):
        """One request, one reply (None when the program closed the connection first)."""
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(timeout)
            s.connect(self.path)
            s.sendall(line)
            reply = s.makefile().readline()
            return json.loads(reply) if reply else None


def timed(fn):
    start = time.monotonic()
    result = fn()
    return time.monotonic() - start, result


def in_threads(fns):
    results = [None] * len(fns)

    def run(i):
        try:
            results[i] = fns[i]()
        except OSError:
            pass

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(fns))]
    for t in threads:
        t.start()
    return threads, results


def bench_batch(args, count):
    with Program(args, count) as p:
        seconds, reply = timed(lambda: p.exchange(p.batch_line("b")))
        print(f"batch of 1,000 with {count:6d} listed: {seconds:.3f} s "
              f"(added {reply['added']}, failed {len(reply['errors'])})", flush=True)
        return seconds


def bench_same(args):
    with Program(args, 0) as p:
        added = refused = 0
        start = time.monotonic()
        for _ in range(0, args.same, BATCH):
            reply = p.exchange(p.batch_line("s", same=True))
            added += reply["added"]
            refused += len(reply["errors"])
        seconds = time.monotonic() - start
        print(f"{args.same} adds of one name: {seconds:.3f} s (added {added}, refused {refused})",
              flush=True)
        return seconds


def bench_parallel(args, count):
    with Program(args, count) as p:
        lines = [p.batch_line(f"p{i}") for i in range(32)]
        start = time.monotonic()
        threads, replies = in_threads([lambda line=line: p.exchange(line) for line in lines])
        time.sleep(1)
        ping, pong = timed(lambda: p.exchange(b'{"type":"ping"}\n', timeout=60))
        before = sum(r is not None for r in replies)
        second, done = timed(lambda: subprocess.run(
            [p.binary], env=p.desktop.env(p.home.env()), capture_output=True, text=True,
            timeout=120))
        for t in threads:
            t.join()
        answered = sum(r is not None for r in replies)
        print(f"32 batches at once ({count} listed): ping {ping:.3f} s "
              f"({'answered' if pong else 'NOT ANSWERED'}), second start {second:.3f} s "
              f"(status {done.returncode}{', ' + done.stderr.strip() if done.stderr else ''}); "
              f"{before} batches answered before the ping, {answered} in the end, after "
              f"{time.monotonic() - start:.2f} s", flush=True)
        return (ping if pong else None, second if done.returncode == 0 else None,
                answered == 32)


def bench_sigterm(args, count):
    with Program(args, count) as p:
        lines = [p.batch_line(f"t{i}") for i in range(8)]
        threads, replies = in_threads([lambda line=line: p.exchange(line) for line in lines])
        wait_for(lambda: p.server.ranges("big.bin"), "the first link's download", timeout=300)
        seconds, status = timed(lambda: (p.app.send_signal(signal.SIGTERM),
                                         p.app.wait(timeout=600))[1])
        for t in threads:
            t.join()
        added = sum(r["added"] for r in replies if r)
        refused = sum(len(r["errors"]) for r in replies if r)
        unanswered = sum(r is None for r in replies)
        try:
            with open(os.path.join(p.home.data_dir, "downloads.json")) as f:
                saved = json.load(f)["downloads"]
            parses = True
        except (OSError, ValueError, KeyError):
            saved, parses = [], False
        batch_links = sum(1 for d in saved if d["url"] == p.server.url("big.bin"))
        holds = parses and (batch_links == added if unanswered == 0 else batch_links >= added)
        print(f"SIGTERM with 8 batches under way ({count} listed): ended in {seconds:.2f} s with "
              f"status {status}; replies: {added} added, {refused} refused, {unanswered} "
              f"unanswered; downloads.json {'parses' if parses else 'DOES NOT PARSE'}, holding "
              f"{len(saved) - batch_links} listed and {batch_links} of the batches' links",
              flush=True)
        return seconds, holds and len(saved) - batch_links == count


def main():
    args = parse_args()
    if not args.inside:
        relaunch_inside(__file__)
    counts = [int(c) for c in args.counts.split(",")]
    with open("/proc/loadavg") as f:
        print(f"on {len(os.sched_getaffinity(0))} cores, load average "
              f"{' '.join(f.read().split()[:3])}", flush=True)
    batch = {count: bench_batch(args, count) for count in counts}
    same = bench_same(args) if args.same else None
    largest = max(counts)
    ping, second, all_answered = bench_parallel(args, largest)
    exit_seconds, state_ok = bench_sigterm(args, min(largest, 3000))

    def goal(what, met):
        print(f"goal: {what}: {'met' if met else 'NOT MET'}")

    if 10000 in batch:
        goal("a 1,000-link batch with 10,000 listed within 1 s", batch[10000] < 1)
    if same is not None and args.same == 10000:
        goal("10,000 adds of one name within 2 s", same < 2)
    goal("a ping within 1 s while batches run", ping is not None and ping < 1)
    goal("a second start answered within 1 s while batches run",
         second is not None and second < 1)
    goal("every batch answered", all_answered)
    goal("SIGTERM during batches ends within 5 s", exit_seconds < 5)
    goal("the state files hold what the replies said", state_ok)


if __name__ == "__main__":
    main()
