#!/usr/bin/env bash
# Peak memory of a stream download, and its time to the first request, for the largest playlists
# it takes in (vyk_big_playlist_server: a 1 MiB key address before 4,000 pieces; 16 MiB of pieces;
# 16 MiB of pieces with keys of their own; 16 MiB of qualities). The server answers every key and
# piece 404, so the job ends at its first request, or earlier with a refusal: its wall time is the
# time to that answer.
#
#   bench/hls/big_playlist_bench.sh [--build-dir DIR] [--out-dir DIR] [--as-limit-gib N]
#
# --as-limit-gib: caps the job's address space (prlimit --as), to measure a build that would take
#   the machine's memory.
#
# Prints one line per playlist: peak RSS, wall time and the job's last words.
set -euo pipefail

build_dir=build
out_dir=
as_limit=
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --out-dir) out_dir=$2; shift 2 ;;
    --as-limit-gib) as_limit=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 64 ;;
  esac
done
bin=$build_dir/bin
for program in vyk_big_playlist_server vyk_hls_fetch vyk_bench_measure; do
  [[ -x $bin/$program ]] || { echo "build $program first (VYK_BENCH=ON)" >&2; exit 1; }
done
[[ -n $out_dir ]] || out_dir=$build_dir/bench-data/big-playlist
mkdir -p "$out_dir"

server_out=$(mktemp)
"$bin/vyk_big_playlist_server" >"$server_out" &
server=$!
trap 'kill $server 2>/dev/null; rm -f "$server_out"' EXIT
for _ in $(seq 1200); do grep -q '^port ' "$server_out" && break; sleep 0.05; done
port=$(awk '/^port /{print $2}' "$server_out")

printf '%-16s %-14s %-10s %s\n' playlist peak_rss_mib seconds outcome
for name in long-key pieces million keys master; do
  target=$(mktemp -d "$out_dir/run-XXXXXX")
  limit=()
  [[ -n $as_limit ]] && limit=(prlimit --as=$((as_limit * 1024 * 1024 * 1024)) --)
  set +e
  report=$("$bin/vyk_bench_measure" "${limit[@]}" "$bin/vyk_hls_fetch" \
    "http://127.0.0.1:$port/$name.m3u8" "$target" 8 2>&1)
  set -e
  rm -rf "$target"
  figures=$(tail -n 1 <<<"$report")
  words=$(tail -n 2 <<<"$report" | head -n 1 | cut -c1-100)
  rss=$(awk '{print $6}' <<<"$figures")
  [[ -n $rss ]] || { printf '%-16s %s\n' "$name" "no figures: $report"; continue; }
  secs=$(awk '{print $2}' <<<"$figures")
  printf '%-16s %-14s %-10s %s\n' "$name" "$(awk "BEGIN{printf \"%.1f\", $rss/1024}")" "$secs" "$words"
done
