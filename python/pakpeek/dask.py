"""pakpeek on a Dask cluster: a bag of paths scanned where the workers run.

    import dask.bag, distributed, pakpeek.dask
    client = distributed.Client("tcp://scheduler:8786")
    paths = dask.bag.from_sequence(open("paths.txt").read().splitlines(), npartitions=64)
    frame = pakpeek.dask.to_dataframe(pakpeek.dask.scan(paths, archives=True))

Each partition is one pakpeek.scan call on the worker that holds it, so each
worker uses its processors; the workers must see the files at the same paths.
"""

import pandas

import pakpeek

__all__ = ["scan", "to_dataframe", "COLUMNS"]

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
    # to_dataframe takes the digests' columns from here when not told them.
    records.pakpeek_hashes = tuple(options.get("hashes") or ())
    return records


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
    records is the bag it returned.
    """
    if hashes is None:
        hashes = getattr(records, "pakpeek_hashes", ())
    hashes = tuple(hashes)
    meta = pandas.DataFrame({name: pandas.Series(dtype=kind) for name, kind in COLUMNS.items()})
    for name in hashes:
        meta[name] = pandas.Series(dtype=object)
    return records.map(_row, hashes).to_dataframe(meta=meta)
