#!/usr/bin/env bash
# What the scanner's verdicts cost and what they find, in one run:
# - cost: the default mode, --deep and --whole on the two corpora of bench/scan.sh, against the
#   scanner of BASELINE (a git revision from before the verdicts, built here from
#   `git archive`), median wall time under hyperfine;
# - false alarms: --deep and --whole over the system's programs, libraries and compiler
#   folders; every packed, tampered or damaged file found there is listed with its record,
#   which says why (none is the goal on a Debian system);
# - recall: overwritten copies of the bundled sample and of every packed file of the corpora
#   (bench/verdict_recall.py).
# Prints Markdown; ends non-zero only when something cannot be built or run.
#
# Settings (environment): BUILD_BENCH (default build-bench), RUNS (timed runs of each command,
# default 10), SMALL_FILES (default 50000), PROGRAM_FILES (default 2000), BASELINE (default
# main; the cost table is left out when it names no revision), SYSTEM_DIRS (default /usr/bin
# /usr/lib /usr/libexec, which hold the compilers' own folders), PAKPEEK_SCAN (another
# pakpeek-scan to measure in place of the one built here).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD_BENCH:-build-bench}
RUNS=${RUNS:-10}
SMALL_FILES=${SMALL_FILES:-50000}
PROGRAM_FILES=${PROGRAM_FILES:-2000}
BASELINE=${BASELINE:-main}
read -r -a system_dirs <<<"${SYSTEM_DIRS:-/usr/bin /usr/lib /usr/libexec}"
CPUS=$(nproc)

bash tools/install-deps.sh cmake make g++ gcc libc6-dev musl-tools libbenchmark-dev libcli11-dev \
  nlohmann-json3-dev hyperfine python3 git

echo "Building in $BUILD" >&2
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPAKPEEK_TESTS=OFF -DPAKPEEK_BENCH=ON \
  -DPAKPEEK_LIBC=musl >/dev/null
cmake --build "$BUILD" -j "$CPUS" --target pakpeek_scan pakpeek_scan_corpus pakpeek_fixture \
  >/dev/null
scan=${PAKPEEK_SCAN:-$PWD/$BUILD/pakpeek-scan}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

baseline=""
if git rev-parse --verify -q "$BASELINE^{commit}" >/dev/null; then
  echo "Building the scanner of $BASELINE" >&2
  mkdir "$work/baseline-src"
  git archive "$BASELINE" | tar -x -C "$work/baseline-src"
  cmake -S "$work/baseline-src" -B "$work/baseline-build" -DCMAKE_BUILD_TYPE=Release \
    -DPAKPEEK_TESTS=OFF >/dev/null
  cmake --build "$work/baseline-build" -j "$CPUS" --target pakpeek_scan >/dev/null
  baseline=$work/baseline-build/pakpeek-scan
else
  echo "No revision $BASELINE: the cost table is left out" >&2
fi

echo "Laying the corpora in $work" >&2
"$PWD/$BUILD/pakpeek_scan_corpus" "$work" "$SMALL_FILES" "$PROGRAM_FILES" >/dev/null
mkdir "$work/fixtures"
"$PWD/$BUILD/pakpeek_fixture" "$work/fixtures/sample-win32.exe"
find "$work/small" "$work/programs" -type f -print0 | xargs -0 cat >/dev/null

# ---- Cost ----
if [ -n "$baseline" ]; then
  echo "Timing" >&2
  time_of() {  # label, command...: the median in milliseconds, into $work/times
    local label=$1
    shift
    hyperfine -N --warmup 1 --runs "$RUNS" --export-json "$work/t.json" -- "$*" >/dev/null 2>&1
    python3 -c 'import json, sys
r = json.load(open(sys.argv[2]))["results"][0]
print(sys.argv[1], 1000 * r["median"], 1000 * (r["user"] + r["system"]))' \
      "$label" "$work/t.json" >>"$work/times"
  }
  for corpus in small programs; do
    time_of "$corpus.before" "$baseline" --no-progress "$work/$corpus"
    time_of "$corpus.default" "$scan" --no-progress "$work/$corpus"
    time_of "$corpus.deep" "$scan" --no-progress --deep "$work/$corpus"
    time_of "$corpus.before-whole" "$baseline" --no-progress --whole "$work/$corpus"
    time_of "$corpus.whole" "$scan" --no-progress --whole "$work/$corpus"
  done
  python3 - "$work/times" <<'EOF'
import sys
wall, cpu = {}, {}
for line in open(sys.argv[1]):
    label, median, used = line.split()
    wall[label], cpu[label] = float(median), float(used)
print("## Cost of the verdicts\n")
print("Median wall time; in parentheses the mean CPU time (user and system) of a run.\n")
print("| Corpus | Before | Default | --deep | Before, --whole | --whole |"
      " Default / before | --deep / before | --whole / before |")
print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
for c in ("small", "programs"):
    keys = ("before", "default", "deep", "before-whole", "whole")
    w = [wall[f"{c}.{k}"] for k in keys]
    u = [cpu[f"{c}.{k}"] for k in keys]
    cells = " | ".join(f"{a:.1f} ms ({b:.0f} ms)" for a, b in zip(w, u))
    ratios = " | ".join(f"{w[i] / w[j]:.2f}x ({u[i] / u[j]:.2f}x)"
                        for i, j in ((1, 0), (2, 0), (4, 3)))
    print(f"| {c} | {cells} | {ratios} |")
print()
print("Goals: the default mode at most 1.10x before, --deep at most 2x the default mode "
      "before.\n")
EOF
fi

# ---- False alarms ----
echo "## False alarms on this system's files"
echo
for mode in --deep --whole; do
  "$scan" --no-progress "$mode" --summary "${system_dirs[@]}" >"$work/system.txt" 2>/dev/null \
    || true
  files=$(awk '$1 == "files" { print $2 }' "$work/system.txt")
  found=$(grep -E ': (packed|tampered|damaged)' "$work/system.txt" || true)
  echo "\`pakpeek-scan $mode ${system_dirs[*]}\`: $files files, $(printf '%s' "$found" |
    grep -c . || true) packed, tampered or damaged."
  [ -n "$found" ] && printf '\n```\n%s\n```\n' "$found"
  echo
done

# ---- Recall ----
echo "## Recall on overwritten copies"
echo
python3 bench/verdict_recall.py "$scan" "$work" "$work/fixtures" "$work/small" "$work/programs"
