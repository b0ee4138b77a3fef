#!/usr/bin/env bash
# The benchmarks, in one run: the in-process analysis (Google Benchmark), then
# whole processes side by side on the same file: median wall time of pakpeek,
# of the floor program (against glibc and against musl), of a musl program
# that only exits, of `head -c 65528` and of `file`; instructions per run
# under callgrind; system calls under strace; page faults from GNU time; and
# pakpeek on a 64 KiB file against a sparse 8 GiB one. Prints Markdown tables; ends non-zero only when
# something cannot be built or run, not when a goal is missed.
#
# Settings (environment): BUILD_BENCH (build directory, default build-bench),
# RUNS (timed runs per command, default 1000), ROUNDS (the runs are split
# into this many rounds, default 10), WARMUP (untimed runs per command,
# default 100).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD_BENCH:-build-bench}
RUNS=${RUNS:-1000}
ROUNDS=${ROUNDS:-10}
WARMUP=${WARMUP:-100}

# Everything the measurement needs, installed from Debian when missing.
bash tools/install-deps.sh cmake make g++ gcc libc6-dev musl-tools libbenchmark-dev libcli11-dev \
  nlohmann-json3-dev hyperfine valgrind strace file time coreutils

echo "Building in $BUILD" >&2
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPAKPEEK_TESTS=OFF -DPAKPEEK_BENCH=ON \
  -DPAKPEEK_LIBC=musl >/dev/null
cmake --build "$BUILD" -j "$(nproc)" >/dev/null

pakpeek=$PWD/$BUILD/pakpeek
floor=$PWD/$BUILD/pakpeek_floor
floor_musl=$PWD/$BUILD/pakpeek_floor_musl
empty_musl=$PWD/$BUILD/pakpeek_empty_musl
dynamic=$PWD/$BUILD/pakpeek_dynamic
head_c=$(command -v head)
file_c=$(command -v file)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The files, all laid from the fixture writer's bundled example: the example
# itself (16 KiB, header at 0x3E0), the same padded with zeros to 64 KiB, and
# the same stretched to a sparse 8 GiB.
sample=$work/sample-win32.exe
small=$work/small-64k.exe
large=$work/large-8g.exe
cp "$BUILD/example/sample-win32.exe" "$sample"
cp "$sample" "$small"
head -c $((65536 - $(stat -c %s "$sample"))) /dev/zero >>"$small"
cp "$sample" "$large"
truncate -s 8G "$large"
"$pakpeek" "$sample" >"$work/out" || { echo "pakpeek failed on the example" >&2; exit 1; }

# Median wall time in seconds of each command, in the order given. The runs
# are split into rounds, the commands' order flipping each round, so that a
# change in the machine's load falls on all of them alike; each command's
# result is the median of its round medians. -N: no shell in between;
# standard output goes to /dev/null.
medians() {
  local count=$# round i
  local -a commands=("$@") order
  : >"$work/rounds"
  for ((round = 0; round < ROUNDS; round++)); do
    order=()
    for ((i = 0; i < count; i++)); do
      if ((round % 2 == 0)); then order+=("${commands[i]}"); else order+=("${commands[count - 1 - i]}"); fi
    done
    if ! hyperfine -N --style none --warmup "$((WARMUP / ROUNDS + 1))" \
        --runs "$((RUNS / ROUNDS))" --export-csv "$work/times.csv" "${order[@]}" \
        >/dev/null 2>"$work/hyperfine.err"; then
      cat "$work/hyperfine.err" >&2
      exit 1
    fi
    awk -F, -v flip=$((round % 2)) -v count="$count" \
      'NR > 1 { print (flip ? count - (NR - 1) : NR - 2), $4 }' "$work/times.csv" >>"$work/rounds"
  done
  for ((i = 0; i < count; i++)); do
    awk -v i="$i" '$1 == i { print $2 }' "$work/rounds" | sort -g |
      awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
  done
}

# Instructions of one run under callgrind, with an empty environment so that
# the count does not depend on the caller's variables.
instructions() {
  env -i "$(command -v valgrind)" --tool=callgrind --callgrind-out-file=/dev/null "$@" \
    2>&1 >/dev/null | awk '/Collected :/ { print $NF }'
}

# System calls of one run, execve and exit included.
syscalls() {
  strace -f -o "$work/trace" "$@" >/dev/null 2>&1 || true
  grep -cv -e '^[0-9]* *+++' -e '^[0-9]* *---' "$work/trace"
}

# Minor page faults of one run (the median of five), from GNU time.
faults() {
  local k
  for k in 1 2 3 4 5; do
    /usr/bin/time -f %R -o "$work/faults" "$@" >/dev/null 2>&1 || true
    tail -n 1 "$work/faults"
  done | sort -n | sed -n 3p
}

ms() { awk -v s="$1" 'BEGIN { printf "%.3f", s * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v v="$1" -v op="$2" -v goal="$3" 'BEGIN {
  ok = (op == "<=") ? (v <= goal) : (v >= goal); print ok ? "met" : "MISSED" }'; }

echo "## In-process analysis (Google Benchmark)"
echo
echo '```'
"$PWD/$BUILD/pakpeek_bench" --benchmark_min_time=0.5 2>&1 | grep -v '^\*\*\*WARNING'
echo '```'
echo

echo "Measuring wall times ($RUNS runs each, in $ROUNDS rounds)" >&2
mapfile -t t < <(medians "$pakpeek $sample" "$floor $sample" "$head_c -c 65528 $sample" \
  "$file_c $sample" "$dynamic $sample" "$floor_musl $sample" "$empty_musl")
echo "Counting instructions, system calls and page faults" >&2
measure() {  # name, command...: sets i_name, s_name, f_name
  local name=$1
  shift
  printf -v "i_$name" %s "$(instructions "$@")"
  printf -v "s_$name" %s "$(syscalls "$@")"
  printf -v "f_$name" %s "$(faults "$@")"
}
measure pakpeek "$pakpeek" "$sample"
measure floor "$floor" "$sample"
measure head "$head_c" -c 65528 "$sample"
measure file "$file_c" "$sample"
measure dynamic "$dynamic" "$sample"
measure floor_musl "$floor_musl" "$sample"
measure empty_musl "$empty_musl"

echo "## Whole process on the bundled example ($(stat -c %s "$sample") bytes)"
echo
echo "| Command | Median wall time | Wall time / pakpeek's | Instructions | System calls | Page faults |"
echo "|---|---:|---:|---:|---:|---:|"
row() { echo "| $1 | $(ms "$2") ms | $(ratio "$2" "${t[0]}") | $3 | $4 | $5 |"; }
row "pakpeek FILE (static, musl)" "${t[0]}" "$i_pakpeek" "$s_pakpeek" "$f_pakpeek"
row "floor FILE (static C, musl)" "${t[5]}" "$i_floor_musl" "$s_floor_musl" "$f_floor_musl"
row "empty program (static C, musl)" "${t[6]}" "$i_empty_musl" "$s_empty_musl" "$f_empty_musl"
row "floor FILE (static C, glibc)" "${t[1]}" "$i_floor" "$s_floor" "$f_floor"
row "head -c 65528 FILE" "${t[2]}" "$i_head" "$s_head" "$f_head"
row "file FILE" "${t[3]}" "$i_file" "$s_file" "$f_file"
row "pakpeek FILE, linked dynamically (glibc)" "${t[4]}" "$i_dynamic" "$s_dynamic" "$f_dynamic"
echo

echo "Measuring the file-size ratio" >&2
mapfile -t z < <(medians "$pakpeek $small" "$pakpeek $large")
i_small=$(instructions "$pakpeek" "$small")
i_large=$(instructions "$pakpeek" "$large")
echo "## File size"
echo
echo "| Command | Median wall time | Instructions |"
echo "|---|---:|---:|"
echo "| pakpeek on 64 KiB | $(ms "${z[0]}") ms | $i_small |"
echo "| pakpeek on sparse 8 GiB | $(ms "${z[1]}") ms | $i_large |"
echo

r_floor=$(ratio "${t[0]}" "${t[5]}")
r_head=$(ratio "${t[0]}" "${t[2]}")
r_file=$(ratio "${t[3]}" "${t[0]}")
r_insn=$(ratio "${i_pakpeek//,/}" "${i_floor_musl//,/}")
r_size=$(ratio "${z[1]}" "${z[0]}")
echo "## Goals"
echo
echo "| Measure | Value | Goal | |"
echo "|---|---:|---:|---|"
echo "| pakpeek wall time / musl floor's | ${r_floor}x | at most 1.15x | $(verdict "$r_floor" "<=" 1.15) |"
echo "| pakpeek wall time / head -c's | ${r_head}x | at most 0.5x | $(verdict "$r_head" "<=" 0.5) |"
echo "| file's wall time / pakpeek's | ${r_file}x | at least 5x | $(verdict "$r_file" ">=" 5) |"
echo "| pakpeek instructions / musl floor's | ${r_insn}x | at most 2.5x | $(verdict "$r_insn" "<=" 2.5) |"
echo "| pakpeek wall time, 8 GiB / 64 KiB | ${r_size}x | at most 1.1x | $(verdict "$r_size" "<=" 1.1) |"
echo "| pakpeek wall time / glibc floor's | $(ratio "${t[0]}" "${t[1]}")x | (for reference) | |"
echo "| pakpeek wall time / empty musl program's | $(ratio "${t[0]}" "${t[6]}")x | (for reference) | |"
echo
echo "$(nproc) CPUs, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)," \
  "$(uname -sr); hyperfine $(hyperfine --version | awk '{ print $2 }'); $RUNS runs of each command" \
  "in $ROUNDS rounds; instructions counted by callgrind with an empty environment."
