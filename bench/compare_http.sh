#!/usr/bin/env bash
# Compares the engine's HTTP job with aria2c (-x16 -s16 -k1M) and curl (-o) on one file served by
# nginx on loopback, in one run:
#   unlimited  - the file as fast as it comes;
#   limited    - the same file from a location with nginx's per-connection limit_rate, where
#                connections count.
# Every download is checked byte for byte against the source. Throughput is the median of the runs.
#
#   bench/compare_http.sh [--runs N] [--size-mib N] [--limit-rate 20m] [--connections N]
#                         [--out-dir DIR] [--build-dir DIR]
#
# --out-dir: where the downloads go. By default a folder on /dev/shm (a RAM file system) when there
# is one, so that the disk's own write speed does not decide the race; pass a folder on a disk to
# include it (the engine syncs its file to disk, as resuming after a crash needs; the others don't).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib/http_bench.sh
. bench/lib/http_bench.sh

runs=3
size_mib=1024
limit_rate=20m
connections=16
out_base=""
build_dir=build-bench
while (($#)); do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --size-mib) size_mib=$2; shift 2 ;;
    --limit-rate) limit_rate=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    --out-dir) out_base=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

for tool in aria2c curl cmp; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps.sh)" >&2; exit 1; }
done
vyk_find_nginx

echo "building the harness in $build_dir ..."
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVYK_TESTS=OFF -DVYK_BENCH=ON >/dev/null
cmake --build "$build_dir" --target vyk_http_bench vyk_bench_measure -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
harness="$PWD/$build_dir/bin/vyk_http_bench"
measure="$PWD/$build_dir/bin/vyk_bench_measure"

work=$(mktemp -d "${TMPDIR:-/tmp}/vyk-bench-XXXXXX")
if [ -z "$out_base" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then out_base=$(mktemp -d /dev/shm/vyk-bench-out-XXXXXX); else out_base="$work/out"; fi
  own_out=1
else
  mkdir -p "$out_base"
  out_base=$(mktemp -d "$out_base/vyk-bench-out-XXXXXX")
  own_out=1
fi
nginx_pid=""
cleanup() {
  vyk_stop_server "$nginx_pid"
  rm -rf "$work"
  [ -n "${own_out:-}" ] && rm -rf "$out_base"
}
trap cleanup EXIT

mkdir -p "$work/root" "$work/logs"
echo "making a ${size_mib} MiB file of random bytes ..."
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/root/file.bin"
chmod -R a+rX "$work"

vyk_start_nginx "$work" $'  tcp_nopush on;\n' \
  "    location /limited/ { alias $work/root/; limit_rate $limit_rate; }"$'\n'

fs_type=$(stat -f -c %T "$out_base" 2>/dev/null || echo "?")
echo "nginx on 127.0.0.1:$port, downloads into $out_base ($fs_type), $runs run(s) per tool"
echo

# One measured download: prints "seconds cpu_seconds peak_rss_kib" of the run and checks the file.
run_one() {
  local tool=$1 url=$2 dir=$3
  rm -rf "$dir"
  mkdir -p "$dir"
  local log="$work/logs/run.log"
  case "$tool" in
    engine) "$measure" "$harness" "$url" "$dir" --connections "$connections" --name file.bin >/dev/null 2>"$log" ;;
    aria2c) "$measure" aria2c -q -x16 -s16 -k1M --file-allocation=none --allow-overwrite=true -d "$dir" -o file.bin "$url" >/dev/null 2>"$log" ;;
    curl) "$measure" curl -s -f -o "$dir/file.bin" "$url" >/dev/null 2>"$log" ;;
  esac || { echo "$tool failed:" >&2; cat "$log" >&2; exit 1; }
  cmp -s "$dir/file.bin" "$work/root/file.bin" || { echo "$tool: downloaded bytes differ from the source" >&2; exit 1; }
  tail -n 1 "$log" | awk '{print $2, $4, $6}'
  rm -rf "$dir"
}

bytes=$((size_mib * 1024 * 1024))
declare -A result
for case_name in unlimited limited; do
  path=/file.bin
  [ "$case_name" = limited ] && path=/limited/file.bin
  url="http://127.0.0.1:$port$path"
  for tool in engine aria2c curl; do
    n=$runs
    # A single limited connection takes size / limit seconds; once is enough to know its rate.
    [ "$case_name" = limited ] && [ "$tool" = curl ] && n=1
    lines=""
    for i in $(seq 1 "$n"); do
      line=$(run_one "$tool" "$url" "$out_base/$tool")
      lines+="$line"$'\n'
    done
    # The median run by wall time.
    median=$(printf '%s' "$lines" | sort -n | awk -v n="$n" 'NR == int((n + 1) / 2)')
    result[$case_name,$tool]=$median
  done
done

printf '%-10s %-7s %10s %9s %8s %9s\n' case tool "MiB/s" seconds "cpu s" "rss MiB"
for case_name in unlimited limited; do
  for tool in engine aria2c curl; do
    read -r secs cpu rss <<<"${result[$case_name,$tool]}"
    awk -v c="$case_name" -v t="$tool" -v b="$bytes" -v s="$secs" -v cpu="$cpu" -v r="$rss" \
      'BEGIN { printf "%-10s %-7s %10.1f %9.3f %8.3f %9.1f\n", c, t, b / s / 1048576, s, cpu, r / 1024 }'
  done
done
echo

verdict() { if awk "BEGIN { exit !($2) }"; then echo "met:     $1"; else echo "not met: $1"; fi; }
rate() { awk -v b="$bytes" -v s="$(echo "${result[$1]}" | awk '{print $1}')" 'BEGIN { print b / s }'; }
e_u=$(rate unlimited,engine) a_u=$(rate unlimited,aria2c) c_u=$(rate unlimited,curl)
e_l=$(rate limited,engine) a_l=$(rate limited,aria2c) c_l=$(rate limited,curl)
rss=$(echo "${result[unlimited,engine]}" | awk '{print $3}')
rss_l=$(echo "${result[limited,engine]}" | awk '{print $3}')
verdict "unlimited: engine at least aria2c" "$e_u >= $a_u"
verdict "unlimited: engine within 10% of curl" "$e_u >= 0.9 * $c_u"
verdict "limited: engine at least aria2c" "$e_l >= $a_l"
verdict "limited: engine at least 12x one connection ($connections connections)" "$e_l >= 12 * $c_l"
verdict "engine peak RSS under 64 MiB" "$rss < 65536 && $rss_l < 65536"
