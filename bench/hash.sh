#!/usr/bin/env bash
# The scanner's digests: `pakpeek-scan --hash sha256` against `sha256sum` over the same
# files, on the corpus of program sizes that pakpeek_scan_corpus lays (4 KiB to 4 MiB), and
# its scaling with -j; beside it the scanner without --hash (two reads a file), so that the
# cost of reading every byte shows. Median wall time (hyperfine) on a warm page cache.
# Prints a Markdown table and the goal (-j 1 within 1.1x of sha256sum); ends non-zero only
# when something cannot be built or run or a digest differs, not when the goal is missed.
#
# Settings (environment): BUILD_BENCH (build directory, default build-bench, shared with
# bench/scan.sh), RUNS (timed runs of each command, default 10), PROGRAM_FILES (default
# 2000).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD_BENCH:-build-bench}
RUNS=${RUNS:-10}
PROGRAM_FILES=${PROGRAM_FILES:-2000}
CPUS=$(nproc)

bash tools/install-deps.sh cmake make g++ gcc libc6-dev musl-tools libbenchmark-dev libcli11-dev \
  nlohmann-json3-dev libssl-dev hyperfine coreutils findutils

echo "Building in $BUILD" >&2
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPAKPEEK_TESTS=OFF -DPAKPEEK_BENCH=ON \
  -DPAKPEEK_LIBC=musl >/dev/null
cmake --build "$BUILD" -j "$CPUS" --target pakpeek_scan pakpeek_scan_corpus >/dev/null
BUILD=$(cd "$BUILD" && pwd)
scan=${PAKPEEK_SCAN:-$BUILD/pakpeek-scan}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "Laying $PROGRAM_FILES program-size files in $work" >&2
"$BUILD/pakpeek_scan_corpus" "$work" 0 "$PROGRAM_FILES" >"$work/counts"
read -r _ files _ bytes < <(grep '^programs ' "$work/counts")
find "$work/programs" -type f | LC_ALL=C sort >"$work/list"
find "$work/programs" -type f -print0 | xargs -0 cat >/dev/null

# The same digests, in the same order.
xargs -d '\n' sha256sum <"$work/list" | awk '{ print $1 }' >"$work/expected"
"$scan" -j "$CPUS" --hash sha256 --format csv --files-from "$work/list" |
  awk -F, 'NR > 1 { print $NF }' | tr -d '\r' >"$work/got"
if ! cmp -s "$work/expected" "$work/got"; then
  echo "bench/hash.sh: pakpeek-scan --hash sha256 and sha256sum differ" >&2
  exit 1
fi

median() {  # shell (none|sh), command
  local -a options=(--style none --warmup 1 --runs "$RUNS" --export-csv "$work/times.csv" -i)
  [ "$1" = none ] && options+=(-N)
  hyperfine "${options[@]}" "$2" >/dev/null
  awk -F, 'NR == 2 { print $4 }' "$work/times.csv"
}

declare -A T
echo "Measuring" >&2
T[sum]=$(median sh "xargs -d '\\n' sha256sum <$work/list >/dev/null")
jobs=$(printf '%s\n' 1 2 4 8 "$CPUS" | sort -n -u)
for j in $jobs; do
  T[hash.$j]=$(median none "$scan -j $j --hash sha256 --format json --files-from $work/list")
done
T[plain.1]=$(median none "$scan -j 1 --format json --files-from $work/list")

ms() { awk -v s="$1" 'BEGIN { printf "%.1f ms", s * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
mibs() { awk -v s="$1" -v b="$bytes" 'BEGIN { printf "%.0f MiB/s", b / s / 1048576 }'; }

echo
echo "$files files, $((bytes / 1048576)) MiB, warm page cache; median of $RUNS runs."
echo
echo "| Command | Median wall time | Throughput | Time / sha256sum's |"
echo "|---|---|---|---|"
echo "| \`sha256sum FILES\` | $(ms "${T[sum]}") | $(mibs "${T[sum]}") | 1.00x |"
for j in $jobs; do
  echo "| \`pakpeek-scan --hash sha256 -j $j\` | $(ms "${T[hash.$j]}") | $(mibs "${T[hash.$j]}")" \
    "| $(ratio "${T[hash.$j]}" "${T[sum]}") |"
done
echo "| \`pakpeek-scan -j 1\` (no --hash: the two windows) | $(ms "${T[plain.1]}") |" \
  "$(mibs "${T[plain.1]}") | $(ratio "${T[plain.1]}" "${T[sum]}") |"
echo
verdict=$(awk -v a="${T[hash.1]}" -v b="${T[sum]}" 'BEGIN { print (a <= 1.1 * b) ? "met" : "missed" }')
echo "Goal: \`--hash sha256 -j 1\` within 1.1x of sha256sum: $verdict" \
  "($(ratio "${T[hash.1]}" "${T[sum]}"))."
