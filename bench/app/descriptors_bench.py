#!/usr/bin/env python3
"""Hundreds of downloads at once under a limit on open files: `vyk-fetch` (the Manager without any
window) adds every link at once with `max_concurrent` 0 (no limit on running downloads), against a
loopback nginx whose per-connection rate keeps them all running together, started with a given
RLIMIT_NOFILE (soft:hard), as `ulimit -Sn 1024` or `ulimit -n 256` would start it.

    bench/app/descriptors_bench.py [--links 500] [--size-kib 2048] [--rate 1m]
                                   [--limits 1024:hard,256:256] [--build-dir build]

Per limit: wall time, how many downloads completed and failed (with the texts of the failures),
how many connection retries the log counted, and whether every completed file equals its source.
Goal: all of them complete, at every limit, and no retry counted against the server for a
shortage of our own. "hard" in a limit stands for the hard limit this shell has.
"""

import argparse
import collections
import json
import os
import resource
import shutil
import socket
import subprocess
import tempfile
import time


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--links", type=int, default=500)
    p.add_argument("--size-kib", type=int, default=2048)
    p.add_argument("--rate", default="1m", help="nginx's limit_rate per connection")
    p.add_argument("--limits", default="1024:hard,256:256")
    p.add_argument("--build-dir", default="build")
    p.add_argument("--timeout", type=float, default=600.0, help="seconds a run may take")
    return p.parse_args()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """nginx on a free loopback port serving /f/NNNN.bin, every one the same random file."""

    def __init__(self, links, size_kib, rate):
        self.dir = tempfile.mkdtemp(prefix="vyk-fd-nginx-")
        self.links = links
        root = os.path.join(self.dir, "root")
        os.makedirs(os.path.join(root, "f"))
        self.source = os.path.join(root, "source.bin")
        with open(self.source, "wb") as f:
            f.write(os.urandom(size_kib * 1024))
        for i in range(links):
            os.link(self.source, os.path.join(root, "f", f"{i:04}.bin"))
        # nginx's workers may run as another user.
        for folder, _, names in os.walk(self.dir):
            os.chmod(folder, 0o755)
            for name in names:
                os.chmod(os.path.join(folder, name), 0o644)
        self.port = free_port()
        conf = f"""daemon off;
worker_processes 4;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log warn;
worker_rlimit_nofile 65536;
events {{ worker_connections 16384; }}
http {{
  access_log off;
  client_body_temp_path {self.dir}/body;
  proxy_temp_path {self.dir}/proxy;
  fastcgi_temp_path {self.dir}/fastcgi;
  uwsgi_temp_path {self.dir}/uwsgi;
  scgi_temp_path {self.dir}/scgi;
  default_type application/octet-stream;
  keepalive_requests 100000;
  server {{
    listen 127.0.0.1:{self.port};
    root {root};
    limit_rate {rate};
  }}
}}
"""
        with open(os.path.join(self.dir, "nginx.conf"), "w") as f:
            f.write(conf)
        self.process = subprocess.Popen(
            ["nginx", "-p", self.dir + "/", "-c", os.path.join(self.dir, "nginx.conf"), "-e",
             os.path.join(self.dir, "error.log")])
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise AssertionError("nginx did not start")

    def urls(self):
        return [f"http://127.0.0.1:{self.port}/f/{i:04}.bin" for i in range(self.links)]

    def close(self):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def parse_limit(text):
    hard_now = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    soft, hard = text.split(":")
    value = lambda v: hard_now if v == "hard" else int(v)
    return value(soft), value(hard)


def one_run(args, nginx, limit):
    home = tempfile.mkdtemp(prefix="vyk-fd-run-")
    try:
        files = os.path.join(home, "files")
        argv = [os.path.join(args.build_dir, "bin", "vyk-fetch"), "--data-dir",
                os.path.join(home, "data"),
                "--set", "download_dir=" + json.dumps(files),
                "--set", "organize_by_category=false",
                "--set", "max_concurrent=0"] + nginx.urls()

        def limited():
            resource.setrlimit(resource.RLIMIT_NOFILE, limit)

        started = time.monotonic()
        with open(os.path.join(home, "out.jsonl"), "w") as out, \
                open(os.path.join(home, "err.log"), "w") as err:
            process = subprocess.Popen(argv, stdout=out, stderr=err, preexec_fn=limited)
            try:
                status = process.wait(timeout=args.timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                status = "timed out"
        seconds = time.monotonic() - started

        completed = 0
        failures = collections.Counter()
        with open(os.path.join(home, "out.jsonl")) as f:
            for line in f:
                event = json.loads(line)
                if event["type"] == "completed":
                    completed += 1
                elif event["type"] == "failed":
                    failures[event["data"].get("error") or "?"] += 1
        with open(os.path.join(home, "err.log")) as f:
            log = f.read()
        retries = log.count("connection error (") + log.count("first connection failed (")
        waits = log.count("waiting for other transfers to close files")
        with open(nginx.source, "rb") as f:
            source = f.read()
        identical = 0
        for name in os.listdir(files) if os.path.isdir(files) else []:
            with open(os.path.join(files, name), "rb") as f:
                identical += f.read() == source
        return {"status": status, "seconds": seconds, "completed": completed,
                "failures": failures, "retries": retries, "waits": waits, "identical": identical}
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    args = parse_args()
    nginx = Nginx(args.links, args.size_kib, args.rate)
    try:
        print(f"{args.links} links of {args.size_kib} KiB at {args.rate}/s per connection, "
              f"load average {os.getloadavg()[0]:.1f}")
        met = True
        for text in args.limits.split(","):
            limit = parse_limit(text)
            run = one_run(args, nginx, limit)
            ok = run["completed"] == args.links and run["identical"] == args.links
            met = met and ok
            print(f"RLIMIT_NOFILE {limit[0]}:{limit[1]}: exit {run['status']}, "
                  f"{run['seconds']:.1f} s, completed {run['completed']}/{args.links}, "
                  f"identical {run['identical']}, failed {sum(run['failures'].values())}, "
                  f"connection retries logged {run['retries']}, "
                  f"downloads that waited for descriptors {run['waits']}")
            for text_, count in run["failures"].most_common():
                print(f"    {count} x {text_}")
        print("goal (all complete at every limit):", "met" if met else "not met")
    finally:
        nginx.close()


if __name__ == "__main__":
    main()
