"""pakpeek on a Dask cluster: a bag of paths scanned where the workers run.

    import dask.bag, distributed, pakpeek.dask
    client = distributed.Client("tcp://scheduler:8786")
    paths = dask.bag.from_sequence(open("paths.txt").read().splitlines(), npartitions=64)
    frame = pakpeek.dask.to_dataframe(pakpeek.dask.scan(paths, archives=True))

Each partition is one pakpeek.scan call on the worker that holds it, so each
worker uses its processors; the workers must see the files at the same paths.

A bag of paths puts every path into the task graph, which costs Dask some
16 us a path on top of the scan. scan_parts sends only
the parts (directories, or files that list paths), each walked by the
worker that takes it, and hands its records on as one pandas DataFrame:

    import dask, distributed, pakpeek.dask
    client = distributed.Client("tcp://scheduler:8786")
    frame = pakpeek.dask.scan_parts(["/srv/samples/a", "/srv/samples/b"], jobs=8)
    packed = frame[frame.status == "packed"].compute()
"""

import os

import dask
import dask.dataframe
import numpy
import pandas

import pakpeek

__all__ = ["scan", "scan_parts", "to_dataframe", "COLUMNS"]

# The DataFrame's columns, in order, with their dtypes; hashes asked for
# follow them.
COLUMNS = {
    "path": object,
    "member": object,  # a tuple of names, outermost first; None for a file on disk
    "size": "Int64",
    "status": object,
    "format_name": object,
    "method_name": object,
    "version": "Int64",
    "offset": "Int64",  # of the header
    "tamper": object,  # what was overwritten, comma-separated
    "damage": object,
    "release": object,
    "error": object,  # why the file or member could not be read
    "archive_error": object,  # why an archive could not be read to its end
}


def _scan_partition(paths, **options):
    return list(pakpeek.scan(list(paths), **options))


def scan(bag, **options):
    """Map a dask.bag of paths to a bag of records (dicts), one pakpeek.scan per partition.

    The options are pakpeek.scan's (jobs, deep, whole, archives, passwords, ...);
    they are checked here, before anything is sent to the workers.
    """
    if "files_from" in options:
        raise TypeError("scan() got an unexpected keyword argument 'files_from'")
    pakpeek.scan([], **options)  # bad options raise here, on the client; nothing runs
    records = bag.map_partitions(_scan_partition, **options)
    # to_dataframe takes the digests' columns from here when not told them,
    # and scans the bag of paths into frames itself.
    records.pakpeek_hashes = _hashes(options)
    records.pakpeek_source = (bag, options)
    return records


def _hashes(options):
    hashes = options.get("hashes") or ()
    return (hashes,) if isinstance(hashes, str) else tuple(hashes)


def _row(record, hashes):
    header = record.get("header") or {}
    tamper = record.get("tamper")
    member = record.get("member")
    row = {
        "path": record["path"],
        "member": tuple(member) if member is not None else None,
        "size": record.get("size"),
        "status": record["status"],
        "format_name": header.get("format_name"),
        "method_name": header.get("method_name"),
        "version": header.get("version"),
        "offset": header.get("offset"),
        "tamper": ",".join(t["what"] for t in tamper) if tamper else None,
        "damage": record.get("damage"),
        "release": record.get("release"),
        "error": record.get("error"),
        "archive_error": record.get("archive_error"),
    }
    for name in hashes:
        row[name] = record.get(name)
    return row


def to_dataframe(records, hashes=None):
    """A Dask DataFrame of a bag of records, with the fixed COLUMNS.

    hashes: the names of the digests the scan computed, each added as a column
    of its own; by default those that scan(..., hashes=[...]) was given, when
    records is the bag it returned. For that bag each partition of paths is
    scanned straight into one pandas frame, no record made a dict (as
    scan_parts does); any other bag of records is turned into rows.
    """
    source = getattr(records, "pakpeek_source", None)
    if hashes is None:
        hashes = getattr(records, "pakpeek_hashes", ())
    hashes = tuple(hashes)
    if source is not None and hashes == records.pakpeek_hashes:
        bag, options = source
        frames = [dask.delayed(_scan_paths)(paths, hashes, options) for paths in bag.to_delayed()]
        return dask.dataframe.from_delayed(frames, meta=_meta(hashes), verify_meta=False)
    return records.map(_row, hashes).to_dataframe(meta=_meta(hashes))


# The record's keys that the frame's columns come from, and its header's.
_TOP = ("path", "member", "size", "status", "tamper", "damage", "release", "error",
        "archive_error")
_HEADER = ("format_name", "method_name", "version", "offset")


def _joined(tamper):
    return ",".join(t["what"] for t in tamper) if tamper else None


def _integers(column):
    if isinstance(column, tuple):
        return pandas.arrays.IntegerArray(*column)
    return pandas.array(list(column), dtype="Int64")


def _each_present(column, change):
    """Changes the values of an array of objects that are not None, in place."""
    for k in numpy.flatnonzero(pandas.notna(column)):
        column[k] = change(column[k])
    return column


def _frame(columns, hashes):
    """One pandas DataFrame of to_dataframe's columns (and the digests') from
    the columns of pakpeek._columns."""
    data = {}
    for name in COLUMNS:
        key = "header." + name if name in _HEADER else name
        column = columns[key]
        if COLUMNS[name] == "Int64":
            data[name] = _integers(column)
        elif name == "member":
            data[name] = _each_present(column, tuple)
        elif name == "tamper":
            data[name] = _each_present(column, _joined)
        else:
            data[name] = column
    for name in hashes:
        data[name] = columns[name]
    return pandas.DataFrame(data, copy=False)


def _meta(hashes):
    meta = pandas.DataFrame({name: pandas.Series(dtype=kind) for name, kind in COLUMNS.items()})
    for name in hashes:
        meta[name] = pandas.Series(dtype=object)
    return meta


# The columns of integers, as pakpeek._columns names them.
_INTEGERS = tuple("header." + name if name in _HEADER else name
                  for name, kind in COLUMNS.items() if kind == "Int64")


def _scan_paths(paths, hashes, options):
    """A partition of a bag of paths as one frame."""
    top = _TOP + tuple(hashes)
    return _frame(pakpeek._columns(list(paths), None, top, _HEADER, _INTEGERS, **options), hashes)


def _scan_part(group, lists, hashes, options):
    """One partition: its parts' records, in order, as one frame."""
    top = _TOP + tuple(hashes)

    def columns(paths, files_from):
        return pakpeek._columns(paths, files_from, top, _HEADER, _INTEGERS, **options)

    if not lists:
        return _frame(columns([path for part in group for path in part], None), hashes)
    frames = [_frame(columns([], part), hashes) for part in group]
    return frames[0] if len(frames) == 1 else pandas.concat(frames, ignore_index=True)


def _part(part, lists):
    """A part as pakpeek.scan takes it: a list file's name, or a list of paths."""
    if lists:
        if not isinstance(part, (str, bytes, os.PathLike)):
            raise TypeError(f"with lists=True each part is one list's name, not "
                            f"{type(part).__name__}")
        return os.fsdecode(part) if isinstance(part, os.PathLike) else part
    if isinstance(part, (str, bytes, os.PathLike)):
        part = [part]
    return [os.fsdecode(p) if isinstance(p, os.PathLike) else p for p in part]


def _grouped(parts, npartitions):
    """Consecutive parts taken together into npartitions groups at most."""
    if npartitions is not None and (isinstance(npartitions, bool) or
                                    not isinstance(npartitions, int) or npartitions < 1):
        raise ValueError(f"npartitions must be a positive int, not {npartitions!r}")
    if npartitions is None or npartitions >= len(parts):
        return [[part] for part in parts]
    size, extra = divmod(len(parts), npartitions)
    groups, start = [], 0
    for k in range(npartitions):
        end = start + size + (1 if k < extra else 0)
        groups.append(parts[start:end])
        start = end
    return groups


def scan_parts(parts, *, lists=False, npartitions=None, **options):
    """A Dask DataFrame of the records of parts, one partition for each part
    (or for each of npartitions groups of consecutive parts).

    parts: the parts of the corpus, each a path (a directory, walked, or a
    file) or a list of paths; with lists=True, each the name of a file that
    lists paths, one a line (null=True: NUL-separated), as files_from takes
    it. Only the parts go into the task graph: the worker that takes a part
    walks it (or reads its list) itself, as machines that see the same files
    at the same paths do, with one pakpeek.scan (-j: jobs, by default the
    worker's processors), and hands its records on as one pandas DataFrame
    of the COLUMNS, the digests asked for after them, in the part's order.
    npartitions: the parts taken together, in order, into that many
    partitions at most, each one scan: a scan starts its threads, so that a
    partition of a few thousand files is worth one task, and a few
    partitions for each worker keep them all busy.
    The options are pakpeek.scan's; they are checked here, on the client.
    """
    if "files_from" in options:
        raise TypeError("scan_parts() got an unexpected keyword argument 'files_from'")
    pakpeek.scan([], **options)  # bad options raise here, on the client; nothing runs
    hashes = _hashes(options)
    parts = [_part(part, lists) for part in parts]
    if not parts:
        raise ValueError("scan_parts() takes one part at least")
    groups = _grouped(parts, npartitions)
    return dask.dataframe.from_map(_scan_part, groups, args=(lists, hashes, options),
                                   meta=_meta(hashes), label="pakpeek-scan",
                                   enforce_metadata=False)
