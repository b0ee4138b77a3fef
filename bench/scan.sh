#!/usr/bin/env bash
# The scanner's benchmarks, in one run: pakpeek-scan against its peers and its floor on
# two corpora that pakpeek_scan_corpus lays in a temporary directory: 50,000 small files
# in 50 directories (one in ten packed) and 2,000 files of program sizes (4 KiB to 4 MiB).
# Median wall time (hyperfine), files per second and peak RSS (GNU time) of pakpeek-scan
# in its default mode at -j 1, -j 8 and -j nproc, on the directories and on a list of the
# same files; --whole on the second corpus; `yara -r` with a one-string rule at 1, 2, 4, 8
# and nproc threads; `file` over the files, serially and in nproc processes;
# `find | xargs -P nproc pakpeek`, one process per file; and the floor program at 1, 8
# and nproc threads, each thread sharing one descriptor table as a process's threads do;
# the fair floor beside it, which also searches the bytes for the magic, with a private
# table per thread (--private) and as that many processes (--processes). Then the peak
# RSS of a million-path list at -j 8, and a third corpus of 1,000,000 tiny files (64 to
# 512 bytes) in 1,000 directories, laid on a tmpfs of its own (mounted for the run when
# run as root, else /dev/shm when it has room, else the temporary directory) and removed
# after: pakpeek-scan on the directory and on a list, at the default -j and at twice the
# processors, against the floors and `yara -r`; and the walk's bounds: a directory of a
# million entries, --whole at -j 1024, 10,000 one-file directories, a directory of NESTED
# entries below one of 1.3 times as many (64-byte names), and a tree 20,000 deep with a
# file at every level (its peak RSS at -j 1 and the default -j). Prints Markdown tables
# and the goals; ends non-zero only when something cannot be built or run or a program
# miscounts, not when a goal is missed.
#
# Settings (environment): BUILD_BENCH (build directory, default build-bench), RUNS (timed
# runs of each pakpeek-scan and floor command, default 10), PEER_RUNS (timed runs of each
# yara, file and pakpeek command, default 3), MEMORY_RUNS (runs of the million-path scan,
# default 3), SMALL_FILES (default 50000), PROGRAM_FILES (default 2000), REPEAT (copies of
# the small files' list in the memory run's list, default 20), TINY_FILES (default
# 1000000; 0 leaves the tiny corpus out), TINY_RUNS (timed runs of each command on it,
# default 5; yara once), BIG_ENTRIES (entries of the one large directory, default
# 1000000), NESTED (entries of the directory below, default 200000), PAKPEEK_SCAN (another
# pakpeek-scan to measure in place of the one built here).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD_BENCH:-build-bench}
RUNS=${RUNS:-10}
PEER_RUNS=${PEER_RUNS:-3}
MEMORY_RUNS=${MEMORY_RUNS:-3}
SMALL_FILES=${SMALL_FILES:-50000}
PROGRAM_FILES=${PROGRAM_FILES:-2000}
REPEAT=${REPEAT:-20}
TINY_FILES=${TINY_FILES:-1000000}
TINY_RUNS=${TINY_RUNS:-5}
BIG_ENTRIES=${BIG_ENTRIES:-1000000}
NESTED=${NESTED:-200000}
CPUS=$(nproc)
TWICE=$((2 * CPUS))

# Everything the measurement needs, installed from Debian when missing.
bash tools/install-deps.sh cmake make g++ gcc libc6-dev musl-tools libbenchmark-dev libcli11-dev \
  nlohmann-json3-dev hyperfine yara file time findutils coreutils python3

# Configured as bench/run.sh configures it (the same build directory), so that the pakpeek
# run once per file here is the one measured there: linked against musl.
echo "Building in $BUILD" >&2
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPAKPEEK_TESTS=OFF -DPAKPEEK_BENCH=ON \
  -DPAKPEEK_LIBC=musl >/dev/null
cmake --build "$BUILD" -j "$CPUS" \
  --target pakpeek pakpeek_scan pakpeek_scan_corpus pakpeek_scan_floor >/dev/null

scan=${PAKPEEK_SCAN:-$PWD/$BUILD/pakpeek-scan}
floor=$PWD/$BUILD/pakpeek_scan_floor
pakpeek=$PWD/$BUILD/pakpeek
yara_c=$(command -v yara)

work=$(mktemp -d)
tinyfs=""
big=""
# The tiny corpus's tmpfs is unmounted before the directory that holds it is removed.
cleanup() {
  if [ -n "$tinyfs" ]; then
    umount "$tinyfs" 2>/dev/null || rm -rf "$tinyfs"
  fi
  [ -z "$big" ] || rm -rf "$big"
  rm -rf "$work"
}
trap cleanup EXIT
small=$work/small
programs=$work/programs

echo "Laying the corpora in $work" >&2
"$PWD/$BUILD/pakpeek_scan_corpus" "$work" "$SMALL_FILES" "$PROGRAM_FILES" >"$work/counts"
read -r _ small_files small_packed small_bytes < <(grep '^small ' "$work/counts")
read -r _ program_files program_packed program_bytes < <(grep '^programs ' "$work/counts")
find "$small" -type f | LC_ALL=C sort >"$work/small.list"
find "$programs" -type f | LC_ALL=C sort >"$work/programs.list"
for ((i = 0; i < REPEAT; i++)); do cat "$work/small.list"; done >"$work/million.list"
million_files=$(wc -l <"$work/million.list")

# The one-string rule.
cat >"$work/magic.yar" <<'EOF'
rule packer_magic
{
  strings:
    $magic = "UPX!"
  condition:
    $magic
}
EOF

# Every timing runs on a warm page cache: one untimed pass reads every byte of both
# corpora first, and hyperfine makes one more untimed run of each command.
echo "Warming the page cache: one untimed read of every file" >&2
find "$work" -type f -print0 | xargs -0 cat >/dev/null

# The scanner must see what was laid, in every way it is run here, and yara must match
# the same files.
check() {  # what, files expected, packed expected, command...
  local what=$1 files=$2 packed=$3
  shift 3
  "$1" --summary-only "${@:2}" >"$work/summary" || [ $? -eq 1 ]
  local got_files got_packed
  got_files=$(awk '$1 == "files" { print $2 }' "$work/summary")
  got_packed=$(awk '$1 == "packed" { print $2 }' "$work/summary")
  if [ "$got_files" != "$files" ] || [ "$got_packed" != "$packed" ]; then
    echo "bench/scan.sh: $what: $got_files files, $got_packed packed;" \
      "laid $files files, $packed packed" >&2
    exit 1
  fi
}
echo "Checking the counts" >&2
check "small files" "$small_files" "$small_packed" "$scan" "$small"
check "small files, list" "$small_files" "$small_packed" "$scan" --files-from "$work/small.list"
check "program files" "$program_files" "$program_packed" "$scan" "$programs"
check "program files, --whole" "$program_files" "$program_packed" "$scan" --whole "$programs"
check "million-path list" "$million_files" "$((small_packed * REPEAT))" "$scan" -j 8 \
  --files-from "$work/million.list"
for corpus in small programs; do
  matched=$("$yara_c" -r "$work/magic.yar" "$work/$corpus" | wc -l)
  expected=$small_packed
  [ "$corpus" = programs ] && expected=$program_packed
  if [ "$matched" != "$expected" ]; then
    echo "bench/scan.sh: yara matched $matched $corpus files; $expected hold the magic" >&2
    exit 1
  fi
done

# Thread counts, each once: 1, 8 and the number of processors for pakpeek-scan and the
# floor; 1, 2, 4, 8 and the number of processors for yara.
scan_jobs=$(printf '%s\n' 1 8 "$CPUS" "$TWICE" | sort -n -u)
thread_counts=$(printf '%s\n' 1 2 4 8 "$CPUS" | sort -n -u)

# Median wall time in seconds of one command: RUNS timed runs after WARMUP (1) untimed
# ones.
# With shell "sh" the command runs through sh -c (for pipes), else without a shell;
# standard output goes to /dev/null. ignore: exit codes other than 0 are expected.
median() {  # runs, shell (none|sh), ignore (yes|no), command
  local -a options=(--style none --warmup "${WARMUP:-1}" --runs "$1" --export-csv "$work/times.csv")
  [ "$2" = none ] && options+=(-N)
  [ "$3" = yes ] && options+=(-i)
  if ! hyperfine "${options[@]}" "$4" >/dev/null 2>"$work/hyperfine.err"; then
    cat "$work/hyperfine.err" >&2
    exit 1
  fi
  awk -F, 'NR == 2 { print $4 }' "$work/times.csv"
}

# Peak RSS in KiB of one run, from GNU time: with a pipe or many processes, that of the
# largest single process.
peak() {  # shell (none|sh), command
  if [ "$1" = sh ]; then
    /usr/bin/time -f %M -o "$work/rss" sh -c "$2" >/dev/null 2>&1 || true
  else
    # shellcheck disable=SC2086  # the command's words, split as hyperfine -N splits them
    /usr/bin/time -f %M -o "$work/rss" $2 >/dev/null 2>&1 || true
  fi
  tail -n 1 "$work/rss"
}

declare -A T M
measure() {  # key, runs, shell, ignore, command
  echo "  $5" >&2
  T[$1]=$(median "$2" "$3" "$4" "$5")
  M[$1]=$(peak "$3" "$5")
}

# One corpus: every command over the same files.
measure_corpus() {  # key prefix, directory, list, files
  local p=$1 dir=$2 list=$3 files=$4 j batch
  batch=$(((files + 4 * CPUS - 1) / (4 * CPUS)))
  for j in $scan_jobs; do
    measure "$p.scan.$j" "$RUNS" none no "$scan -j $j $dir"
    measure "$p.list.$j" "$RUNS" none no "$scan -j $j --files-from $list"
    measure "$p.floor.$j" "$RUNS" none no "$floor -j $j $list"
    measure "$p.private.$j" "$RUNS" none no "$floor -j $j --private --search $list"
    measure "$p.process.$j" "$RUNS" none no "$floor -j $j --processes --search $list"
  done
  measure "$p.scan.default" "$RUNS" none no "$scan $dir"
  for j in $thread_counts; do
    measure "$p.yara.$j" "$PEER_RUNS" none no "$yara_c -r -p $j $work/magic.yar $dir"
  done
  measure "$p.file.serial" "$PEER_RUNS" sh no "find $dir -type f -print0 | xargs -0 file"
  measure "$p.file.parallel" "$PEER_RUNS" sh no \
    "find $dir -type f -print0 | xargs -0 -P $CPUS -n $batch file"
  measure "$p.pakpeek" "$PEER_RUNS" sh yes \
    "find $dir -type f -print0 | xargs -0 -n 1 -P $CPUS $pakpeek"
}

echo "Measuring the small files" >&2
measure_corpus small "$small" "$work/small.list" "$small_files"
echo "Measuring the program-size files" >&2
measure_corpus programs "$programs" "$work/programs.list" "$program_files"
measure programs.whole.1 "$RUNS" none no "$scan -j 1 --whole $programs"
measure programs.whole.default "$RUNS" none no "$scan --whole $programs"

echo "Measuring the million-path list" >&2
: >"$work/million"
for ((i = 0; i < MEMORY_RUNS; i++)); do
  /usr/bin/time -f '%e %M' -o "$work/one" "$scan" -j 8 --files-from "$work/million.list" \
    >/dev/null 2>&1 || true
  tail -n 1 "$work/one" >>"$work/million"
done
million_time=$(awk '{ print $1 }' "$work/million" | sort -g |
  awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
million_rss=$(awk '{ print $2 }' "$work/million" | sort -n | tail -n 1)

# What the walk must hold in bounds: one directory of a million entries with 64-byte names
# (a corpus named by hash), on a tmpfs when one has room; --whole at -j 1024 over the small
# files; and 10,000 directories of one file each, given in a list, beside the 10,000 files.
echo "Measuring the walk's bounds" >&2
shm=/dev/shm
if [ -d "$shm" ] && [ -w "$shm" ] &&
  [ "$(df -Pk "$shm" | awk 'NR == 2 { print $4 }')" -gt $((2 * 1024 * 1024)) ] &&
  [ "$(df -Pi "$shm" | awk 'NR == 2 { print $4 }')" -gt $((2 * BIG_ENTRIES)) ]; then
  big=$(mktemp -d "$shm/pakpeek-bench.XXXXXX")
else
  big=$(mktemp -d "$work/big.XXXXXX")
fi
python3 - "$big/hashed" "$BIG_ENTRIES" <<'PY'
import hashlib, os, sys
os.mkdir(sys.argv[1])
fd = os.open(sys.argv[1], os.O_RDONLY)
for k in range(int(sys.argv[2])):
    os.close(os.open(hashlib.sha256(b"%d" % k).hexdigest(), os.O_CREAT | os.O_WRONLY,
                     dir_fd=fd))
PY
# A big directory below a big directory, and a deep tree with a file at every level.
python3 - "$big" "$NESTED" <<'PY'
import hashlib, os, sys
root, below = sys.argv[1], int(sys.argv[2])
def fill(path, count, salt):
    os.makedirs(path)
    fd = os.open(path, os.O_RDONLY)
    for k in range(count):
        name = hashlib.sha256(b"%s%d" % (salt, k)).hexdigest()
        os.close(os.open(name, os.O_CREAT | os.O_WRONLY, dir_fd=fd))
    os.close(fd)
fill(root + "/nested", below * 13 // 10, b"above")
fill(root + "/nested/0below", below, b"below")
os.mkdir(root + "/deep")
fd = os.open(root + "/deep", os.O_RDONLY)
for level in range(20000):
    os.close(os.open("f", os.O_CREAT | os.O_WRONLY, dir_fd=fd))
    os.mkdir("d", dir_fd=fd)
    down = os.open("d", os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = down
os.close(fd)
PY
mkdir "$big/dirs" "$big/files"
for ((k = 0; k < 10000; k++)); do
  mkdir "$big/dirs/d$k"
  : >"$big/dirs/d$k/f"
  : >"$big/files/f$k"
done
find "$big/dirs" -mindepth 1 -maxdepth 1 | LC_ALL=C sort >"$work/dirs.list"
find "$big/files" -type f | LC_ALL=C sort >"$work/files.list"
check "million-entry directory" "$BIG_ENTRIES" 0 "$scan" "$big/hashed"
check "10,000 directories" 10000 0 "$scan" --files-from "$work/dirs.list"
measure big.default "$MEMORY_RUNS" none yes "$scan --summary-only $big/hashed"
nested_files=$((NESTED * 13 / 10 + NESTED))
check "a big directory below a big one" "$nested_files" 0 "$scan" "$big/nested"
check "a tree 20,000 deep" 20000 0 "$scan" "$big/deep"
measure nested.default "$MEMORY_RUNS" none yes "$scan --summary-only $big/nested"
measure nested.below "$MEMORY_RUNS" none yes "$scan --summary-only $big/nested/0below"
measure deep.1 "$MEMORY_RUNS" none yes "$scan -j 1 --summary-only $big/deep"
measure deep.default "$MEMORY_RUNS" none yes "$scan --summary-only $big/deep"
measure whole.default "$RUNS" none no "$scan --whole $small"
measure whole.1024 "$RUNS" none no "$scan --whole -j 1024 $small"
bound_jobs=$(printf '%s\n' 1 8 64 "$CPUS" | sort -n -u)
for j in $bound_jobs; do
  measure "dirs.$j" "$RUNS" none yes "$scan -j $j --files-from $work/dirs.list"
  measure "files.$j" "$RUNS" none yes "$scan -j $j --files-from $work/files.list"
done

# Formatting.
ms() { awk -v s="$1" 'BEGIN { printf (s < 1 ? "%.1f ms" : "%.2f s"), (s < 1 ? s * 1000 : s) }'; }
rate() {  # files per second, digits in groups of three
  awk -v n="$1" -v s="$2" 'BEGIN { v = sprintf("%.0f", n / s)
    while (v ~ /[0-9][0-9][0-9][0-9]/) sub(/[0-9][0-9][0-9]($|,)/, ",&", v)
    print v }'
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { v = a / b; printf (v < 10 ? "%.2f" : "%.0f"), v }'; }
verdict() { awk -v v="$1" -v op="$2" -v goal="$3" 'BEGIN {
  ok = (op == "<=") ? (v <= goal) : (op == "<") ? (v < goal) : (v >= goal)
  print ok ? "met" : "MISSED" }'; }

# The key of the fastest yara run of a corpus.
best_yara() {
  local p=$1 best="" j
  for j in $thread_counts; do
    if [ -z "$best" ] || awk -v a="${T[$p.yara.$j]}" -v b="${T[$best]}" 'BEGIN { exit !(a < b) }'; then
      best=$p.yara.$j
    fi
  done
  echo "$best"
}

# The tiny corpus: laid after the others are measured, on a tmpfs, and measured at fewer
# runs (a run takes seconds); yara once, without an untimed run first.
if [ "$TINY_FILES" -gt 0 ]; then
  tinyfs=$work/tinyfs
  mkdir -p "$tinyfs"
  # A tmpfs of its own where one can be mounted; else /dev/shm when it has the room (a
  # page per file and then some), else the temporary directory.
  if ! { [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=$((TINY_FILES / 128 + 512))m tmpfs "$tinyfs" 2>/dev/null; }; then
    rmdir "$tinyfs"
    tinyfs=""
    if [ "$(df -k --output=avail /dev/shm 2>/dev/null | tail -n 1)" -gt $((TINY_FILES * 8)) ] 2>/dev/null; then
      tinyfs=$(mktemp -d /dev/shm/pakpeek-tiny.XXXXXX)
    else
      tinyfs=$work/tiny-corpus
      mkdir -p "$tinyfs"
    fi
    tiny_where="$tinyfs's file system"
  else
    tiny_where="a tmpfs mounted for the run"
  fi
  echo "Laying $TINY_FILES tiny files on $tiny_where" >&2
  "$PWD/$BUILD/pakpeek_scan_corpus" --tiny "$tinyfs" "$TINY_FILES" >"$work/tiny.counts"
  read -r _ tiny_files tiny_packed tiny_bytes <"$work/tiny.counts"
  tiny=$tinyfs/tiny
  find "$tiny" -type f | LC_ALL=C sort >"$work/tiny.list"
  check "tiny files" "$tiny_files" "$tiny_packed" "$scan" "$tiny"
  check "tiny files, list" "$tiny_files" "$tiny_packed" "$scan" --files-from "$work/tiny.list"
  echo "Measuring the tiny files" >&2
  measure tiny.scan.default "$TINY_RUNS" none no "$scan $tiny"
  measure tiny.list.default "$TINY_RUNS" none no "$scan --files-from $work/tiny.list"
  for j in 8 "$TWICE"; do
    measure "tiny.scan.$j" "$TINY_RUNS" none no "$scan -j $j $tiny"
    measure "tiny.list.$j" "$TINY_RUNS" none no "$scan -j $j --files-from $work/tiny.list"
  done
  measure "tiny.floor.$CPUS" "$TINY_RUNS" none no "$floor -j $CPUS $work/tiny.list"
  measure "tiny.private.$CPUS" "$TINY_RUNS" none no \
    "$floor -j $CPUS --private --search $work/tiny.list"
  measure "tiny.process.$CPUS" "$TINY_RUNS" none no \
    "$floor -j $CPUS --processes --search $work/tiny.list"
  tiny_yara_jobs=$(best_yara small | sed 's/.*\.yara\.//')
  echo "  $yara_c -r -p $tiny_yara_jobs $work/magic.yar $tiny (once)" >&2
  T[tiny.yara]=$(WARMUP=0 median 1 none no "$yara_c -r -p $tiny_yara_jobs $work/magic.yar $tiny")
fi

table() {  # key prefix, files, directory name
  local p=$1 files=$2 name=$3 j reference=${T[$1.scan.default]}
  echo "| Command | Median wall time | Files/s | Peak RSS | Time / pakpeek-scan's |"
  echo "|---|---:|---:|---:|---:|"
  row() {  # label, key
    echo "| $1 | $(ms "${T[$2]}") | $(rate "$files" "${T[$2]}") | $(mib "${M[$2]}") |" \
      "$(ratio "${T[$2]}" "$reference")x |"
  }
  row "\`pakpeek-scan $name\` (default, -j $CPUS)" "$p.scan.default"
  for j in $scan_jobs; do row "\`pakpeek-scan -j $j $name\`" "$p.scan.$j"; done
  for j in $scan_jobs; do row "\`pakpeek-scan -j $j --files-from LIST\`" "$p.list.$j"; done
  if [ "$p" = programs ]; then
    row "\`pakpeek-scan -j 1 --whole $name\`" "programs.whole.1"
    row "\`pakpeek-scan --whole $name\` (-j $CPUS)" "programs.whole.default"
  fi
  for j in $scan_jobs; do
    row "floor, $j thread$([ "$j" -gt 1 ] && echo s), LIST" "$p.floor.$j"
  done
  for j in $scan_jobs; do
    row "fair floor, $j thread$([ "$j" -gt 1 ] && echo s), private tables, LIST" "$p.private.$j"
  done
  for j in $scan_jobs; do
    row "fair floor, $j process$([ "$j" -gt 1 ] && echo es), LIST" "$p.process.$j"
  done
  for j in $thread_counts; do row "\`yara -r -p $j\`" "$p.yara.$j"; done
  row "\`find \\| xargs -0 file\` (one process)" "$p.file.serial"
  row "\`find \\| xargs -0 -P $CPUS -n $(((files + 4 * CPUS - 1) / (4 * CPUS))) file\`" \
    "$p.file.parallel"
  row "\`find \\| xargs -0 -n 1 -P $CPUS pakpeek\`" "$p.pakpeek"
}

echo "## Small files: $small_files files in 50 directories, $small_packed packed," \
  "$(mib "$((small_bytes / 1024))")"
echo
table small "$small_files" small
echo
echo "## Program-size files: $program_files files, $program_packed packed," \
  "$(mib "$((program_bytes / 1024))")"
echo
table programs "$program_files" programs
echo
echo "## A list of $million_files paths (the small files $REPEAT times), -j 8"
echo
echo "| Command | Median wall time | Files/s | Peak RSS |"
echo "|---|---:|---:|---:|"
echo "| \`pakpeek-scan -j 8 --files-from LIST\` | $(ms "$million_time")" \
  "| $(rate "$million_files" "$million_time") | $(mib "$million_rss") |"
echo

if [ "$TINY_FILES" -gt 0 ]; then
  echo "## Tiny files: $tiny_files files in 1,000 directories, $tiny_packed packed," \
    "$(mib "$((tiny_bytes / 1024))"), on $tiny_where"
  echo
  echo "| Command | Median wall time | Files/s | Peak RSS | Time / pakpeek-scan's |"
  echo "|---|---:|---:|---:|---:|"
  tiny_row() {  # label, key
    local rss="-"
    [ -n "${M[$2]:-}" ] && rss=$(mib "${M[$2]}")
    echo "| $1 | $(ms "${T[$2]}") | $(rate "$tiny_files" "${T[$2]}") | $rss |" \
      "$(ratio "${T[$2]}" "${T[tiny.scan.default]}")x |"
  }
  tiny_row "\`pakpeek-scan tiny\` (default, -j $CPUS)" tiny.scan.default
  for j in 8 "$TWICE"; do tiny_row "\`pakpeek-scan -j $j tiny\`" "tiny.scan.$j"; done
  tiny_row "\`pakpeek-scan --files-from LIST\` (default, -j $CPUS)" tiny.list.default
  for j in 8 "$TWICE"; do tiny_row "\`pakpeek-scan -j $j --files-from LIST\`" "tiny.list.$j"; done
  tiny_row "floor, $CPUS threads, LIST" "tiny.floor.$CPUS"
  tiny_row "fair floor, $CPUS threads, private tables, LIST" "tiny.private.$CPUS"
  tiny_row "fair floor, $CPUS processes, LIST" "tiny.process.$CPUS"
  tiny_row "\`yara -r -p $tiny_yara_jobs\` (1 run)" tiny.yara
  echo
fi

# The key of the fastest of the given keys.
fastest() {
  local best="" key
  for key in "$@"; do
    if [ -z "$best" ] || awk -v a="${T[$key]}" -v b="${T[$best]}" 'BEGIN { exit !(a < b) }'; then
      best=$key
    fi
  done
  echo "$best"
}
echo "## The walk's bounds"
echo
echo "| Command | Median wall time | Peak RSS | Goal | |"
echo "|---|---:|---:|---:|---|"
echo "| \`pakpeek-scan --summary-only DIR\`, $BIG_ENTRIES entries of 64-byte names" \
  "| $(ms "${T[big.default]}") | $(mib "${M[big.default]}") | under 64 MiB |" \
  "$(verdict "${M[big.default]}" "<" 65536) |"
# Linear: an entry of the whole costs about what one of the directory below alone does.
per_entry=$(awk -v a="${T[nested.default]}" -v na="$nested_files" -v b="${T[nested.below]}" \
  -v nb="$NESTED" 'BEGIN { printf "%.2f", (a / na) / (b / nb) }')
echo "| \`pakpeek-scan --summary-only DIR\`, $nested_files entries, $NESTED of them in a" \
  "directory below the rest | $(ms "${T[nested.default]}") | $(mib "${M[nested.default]}") |" \
  "an entry at most 1.5x one of the directory below alone |" \
  "$(verdict "$per_entry" "<=" 1.5) (${per_entry}x) |"
echo "| \`pakpeek-scan --summary-only DIR\`, the $NESTED below alone" \
  "| $(ms "${T[nested.below]}") | $(mib "${M[nested.below]}") | | |"
for j in 1 default; do
  echo "| \`pakpeek-scan --summary-only DIR\`, 20,000 deep, a file at every level, -j $j" \
    "| $(ms "${T[deep.$j]}") | $(mib "${M[deep.$j]}") | under 64 MiB |" \
    "$(verdict "${M[deep.$j]}" "<" 65536) |"
done
echo "| \`pakpeek-scan --whole small\` (-j $CPUS) | $(ms "${T[whole.default]}")" \
  "| $(mib "${M[whole.default]}") | | |"
echo "| \`pakpeek-scan --whole -j 1024 small\` | $(ms "${T[whole.1024]}")" \
  "| $(mib "${M[whole.1024]}") | under 64 MiB | $(verdict "${M[whole.1024]}" "<" 65536) |"
for j in $bound_jobs; do
  echo "| \`pakpeek-scan -j $j --files-from LIST\`, 10,000 one-file directories" \
    "| $(ms "${T[dirs.$j]}") | $(mib "${M[dirs.$j]}") | at most 3x the files |" \
    "$(verdict "$(ratio "${T[dirs.$j]}" "${T[files.$j]}")" "<=" 3) ($(ratio "${T[dirs.$j]}" \
    "${T[files.$j]}")x) |"
  echo "| \`pakpeek-scan -j $j --files-from LIST\`, their 10,000 files | $(ms "${T[files.$j]}")" \
    "| $(mib "${M[files.$j]}") | | |"
done
echo

goal() {  # label, value, op, target, shown target
  echo "| $1 | ${2}x | $5 | $(verdict "$2" "$3" "$4") |"
}
speedup() { ratio "${T[$1]}" "${T[$2]}"; }
runs() { if [ "$1" = 1 ]; then echo "1 run"; else echo "$1 runs"; fi; }
echo "## Goals"
echo
echo "| Goal | Measured | Target | |"
echo "|---|---:|---:|---|"
for p in small programs; do
  goal "$p: yara -r at its best ($(best_yara $p | sed 's/.*\.yara\./-p /')) / default" \
    "$(speedup "$(best_yara $p)" $p.scan.default)" ">=" 10 "at least 10x"
done
# file as it is run, one process over many names, is the goal's measure; file has no
# threads of its own, so the same in nproc processes is shown beside it.
goal "small: find \\| xargs file / default" "$(speedup small.file.serial small.scan.default)" \
  ">=" 50 "at least 50x"
goal "programs: find \\| xargs file / default" \
  "$(speedup programs.file.serial programs.scan.default)" ">=" 20 "at least 20x"
goal "small: file in $CPUS processes / default (for reference)" \
  "$(speedup small.file.parallel small.scan.default)" ">=" 50 "at least 50x"
goal "programs: file in $CPUS processes / default (for reference)" \
  "$(speedup programs.file.parallel programs.scan.default)" ">=" 20 "at least 20x"
for p in small programs; do
  goal "$p: find \\| xargs -P $CPUS pakpeek / default" "$(speedup $p.pakpeek $p.scan.default)" \
    ">=" 100 "at least 100x"
done
for p in small programs; do
  goal "$p: default on LIST / floor, $CPUS threads" "$(speedup "$p.list.$CPUS" "$p.floor.$CPUS")" \
    "<=" 1.5 "at most 1.5x"
done
for p in small programs; do
  goal "$p: default on the directory / floor (for reference)" \
    "$(speedup "$p.scan.default" "$p.floor.$CPUS")" "<=" 1.5 "at most 1.5x"
done
for p in small programs; do
  goal "$p: -j 1 / -j 8" "$(speedup $p.scan.1 $p.scan.8)" ">=" 5 "at least 5x"
done
# Twice the processors: within 1.1x of the best on the small and tiny files.
for p in small programs; do
  best=$(fastest $p.scan.default $(for j in $scan_jobs; do echo $p.scan.$j; done))
  most=1.1
  [ "$p" = programs ] && most=1.2
  goal "$p: -j $TWICE / the best -j (${best##*.})" "$(speedup "$p.scan.$TWICE" "$best")" \
    "<=" "$most" "at most ${most}x"
done
goal "small: default / fair floor, $CPUS threads, private tables" \
  "$(speedup small.scan.default "small.private.$CPUS")" "<=" 1.2 "at most 1.2x"
goal "small: default on LIST / fair floor, $CPUS threads, private tables" \
  "$(speedup "small.list.$CPUS" "small.private.$CPUS")" "<=" 1.2 "at most 1.2x"
goal "small: default on LIST / default on the directory" \
  "$(speedup "small.list.$CPUS" small.scan.default)" "<=" 1.0 "no slower"
if [ "$TINY_FILES" -gt 0 ]; then
  goal "tiny: default / fair floor, $CPUS threads, private tables" \
    "$(speedup tiny.scan.default "tiny.private.$CPUS")" "<=" 1.2 "at most 1.2x"
  goal "tiny: default on LIST / fair floor, $CPUS threads, private tables" \
    "$(speedup tiny.list.default "tiny.private.$CPUS")" "<=" 1.2 "at most 1.2x"
  goal "tiny: default on LIST / default on the directory" \
    "$(speedup tiny.list.default tiny.scan.default)" "<=" 1.0 "no slower"
  goal "tiny: default / fair floor, $CPUS processes (for reference)" \
    "$(speedup tiny.scan.default "tiny.process.$CPUS")" "<=" 1.2 "at most 1.2x"
  goal "tiny: yara -r -p $tiny_yara_jobs / default" "$(speedup tiny.yara tiny.scan.default)" \
    ">=" 30 "at least 30x"
  best=$(fastest tiny.scan.default tiny.scan.8 "tiny.scan.$TWICE")
  goal "tiny: -j $TWICE / the best -j (${best##*.})" "$(speedup "tiny.scan.$TWICE" "$best")" \
    "<=" 1.1 "at most 1.1x"
  echo "| tiny: peak RSS, default | $(mib "${M[tiny.scan.default]}") | under 16 MiB |" \
    "$(verdict "${M[tiny.scan.default]}" "<" 16384) |"
fi
goal "programs: yara -r at its best / --whole" \
  "$(speedup "$(best_yara programs)" programs.whole.default)" ">=" 2 "at least 2x"
echo "| peak RSS, $million_files paths, -j 8 | $(mib "$million_rss") | under 64 MiB |" \
  "$(verdict "$million_rss" "<" 65536) |"
echo
echo "$CPUS CPUs, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)," \
  "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)," \
  "$(uname -sr); hyperfine $(hyperfine --version | awk '{ print $2 }')," \
  "yara $("$yara_c" --version), $(file --version | head -n 1);" \
  "warm page cache; median of $(runs "$RUNS") (pakpeek-scan, floor) or $(runs "$PEER_RUNS")" \
  "(yara, file, pakpeek) after one untimed run; peak RSS of one more run."
