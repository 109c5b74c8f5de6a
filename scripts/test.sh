#!/usr/bin/env bash
# Sets up this machine and runs every test suite: the native tests through CTest, then the pages'
# unit and browser tests. Exits non-zero on the first failing suite.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
# The test build lets the services be pointed at loopback stand-ins (app/services).
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYK_TESTS=ON -DVYK_BENCH=ON \
  -DVYK_SERVICE_OVERRIDES=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

if [ -x scripts/test-ui.sh ]; then
  ./scripts/test-ui.sh
fi
echo "all tests passed"
