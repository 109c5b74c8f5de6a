#!/usr/bin/env bash
# Sets up this machine and runs every test suite: the native tests through CTest, then the pages'
# unit and browser tests. Exits non-zero on the first failing suite.
#
# VYK_SANITIZE=address (AddressSanitizer with UndefinedBehaviorSanitizer) or VYK_SANITIZE=thread
# (ThreadSanitizer) instead builds the native code with that sanitizer in a folder of its own
# (build-asan, build-tsan) and runs only the native tests there; any report fails the run. CI does
# not run these: they take several times as long as the plain suite.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

# VYK_JOBS bounds the parallel build and test jobs (all cores by default).
jobs=${VYK_JOBS:-$(nproc 2>/dev/null || echo 2)}
sanitize=${VYK_SANITIZE:-}

if [ -n "$sanitize" ]; then
  case "$sanitize" in
    address)
      dir=build-asan
      flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
      # A leak report at exit fails the test too; a report stops the program at once.
      export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}"
      export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
      ;;
    thread)
      dir=build-tsan
      flags="-fsanitize=thread -fno-omit-frame-pointer"
      export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
      ;;
    *)
      echo "VYK_SANITIZE must be address or thread, not '$sanitize'" >&2
      exit 2
      ;;
  esac
  # Benchmarks measure speed, which means nothing under a sanitizer.
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYK_BENCH=OFF \
    -DVYK_SERVICE_OVERRIDES=ON -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 1200
  echo "all native tests passed under the $sanitize sanitizer"
  exit 0
fi

# The test build lets the services be pointed at loopback stand-ins (app/services).
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYK_TESTS=ON -DVYK_BENCH=ON \
  -DVYK_SERVICE_OVERRIDES=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

if [ -x scripts/test-ui.sh ]; then
  ./scripts/test-ui.sh
fi
echo "all tests passed"
