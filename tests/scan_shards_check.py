#!/usr/bin/env python3
"""Shards a corpus with GNU parallel and checks that the shards make one run's records.

scan_shards_check.py SCANNER CORPUS_TOOL

Lays the corpus with CORPUS_TOOL and lists its files. One run of the scanner over the whole
list gives the reference records; GNU parallel then splits the same list into shards of a
few names, each scanned by its own process (`parallel --pipe -N ... SCANNER --files-from -
--format json`), and the shards' records taken together must be the reference records,
every line byte for byte, none lost and none twice. Done with a list of lines (the names
without a line feed) and with a NUL-separated list of every name (-0). PAKPEEK_SCAN_COMMAND
in the environment overrides SCANNER.
"""
import collections
import os
import stat
import subprocess
import sys
import tempfile

# A run still going after this many seconds has hung: a guard against a hang, never a measure
# of speed, far longer than any run takes on a busy two-core machine under a sanitizer.
HANG_SECONDS = 600
SHARD = 13  # names per shard: many shards, none of the same size as another's remainder


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def regular_files(top):
    files = []
    for entry in sorted(os.scandir(top), key=lambda e: e.name):
        mode = entry.stat(follow_symlinks=False).st_mode
        if stat.S_ISDIR(mode):
            files += regular_files(entry.path)
        elif stat.S_ISREG(mode):
            files.append(entry.path)
    return files


def run(command, cwd, data):
    result = subprocess.run(command, cwd=cwd, input=data, capture_output=True,
                            timeout=HANG_SECONDS)
    if result.stderr:
        fail(f"{command}: stderr {result.stderr[:500]!r}")
    return result


def check_shards(scanner, work, names, separator):
    label = "NUL-separated" if separator == b"\0" else "lines"
    null = ["-0"] if separator == b"\0" else []
    data = b"".join(name + separator for name in names)
    whole = run(scanner + null + ["--files-from", "-", "--format", "json"], work, data)
    if whole.returncode != 0:
        fail(f"{label}: one run exited {whole.returncode}")
    reference = whole.stdout.split(b"\n")[:-1]
    if len(reference) != len(names):
        fail(f"{label}: one run wrote {len(reference)} records for {len(names)} names")

    log = os.path.join(work, "joblog")
    recend = ["--recend", "\\0"] if separator == b"\0" else []
    sharded = run(["parallel", "--will-cite", "--joblog", log, "--pipe", "-N", str(SHARD)] +
                  recend + scanner + null + ["--files-from", "-", "--format", "json"],
                  work, data)
    # parallel's status counts the shards that failed: those with no packed file end 1.
    with open(log) as joblog:
        jobs = [line.split("\t") for line in joblog.read().splitlines()[1:]]
    expected_jobs = (len(names) + SHARD - 1) // SHARD
    if len(jobs) != expected_jobs:
        fail(f"{label}: {len(jobs)} shards run, {expected_jobs} expected")
    for job in jobs:
        if job[6] not in ("0", "1") or job[7] != "0":
            fail(f"{label}: a shard ended with status {job[6]}, signal {job[7]}")
    if sharded.returncode != sum(1 for job in jobs if job[6] == "1"):
        fail(f"{label}: parallel exited {sharded.returncode}")
    shards = sharded.stdout.split(b"\n")[:-1]
    if collections.Counter(shards) != collections.Counter(reference):
        lost = collections.Counter(reference) - collections.Counter(shards)
        extra = collections.Counter(shards) - collections.Counter(reference)
        fail(f"{label}: shards differ from one run: lost {list(lost)[:3]}, "
             f"extra {list(extra)[:3]}")
    print(f"{label}: {len(names)} names in {len(jobs)} shards, the same records as one run")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: scan_shards_check.py SCANNER CORPUS_TOOL")
    scanner = os.environ.get("PAKPEEK_SCAN_COMMAND", "").split() or [os.path.abspath(sys.argv[1])]
    version = subprocess.run(["parallel", "--version"], capture_output=True,
                             timeout=HANG_SECONDS)
    if not version.stdout.startswith(b"GNU parallel"):
        fail("`parallel` is not GNU parallel (make test installs it)")
    with tempfile.TemporaryDirectory(prefix="pakpeek-scan-shards-") as work:
        subprocess.run([os.path.abspath(sys.argv[2]), os.path.join(work, "corpus")], check=True)
        os.chdir(work)
        names = regular_files(b"corpus")
        if len(names) < 200:
            fail(f"only {len(names)} files laid")
        check_shards(scanner, work, [n for n in names if b"\n" not in n], b"\n")
        check_shards(scanner, work, names, b"\0")


if __name__ == "__main__":
    main()
