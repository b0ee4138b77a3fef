#!/usr/bin/env bash
# The scanner on a cold page cache: does a larger -j (more reads in flight) pay when the
# files must come from the disk? The small corpus (and a few program-size files) is laid
# on an ext4 image on a loop device that reads its backing file with direct I/O, so that
# the machine's page cache never holds the image; the file system is unmounted and
# mounted again before every run, which drops what it had cached. Each run is timed once
# (GNU time) and the median of RUNS is shown, for pakpeek-scan on the directory at each
# -j, and for the fair floor (private descriptor tables, the same -j, on the list) beside
# it. Needs root (losetup, mount). A host under a virtual machine may still cache the
# image's blocks: the times are then those of the host's cache, not of its disk.
#
# Settings (environment): BUILD_BENCH (default build-bench, built by bench/scan.sh or
# here), RUNS (default 3), SMALL_FILES (default 50000), PROGRAM_FILES (default 200), JOBS
# (the -j values, default "1 N 2N 4N 8N" for N processors), PAKPEEK_SCAN (another
# pakpeek-scan to measure in place of the one built here).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD_BENCH:-build-bench}
RUNS=${RUNS:-3}
SMALL_FILES=${SMALL_FILES:-50000}
PROGRAM_FILES=${PROGRAM_FILES:-200}
CPUS=$(nproc)
JOBS=${JOBS:-"1 $CPUS $((2 * CPUS)) $((4 * CPUS)) $((8 * CPUS))"}

if [ "$(id -u)" != 0 ]; then
  echo "bench/scan_cold.sh: needs root for losetup and mount" >&2
  exit 2
fi
bash tools/install-deps.sh cmake make g++ libcli11-dev nlohmann-json3-dev e2fsprogs time \
  util-linux
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPAKPEEK_TESTS=OFF -DPAKPEEK_BENCH=ON \
  >/dev/null
cmake --build "$BUILD" -j "$CPUS" --target pakpeek_scan pakpeek_scan_corpus \
  pakpeek_scan_floor >/dev/null
scan=${PAKPEEK_SCAN:-$PWD/$BUILD/pakpeek-scan}
floor=$PWD/$BUILD/pakpeek_scan_floor

work=$(mktemp -d)
device=""
mounted=""
cleanup() {
  [ -n "$mounted" ] && umount "$work/mnt" 2>/dev/null
  [ -n "$device" ] && losetup -d "$device" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The image holds the corpus with room to spare: 4 KiB a small file, the program files'
# bytes, and a third more for the file system's own.
truncate -s 2G "$work/image"
mkfs.ext4 -q -F "$work/image"
device=$(losetup --direct-io=on -f --show "$work/image")
mkdir "$work/mnt"
mount "$device" "$work/mnt"
mounted=yes
echo "Laying the corpus on $device" >&2
"$PWD/$BUILD/pakpeek_scan_corpus" "$work/mnt" "$SMALL_FILES" "$PROGRAM_FILES" >"$work/counts"
find "$work/mnt" -type f | LC_ALL=C sort >"$work/list"
files=$(wc -l <"$work/list")
direct=$(losetup -n -O DIO "$device" | tr -d ' ')

remount() {
  umount "$work/mnt"
  mount "$device" "$work/mnt"
}

# Median of RUNS cold runs of one command, in seconds.
cold() {
  local i
  : >"$work/times"
  for ((i = 0; i < RUNS; i++)); do
    remount
    /usr/bin/time -f %e -o "$work/one" "$@" >/dev/null 2>&1 || true
    tail -n 1 "$work/one" >>"$work/times"
  done
  sort -g "$work/times" |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "| -j | pakpeek-scan DIR | fair floor, private tables, LIST |"
echo "|---:|---:|---:|"
for j in $JOBS; do
  echo "  -j $j" >&2
  echo "| $j | $(cold "$scan" -j "$j" "$work/mnt") s |" \
    "$(cold "$floor" -j "$j" --private --search "$work/list") s |"
done
echo
echo "$files files ($(awk '{ s += $4 } END { printf "%.0f MiB", s / 1048576 }' "$work/counts"))" \
  "on ext4 on a loop device (direct I/O: $direct), remounted before each run; median of" \
  "$RUNS; $CPUS CPUs, $(uname -sr)."
