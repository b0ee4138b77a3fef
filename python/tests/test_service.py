"""pakpeek in a long-running process: what a stopped scan leaves behind, and
Ctrl-C while a scan reads a file."""

import os
import signal
import subprocess
import sys
import threading

import pytest

import pakpeek
from pakpeek import _pakpeek

WIDE_FILES = 100000


@pytest.fixture(scope="module")
def wide(tmp_path_factory):
    """One directory of WIDE_FILES empty files with long names: its listing
    alone is some 10 MiB of names and entries."""
    root = tmp_path_factory.mktemp("wide")
    stem = "f" * 56
    for k in range(WIDE_FILES):
        os.close(os.open(root / f"{stem}{k:07}", os.O_CREAT | os.O_WRONLY, 0o644))
    return str(root)


# The resident set of this process alone before any scan and after three
# rounds of eight scans side by side, each left after a thousand records,
# in KiB.
STOPPED_SCANS = """
import sys, pakpeek

def resident():
    with open("/proc/self/status") as status:
        return int(next(line.split()[1] for line in status if line.startswith("VmRSS:")))

before = resident()
for _ in range(3):
    scans = [pakpeek.scan([sys.argv[1]], jobs=8) for _ in range(8)]
    for records in scans:
        for _, record in zip(range(1000), records):
            pass
    for records in scans:
        records.close()
print(before, resident())
"""


def test_stopped_scans_give_their_memory_back(wide):
    run = subprocess.run([sys.executable, "-c", STOPPED_SCANS, wide], check=True,
                         stdout=subprocess.PIPE, env=os.environ)
    before, after = (int(word) for word in run.stdout.split())
    # Each scan's listing holds some 10 MiB on its walk's thread: kept in
    # that thread's arena, the rounds grow the process by hundreds of MiB.
    # Given back, what stays is the threads' stacks and the allocator's
    # arenas, a few MiB each, whatever the size of the directory.
    assert after - before < 80 * 1024


@pytest.fixture
def huge(tmp_path):
    """A sparse file of 1 TiB: hashing it would take far longer than any test."""
    path = tmp_path / "huge"
    with open(path, "wb") as file:
        file.truncate(1 << 40)
    return str(path)


def interrupt_soon():
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    return timer


def test_ctrl_c_stops_a_scan_inside_a_file(huge):
    scan = pakpeek._scanner(("--hash=sha256",)).scan([os.fsencode(huge)], None)
    timers = []
    with pytest.raises(KeyboardInterrupt):
        timers.append(interrupt_soon())
        while scan.next() is not None:
            pass
    timers[0].join()
    # The interrupt came while the file was being hashed: its record was
    # never made, and closing the scan stops its threads inside the file.
    assert scan.delivered == 0
    scan.close()
    assert scan.result == 3  # stopped


def test_ctrl_c_through_the_generator(huge, tmp_path):
    small = tmp_path / "small"
    small.write_bytes(b"x" * 100)
    got, timers = [], []
    # The signal is sent once the small file's record is in, while the
    # generator waits for the huge one's.
    with pytest.raises(KeyboardInterrupt):
        for record in pakpeek.scan([str(small), huge], hashes=["sha256"]):
            got.append(record["path"])
            timers.append(interrupt_soon())
    timers[0].join()
    assert got == [str(small)]
