"""A small W3C WebDriver client over plain HTTP for WebKitWebDriver (Debian's webkit2gtk-driver).
The driver starts the program itself from the `webkitgtk:browserOptions` capability; the program,
started with --automation, answers the session with its main window and makes every window a
window handle. See docs/driving.md.

    driver = WebDriver(binary, env)            # env: DISPLAY, HOME, ... of the program
    driver.execute_async("vykBridge.invoke('get_settings', {}).then(arguments[0])")
    driver.quit()
"""

import base64
import json
import os
import signal
import socket
import subprocess
import tempfile
import urllib.error
import urllib.request

from desktop import wait_for


class WebDriverError(Exception):
    pass


def running(pid):
    """Whether process `pid` runs (a zombie that nobody reaped has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    def __init__(self, binary, env, args=("--automation",)):
        port = free_port()
        self.base = f"http://127.0.0.1:{port}"
        self.log = tempfile.TemporaryFile(mode="w+")
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                       stdout=self.log, stderr=subprocess.STDOUT)
        wait_for(self._ready, "WebKitWebDriver")
        capabilities = {"webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}
        reply = self.request("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}})
        self.session = reply["sessionId"]
        self.request("POST", f"/session/{self.session}/timeouts", {"script": 60000})

    def _ready(self):
        try:
            with urllib.request.urlopen(self.base + "/status", timeout=2) as r:
                return json.load(r)["value"]["ready"]
        except (OSError, ValueError, KeyError):
            return False

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=120) as r:
                return json.load(r)["value"]
        except urllib.error.HTTPError as e:
            value = json.load(e).get("value", {})
            raise WebDriverError(f"{value.get('error')}: {value.get('message')}") from None

    def session_path(self, path):
        return f"/session/{self.session}{path}"

    def execute(self, script, *args):
        return self.request("POST", self.session_path("/execute/sync"),
                            {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """`script` ends by calling its last argument with the result."""
        return self.request("POST", self.session_path("/execute/async"),
                            {"script": script, "args": list(args)})

    def bridge(self, expression):
        """Awaits a promise expression over window.vykBridge in the current window:
        {"value": result} or {"error": the rejection}."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            f"Promise.resolve().then(() => {expression})"
            ".then((value) => done({value: value === undefined ? null : value}),"
            " (error) => done({error: typeof error === 'string' ? error : String(error)}));")

    def handles(self):
        return self.request("GET", self.session_path("/window/handles"))

    def current(self):
        return self.request("GET", self.session_path("/window"))

    def switch_to(self, handle):
        self.request("POST", self.session_path("/window"), {"handle": handle})

    def new_window(self):
        return self.request("POST", self.session_path("/window/new"), {"type": "window"})["handle"]

    def navigate(self, url):
        self.request("POST", self.session_path("/url"), {"url": url})

    def screenshot(self):
        return base64.b64decode(self.request("GET", self.session_path("/screenshot")))

    def program_pid(self):
        """The process id of the program the driver started."""
        children = []
        for task in os.listdir(f"/proc/{self.driver.pid}/task"):
            with open(f"/proc/{self.driver.pid}/task/{task}/children") as f:
                children += f.read().split()
        return int(children[0])

    def quit(self):
        """Ends the session and the program with it: a program that outlives the session (one
        whose main window hides into a tray) is asked to end with SIGTERM. Returns once it has
        ended, so a next start cannot meet it still running."""
        try:
            program = self.program_pid()
        except (OSError, IndexError):
            program = None
        try:
            self.request("DELETE", self.session_path(""))
        except (WebDriverError, OSError):
            pass
        self.driver.terminate()
        try:
            self.driver.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
            self.driver.wait()
        self.log.close()
        if program is not None and running(program):
            try:
                os.kill(program, signal.SIGTERM)
            except OSError:
                pass
            wait_for(lambda: not running(program), "the program to end")

    def output(self):
        self.log.seek(0)
        return self.log.read()
