#!/usr/bin/env bash
# pakpeek.dask against one process: DASK_FILES small files (bench/scan.sh's corpus, in 50
# directories) scanned by one pakpeek.scan in one process (-j all processors), and on a
# distributed.LocalCluster of worker processes, each pinned to processors of its own
# (sched_setaffinity) and scanning with -j its share: pakpeek.dask.scan over a bag of paths
# (the path-by-path API: its records counted on the workers, and its to_dataframe brought to
# the client), and pakpeek.dask.scan_parts over the 50 directories as parts (two
# partitions of consecutive ones for each worker), the
# packed files counted on the workers (a reduction: only the count comes back) and the whole
# frame brought to the client. Then the same parts on 1, 2 and 4 workers of as many
# processors each, as machines of that many cores would be: the speed-up by workers. The
# cluster's start is left out; each run's option words differ, so no result is reused.
# Prints Markdown tables and the goals (2 workers within 1.5x of one process; under 3 us a
# path above it).
#
# Settings (environment): BUILD_BENCH (default build-bench), RUNS (default 5),
# DASK_FILES (default 100000).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD_BENCH:-build-bench}
RUNS=${RUNS:-5}
DASK_FILES=${DASK_FILES:-100000}
CPUS=$(nproc)
python=/usr/bin/python3

bash tools/install-deps.sh cmake make g++ gcc libc6-dev musl-tools libbenchmark-dev \
  libcli11-dev nlohmann-json3-dev libarchive-dev pybind11-dev python3-dev \
  python3-dask python3-distributed python3-pandas

echo "Building in $BUILD" >&2
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPAKPEEK_TESTS=OFF -DPAKPEEK_BENCH=ON \
  -DPAKPEEK_LIBC=musl >/dev/null
cmake --build "$BUILD" -j "$CPUS" --target pakpeek_scan_corpus pakpeek_python >/dev/null
export PYTHONPATH=$PWD/$BUILD/python

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "Laying the corpus in $work" >&2
"$OLDPWD/$BUILD/pakpeek_scan_corpus" "$work" "$DASK_FILES" 10 >counts

# The workers are started by spawning Python again, which imports the script
# that started them: it is a file, and its work waits behind a main guard.
cat >dask_bench.py <<'EOF'
import os, statistics, sys, time, warnings
warnings.simplefilter("ignore")
import dask.bag, distributed
import pakpeek, pakpeek.dask

RUNS = int(sys.argv[1])
CORES = sorted(os.sched_getaffinity(0))
key = [0]


def words():
    # A ratio that changes nothing here: each run's tasks get keys of their own.
    key[0] += 1
    return [f"--max-ratio={1000 + key[0]}"]


def pin(dask_worker, share):
    k = int(dask_worker.name)
    os.sched_setaffinity(0, set(CORES[k * share:(k + 1) * share]))


def median(run):
    run()  # warmed up
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def on_cluster(workers, share, runs):
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=50) as cluster, \
            distributed.Client(cluster) as client:
        client.run(pin, share=share)
        return {name: median(lambda: run(share)) for name, run in runs.items()}


def main():
    dirs = sorted(os.path.abspath(os.path.join("small", d)) for d in os.listdir("small"))
    paths = sorted(os.path.join(d, f) for d in dirs for f in os.listdir(d))
    n = len(paths)
    cpus = len(CORES)
    count = sum(1 for r in pakpeek.scan(dirs) if r["status"] == "packed")

    def one_process():
        assert sum(1 for r in pakpeek.scan(dirs) if r["status"] == "packed") == count

    one = median(one_process)
    bag = dask.bag.from_sequence(paths, npartitions=4)

    def bag_count(share):
        records = pakpeek.dask.scan(bag, jobs=share, options=words())
        assert records.filter(lambda r: r["status"] == "packed").count().compute() == count

    def bag_frame(share):
        records = pakpeek.dask.scan(bag, jobs=share, options=words())
        assert len(pakpeek.dask.to_dataframe(records).compute()) == n

    def parts(share):
        # Two partitions for each worker, of consecutive directories.
        workers = len(distributed.get_client().scheduler_info()["workers"])
        return pakpeek.dask.scan_parts(dirs, npartitions=2 * workers, jobs=share,
                                       options=words())

    def parts_count(share):
        assert int((parts(share)["status"] == "packed").sum().compute()) == count

    def parts_frame(share):
        assert len(parts(share).compute()) == n

    half = max(1, cpus // 2)
    two = on_cluster(2, half, {"bag": bag_count, "bag frame": bag_frame, "count": parts_count,
                               "frame": parts_frame})
    print(f"#### {n} paths in 50 directories: one process against 2 workers of {half} "
          "processors each")
    print()
    print("| Run | Median wall time | Time / one process's | Above it, a path |")
    print("|---|---:|---:|---:|")
    print(f"| `pakpeek.scan` in one process (-j {cpus}), packed ones counted | "
          f"{one * 1000:.1f} ms | 1.00x | |")
    rows = [("bag", "`pakpeek.dask.scan(bag of paths)`, packed ones counted on the workers"),
            ("bag frame", "`pakpeek.dask.to_dataframe(scan(bag of paths)).compute()`, to the client"),
            ("count", "`pakpeek.dask.scan_parts(directories)`, packed ones counted on the workers"),
            ("frame", "`pakpeek.dask.scan_parts(directories).compute()`, the frame to the client")]
    for name, label in rows:
        t = two[name]
        print(f"| {label} | {t * 1000:.1f} ms | {t / one:.2f}x | {(t - one) / n * 1e6:+.2f} us |")
    print()
    ratio = two["count"] / one
    above = (two["count"] - one) / n * 1e6
    print(f"Goal: 2 workers within 1.5x of one process: {'met' if ratio <= 1.5 else 'missed'} "
          f"({ratio:.2f}x); under 3 us a path above it: {'met' if above < 3 else 'missed'} "
          f"({above:+.2f} us).")
    print()
    share = max(1, cpus // 4)
    print(f"#### The same parts on workers of {share} processors each, as machines of "
          f"{share} cores")
    print()
    print("| Workers | Processors | Median wall time (packed ones counted) | Speed-up |")
    print("|---:|---:|---:|---:|")
    base = None
    for workers in (1, 2, 4):
        if workers * share > cpus:
            break
        t = on_cluster(workers, share, {"count": parts_count})["count"]
        base = base or t
        print(f"| {workers} | {workers * share} | {t * 1000:.1f} ms | {base / t:.2f}x |")


if __name__ == "__main__":
    main()
EOF
"$python" dask_bench.py "$RUNS" 2>/dev/null
