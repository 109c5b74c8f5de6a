"""The app benches run on a session bus of their own: main() calls relaunch_inside() first, which
starts the script again (with the same arguments and --inside) under dbus-run-session, so the
program, its tray watcher and the desktop never meet the user's session."""

import os
import sys


def relaunch_inside(script, cpus=None):
    """Replaces this process with `script` run inside a private session bus; with `cpus`, on those
    cores only (taskset -c), the bus and everything it starts too."""
    argv = ["dbus-run-session", "--", sys.executable, os.path.abspath(script), "--inside"]
    argv += sys.argv[1:]
    if cpus:
        argv = ["taskset", "-c", cpus] + argv
    os.execvp(argv[0], argv)
