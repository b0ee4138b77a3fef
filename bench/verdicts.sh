#!/usr/bin/env bash
# What the scanner's verdicts cost and what they find, in one run:
# - cost: the default mode, --deep and --whole on the two corpora of bench/scan.sh, against the
#   scanner of BASELINE (a git revision from before the verdicts, built here from
#   `git archive`), median wall time under hyperfine;
# - the default mode and --deep against BASELINE on the system's libraries (SYSTEM_LIB);
# - the search of whole files for the header of a lone early block: OVERLAY_FILES packed ELF
#   files with 1 MiB appended (half with every magic replaced), laid by pakpeek_scan_corpus
#   --overlays, in the default mode against BASELINE and --whole, with what each finds;
# - false alarms: every mode (default, --deep, --whole, -z) over the system's files,
#   archives and jars included; every packed, tampered or damaged file or member found there
#   is listed with its record, which says why (none is the goal on a Debian system);
# - recall: overwritten copies of the bundled sample and of every packed file of the corpora
#   (bench/verdict_recall.py).
# Prints Markdown; ends non-zero only when something cannot be built or run.
#
# Settings (environment): BUILD_BENCH (default build-bench), RUNS (timed runs of each command,
# default 10), SMALL_FILES (default 50000), PROGRAM_FILES (default 2000), BASELINE (default
# main; the cost table is left out when it names no revision), SYSTEM_DIRS (default /usr
# /opt), SYSTEM_LIB (default /usr/lib), OVERLAY_FILES (default 200), PAKPEEK_SCAN (another
# pakpeek-scan to measure in place of the one built here).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD_BENCH:-build-bench}
RUNS=${RUNS:-10}
SMALL_FILES=${SMALL_FILES:-50000}
PROGRAM_FILES=${PROGRAM_FILES:-2000}
BASELINE=${BASELINE:-main}
read -r -a system_dirs <<<"${SYSTEM_DIRS:-/usr /opt}"
SYSTEM_LIB=${SYSTEM_LIB:-/usr/lib}
OVERLAY_FILES=${OVERLAY_FILES:-200}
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
    # -i: a scan that finds nothing packed (exit code 1) is timed as well.
    hyperfine -N -i --warmup 1 --runs "$RUNS" --export-json "$work/t.json" -- "$*" >/dev/null 2>&1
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

  echo "Timing the system's libraries and the files with data appended" >&2
  "$PWD/$BUILD/pakpeek_scan_corpus" --overlays "$work" "$OVERLAY_FILES" >/dev/null
  : >"$work/times"
  time_of lib.before "$baseline" --no-progress "$SYSTEM_LIB"
  time_of lib.default "$scan" --no-progress "$SYSTEM_LIB"
  time_of lib.deep "$scan" --no-progress --deep "$SYSTEM_LIB"
  time_of overlays.before "$baseline" --no-progress "$work/overlays"
  time_of overlays.default "$scan" --no-progress "$work/overlays"
  time_of overlays.whole "$scan" --no-progress --whole "$work/overlays"
  for run in "before $baseline" "default $scan" "whole $scan --whole"; do
    read -r label command <<<"$run"
    # shellcheck disable=SC2086
    $command --no-progress --summary-only "$work/overlays" >"$work/found.$label" || true
  done
  python3 - "$work" "$SYSTEM_LIB" "$(du -sb "$work/overlays" | cut -f1)" <<'EOF'
import sys
work, lib, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
wall, cpu = {}, {}
for line in open(f"{work}/times"):
    label, median, used = line.split()
    wall[label], cpu[label] = float(median), float(used)
def cell(label):
    return f"{wall[label]:.1f} ms ({cpu[label]:.0f} ms)"
print(f"## The default mode and --deep on {lib}\n")
print("| Before | Default | --deep | Default / before | --deep / default |")
print("|---:|---:|---:|---:|---:|")
print(f"| {cell('lib.before')} | {cell('lib.default')} | {cell('lib.deep')} | "
      f"{wall['lib.default'] / wall['lib.before']:.2f}x "
      f"({cpu['lib.default'] / cpu['lib.before']:.2f}x) | "
      f"{wall['lib.deep'] / wall['lib.default']:.2f}x "
      f"({cpu['lib.deep'] / cpu['lib.default']:.2f}x) |\n")
print("Goal: the default mode within 1.05x of before.\n")
def found(label):
    counts = {}
    for line in open(f"{work}/found.{label}"):
        words = line.rsplit(None, 1)
        if len(words) == 2 and words[1].isdigit():
            counts[words[0]] = int(words[1])
    return f"{counts.get('packed', 0)} packed, {counts.get('tampered', 0)} tampered"
print(f"## Packed ELF files with 1 MiB appended ({size / 2**20:.0f} MiB)\n")
print("| Run | Time | MiB/s | Found |")
print("|---|---:|---:|---|")
for label, name in (("before", "before, default mode"), ("default", "default mode"),
                    ("whole", "--whole")):
    key = f"overlays.{label}"
    print(f"| {name} | {cell(key)} | {size / 2**20 / (wall[key] / 1000):.0f} | "
          f"{found(label)} |")
print()
EOF
fi

# ---- False alarms ----
echo "## False alarms on this system's files"
echo
for mode in "" --deep --whole -z "-z --deep" "-z --whole"; do
  # shellcheck disable=SC2086
  "$scan" --no-progress $mode --packed-only --summary "${system_dirs[@]}" >"$work/system.txt" \
    2>/dev/null || true
  files=$(awk '$1 == "files" { print $2 }' "$work/system.txt")
  members=$(awk '$1 == "members" && NF == 2 { print $2 }' "$work/system.txt")
  found=$(grep -E ': (packed|tampered|damaged)' "$work/system.txt" || true)
  echo "\`pakpeek-scan${mode:+ $mode} ${system_dirs[*]}\`: $files files${members:+, $members \
members}, $(printf '%s' "$found" | grep -c . || true) packed, tampered or damaged."
  [ -n "$found" ] && printf '\n```\n%s\n```\n' "$found"
  echo
done

# ---- Recall ----
echo "## Recall on overwritten copies"
echo
python3 bench/verdict_recall.py "$scan" "$work" "$work/fixtures" "$work/small" "$work/programs"
