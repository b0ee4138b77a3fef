"""pakpeek-scan's scanner in Python: finds the UPX packer header of files.

Each record is a dict equal to ``json.loads`` of the line ``pakpeek-scan
--format json`` writes for the file (same keys, same values): ``path``,
``size``, ``status`` (``packed``, ``tampered``, ``damaged``, ``not_packed``,
``too_small``, ``error``), ``header`` and the rest, as the manual page
pakpeek-scan(1) lists them.

    import pakpeek
    for record in pakpeek.scan(["/srv/samples"], archives=True):
        if record["status"] != "not_packed":
            print(record["path"], record["status"])

The options are the command line's, by keyword; ``options`` takes any other
option words as the command line spells them. A bad option raises
ValueError with the command line's words, a value of the wrong type
TypeError.
"""

import functools
import json
import os

from pakpeek import _pakpeek

__all__ = ["scan", "inspect", "__version__"]

__version__ = _pakpeek.version()

# Keyword options and their words on the command line.
_FLAGS = {
    "deep": "--deep",
    "whole": "--whole",
    "window": "--window",
    "archives": "--archives",
    "follow": "--follow",
    "null": "--null",
    "packed_only": "--packed-only",
    "one_file_system": "--one-file-system",
}
_NUMBERS = {
    "jobs": "--jobs",
    "archive_depth": "--archive-depth",
    "max_ratio": "--max-ratio",
    "max_depth": "--max-depth",
}
# Sizes also take the command line's units: "4GiB".
_SIZES = {"max_expand": "--max-expand", "max_memory": "--max-memory",
          "min_size": "--min-size", "max_size": "--max-size"}
# Lists of words: each password after its option; other words as they are.
_LISTS = {"passwords": "--password", "exclude": "--exclude", "include": "--include",
          "options": None}


def _words(options):
    """The command line's words for keyword options, checked for type."""
    words = []
    for key, value in options.items():
        if key in _FLAGS:
            if not isinstance(value, bool):
                raise TypeError(f"{key} must be True or False, not {type(value).__name__}")
            if value:
                words.append(_FLAGS[key])
        elif key in _NUMBERS or key in _SIZES:
            if value is None:
                continue
            kinds = (int, str) if key in _SIZES else int
            if isinstance(value, bool) or not isinstance(value, kinds):
                wanted = "an int or a str" if key in _SIZES else "an int"
                raise TypeError(f"{key} must be {wanted}, not {type(value).__name__}")
            # One word each, so that a value such as "-1" is never taken for an option.
            words.append(f"{_NUMBERS.get(key) or _SIZES[key]}={value}")
        elif key == "hashes":
            if not value:
                continue
            if isinstance(value, str):
                value = [value]
            if not all(isinstance(name, str) for name in value):
                raise TypeError("hashes must be a list of names such as 'sha256'")
            words.append("--hash=" + ",".join(value))
        elif key in _LISTS:
            if isinstance(value, (str, bytes)):
                raise TypeError(f"{key} must be a list of strings, not one string")
            for item in value:
                if not isinstance(item, str):
                    raise TypeError(f"{key} must hold str, not {type(item).__name__}")
                words.append(f"{_LISTS[key]}={item}" if _LISTS[key] else item)
        else:
            raise TypeError(f"unexpected keyword argument '{key}'")
    return tuple(words)


@functools.lru_cache(maxsize=64)
def _scanner(words):
    """A scanner for the words; kept, since one is shared by any number of threads."""
    return _pakpeek.Scanner(list(words))


def _path_bytes(path):
    name = os.fsencode(path)
    if b"\0" in name:
        raise ValueError("embedded null byte")
    return name


def _check_ended(run):
    # A scan that ends stopped or below 0 unasked ran out of memory.
    if run.result is not None and (run.result < 0 or run.result == 3):
        raise MemoryError("pakpeek: not enough memory")


def _records(scanner, paths, files_from):
    run = scanner.scan(paths, files_from)
    try:
        while True:
            batch = run.next()
            if batch is None:
                break
            yield from json.loads(batch)
    finally:
        run.close()
    _check_ended(run)


def _columns(paths, files_from, top, header, integers=(), **options):
    """The records of scan(paths, files_from=files_from, **options) as columns,
    read from the records' JSON with no dict made for any record (pakpeek.dask's
    frames): a dict of NumPy arrays of objects, one for each key of top and each
    "header." key of header, None where a record has none; a column named in
    integers is the pair (int64 array, mask where there is no value) instead,
    unless a value does not fit."""
    scanner = _scanner(_words(options))
    names = [_path_bytes(path) for path in paths]
    listed = None if files_from is None else _path_bytes(files_from)
    run = scanner.scan(names, listed)
    try:
        columns = run.columns(list(top), list(header), list(integers))
    finally:
        run.close()
    _check_ended(run)
    return columns


def scan(paths, *, jobs=None, deep=False, whole=False, window=False, archives=False,
         passwords=(), files_from=None, null=False, follow=False, archive_depth=None,
         max_expand=None, max_ratio=None, max_memory=None, packed_only=False, hashes=(),
         one_file_system=False, exclude=(), include=(), max_depth=None, min_size=None,
         max_size=None, options=()):
    """Scan files and directories; yield one record (a dict) per file, in input order.

    paths: a path or a list of them (str, bytes or os.PathLike); directories are
    walked recursively in bytewise name order. files_from: a file listing paths,
    one a line ('-': standard input; null=True: NUL-separated), scanned after
    paths. The other keywords are the command line's options: jobs (-j),
    deep, whole, window, archives (-z: members follow their archive's record),
    passwords (each a --password), follow (-L), archive_depth, max_expand,
    max_ratio, max_memory, packed_only, hashes (--hash: names among sha256,
    sha512, sha1 and md5, each then a key of the records), and the walk's filters
    one_file_system (-x), exclude and include (globs, each an --exclude or an
    --include), max_depth, min_size and max_size (bytes, an int or a str such
    as "4KiB"), which like the program's apply to what a walk meets below the
    paths, not to the paths or the list's rows themselves;
    options: more words as the command line spells them. Errors of inputs are records with status "error".

    The scan runs on the scanner's own threads with the GIL released, and
    holds a bounded number of records whatever the size of the walk; leaving
    the loop (or closing the generator) stops it. A signal (Ctrl-C) is seen
    within 20 ms while the loop waits, even inside a file being read whole
    (hashes, whole): its exception (KeyboardInterrupt) is raised and the
    scan's threads stop within one chunk (1 MiB) of that file. A stopped
    scan gives its memory back: what stays is the allocator's few MiB for
    each thread that ran at once, whatever the size of the walk.
    """
    words = _words({"jobs": jobs, "deep": deep, "whole": whole, "window": window,
                    "archives": archives, "passwords": passwords, "null": null,
                    "follow": follow, "archive_depth": archive_depth,
                    "max_expand": max_expand, "max_ratio": max_ratio,
                    "max_memory": max_memory, "packed_only": packed_only, "hashes": hashes,
                    "one_file_system": one_file_system, "exclude": exclude,
                    "include": include, "max_depth": max_depth, "min_size": min_size,
                    "max_size": max_size, "options": options})
    scanner = _scanner(words)
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    names = [_path_bytes(path) for path in paths]
    listed = None if files_from is None else _path_bytes(files_from)
    if listed == b"":
        raise ValueError("--files-from: the list's name is empty ('-' is standard input)")
    return _records(scanner, names, listed)


def inspect(data, name="-", **options):
    """Inspect bytes in memory as one file named name; return its records (a list of dicts).

    data: bytes, bytearray or a memoryview of contiguous bytes. The keywords are
    those of scan() (jobs, files_from and null aside, which mean nothing here):
    with archives=True the file's record is followed by its members'.
    """
    scanner = _scanner(_words(options))
    return json.loads(scanner.inspect(data, _path_bytes(name)))
