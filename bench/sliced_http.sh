#!/usr/bin/env bash
# A server that hands a file out in slices: every answer carries at most --slice-kib of the range
# asked for, with a Content-Range that says so. The engine's HTTP job downloads the file over one
# connection with few retries allowed; the goal is the whole file, byte for byte, in under 10 s
# (each slice is progress, never a failure waited out with back-off).
#
#   bench/sliced_http.sh [--size N] [--slice-kib N] [--max-retries N] [--runs N] [--build-dir DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib/http_bench.sh
. bench/lib/http_bench.sh

size=8000000
slice_kib=1024
max_retries=3
runs=3
build_dir=build
while (($#)); do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --slice-kib) slice_kib=$2; shift 2 ;;
    --max-retries) max_retries=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

vyk_prebuilt_harness "$build_dir"

work=$(mktemp -d "${TMPDIR:-/tmp}/vyk-sliced-XXXXXX")
server_pid=""
cleanup() {
  vyk_stop_server "$server_pid"
  rm -rf "$work"
}
trap cleanup EXIT

head -c "$size" /dev/urandom >"$work/file.bin"
want=$(sha256sum "$work/file.bin" | cut -d' ' -f1)

python3 - "$work/file.bin" "$((slice_kib * 1024))" "$work/port" <<'EOF' &
import http.server, re, sys
path, slice_bytes, port_file = sys.argv[1], int(sys.argv[2]), sys.argv[3]
data = open(path, "rb").read()

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        m = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        first = int(m.group(1)) if m else 0
        last = int(m.group(2)) if m and m.group(2) else len(data) - 1
        last = min(last, len(data) - 1, first + slice_bytes - 1)
        body = data[first:last + 1]
        self.send_response(206)
        self.send_header("Content-Range", f"bytes {first}-{last}/{len(data)}")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("ETag", '"sliced-1"')
        self.end_headers()
        self.wfile.write(body)

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
open(port_file, "w").write(str(server.server_address[1]))
server.serve_forever()
EOF
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")/file.bin"

echo "file $size bytes in slices of $slice_kib KiB, 1 connection, max_retries $max_retries"
for run in $(seq "$runs"); do
  rm -rf "$work/out"
  mkdir -p "$work/out"
  if out=$("$harness" "$url" "$work/out" --connections 1 --max-retries "$max_retries" 2>&1); then
    seconds=$(awk '$1 == "seconds" {print $2}' <<<"$out")
    got=$(sha256sum "$work/out/download.bin" | cut -d' ' -f1)
    verdict=$([ "$got" = "$want" ] && echo "same bytes" || echo "DIFFERENT BYTES")
    goal=$(awk -v s="$seconds" 'BEGIN { print (s < 10 ? "met" : "not met") }')
    echo "run $run: completed in $seconds s, $verdict; goal (under 10 s) $goal"
  else
    echo "run $run: $out"
  fi
done
