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

from desktop import glib_warnings, patient, wait_for


class WebDriverError(Exception):
    pass


# The W3C key of an element reference.
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
# Key values of the W3C actions for keys without a character.
KEYS = {"Control": "\ue009", "Shift": "\ue008", "Enter": "\ue007", "Escape": "\ue00c",
        "End": "\ue010"}
# The first line of a sanitizer's report (thread, address, leak, undefined behaviour).
SANITIZER_REPORTS = ("WARNING: ThreadSanitizer:", "ERROR: AddressSanitizer:",
                     "ERROR: LeakSanitizer:", "runtime error:")
# Characters typed with Shift on the US layout the driver's keyboard uses.
SHIFTED = set('~!@#$%^&*()_+{}|:"<>?')
# How long one script the driver runs in a page (a bridge call awaited) and one request to the
# driver may take. Only a hang reaches them: a step takes a minute at most on an idle machine, and
# CI machines run ten times slower beside other jobs. (A limit per step, stretched by the load,
# is wait_for's.)
SCRIPT_LIMIT = 600
REQUEST_LIMIT = SCRIPT_LIMIT + 60


class Element:
    """An element of the current window's page, used as a user uses it: clicked, typed into, read.
    The driver moves the pointer and presses the keys itself (trusted events, not scripts)."""

    def __init__(self, driver, reference):
        self.driver = driver
        self.id = reference[ELEMENT]

    def _path(self, path):
        return self.driver.session_path(f"/element/{self.id}{path}")

    def click(self):
        self.driver.request("POST", self._path("/click"), {})

    def context_click(self):
        """A right click in the element's middle."""
        origin = {ELEMENT: self.id}
        self.driver.actions([{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                              "actions": [{"type": "pointerMove", "origin": origin, "x": 0, "y": 0},
                                          {"type": "pointerDown", "button": 2},
                                          {"type": "pointerUp", "button": 2}]}])

    def type(self, text):
        """Types `text` at the end of the element's text, key by key. Shifted characters are
        typed with Shift held down explicitly: once the session has sent a pointer action,
        WebKitWebDriver (2.50) types them without their Shift (":" arrives as ";")."""
        self.driver.request("POST", self._path("/value"), {"text": KEYS["End"]})
        steps = []
        for c in text:
            shifted = c.isupper() or c in SHIFTED
            if shifted:
                steps.append({"type": "keyDown", "value": KEYS["Shift"]})
            steps += [{"type": "keyDown", "value": c}, {"type": "keyUp", "value": c}]
            if shifted:
                steps.append({"type": "keyUp", "value": KEYS["Shift"]})
        self.driver.actions([{"type": "key", "id": "keyboard", "actions": steps}])

    def clear(self):
        self.driver.request("POST", self._path("/clear"), {})

    @property
    def text(self):
        return self.driver.request("GET", self._path("/text"))

    def property(self, name):
        return self.driver.request("GET", self._path(f"/property/{name}"))

    def attribute(self, name):
        return self.driver.request("GET", self._path(f"/attribute/{name}"))

    def enabled(self):
        return self.driver.request("GET", self._path("/enabled"))

    def displayed(self):
        return self.driver.request("GET", self._path("/displayed"))

    def find(self, css):
        return Element(self.driver, self.driver.request("POST", self._path("/element"),
                                                        {"using": "css selector", "value": css}))

    def find_all(self, css):
        found = self.driver.request("POST", self._path("/elements"),
                                    {"using": "css selector", "value": css})
        return [Element(self.driver, reference) for reference in found]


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
        # Known once the session runs: a request that fails because a sanitizer stopped the
        # program fails with its report, which the driver's log would otherwise keep to itself.
        self.program = None
        self.quitting = False
        try:
            reply = self.request("POST", "/session",
                                 {"capabilities": {"alwaysMatch": capabilities}})
        except (WebDriverError, OSError) as e:
            self.driver.terminate()
            self.driver.wait()
            said = self.output()
            self.log.close()
            raise AssertionError(f"no session: {e}; the program said:\n"
                                 + self.report(said)) from None
        self.session = reply["sessionId"]
        try:
            self.program = self.program_pid()
        except (OSError, IndexError):
            pass  # already gone: the next request fails as it would have
        self.request("POST", f"/session/{self.session}/timeouts", {"script": SCRIPT_LIMIT * 1000})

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
            try:
                with urllib.request.urlopen(req, timeout=REQUEST_LIMIT) as r:
                    return json.load(r)["value"]
            except urllib.error.HTTPError as e:
                value = json.load(e).get("value", {})
                raise WebDriverError(f"{value.get('error')}: {value.get('message')}") from None
        except (WebDriverError, OSError) as e:
            # A program that a sanitizer stopped: the report is the failure, not whatever the
            # scenario would make of the missing answer. (A program may also end on purpose.)
            if self.program is not None and not self.quitting and not running(self.program):
                said = self.output()
                if any(mark in said for mark in SANITIZER_REPORTS):
                    raise AssertionError(f"the program ended mid-scenario ({e}); a sanitizer "
                                         "reported a fault in it:\n" + self.report(said)) from None
            raise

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

    def find_all(self, css=None, xpath=None):
        """The elements that match a CSS selector or an XPath expression, in document order."""
        using, value = ("xpath", xpath) if xpath else ("css selector", css)
        found = self.request("POST", self.session_path("/elements"), {"using": using, "value": value})
        return [Element(self, reference) for reference in found]

    def find(self, css=None, xpath=None, timeout=60.0):
        """The first shown element that matches, waited for."""
        def shown():
            try:
                return next((e for e in self.find_all(css, xpath) if e.displayed()), None)
            except WebDriverError:
                return None  # it went while it was looked at
        return wait_for(shown, f"an element {css or xpath}", timeout=timeout)

    def actions(self, sources):
        self.request("POST", self.session_path("/actions"), {"actions": sources})
        self.request("DELETE", self.session_path("/actions"))

    def press(self, *keys):
        """Presses `keys` together (names of KEYS or characters) and lets them go, as a shortcut."""
        values = [KEYS.get(k, k) for k in keys]
        steps = [{"type": "keyDown", "value": v} for v in values]
        steps += [{"type": "keyUp", "value": v} for v in reversed(values)]
        self.actions([{"type": "key", "id": "keyboard", "actions": steps}])

    def title(self):
        return self.request("GET", self.session_path("/title"))

    def handles(self):
        return self.request("GET", self.session_path("/window/handles"))

    def current(self):
        return self.request("GET", self.session_path("/window"))

    def switch_to(self, handle):
        self.request("POST", self.session_path("/window"), {"handle": handle})

    def page_labels(self, home):
        """Window label to handle, for every page of the program that has the bridge; afterwards
        the window in view is the one that was, or `home` when that one closed meanwhile."""
        found = {}
        try:
            current = self.current()
        except WebDriverError:
            current = home
        for handle in self.handles():
            try:
                self.switch_to(handle)
                label = self.execute("return window.vykBridge ? vykBridge.window.label : null")
            except WebDriverError:
                continue  # closing meanwhile
            if label:
                found[label] = handle
        try:
            self.switch_to(current)
        except WebDriverError:
            self.switch_to(home)
        return found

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
        ended, so a next start cannot meet it still running. Fails with the program's output when
        a sanitizer reported a fault in it, or with the warnings GLib or GTK wrote in it: that
        output goes to the driver's log, which a test shows nowhere else."""
        self.quitting = True
        program = self.program
        try:
            self.request("DELETE", self.session_path(""))
        except (WebDriverError, OSError):
            pass
        self.driver.terminate()
        try:
            self.driver.wait(timeout=patient(10))
        except subprocess.TimeoutExpired:
            self.driver.kill()
            self.driver.wait()
        try:
            if program is not None and running(program):
                try:
                    os.kill(program, signal.SIGTERM)
                except OSError:
                    pass
                wait_for(lambda: not running(program), "the program to end")
        finally:
            # The program writes into the log file itself, up to its very end.
            said = self.output()
            self.log.close()
        if any(mark in said for mark in SANITIZER_REPORTS):
            raise AssertionError("a sanitizer reported a fault in the program:\n"
                                 + self.report(said))
        warned = glib_warnings(said)
        if warned:
            raise AssertionError("GLib or GTK warned in the program:\n" + "\n".join(warned))

    def output(self):
        self.log.seek(0)
        return self.log.read()

    @staticmethod
    def report(said):
        """A sanitizer's report in `said` from its first line on, else the end of `said`."""
        found = [said.find(mark) for mark in SANITIZER_REPORTS if mark in said]
        if found:
            first = min(found)
            return said[first:first + 20000]
        return said[-6000:]
