#!/usr/bin/env bash
# Peak memory of a stream download whose server never ends a piece: every piece of the playlist is
# answered without a length, with a body that goes on as fast as loopback carries it, until the
# job refuses the piece for its size ("a piece of the video is larger than 256 MiB"). One piece
# per connection, so every connection is busy with an endless body at once.
#
#   bench/hls/piece_memory_bench.sh [--build-dir DIR] [--out-dir DIR] [--connections "16 64"]
#                                   [--aes] [--as-limit-gib N]
#
# --out-dir: where the pieces go (default: a folder in the build folder, on its disk). Up to
#   connections x 256 MiB are written there before the job gives up, so a RAM folder needs room.
# --aes: the playlist names an AES-128 key, so the pieces are decrypted on their way too.
# --as-limit-gib: caps the job's address space (prlimit --as), to measure a build that holds
#   pieces in memory without letting it take the machine's memory.
#
# Prints one line per connection count: peak RSS, wall time and the job's last words.
set -euo pipefail

build_dir=build
out_dir=
connections="16 64"
aes=
as_limit=
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --out-dir) out_dir=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    --aes) aes=--aes; shift ;;
    --as-limit-gib) as_limit=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 64 ;;
  esac
done
bin=$build_dir/bin
for program in vyk_endless_server vyk_hls_fetch vyk_bench_measure; do
  [[ -x $bin/$program ]] || { echo "build $program first (VYK_BENCH=ON)" >&2; exit 1; }
done
[[ -n $out_dir ]] || out_dir=$build_dir/bench-data/piece-memory
mkdir -p "$out_dir"

max_connections=0
for c in $connections; do (( c > max_connections )) && max_connections=$c; done

server_out=$(mktemp)
"$bin/vyk_endless_server" "$max_connections" $aes >"$server_out" &
server=$!
trap 'kill $server 2>/dev/null; rm -f "$server_out"' EXIT
for _ in $(seq 100); do grep -q '^port ' "$server_out" && break; sleep 0.05; done
port=$(awk '/^port /{print $2}' "$server_out")
url=http://127.0.0.1:$port/index.m3u8

printf '%-12s %-14s %-10s %s\n' connections peak_rss_mib seconds outcome
for c in $connections; do
  target=$(mktemp -d "$out_dir/run-XXXXXX")
  limit=()
  [[ -n $as_limit ]] && limit=(prlimit --as=$((as_limit * 1024 * 1024 * 1024)) --)
  set +e
  report=$("$bin/vyk_bench_measure" "${limit[@]}" "$bin/vyk_hls_fetch" "$url" "$target" "$c" 2>&1)
  set -e
  rm -rf "$target"
  figures=$(tail -n 1 <<<"$report")
  words=$(tail -n 2 <<<"$report" | head -n 1)
  rss=$(awk '{print $6}' <<<"$figures")
  secs=$(awk '{print $2}' <<<"$figures")
  printf '%-12s %-14s %-10s %s\n' "$c" "$(awk "BEGIN{printf \"%.1f\", $rss/1024}")" "$secs" "$words"
done
