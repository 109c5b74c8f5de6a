"""A loopback stand-in of the speed-test service for window tests of the whole program, over HTTPS
with a certificate of its own (made by openssl when the stand-in starts): GET /__down?bytes=N
sends N zero bytes, POST /__up reads its body and answers 200. The C++ tests have the same
stand-in in service_standins.h. The program reaches it through the environment of a build
configured with VYK_SERVICE_OVERRIDES=ON:

    with SpeedTestService(folder) as service:
        env["VYK_SPEEDTEST_ORIGIN"] = service.origin      # https://127.0.0.1:PORT
        env["VYK_SERVICE_CA_FILE"] = service.ca_file
        ...
        service.downloads, service.uploads                 # requests answered so far
"""

import http.server
import os
import ssl
import subprocess
import threading
import urllib.parse

CHUNK = b"\0" * (64 * 1024)


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1 and its key, as PEM files in `folder`."""
    cert, key = os.path.join(folder, "service.pem"), os.path.join(folder, "service.key")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
        check=True, capture_output=True)
    return cert, key


class SpeedTestService:
    def __init__(self, folder):
        self.folder = folder
        self.downloads = 0
        self.uploads = 0
        self.user_agents = set()
        self._lock = threading.Lock()  # guards the three above

    def _count(self, kind, user_agent):
        with self._lock:
            setattr(self, kind, getattr(self, kind) + 1)
            self.user_agents.add(user_agent)

    def __enter__(self):
        self.ca_file, key = make_certificate(self.folder)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.ca_file, key)
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                if url.path != "/__down":
                    self.send_error(404)
                    return
                size = int(urllib.parse.parse_qs(url.query).get("bytes", ["0"])[0])
                service._count("downloads", self.headers.get("User-Agent"))
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(size))
                self.end_headers()
                try:
                    while size > 0:
                        piece = CHUNK[:min(size, len(CHUNK))]
                        self.wfile.write(piece)
                        size -= len(piece)
                except OSError:
                    # The phase ended and the program hung up.
                    self.close_connection = True

            def do_POST(self):
                if self.path != "/__up":
                    self.send_error(404)
                    return
                left = int(self.headers.get("Content-Length", "0"))
                try:
                    while left > 0:
                        piece = self.rfile.read(min(left, 256 * 1024))
                        if not piece:
                            raise ConnectionResetError
                        left -= len(piece)
                except OSError:
                    self.close_connection = True
                    return
                service._count("uploads", self.headers.get("User-Agent"))
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def finish_request(self, request, client_address):
                # The handshake runs on the request's own thread, never on the accepting one.
                try:
                    secure = context.wrap_socket(request, server_side=True)
                except OSError:
                    return
                try:
                    super().finish_request(secure, client_address)
                finally:
                    secure.close()

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        self.origin = f"https://127.0.0.1:{self.httpd.server_address[1]}"
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
