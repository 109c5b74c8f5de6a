# shellcheck shell=bash disable=SC2034
# Sourced by the HTTP benchmarks (bench/*.sh), after they `cd` to the source folder: the harness of
# a build, nginx on a free loopback port, and the stop of a server at exit. The functions set the
# variables the scripts go on with (harness, nginx_bin, port, nginx_pid); where they cannot, they
# say why on standard error and end the script.

# Sets harness to vyk_http_bench as built in the build folder $1.
vyk_prebuilt_harness() {
  # Not through `cd` in a command substitution: under `set -e` a missing folder ended the script
  # there, before it could say why.
  harness="$(realpath -m "$1")/bin/vyk_http_bench"
  [ -x "$harness" ] || { echo "build vyk_http_bench in $1 first (-DVYK_BENCH=ON)" >&2; exit 1; }
}

# Sets nginx_bin to the nginx program, which Debian keeps outside a user's PATH.
vyk_find_nginx() {
  nginx_bin=$(command -v nginx || true)
  [ -n "$nginx_bin" ] || for c in /usr/sbin/nginx /usr/local/sbin/nginx; do [ -x "$c" ] && nginx_bin=$c; done
  [ -n "$nginx_bin" ] || { echo "nginx is not installed (scripts/install-deps.sh)" >&2; exit 1; }
}

# nginx serving the folder $1/root on a free loopback port, with its configuration, pid file,
# temporary folders and logs in $1 (whose logs folder must exist); $2 holds more lines for the
# http block, $3 more for the server block, each line ending in a newline. Sets port, and nginx_pid as soon as nginx runs, so
# that the caller's cleanup stops it whatever happens next; returns once nginx answers.
vyk_start_nginx() {
  local work=$1 http_lines=${2:-} server_lines=${3:-} candidate
  # A free loopback port: the first that nothing answers on.
  port=""
  for _ in $(seq 1 50); do
    candidate=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port=$candidate; break; fi
  done
  [ -n "$port" ] || { echo "no free port found" >&2; exit 1; }

  cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 4;
pid $work/nginx.pid;
error_log $work/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/client_body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  default_type application/octet-stream;
  sendfile on;
${http_lines}  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$port;
    root $work/root;
${server_lines}  }
}
CONF
  "$nginx_bin" -p "$work/" -c "$work/nginx.conf" -e "$work/logs/error.log" &
  nginx_pid=$!
  for _ in $(seq 1 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.05
  done
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "nginx did not start" >&2; cat "$work/logs/error.log" >&2; exit 1; }
}

# Stops the server whose process id is $1 (none when empty) and waits for it to end.
vyk_stop_server() {
  if [ -n "$1" ] && kill "$1" 2>/dev/null; then wait "$1" 2>/dev/null || true; fi
}
