#!/usr/bin/env bash
# Sets up this machine, builds Vyk and runs it. Arguments go to the program (e.g. `--add-here DIR`
# or a theme file). On a machine without a display the program runs on a virtual X display
# (Xvfb, with the openbox window manager) and says so: it works, but nothing shows on screen.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
# A user's program: the service addresses are the build's own, whatever a test build left in the
# cache (scripts/test.sh turns the overrides on).
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYK_TESTS=OFF -DVYK_BENCH=OFF \
  -DVYK_SERVICE_OVERRIDES=OFF >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/bin/vyk "$@"
fi

echo "run.sh: no display here (DISPLAY and WAYLAND_DISPLAY are unset): running Vyk on a virtual X" \
  "display (Xvfb) with the openbox window manager; its windows are not visible on this screen." >&2
run_on_xvfb=(xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" sh -c 'openbox >/dev/null 2>&1 & exec "$0" "$@"' build/bin/vyk "$@")
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "${run_on_xvfb[@]}"
fi
exec "${run_on_xvfb[@]}"
