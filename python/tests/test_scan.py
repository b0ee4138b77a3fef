"""pakpeek.scan and pakpeek.inspect against the program's own records."""

import json
import os
import subprocess
import sys
import threading

import pytest

import pakpeek
from conftest import program_records, zip_of

# Keyword options and the program's words for them.
MODES = [
    ({}, []),
    ({"deep": True}, ["--deep"]),
    ({"whole": True}, ["--whole"]),
    ({"window": True}, ["--window"]),
    ({"jobs": 1}, ["-j", "1"]),
    ({"archives": True, "passwords": ["x", "y"]}, ["-z", "--password", "x", "--password", "y"]),
    ({"archives": True, "options": ["--archive-depth=1"]}, ["-z", "--archive-depth=1"]),
    ({"archives": True, "hashes": ["sha256", "md5"]}, ["-z", "--hash", "sha256,md5"]),
    ({"exclude": ["*.exe", "odd"], "max_depth": 2}, ["--exclude=*.exe", "--exclude=odd",
                                                    "--max-depth=2"]),
    ({"include": ["*.exe", "kinds/*"], "exclude": ["many/"]},
     ["--include=*.exe", "--include=kinds/*", "--exclude=many/"]),
    ({"min_size": "1KiB", "max_size": 8192}, ["--min-size=1KiB", "--max-size=8192"]),
]


@pytest.mark.parametrize("keywords,words", MODES)
def test_records_equal_the_programs(work, keywords, words, monkeypatch):
    monkeypatch.chdir(work)
    paths = ["corpus", "archives", "missing"]
    assert list(pakpeek.scan(paths, **keywords)) == program_records(words + paths, work)


def test_a_list_after_the_paths(work, monkeypatch):
    monkeypatch.chdir(work)
    (work / "list").write_bytes(b"corpus/kinds\0missing\0archives\0")
    expected = program_records(["-0", "--files-from", "list", "corpus/many"], work)
    got = list(pakpeek.scan(["corpus/many"], files_from="list", null=True))
    assert got == expected
    assert got[-1]["path"] == "archives/samples.zip"
    # One path alone, as str, bytes or a path object.
    one = program_records(["corpus/kinds/amd64"], work)
    for path in ["corpus/kinds/amd64", b"corpus/kinds/amd64", work / "corpus/kinds/amd64"]:
        got = list(pakpeek.scan(path))
        assert [dict(r, path="") for r in got] == [dict(r, path="") for r in one]


def test_early_break_stops_the_walk(big):
    records = pakpeek.scan([big], jobs=4)
    for _ in zip(range(5), records):
        pass
    run = records.gi_frame.f_locals["run"]
    records.close()
    assert run.result == 3  # stopped
    # What was handed on before the stop: what Python took in its first batch
    # and the queue's worth behind it, 4,096 records each at most.
    assert run.delivered <= 2 * 4096 < BIG_FILES


BIG_FILES = 40000


@pytest.fixture(scope="module")
def big(tmp_path_factory):
    """A tree of BIG_FILES small files in 40 directories."""
    root = tmp_path_factory.mktemp("big")
    for d in range(40):
        folder = root / f"d{d:02}"
        folder.mkdir()
        for f in range(BIG_FILES // 40):
            (folder / f"f{f:04}").write_bytes(b"x" * 64)
    return str(root)


# The peak resident set of this process alone (getrusage's would count the
# pages of the test runner that forked it).
MEASURE = """
import sys, pakpeek
held = []
for record in pakpeek.scan([sys.argv[1]], jobs=4):
    if sys.argv[2] == "hold":
        held.append(record)
with open("/proc/self/status") as status:
    print(next(line.split()[1] for line in status if line.startswith("VmHWM:")))
"""


def peak_kib(path, how):
    run = subprocess.run([sys.executable, "-c", MEASURE, path, how], check=True,
                         stdout=subprocess.PIPE, env=os.environ)
    return int(run.stdout)


def test_memory_stays_bounded_on_a_big_walk(big):
    small = os.path.join(big, "d00")
    base = peak_kib(small, "drop")
    walked = peak_kib(big, "drop")
    held = peak_kib(big, "hold")
    # Forty times the files: the peak grows by the bounded queue at most
    # (and the workers that a busy machine has the scan start), while
    # holding every record shows what growth with the walk looks like.
    assert walked - base < 12 * 1024
    assert held - walked > 8 * 1024


def test_buffers_equal_files(work):
    kinds = work / "corpus" / "kinds"
    for path in sorted(kinds.iterdir()):
        if not path.is_file():
            continue
        data = path.read_bytes()
        expected = program_records(["--deep", str(path)], work)
        for form in (data, bytearray(data), memoryview(data)):
            assert pakpeek.inspect(form, name=str(path), deep=True) == expected
        assert pakpeek.inspect(data, name=str(path), hashes="sha1") == program_records(
            ["--hash", "sha1", str(path)], work)
    record = pakpeek.inspect(b"MZ" + b"\0" * 100)[0]
    assert record["path"] == "-" and record["status"] == "not_packed"
    assert pakpeek.inspect(memoryview(b"xx" + data)[2:], name=str(path), deep=True) == expected
    with pytest.raises(TypeError):
        pakpeek.inspect(memoryview(data)[::2])
    with pytest.raises(TypeError):
        pakpeek.inspect("text")


def test_altered_copies_in_memory_and_through_stdin(work):
    # A packed ELF program with its magics scrubbed and data appended: the same record in
    # memory, from its path and through standard input, in every mode; tampered in each.
    kinds = work / "corpus" / "kinds"
    for name in ("scrubbed", "scrubbed-64k", "scrubbed-4m"):
        data = (kinds / name).read_bytes()
        for mode, option in (("default", {}), ("--deep", {"deep": True}),
                             ("--whole", {"whole": True})):
            words = [] if mode == "default" else [mode]
            run = subprocess.run([os.environ["PAKPEEK_SCAN"], "--format", "json", *words, "-"],
                                 input=data, stdout=subprocess.PIPE, check=False)
            streamed = [json.loads(line) for line in run.stdout.splitlines()]
            inspected = pakpeek.inspect(data, **option)
            assert inspected == streamed, (name, mode)
            assert inspected[0]["status"] == "tampered", (name, mode)
            assert inspected[0]["header"]["offset"] == 39952, (name, mode)
            path = program_records(words + [str(kinds / name)], work)[0]
            path["path"] = "-"
            assert path == streamed[0], (name, mode)


def test_archives_in_memory(work):
    path = work / "archives" / "samples.zip"
    got = pakpeek.inspect(path.read_bytes(), name=str(path), archives=True)
    assert got == program_records(["-z", str(path)], work)
    assert [r["status"] for r in got] == ["not_packed", "packed", "tampered", "not_packed"]
    assert [r.get("member") for r in got] == [None, ["a.exe"], ["b.exe"], ["notes.txt"]]
    # A zip in a zip, read from memory alike.
    nested = zip_of([("inner.zip", path.read_bytes())])
    members = pakpeek.inspect(nested, name="outer.zip", archives=True)[1:]
    assert [r["member"] for r in members][1:] == [["inner.zip", n] for n in
                                                   ("a.exe", "b.exe", "notes.txt")]


@pytest.mark.parametrize("keywords,error,message", [
    ({"jobs": 0}, ValueError, "-j/--jobs: '0' is out of range (1 to 1024)"),
    ({"jobs": -1}, ValueError, "-j/--jobs: '-1' is"),
    ({"hashes": "crc"}, ValueError, "--hash: 'crc' is none of sha256, sha512, sha1 and md5"),
    ({"jobs": "4"}, TypeError, "jobs must be an int, not str"),
    ({"deep": 1}, TypeError, "deep must be True or False, not int"),
    ({"window": True, "whole": True}, ValueError, "--window cannot be given with --whole"),
    ({"passwords": "secret"}, TypeError, "passwords must be a list of strings, not one string"),
    ({"passwords": [b"secret"]}, TypeError, "passwords must hold str, not bytes"),
    ({"max_expand": "zz"}, ValueError, "--max-expand: 'zz' is not a number of bytes"),
    ({"max_memory": 1.5}, TypeError, "max_memory must be an int or a str, not float"),
    ({"include": ["bin/"]}, ValueError, "--include: 'bin/' ends in '/' (--include picks files"),
    ({"include": "*.exe"}, TypeError, "include must be a list of strings, not one string"),
    ({"min_size": "2K", "max_size": 1}, ValueError, "--min-size 2K is more than --max-size 1"),
    ({"options": ["--format", "csv"]}, ValueError,
     "--format: the library gives JSON Lines records only"),
    ({"options": ["--no-such"]}, ValueError, "unknown option '--no-such'"),
    ({"options": ["--exclude"]}, ValueError, "--exclude: needs a value (GLOB)"),
    ({"files_from": ""}, ValueError, "--files-from: the list's name is empty"),
])
def test_bad_options(keywords, error, message):
    with pytest.raises(error) as raised:
        pakpeek.scan(["."], **keywords)
    assert str(raised.value).startswith(message)


def test_bad_options_of_inspect():
    with pytest.raises(TypeError, match="unexpected keyword argument 'depth'"):
        pakpeek.inspect(b"", depth=2)
    with pytest.raises(ValueError, match=r"--archive-depth: '0' is out of range \(1 to 64\)"):
        pakpeek.inspect(b"", archive_depth=0)
    with pytest.raises(ValueError, match="embedded null byte"):
        pakpeek.inspect(b"", name="a\0b")


def test_threads_share_the_module(work, monkeypatch):
    monkeypatch.chdir(work)
    expected = program_records(["-z", "corpus", "archives"], work)
    data = (work / "archives" / "samples.zip").read_bytes()
    inspected = program_records(["-z", "archives/samples.zip"], work)
    results = [None] * 8

    def run(k):
        if k % 2 == 0:
            results[k] = list(pakpeek.scan(["corpus", "archives"], archives=True, jobs=2))
        else:
            results[k] = [pakpeek.inspect(data, name="archives/samples.zip", archives=True)
                          for _ in range(50)]

    threads = [threading.Thread(target=run, args=(k,)) for k in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for k, result in enumerate(results):
        assert result == (expected if k % 2 == 0 else [inspected] * 50)


def test_threads_with_other_options(work, monkeypatch):
    # Calls of other options at once, each on a thread of its own and each
    # with its own records: digests and archives beside neither, and an
    # archive in memory read as one beside the same bytes as a plain file.
    monkeypatch.chdir(work)
    paths = ["corpus/kinds", "archives"]
    data = (work / "archives" / "samples.zip").read_bytes()
    name = "archives/samples.zip"
    calls = [
        (lambda: list(pakpeek.scan(paths, archives=True, hashes=["sha256"], jobs=2)),
         ["-z", "--hash", "sha256", *paths]),
        (lambda: list(pakpeek.scan(paths, jobs=2)), paths),
        (lambda: pakpeek.inspect(data, name=name, archives=True), ["-z", name]),
        (lambda: pakpeek.inspect(data, name=name), [name]),
    ]
    expected = [program_records(words, work) for _, words in calls]
    assert expected[0] != expected[1] and expected[2] != expected[3]
    results = [[] for _ in calls]

    def run(k):
        for _ in range(10):
            results[k].append(calls[k][0]())

    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(calls))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for k, result in enumerate(results):
        assert result == [expected[k]] * 10


def test_version_is_the_programs():
    run = subprocess.run([os.environ["PAKPEEK_SCAN"], "--version"], stdout=subprocess.PIPE,
                         check=True, text=True)
    assert run.stdout == f"pakpeek-scan {pakpeek.__version__}\n"


def test_the_gil_is_free_while_a_scan_waits(work, tmp_path):
    # The list is a FIFO this thread writes only after the scan waits on it:
    # a scan that held the GIL while it waits would never get its paths.
    fifo = tmp_path / "list"
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(
        target=lambda: got.extend(pakpeek.scan([], files_from=str(fifo))))
    reader.start()
    with open(fifo, "w") as names:
        names.write(str(work / "corpus" / "kinds" / "amd64") + "\n")
    reader.join(timeout=600)  # a guard against a hang alone
    assert not reader.is_alive()
    assert [r["status"] for r in got] == ["packed"]


def test_other_options_inside_a_scan_loop(work):
    # Each call keeps its options to its own threads: an inspection with
    # digests inside the loop of a scan without them changes neither.
    kinds = work / "corpus" / "kinds"
    data = (kinds / "amd64").read_bytes()
    got = []
    for record in pakpeek.scan([str(kinds)], jobs=2):
        got.append(record)
        inspected = pakpeek.inspect(data, name="amd64", hashes=["md5"])[0]
        assert inspected["status"] == "packed" and len(inspected["md5"]) == 32
    assert got == program_records([str(kinds)], work)


def test_columns_equal_the_records(work, monkeypatch):
    # The columns read straight from the records' JSON are json.loads's
    # values: odd names (escaped control bytes, quotes and backslashes, a
    # character past the BMP), nested values, numbers and digests among them.
    monkeypatch.chdir(work)
    options = {"archives": True, "hashes": ["md5"]}
    records = list(pakpeek.scan(["corpus", "archives", "missing"], **options))
    top = ["path", "path_bytes", "member", "size", "status", "tamper", "error", "md5",
           "nothing"]
    header = ["format_name", "version", "offset", "checksum"]
    integers = ["size", "header.version", "status"]  # a column of words stays objects
    columns = pakpeek._columns(["corpus", "archives", "missing"], None, top, header, integers,
                               **options)
    assert set(columns) == set(top) | {"header." + name for name in header}

    def values(name):
        column = columns[name]
        if isinstance(column, tuple):
            numbers, missing = column
            return [None if absent else int(n) for n, absent in zip(numbers, missing)]
        return list(column)

    assert isinstance(columns["size"], tuple) and not isinstance(columns["status"], tuple)
    for name in top:
        assert values(name) == [record.get(name) for record in records], name
    for name in header:
        assert values("header." + name) == [
            (record.get("header") or {}).get(name) for record in records], name
    paths = columns["path"]
    assert all(any(odd in path for path in paths) for odd in ["\x1b[31m", "a\\nb", "\U0001f4e6"])
