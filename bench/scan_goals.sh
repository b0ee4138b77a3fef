#!/usr/bin/env bash
# Two goals of pakpeek-scan measured in one run, each against a program written apart from
# it: `--whole` on BIG_FILES files of BIG_MIB MiB of random bytes against ripgrep
# (`rg -l -a -F UPX!`, every byte searched for the magic), and the default mode on
# TINY_FILES tiny files (64 to 512 bytes, 1,000 a directory) against the independent floor
# (bench/floor_independent.c: threads with descriptor tables of their own that list
# directories with getdents64, share a queue of directories and 128-name chunks, and for
# each file only openat, pread of the first window, fstat and pread of the last only when
# the first read was full, and close). The corpora are laid in a temporary directory
# (TMPDIR) and removed after; every file is read once first, so that every run is on a
# warm page cache. The commands of a pair run in turn, RUNS times (interleaved, so that a
# busy moment of the machine falls on both); the best and the median wall time of each are
# shown, and their ratios against the goals (at most 1.0x ripgrep, at most 1.2x the
# floor). Ends non-zero only when something cannot be built or run or a program
# miscounts, not when a goal is missed.
#
# Settings (environment): BUILD_BENCH (build directory, default build-bench), RUNS (default
# 11), BIG_FILES (default 50), BIG_MIB (default 100), TINY_FILES (default 100000),
# JOBS (build jobs, default 4), PAKPEEK_SCAN (another pakpeek-scan to measure in place of the
# one built here).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD_BENCH:-build-bench}
RUNS=${RUNS:-11}
BIG_FILES=${BIG_FILES:-50}
BIG_MIB=${BIG_MIB:-100}
TINY_FILES=${TINY_FILES:-100000}

bash tools/install-deps.sh cmake make g++ gcc libc6-dev musl-tools libcli11-dev \
  nlohmann-json3-dev ripgrep python3 coreutils bc

# The build bench/scan.sh measures (linked against musl).
echo "Building in $BUILD" >&2
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPAKPEEK_TESTS=OFF -DPAKPEEK_BENCH=ON \
  -DPAKPEEK_LIBC=musl >/dev/null
cmake --build "$BUILD" -j "${JOBS:-4}" --target pakpeek_scan >/dev/null
scan=${PAKPEEK_SCAN:-$PWD/$BUILD/pakpeek-scan}
floor=$PWD/$BUILD/floor_independent
cc -O2 -pthread -o "$floor" bench/floor_independent.c
rg_c=$(command -v rg)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "Laying $BIG_FILES files of $BIG_MIB MiB and $TINY_FILES tiny files in $work" >&2
mkdir -p "$work/big"
for ((i = 0; i < BIG_FILES; i++)); do
  head -c $((BIG_MIB << 20)) /dev/urandom >"$work/big/f$i"
done
python3 - "$work/tiny" "$TINY_FILES" <<'EOF'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
draw = random.Random(1)
for k in range(count):
    directory = os.path.join(root, "d%04d" % (k // 1000))
    if k % 1000 == 0:
        os.makedirs(directory)
    with open(os.path.join(directory, "f%04d" % (k % 1000)), "wb") as out:
        out.write(draw.randbytes(draw.randint(64, 512)))
EOF
echo "Warming the page cache" >&2
find "$work" -type f -print0 | xargs -0 cat >/dev/null

# Each program must see every file.
files=$("$scan" --summary-only "$work/tiny" | awk '$1 == "files" { print $2 }') || true
floor_files=$("$floor" "$work/tiny" | awk '{ print $1 }')
big_files=$("$scan" --whole --summary-only "$work/big" | awk '$1 == "files" { print $2 }') || true
if [ "$files" != "$TINY_FILES" ] || [ "$floor_files" != "$TINY_FILES" ] ||
  [ "$big_files" != "$BIG_FILES" ]; then
  echo "bench/scan_goals.sh: counted $files and $floor_files of $TINY_FILES tiny files," \
    "$big_files of $BIG_FILES big ones" >&2
  exit 1
fi

# Wall time of one run in milliseconds; the exit code (1: nothing packed, or no match) is
# not the measure.
once() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || [ $? -eq 1 ]
  end=$(date +%s%N)
  echo "scale=1; ($end - $start) / 1000000" | bc
}

declare -A TIMES
# Runs the commands of a pair in turn, RUNS times, after one untimed run of each.
interleave() {  # key1 command1 key2 command2
  local k
  bash -c "$2" >/dev/null 2>&1 || true
  bash -c "$4" >/dev/null 2>&1 || true
  for ((k = 0; k < RUNS; k++)); do
    # shellcheck disable=SC2086  # the command's words
    TIMES[$1]+="$(once $2) "
    # shellcheck disable=SC2086
    TIMES[$3]+="$(once $4) "
  done
}

best() { tr ' ' '\n' <<<"${TIMES[$1]}" | grep . | sort -n | head -n 1; }
median() { tr ' ' '\n' <<<"${TIMES[$1]}" | grep . | sort -n | awk '{ v[NR] = $1 }
  END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { echo "scale=2; $1 / $2" | bc; }
verdict() { awk -v v="$1" -v goal="$2" 'BEGIN { print (v <= goal) ? "met" : "missed" }'; }

echo "Measuring --whole against ripgrep" >&2
interleave whole "$scan --whole --summary-only $work/big" rg "$rg_c -l -a -F UPX! $work/big"
echo "Measuring the default mode against the independent floor" >&2
interleave scan "$scan --summary-only $work/tiny" floor "$floor $work/tiny"

echo
echo "## pakpeek-scan against programs written apart from it"
echo
echo "$(nproc) processors; warm page cache; $RUNS interleaved runs of each command."
echo
echo "| Command | Best | Median |"
echo "|---|---|---|"
echo "| \`pakpeek-scan --whole big\` ($BIG_FILES × $BIG_MIB MiB) | $(best whole) ms | $(median whole) ms |"
echo "| \`rg -l -a -F UPX! big\` | $(best rg) ms | $(median rg) ms |"
echo "| \`pakpeek-scan tiny\` ($TINY_FILES files) | $(best scan) ms | $(median scan) ms |"
echo "| \`floor_independent tiny\` | $(best floor) ms | $(median floor) ms |"
echo
echo "| Goal | Best | Median | Target | Median meets it |"
echo "|---|---|---|---|---|"
whole_best=$(ratio "$(best whole)" "$(best rg)")
whole_median=$(ratio "$(median whole)" "$(median rg)")
scan_best=$(ratio "$(best scan)" "$(best floor)")
scan_median=$(ratio "$(median scan)" "$(median floor)")
echo "| --whole / ripgrep | ${whole_best}x | ${whole_median}x | at most 1.0x |" \
  "$(verdict "$whole_median" 1.0) |"
echo "| default / independent floor | ${scan_best}x | ${scan_median}x | at most 1.2x |" \
  "$(verdict "$scan_median" 1.2) |"
