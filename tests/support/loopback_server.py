"""A loopback HTTP server for window tests of the whole program: files the program can download
to the end, and a file whose body stops half-way and stays open until the server stops, so a
download stays running for as long as a test needs it.

    with LoopbackServer({"small.bin": b"x" * 4096}) as server:
        server.url("small.bin")        # http://127.0.0.1:PORT/small.bin
        server.url("held.bin")         # 1 MiB announced, 64 KiB sent, then held open

Held files serve byte ranges and send nothing at or past their hold point until the test lets
them go, so a download can be caught running and then resumed where it stopped:

    with LoopbackServer(held={"big.bin": (data, 256 * 1024)}) as server:
        ...                            # the download reaches 256 KiB and waits there
        server.let_go("big.bin")       # from now on every request is answered in full
        server.ranges("big.bin")       # [(first byte, let go already?), ...] of every request

Files are typed by their extension (".m3u8" as an HLS playlist), so a directory of playlists
serves as a stream.
"""

import http.server
import re
import threading

HELD_SIZE = 1024 * 1024
HELD_SENT = 64 * 1024

TYPES = {".m3u8": "application/vnd.apple.mpegurl", ".ts": "video/mp2t", ".txt": "text/plain"}


def content_type(name):
    for extension, kind in TYPES.items():
        if name.endswith(extension):
            return kind
    return "application/octet-stream"


class LoopbackServer:
    def __init__(self, files=None, held=None):
        self.files = dict(files or {})
        self.held = dict(held or {})
        self.release = threading.Event()
        self._lock = threading.Lock()  # guards the two below
        self._let_go = {name: threading.Event() for name in self.held}
        self._ranges = {name: [] for name in self.held}

    def let_go(self, name):
        self._let_go[name].set()

    def ranges(self, name):
        with self._lock:
            return list(self._ranges[name])

    def __enter__(self):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def handle(self):
                try:
                    super().handle()
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the program hung up: a probe that had what it needed, a paused download

            def _send(self, data):
                try:
                    self.wfile.write(data)
                    self.wfile.flush()
                    return True
                except (BrokenPipeError, ConnectionResetError):
                    # A probe that read what it needed and hung up, or a paused download.
                    self.close_connection = True
                    return False

            def _answer_held(self, name, body):
                data, hold_at = server.held[name]
                let_go = server._let_go[name]
                first, last = 0, len(data) - 1
                asked = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
                if asked:
                    first = int(asked.group(1))
                    last = min(int(asked.group(2)), last) if asked.group(2) else last
                    if first > last:
                        self.send_response(416)
                        self.send_header("Content-Range", f"bytes */{len(data)}")
                        self.send_header("Content-Length", "0")
                        self.end_headers()
                        return
                with server._lock:
                    server._ranges[name].append((first, let_go.is_set()))
                self.send_response(206 if asked else 200)
                self.send_header("Content-Type", content_type(name))
                self.send_header("Accept-Ranges", "bytes")
                if asked:
                    self.send_header("Content-Range", f"bytes {first}-{last}/{len(data)}")
                self.send_header("Content-Length", str(last - first + 1))
                self.end_headers()
                if not body:
                    return
                end = last + 1
                if not let_go.is_set() and end > hold_at:
                    if first < hold_at and not self._send(data[first:hold_at]):
                        return
                    first = max(first, hold_at)
                    # Held: a paused download hangs up meanwhile, and this request ends with
                    # the write that finds it gone.
                    while not let_go.wait(0.1):
                        if server.release.is_set():
                            self.close_connection = True
                            return
                self._send(data[first:end])

            def _answer(self, body):
                name = self.path.lstrip("/")
                if name in server.held:
                    self._answer_held(name, body)
                    return
                if name == "held.bin":
                    size, sent = HELD_SIZE, b"h" * HELD_SENT
                elif name in server.files:
                    size, sent = len(server.files[name]), server.files[name]
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", content_type(name))
                self.send_header("Content-Length", str(size))
                self.end_headers()
                if not body or not self._send(sent):
                    return
                if len(sent) < size:
                    server.release.wait()
                    self.close_connection = True

            def do_HEAD(self):
                self._answer(False)

            def do_GET(self):
                self._answer(True)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.release.set()
        self.httpd.shutdown()
        self.httpd.server_close()

    def url(self, name):
        return f"http://127.0.0.1:{self.httpd.server_address[1]}/{name}"
