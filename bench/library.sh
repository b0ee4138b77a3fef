#!/usr/bin/env bash
# The library's benchmarks: pakpeek.scan against `pakpeek-scan --format json` on the
# 50,000 small files of bench/scan.sh (whole processes under hyperfine, and the loop alone
# timed inside Python, records built as dicts); one pakpeek.inspect call on a small buffer
# (a packed file of 4 KiB and a plain one) and on 1 MiB, against one pp_inspect call from
# C on the same bytes (the inspection and its record's JSON); and pakpeek.dask.scan on a
# distributed.LocalCluster of two worker processes against one pakpeek.scan in one
# process, on the same corpus, the cluster's start left out. Prints Markdown tables and
# the goals (within 1.3x of the program; under 5 us above the inspection itself).
#
# Settings (environment): BUILD_BENCH (default build-bench), RUNS (default 10),
# SMALL_FILES (default 50000).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD_BENCH:-build-bench}
RUNS=${RUNS:-10}
SMALL_FILES=${SMALL_FILES:-50000}
CPUS=$(nproc)
python=/usr/bin/python3

bash tools/install-deps.sh cmake make g++ gcc libc6-dev musl-tools libbenchmark-dev \
  libcli11-dev nlohmann-json3-dev libarchive-dev hyperfine pybind11-dev python3-dev \
  python3-dask python3-distributed python3-pandas

echo "Building in $BUILD" >&2
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPAKPEEK_TESTS=OFF -DPAKPEEK_BENCH=ON \
  -DPAKPEEK_LIBC=musl >/dev/null
cmake --build "$BUILD" -j "$CPUS" \
  --target pakpeek_scan pakpeek_scan_corpus pakpeek_python pakpeek_api_bench >/dev/null
scan=$PWD/$BUILD/pakpeek-scan
export PYTHONPATH=$PWD/$BUILD/python

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "Laying the corpus in $work" >&2
"$OLDPWD/$BUILD/pakpeek_scan_corpus" "$work" "$SMALL_FILES" 10 >counts
head -c 1048576 /dev/urandom >mib.bin
packed=$(find small -type f -size -5k | LC_ALL=C sort | sed -n 1p)
plain=$(find small -type f -name '*.txt' | LC_ALL=C sort | sed -n 1p)
[ "$("$scan" --format json "$packed" | grep -c '"status":"packed"')" = 1 ]

echo
echo "#### pakpeek.scan against the program: $SMALL_FILES files in 50 directories"
echo
hyperfine -N -w 2 -r "$RUNS" --export-json hyper.json \
  "$scan --format json small" \
  "$python -c 'import pakpeek
for r in pakpeek.scan([\"small\"]): pass'" \
  "$python -c 'import pakpeek'" >/dev/null
# The loop alone, inside one process: the interpreter's start and the import left out.
"$python" - "$RUNS" >inproc <<'EOF'
import statistics, sys, time
import pakpeek
times = []
for _ in range(int(sys.argv[1])):
    start = time.perf_counter()
    count = sum(1 for _ in pakpeek.scan(["small"]))
    times.append(time.perf_counter() - start)
assert count > 0
print(statistics.median(times) * 1000)
EOF
"$python" - hyper.json "$(cat inproc)" <<'EOF'
import json, sys
runs = json.load(open(sys.argv[1]))["results"]
median = [sorted(r["times"])[len(r["times"]) // 2] * 1000 for r in runs]
program, module, start = median
inproc = float(sys.argv[2])
print("| Command | Median wall time | Time / pakpeek-scan's |")
print("|---|---:|---:|")
print(f"| `pakpeek-scan --format json small` | {program:.1f} ms | 1.00x |")
print(f"| `python3 -c 'for r in pakpeek.scan([\"small\"])'` (whole process) | {module:.1f} ms | {module / program:.2f}x |")
print(f"| `python3 -c 'import pakpeek'` (start and import alone) | {start:.1f} ms | {start / program:.2f}x |")
print(f"| the `pakpeek.scan` loop alone, in process | {inproc:.1f} ms | {inproc / program:.2f}x |")
print()
print(f"Goal: within 1.3x of the program: {'met' if inproc <= 1.3 * program else 'missed'} in process "
      f"({inproc / program:.2f}x), {'met' if module <= 1.3 * program else 'missed'} as a whole process "
      f"({module / program:.2f}x).")
EOF

echo
echo "#### pakpeek.inspect per call, against pp_inspect from C"
echo
"$OLDPWD/$BUILD/pakpeek_api_bench" 20000 "$packed" "$plain" >c_small
"$OLDPWD/$BUILD/pakpeek_api_bench" 500 mib.bin >c_mib
"$python" - "$packed" "$plain" <<'EOF'
import sys, timeit
import pakpeek
c = {}
for name in ("c_small", "c_mib"):
    for line in open(name):
        path, ns = line.split()
        c[path] = float(ns) / 1000
print("| Buffer | `pp_inspect` from C | `pakpeek.inspect` | Above the inspection |")
print("|---|---:|---:|---:|")
worst = 0
for label, path in (("packed, small", sys.argv[1]), ("plain, small", sys.argv[2]),
                    ("1 MiB", "mib.bin")):
    data = open(path, "rb").read()
    calls = 2000 if len(data) > 65536 else 20000
    runs = timeit.repeat(lambda: pakpeek.inspect(data, name=path), number=calls, repeat=5)
    python = sorted(runs)[2] / calls * 1e6
    above = python - c[path]
    if len(data) < 65536:
        worst = max(worst, above)
    print(f"| {label} ({len(data)} bytes) | {c[path]:.2f} us | {python:.2f} us | {above:.2f} us |")
print()
print(f"Goal: under 5 us above the inspection for a small buffer: {'met' if worst < 5 else 'missed'} "
      f"({worst:.2f} us).")
EOF

echo
echo "#### pakpeek.dask.scan on a LocalCluster of two worker processes, against one process"
echo
# The workers are started by spawning Python again, which imports the script
# that started them: it is a file, and its work waits behind a main guard.
cat >cluster.py <<'EOF'
import os, statistics, sys, time, warnings
warnings.simplefilter("ignore")
import dask.bag, distributed
import pakpeek, pakpeek.dask


def main():
    runs = max(3, int(sys.argv[1]) // 3)
    # Whole paths: a worker runs in a directory of its own.
    paths = sorted(os.path.abspath(os.path.join("small", d)) for d in os.listdir("small"))
    one = []
    for _ in range(runs):
        start = time.perf_counter()
        count = sum(1 for r in pakpeek.scan(paths) if r["status"] == "packed")
        one.append(time.perf_counter() - start)
    assert count > 0
    half = max(1, os.cpu_count() // 2)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=50) as cluster, \
            distributed.Client(cluster):
        bag = dask.bag.from_sequence(paths, npartitions=2)
        # Each run's own option words (a ratio that changes nothing here) give its
        # tasks keys of their own, so that no result of an earlier run is reused.
        def records(k):
            return pakpeek.dask.scan(bag, jobs=half, options=[f"--max-ratio={1000 + k}"])

        def packed(k):
            return records(k).filter(lambda r: r["status"] == "packed").count()

        packed(-1).compute()  # workers warmed up
        spread = []
        for k in range(runs):
            start = time.perf_counter()
            assert packed(k).compute() == count
            spread.append(time.perf_counter() - start)
        frame = []
        for k in range(runs):
            start = time.perf_counter()
            table = pakpeek.dask.to_dataframe(records(runs + k)).compute()
            assert (table["status"] == "packed").sum() == count
            frame.append(time.perf_counter() - start)
    a, b, c = (statistics.median(t) * 1000 for t in (one, spread, frame))
    print("| Run | Median wall time | Time / one process's |")
    print("|---|---:|---:|")
    print(f"| `pakpeek.scan` in one process (-j {os.cpu_count()}), packed ones counted | {a:.1f} ms | 1.00x |")
    print(f"| `pakpeek.dask.scan(...)`, packed ones counted, 2 workers (-j {half} each) | {b:.1f} ms | {b / a:.2f}x |")
    print(f"| `pakpeek.dask.to_dataframe(...)` of them all, to pandas, 2 workers | {c:.1f} ms | {c / a:.2f}x |")


if __name__ == "__main__":
    main()
EOF
"$python" cluster.py "$RUNS" 2>/dev/null
