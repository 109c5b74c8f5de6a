#!/usr/bin/env bash
# Sets up this machine, builds Vyk and runs it.
# The desktop application is not built yet; until it is, this runs the headless downloader
# `vyk-fetch` (the real download manager without windows) on the addresses given, keeping its
# state in ~/.local/share/com.veltrix.vyk-fetch.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYK_TESTS=OFF -DVYK_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"

if [ -x build/bin/vyk ]; then
  exec build/bin/vyk "$@"
fi
if [ -x build/bin/vyk-fetch ]; then
  data="${XDG_DATA_HOME:-$HOME/.local/share}/com.veltrix.vyk-fetch"
  echo "running the headless downloader: build/bin/vyk-fetch --data-dir $data $*"
  exec build/bin/vyk-fetch --data-dir "$data" "$@"
fi
echo "built the engine libraries; no program to run yet"
