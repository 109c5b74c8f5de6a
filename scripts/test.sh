#!/usr/bin/env bash
# Sets up this machine and runs every test suite: the native tests through CTest and, beside them,
# the pages' unit and browser tests and the fuzz targets (scripts/fuzz.sh: built with clang, which
# keeps the code building with clang, and run VYK_FUZZ_SECONDS each, 20 by default, from their
# seed corpora). Exits non-zero if any suite fails.
#
# VYK_SANITIZE=address (AddressSanitizer with UndefinedBehaviorSanitizer) or VYK_SANITIZE=thread
# (ThreadSanitizer) instead builds the native code with that sanitizer in a folder of its own
# (build-asan, build-tsan; with CXX=clang++ clang builds it, in build-asan-clang, build-tsan-clang)
# and runs only the native tests there; any report fails the run. CI does not run these: they
# take several times as long as the plain suite.
#
# VYK_FUZZ=1 runs only the fuzz targets, VYK_FUZZ_SECONDS each (60 by default).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

# VYK_JOBS bounds the parallel build and test jobs (all cores by default).
jobs=${VYK_JOBS:-$(nproc 2>/dev/null || echo 2)}
sanitize=${VYK_SANITIZE:-}

if [ "${VYK_FUZZ:-}" = 1 ]; then
  exec ./scripts/fuzz.sh "${VYK_FUZZ_SECONDS:-60}"
fi

if [ -n "$sanitize" ]; then
  case "$sanitize" in
    address)
      dir=build-asan
      flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize-recover=vptr -fno-omit-frame-pointer"
      # A leak report at exit fails the test too; a report stops the program at once (the
      # dynamic type check's through halt_on_error: only a check that may go on can be
      # suppressed). That check is suppressed where it trips over JavaScriptCore, a library Debian
      # builds without instrumentation, and in processes left without descriptors
      # (tests/support/ubsan*.supp say why), and so are the blocks such libraries hold where the
      # leak check cannot see them, or lose by design (tests/support/lsan.supp).
      export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}"
      export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$PWD/tests/support/ubsan.supp}"
      export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/support/lsan.supp}"
      ;;
    thread)
      dir=build-tsan
      flags="-fsanitize=thread -fno-omit-frame-pointer"
      # Libraries Debian builds without instrumentation (GLib, the tests' HTTP server, glibc's time
      # zone state) hand over between threads in ways TSan cannot see; reports through them alone
      # are suppressed (tests/support/tsan.supp says which and why).
      export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/support/tsan.supp}"
      ;;
    *)
      echo "VYK_SANITIZE must be address or thread, not '$sanitize'" >&2
      exit 2
      ;;
  esac
  # A compiler other than the system's builds apart: one build folder holds one compiler.
  if [[ "${CXX:-}" == *clang* ]]; then
    dir=$dir-clang
  fi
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

# The suites' lines interleave, and a long log is often read from its end only: a native test that
# failed is told again there, the last lines of its output (where unittest and GoogleTest say what
# failed), after every suite has ended.
recap_failures() {
  awk 'function flush(  i) { if (head != "") print "--- " head
                              for (i = (n > 60 ? n - 60 : 0); i < n; i++) print lines[i]
                              head = ""; n = 0 }
       /^ *[0-9]+\/[0-9]+ Test +#|tests passed, / {
         flush(); if ($0 ~ /\*\*\*(Failed|Timeout|Exception)|Not Run/) head = $0; next }
       head != "" { lines[n++] = $0 }
       END { flush() }' "$1"
}

# Once built, the native tests (window tests included), the pages' tests and the fuzz targets share
# nothing: the build made the pages, each suite starts its own servers, displays and browsers, and
# the fuzz targets build apart with clang. So they run side by side, each line marked with its
# suite. All run to the end; any failing fails the run.
native_log=$(mktemp)
trap 'rm -f "$native_log"' EXIT
(
  set -o pipefail
  ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 2>&1 | tee "$native_log" |
    sed -u 's/^/[native] /'
) &
native=$!
(
  set -o pipefail
  VYK_PAGES_BUILT=1 ./scripts/test-ui.sh 2>&1 | sed -u 's/^/[pages] /'
) &
pages=$!
(
  set -o pipefail
  ./scripts/fuzz.sh "${VYK_FUZZ_SECONDS:-20}" 2>&1 | sed -u 's/^/[fuzz] /'
) &
fuzz=$!

status=0
wait "$native" || { echo "the native tests failed" >&2; status=1; native_failed=1; }
wait "$pages" || { echo "the pages' tests failed" >&2; status=1; }
wait "$fuzz" || { echo "the fuzz targets failed" >&2; status=1; }
[ -z "${native_failed:-}" ] || { echo "what the failed native tests said last:" >&2; recap_failures "$native_log" >&2; }
[ "$status" = 0 ] || exit "$status"
echo "all tests passed"
