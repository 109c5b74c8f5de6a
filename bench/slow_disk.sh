#!/usr/bin/env bash
# The engine's HTTP job downloading into a disk that writes slower than the network brings bytes:
# a loop device with an ext4 file system whose writes the kernel throttles (10 MiB/s by default),
# fed by nginx on loopback with 16 and then 64 connections.
#
#   sudo bench/slow_disk.sh [--size-mib 1024] [--write-mib 10] [--connections "16 64"]
#                           [--dirty-mib 64] [--runs 1] [--build-dir build]
#
# The throttle: cgroup v2 `io.max` (wbps) on the loop device for a cgroup the harness runs in, or,
# where the io controller is still on cgroup v1, `blkio.throttle.write_bps_device` of the root
# group (in v1 the kernel's write-back runs in the root group, so that is where buffered writes
# are throttled). The page cache would otherwise take the whole file at memory speed and hide the
# disk until the final sync: the device's share of dirty memory is held to --dirty-mib
# (/sys/class/bdi/MAJ:MIN max_bytes with strict_limit, or max_ratio 1 on older kernels), so a write
# waits for the disk once that much is unwritten, as it does on a machine short of memory or on a
# busy shared disk.
#
# What it prints per connection count: wall time (to the file in place, after the job's final sync),
# the rate against the throttle, and the retries the job logged, those for "no data received for
# too long" apart. Goals: no such retry (a connection never times out because the program was busy
# writing), and the throttled disk's rate reached (at least 90% of it). Every download is compared
# byte for byte with the source.
#
# Needs root (loop devices, mounts, the throttle), losetup, mkfs.ext4 and nginx. Where no loop
# device or no write throttle can be made, it says so and measures the same downloads into a plain
# folder under $TMPDIR instead, with no throttle: those figures say nothing of a slow disk.
# Everything it made (mount, loop device, throttle, cgroup, dirty limit, nginx) is undone at exit.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib/http_bench.sh
. bench/lib/http_bench.sh

size_mib=1024
write_mib=10
connection_counts="16 64"
dirty_mib=64
runs=1
build_dir=build
while (($#)); do
  case "$1" in
    --size-mib) size_mib=$2; shift 2 ;;
    --write-mib) write_mib=$2; shift 2 ;;
    --connections) connection_counts=$2; shift 2 ;;
    --dirty-mib) dirty_mib=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

vyk_prebuilt_harness "$build_dir"
vyk_find_nginx

work=$(mktemp -d "${TMPDIR:-/tmp}/vyk-slow-disk-XXXXXX")
nginx_pid="" loop_dev="" majmin="" mounted="" v1_throttle="" cgroup_dir="" bdi="" bdi_saved=""
cleanup() {
  vyk_stop_server "$nginx_pid"
  [ -n "$mounted" ] && umount "$mounted" 2>/dev/null || true
  [ -n "$v1_throttle" ] && echo "$majmin 0" >"$v1_throttle" 2>/dev/null || true
  [ -n "$cgroup_dir" ] && rmdir "$cgroup_dir" 2>/dev/null || true
  if [ -n "$bdi_saved" ]; then
    # The loop device (and its settings) outlives the detach: put them back as they were.
    read -r strict ratio <<<"$bdi_saved"
    [ -e "$bdi/strict_limit" ] && echo "$strict" >"$bdi/strict_limit" 2>/dev/null || true
    echo "$ratio" >"$bdi/max_ratio" 2>/dev/null || true
  fi
  [ -n "$loop_dev" ] && losetup -d "$loop_dev" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ----- the slow disk -----
skip_reason=""
out_dir=""
run_prefix=()
bytes_per_second=$((write_mib * 1024 * 1024))
make_slow_disk() {
  [ "$(id -u)" = 0 ] || { skip_reason="not root"; return; }
  command -v losetup >/dev/null && command -v mkfs.ext4 >/dev/null ||
    { skip_reason="losetup or mkfs.ext4 missing"; return; }
  truncate -s "$(((size_mib * 5 / 4 + 256) * 1024 * 1024))" "$work/disk.img"
  loop_dev=$(losetup -f --show "$work/disk.img" 2>/dev/null) ||
    { loop_dev=""; skip_reason="no loop device could be made (losetup -f: $(losetup -f 2>&1))"; return; }
  mkfs.ext4 -q -F "$loop_dev"
  mkdir -p "$work/mnt"
  mount "$loop_dev" "$work/mnt" || { skip_reason="the loop device could not be mounted"; return; }
  mounted="$work/mnt"
  majmin=$(lsblk -dno MAJ:MIN "$loop_dev" | tr -d ' ')

  local v2_root=""
  for root in /sys/fs/cgroup /sys/fs/cgroup/unified; do
    if [ -f "$root/cgroup.controllers" ] && grep -qw io "$root/cgroup.controllers" &&
      grep -qw memory "$root/cgroup.controllers"; then
      v2_root=$root
      break
    fi
  done
  if [ -n "$v2_root" ]; then
    # Write-back is charged to the cgroup whose memory holds the dirty pages: io and memory both.
    for c in io memory; do
      grep -qw "$c" "$v2_root/cgroup.subtree_control" || echo "+$c" >"$v2_root/cgroup.subtree_control"
    done
    cgroup_dir="$v2_root/vyk-slow-disk-$$"
    mkdir "$cgroup_dir"
    echo "$majmin wbps=$bytes_per_second" >"$cgroup_dir/io.max"
    run_prefix=(bash -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$cgroup_dir")
    throttle="cgroup v2 io.max wbps=$bytes_per_second on $majmin"
  elif [ -w /sys/fs/cgroup/blkio/blkio.throttle.write_bps_device ]; then
    v1_throttle=/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device
    echo "$majmin $bytes_per_second" >"$v1_throttle"
    throttle="cgroup v1 blkio.throttle.write_bps_device $bytes_per_second on $majmin (root group)"
  else
    skip_reason="neither cgroup v2 io.max nor cgroup v1 blkio throttling is available"
    return
  fi

  bdi=/sys/class/bdi/$majmin
  if [ -d "$bdi" ]; then
    bdi_saved="$(cat "$bdi/strict_limit" 2>/dev/null || echo 0) $(cat "$bdi/max_ratio")"
    if [ -w "$bdi/max_bytes" ]; then
      echo $((dirty_mib * 1024 * 1024)) >"$bdi/max_bytes"
      echo 1 >"$bdi/strict_limit"
      dirty="dirty memory of the device held to $dirty_mib MiB (max_bytes, strict_limit)"
    else
      echo 1 >"$bdi/max_ratio"
      dirty="dirty memory of the device held to 1% of the dirty limit (max_ratio)"
    fi
  else
    dirty="the device's dirty memory NOT limited (no $bdi): the page cache may hide the disk"
  fi
  out_dir="$work/mnt/downloads"
}
make_slow_disk
if [ -n "$skip_reason" ]; then
  echo "SKIPPED the slow disk: $skip_reason."
  echo "Measuring the same downloads into $work/plain instead, WITHOUT a throttle: these figures"
  echo "say nothing of a slow disk."
  out_dir="$work/plain"
  throttle="none"
  dirty="not limited"
  run_prefix=()
fi

# ----- the source -----
mkdir -p "$work/root" "$work/logs"
echo "making a ${size_mib} MiB file of random bytes ..."
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/root/file.bin"
chmod a+rx "$work"
chmod -R a+rX "$work/root"
vyk_start_nginx "$work"
url="http://127.0.0.1:$port/file.bin"

echo "throttle: $throttle ($write_mib MiB/s); $dirty"
if [ -n "$mounted" ] && [ "$throttle" != none ]; then where="ext4 on $loop_dev"; else where=$(stat -f -c %T "$work"); fi
echo "downloads into $out_dir ($where), $runs run(s) each"
echo

printf '%-11s %9s %9s %10s %8s %13s %7s %8s\n' connections seconds "MiB/s" "of disk" retries "stall retries" "cpu s" "rss MiB"
all_met=1
for n in $connection_counts; do
  for run in $(seq 1 "$runs"); do
    rm -rf "$out_dir"
    mkdir -p "$out_dir"
    sync
    log="$work/logs/run-$n-$run.log"
    if ! out=$("${run_prefix[@]}" "$harness" "$url" "$out_dir" --connections "$n" --name file.bin 2>"$log"); then
      echo "the download with $n connections failed:" >&2
      tail -n 5 "$log" >&2
      all_met=0
      continue
    fi
    cmp -s "$out_dir/file.bin" "$work/root/file.bin" || { echo "$n connections: the file differs from the source" >&2; exit 1; }
    retries=$(grep -c "; retry [0-9]* in " "$log" || true)
    stalls=$(grep "; retry [0-9]* in " "$log" | grep -c "no data received for too long" || true)
    secs=$(awk '$1 == "seconds" {print $2}' <<<"$out")
    cpu=$(awk '$1 == "cpu_seconds" {print $2}' <<<"$out")
    rss=$(awk '$1 == "peak_rss_kib" {print $2}' <<<"$out")
    rate=$(awk -v s="$secs" -v m="$size_mib" 'BEGIN { printf "%.2f", m / s }')
    share=$(awk -v r="$rate" -v w="$write_mib" 'BEGIN { printf "%.0f%%", 100 * r / w }')
    printf '%-11s %9.1f %9s %10s %8s %13s %7.1f %8.1f\n' "$n" "$secs" "$rate" "$share" "$retries" "$stalls" "$cpu" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')"
    if [ "$stalls" != 0 ]; then all_met=0; fi
    if [ "$throttle" != none ] && awk -v r="$rate" -v w="$write_mib" 'BEGIN { exit !(r < 0.9 * w) }'; then all_met=0; fi
    rm -rf "$out_dir"
  done
done
echo
if [ "$throttle" = none ]; then
  echo "not measured: no slow disk ($skip_reason)"
elif [ "$all_met" = 1 ]; then
  echo "met:     no stall retry, and at least 90% of the throttled disk's rate, at every count"
else
  echo "not met: a stall retry or less than 90% of the throttled disk's rate (see above)"
fi
