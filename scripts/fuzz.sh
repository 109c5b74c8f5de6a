#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (in build-fuzz: the readers and everything
# they link, under AddressSanitizer and UndefinedBehaviorSanitizer, every warning an error) and
# runs them from their seed corpora.
#
#   scripts/fuzz.sh [TARGET...] [SECONDS]
#
# TARGET names a target by its file (json for tests/fuzz/fuzz_json.cpp); none runs them all. Each
# runs SECONDS (60 unless given), VYK_FUZZ_PARALLEL of them at once (half the jobs by default).
# Inputs that add coverage are kept in build-fuzz/corpus/TARGET for the next run, beside the
# committed seeds in tests/fuzz/corpus/TARGET, which are never written. An input that crashes a
# target or breaks one of its properties is saved as build-fuzz/crashes/TARGET-crash-*, its log
# is shown, and the run fails; reproduce it with build-fuzz/bin/fuzz_TARGET FILE.
#
# VYK_FUZZ_BUILT=1 skips the build; VYK_JOBS bounds the build's jobs; VYK_FUZZ_CXX names the clang
# to use (clang++ by default).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
targets=()
for arg in "$@"; do
  if [[ "$arg" =~ ^[0-9]+$ ]]; then
    seconds=$arg
  else
    targets+=("$arg")
  fi
done
if [ ${#targets[@]} = 0 ]; then
  for source in tests/fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name#fuzz_}")
  done
fi
for target in "${targets[@]}"; do
  if [ ! -f "tests/fuzz/fuzz_$target.cpp" ]; then
    echo "no fuzz target '$target' (tests/fuzz/fuzz_$target.cpp)" >&2
    exit 2
  fi
done

jobs=${VYK_JOBS:-$(nproc 2>/dev/null || echo 2)}
parallel=${VYK_FUZZ_PARALLEL:-$(((jobs + 1) / 2))}
dir=build-fuzz

if [ "${VYK_FUZZ_BUILT:-}" != 1 ]; then
  cxx=${VYK_FUZZ_CXX:-clang++}
  cc=${cxx/clang++/clang}
  launcher=()
  if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  # The tests' support code is configured (the theme target seals packages with the test key), but
  # only the fuzz targets and what they link are built.
  mkdir -p "$dir"
  CC=$cc CXX=$cxx cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVYK_FUZZ=ON \
    -DVYK_TESTS=ON -DVYK_BENCH=OFF -DVYK_SERVICE_OVERRIDES=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    "${launcher[@]}" > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log" >&2; exit 1; }
  cmake --build "$dir" --target vyk_fuzz_targets -j "$jobs"
fi

mkdir -p "$dir/crashes" "$dir/logs"
# One target: its run, with the seeds as a corpus libFuzzer reads but does not write. A breach
# exits non-zero (libFuzzer saves the input); a run that merely ends at its time exits 0.
run_one() {
  local target=$1
  local corpus="$dir/corpus/$target" log="$dir/logs/$target.log"
  mkdir -p "$corpus"
  local options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -print_final_stats=1
                 -artifact_prefix="$dir/crashes/$target-")
  local seeds="tests/fuzz/corpus/$target"
  if "$dir/bin/fuzz_$target" "${options[@]}" "$corpus" "$seeds" > "$log" 2>&1; then
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$target: ${runs:-?} runs in ${seconds}s, no fault"
  else
    echo "fuzz_$target FAILED; the end of its log ($log):"
    tail -n 60 "$log"
    return 1
  fi
}

# Any report of the sanitizers ends the target with its stack, which libFuzzer counts as a crash.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  run_one "$target" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done

if [ "$status" != 0 ]; then
  echo "a fuzz target found a fault (inputs in $dir/crashes)" >&2
  exit 1
fi
echo "all fuzz targets ran ${seconds}s without a fault"
