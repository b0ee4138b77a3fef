#!/usr/bin/env bash
# The library in a long-running process: the resident memory of one Python process before
# and after scans stopped part-way (20 generators dropped after 1,000 records each, one
# after the other and eight at a time, with and without digests, of one directory of
# SERVICE_FILES files) and of C
# calls to pp_scan at -j 8 stopped by their callback after 1,000 records (10 of them, and
# after pp_close); then Ctrl-C (SIGINT from a timer thread) while pakpeek.scan hashes a
# sparse file of 10 GiB with sha256: how long after the signal KeyboardInterrupt is caught,
# the scan's threads stopped and joined on the way. Prints Markdown tables.
#
# Settings (environment): BUILD_BENCH (default build-bench), SERVICE_FILES (default
# 1000000).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD_BENCH:-build-bench}
SERVICE_FILES=${SERVICE_FILES:-1000000}
CPUS=$(nproc)
python=/usr/bin/python3

bash tools/install-deps.sh cmake make g++ gcc libc6-dev musl-tools libbenchmark-dev \
  libcli11-dev nlohmann-json3-dev libarchive-dev libssl-dev pybind11-dev python3-dev

echo "Building in $BUILD" >&2
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPAKPEEK_TESTS=OFF -DPAKPEEK_BENCH=ON \
  -DPAKPEEK_LIBC=musl >/dev/null
cmake --build "$BUILD" -j "$CPUS" --target pakpeek_python >/dev/null
export PYTHONPATH=$PWD/$BUILD/python
export PAKPEEK_LIBRARY=$PWD/$BUILD/libpakpeek.so.1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "Laying $SERVICE_FILES files in $work/wide" >&2
"$python" - "$SERVICE_FILES" <<'EOF'
import os, sys
os.mkdir("wide")
for k in range(int(sys.argv[1])):
    os.close(os.open(f"wide/f{k:07}", os.O_CREAT | os.O_WRONLY, 0o644))
EOF
truncate -s 10G huge

cat >memory.py <<'EOF'
import ctypes, os, sys
import pakpeek


def resident():
    with open("/proc/self/status") as status:
        return int(next(line.split()[1] for line in status if line.startswith("VmRSS:"))) // 1024


def one_after_another():
    for _ in range(20):
        records = pakpeek.scan(["wide"], jobs=8)
        for _, record in zip(range(1000), records):
            pass
        records.close()


def side_by_side(**options):
    for _ in range(3):
        scans = [pakpeek.scan(["wide"], jobs=8, **options) for _ in range(8)]
        for records in scans:
            for _, record in zip(range(1000), records):
                pass
        for records in scans:
            records.close()


def c_calls():
    library = ctypes.CDLL(os.environ["PAKPEEK_LIBRARY"])
    each_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p)
    seen = [0]

    def each(record, length, user):
        seen[0] += 1
        return 1 if seen[0] >= 1000 else 0

    each = each_type(each)
    scanner = ctypes.c_void_p()
    words = (ctypes.c_char_p * 2)(b"-j", b"8")
    assert library.pp_open(ctypes.byref(scanner), 2, words) == 0
    paths = (ctypes.c_char_p * 1)(b"wide")
    for _ in range(10):
        seen[0] = 0
        assert library.pp_scan(scanner, 1, paths, each, None) == 3
    after = resident()
    library.pp_close(scanner)
    return after


before = resident()
how = sys.argv[1]
if how == "c":
    after = c_calls()
    print(before, after, resident())
else:
    runs = {"one": one_after_another, "eight": side_by_side,
            "hashed": lambda: side_by_side(hashes=["sha256"])}
    runs[how]()
    print(before, resident(), resident())
EOF

echo
echo "#### Resident memory after stopped scans: one directory of $SERVICE_FILES files"
echo
echo "| Scans | Before | After | After pp_close |"
echo "|---|---:|---:|---:|"
read -r b a c < <("$python" memory.py one)
echo "| 20 pakpeek.scan generators (-j 8), one after another, each dropped after 1,000 records | $b MiB | $a MiB | |"
read -r b a c < <("$python" memory.py eight)
echo "| 3 rounds of 8 generators (-j 8) side by side, each dropped after 1,000 records | $b MiB | $a MiB | |"
read -r b a c < <("$python" memory.py hashed)
echo "| The same with --hash sha256 (each worker's 1 MiB piece) | $b MiB | $a MiB | |"
read -r b a c < <("$python" memory.py c)
echo "| 10 pp_scan calls (-j 8) stopped by their callback after 1,000 records | $b MiB | $a MiB | $c MiB |"

echo
echo "#### Ctrl-C while pakpeek.scan hashes a sparse file of 10 GiB (sha256)"
echo
"$python" - <<'EOF'
import os, signal, statistics, threading, time
import pakpeek

caught = []
for _ in range(5):
    records = pakpeek.scan(["huge"], hashes=["sha256"])
    sent = []
    timer = threading.Timer(0.5, lambda: (sent.append(time.perf_counter()),
                                          os.kill(os.getpid(), signal.SIGINT)))
    timer.start()
    try:
        for record in records:
            raise SystemExit("the file was hashed before the signal")
    except KeyboardInterrupt:
        # The generator's own close ran on the way out: the scan's threads are joined.
        caught.append(time.perf_counter() - sent[0])
    timer.join()
print("| From the signal to | Median of 5 | Slowest |")
print("|---|---:|---:|")
print(f"| KeyboardInterrupt caught, the scan's threads stopped and joined | "
      f"{statistics.median(caught) * 1000:.1f} ms | {max(caught) * 1000:.1f} ms |")
EOF
