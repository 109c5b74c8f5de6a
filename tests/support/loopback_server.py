"""A loopback HTTP server for window tests of the whole program: files the program can download
to the end, and a file whose body stops half-way and stays open until the server stops, so a
download stays running for as long as a test needs it.

    with LoopbackServer({"small.bin": b"x" * 4096}) as server:
        server.url("small.bin")        # http://127.0.0.1:PORT/small.bin
        server.url("held.bin")         # 1 MiB announced, 64 KiB sent, then held open
"""

import http.server
import threading

HELD_SIZE = 1024 * 1024
HELD_SENT = 64 * 1024


class LoopbackServer:
    def __init__(self, files=None):
        self.files = dict(files or {})
        self.release = threading.Event()

    def __enter__(self):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _answer(self, body):
                name = self.path.lstrip("/")
                if name == "held.bin":
                    size, sent = HELD_SIZE, b"h" * HELD_SENT
                elif name in server.files:
                    size, sent = len(server.files[name]), server.files[name]
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(size))
                self.end_headers()
                if not body:
                    return
                try:
                    self.wfile.write(sent)
                    self.wfile.flush()
                except (BrokenPipeError, ConnectionResetError):
                    # A probe that read what it needed and hung up.
                    self.close_connection = True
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
