#!/usr/bin/env python3
"""Reads the scanner's output back with real parsers.

scan_formats_check.py SCANNER CORPUS_TOOL

Lays the corpus with CORPUS_TOOL, scans it in each format (default mode and --whole) and
checks: every JSON line parses, with exactly the documented keys in their order and values
of the right types; path_bytes holds the name's real bytes; the records come in walk order,
one per regular file; the CSV parses with its header row and one row per file; the text
lines show each name escaped; and the JSON, CSV and text records agree, as does the
summary. PAKPEEK_SCAN_COMMAND in the environment overrides SCANNER.
"""
import base64
import collections
import csv
import io
import json
import os
import stat
import subprocess
import sys
import tempfile

# A run still going after this many seconds has hung: a guard against a hang, never a measure
# of speed, far longer than any run takes on a busy two-core machine under a sanitizer.
HANG_SECONDS = 600
COLUMNS = [
    "path", "size", "status", "error", "offset", "where", "version", "format",
    "format_name", "method", "method_name", "level", "header_size", "checksum_stored",
    "checksum_computed", "checksum_ok", "uncompressed_length", "compressed_length",
    "original_size", "filter", "filter_parameter", "rtm32_stub", "magic", "tamper", "damage",
    "magic_only", "embedded", "release",
]
HEADER_KEYS = [
    "offset", "where", "magic", "version", "format", "format_name", "method", "method_name", "level",
    "header_size", "checksum", "uncompressed_length", "compressed_length", "original_size",
    "filter", "filter_parameter", "rtm32_stub",
]
SUMMARY_KEYS = [
    "files", "packed", "tampered", "damaged", "not_packed", "too_small", "errors", "checksum_mismatches",
    "skipped", "embedded", "formats", "methods", "versions", "releases",
]
STATUSES = {"packed", "tampered", "damaged", "not_packed", "too_small", "error"}
FOUND = {"packed", "tampered", "damaged"}
# Formats whose headers give the lengths of the first block only.
FIRST_BLOCK = ("linux", "bsd.", "freebsd/", "macho/", "dylib/")

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def scanner_command(default):
    setting = os.environ.get("PAKPEEK_SCAN_COMMAND", "").split()
    return setting or [default]


def run(command, cwd):
    result = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=HANG_SECONDS)
    check(result.returncode == 0, f"{command}: exit {result.returncode}")
    check(result.stderr == b"", f"{command}: stderr {result.stderr[:300]!r}")
    return result.stdout


def walk(top):
    """The regular files under top in the scanner's order, and how many entries it skips."""
    files, skipped = [], 0
    for entry in sorted(os.scandir(top), key=lambda e: e.name):
        mode = entry.stat(follow_symlinks=False).st_mode
        if stat.S_ISDIR(mode):
            inner, more = walk(entry.path)
            files += inner
            skipped += more
        elif stat.S_ISREG(mode):
            files.append(entry.path)
        else:
            skipped += 1
    return files, skipped


def valid_length(name, i):
    """The length of the valid UTF-8 character at name[i], or 0 when the byte is invalid."""
    lead = name[i]
    length = (1 if lead < 0x80 else 2 if 0xC2 <= lead <= 0xDF else
              3 if 0xE0 <= lead <= 0xEF else 4 if 0xF0 <= lead <= 0xF4 else 0)
    try:
        name[i:i + length].decode("utf-8")
    except UnicodeDecodeError:
        return 0
    return length if i + length <= len(name) else 0


def replaced(name):
    """The name as text, each byte that is not part of valid UTF-8 replaced by U+FFFD."""
    out, i = [], 0
    while i < len(name):
        length = valid_length(name, i)
        out.append(name[i:i + length].decode("utf-8") if length else "\ufffd")
        i += length or 1
    return "".join(out)


ESCAPES = {0x0A: b"\\n", 0x09: b"\\t", 0x0D: b"\\r", 0x5C: b"\\\\"}


BIDI = {0x061C, 0x200E, 0x200F, *range(0x202A, 0x202F), *range(0x2066, 0x206A)}


def text_escaped(name):
    """The name as a text record shows it: control bytes, backslash, invalid bytes, the
    C1 controls and the bidirectional controls escaped, byte by byte."""
    out, i = bytearray(), 0
    while i < len(name):
        length = valid_length(name, i)
        piece = name[i:i + (length or 1)]
        code = ord(piece.decode("utf-8")) if length else None
        if code is None or code < 0x20 or 0x7F <= code <= 0x9F or code == 0x5C or code in BIDI:
            for byte in piece:
                out += ESCAPES.get(byte, b"\\x%02x" % byte)
        else:
            out += piece
        i += len(piece)
    return bytes(out)


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def check_record(line, name, whole):
    """Parses one JSON line and checks its keys, their order and their types."""
    where = f"record of {name!r}"
    try:
        pairs = json.loads(line, object_pairs_hook=lambda p: p)
    except ValueError as error:
        check(False, f"{where}: not JSON ({error}): {line!r}")
        return None
    record = dict(pairs)
    keys = [key for key, _ in pairs]
    try:
        valid = name.decode("utf-8") is not None
    except UnicodeDecodeError:
        valid = False
    status = record.get("status")
    expected = ["path"] + ([] if valid else ["path_bytes"]) + ["size", "status"]
    expected += ["error"] if status == "error" else []
    expected += ["header"] if status in FOUND else []
    expected += ["tamper"] if status == "tampered" else []
    expected += ["try_whole"] if status == "tampered" and record.get("header") is None and \
        not whole and "try_whole" in record else []
    expected += ["damage"] if status == "damaged" else []
    expected += ["early_block"] if record.get("damage") == "header_missing" else []
    expected += ["embedded"] if status in FOUND and "embedded" in record else []
    expected += ["release"] if status in FOUND and "release" in record else []
    expected += ["candidates"] if status in FOUND and whole else []
    expected += ["magic_only"] if status == "not_packed" and "magic_only" in record else []
    check(keys == expected, f"{where}: keys {keys}, expected {expected}")
    check(status in STATUSES, f"{where}: status {status!r}")
    check(record.get("path") == replaced(name), f"{where}: path {record.get('path')!r}")
    if not valid:
        check(base64.b64decode(record.get("path_bytes", ""), validate=True) == name and
              base64.b64encode(name).decode() == record.get("path_bytes"),
              f"{where}: path_bytes {record.get('path_bytes')!r}")
    check(is_int(record.get("size")) or (status == "error" and record["size"] is None),
          f"{where}: size {record.get('size')!r}")
    if status == "error":
        check(isinstance(record.get("error"), str) and record["error"] != "",
              f"{where}: error {record.get('error')!r}")
    if status == "not_packed" and "magic_only" in record:
        check(is_int(record["magic_only"]) and record["magic_only"] > 0,
              f"{where}: magic_only {record['magic_only']!r}")
    if status == "tampered":
        tamper = [dict(t) for t in record["tamper"]]
        check(tamper and all(list(t) == ["what", "offset", "found"] and
                             t["what"] in ("header_magic", "early_magic", "early_sizes") and
                             is_int(t["offset"]) and len(t["found"]) == 8 for t in tamper),
              f"{where}: tamper {record['tamper']}")
        record["tamper"] = tamper
    if status == "damaged":
        check(record["damage"] in ("checksum", "lengths", "header_missing", "codes"),
              f"{where}: damage {record['damage']}")
        check((record["damage"] == "header_missing") == (record["header"] is None),
              f"{where}: damage {record['damage']} with header {record['header']}")
    if "early_block" in record:
        check([key for key, _ in record["early_block"]] ==
              ["offset", "magic", "version", "format", "format_name", "original_size"],
              f"{where}: early_block {record['early_block']}")
        record["early_block"] = dict(record["early_block"])
    if "embedded" in record:
        check(record["embedded"] is True and record["header"] is not None,
              f"{where}: embedded {record['embedded']!r}")
    if "release" in record:
        release = record["release"]
        check(isinstance(release, str) and release.count(".") == 1 and
              all(part.isdigit() for part in release.split(".")),
              f"{where}: release {release!r}")
    if status not in FOUND or record["header"] is None:
        return record

    header_pairs = record["header"]
    header = dict(header_pairs)
    record["header"] = header
    check([key for key, _ in header_pairs] == HEADER_KEYS,
          f"{where}: header keys {[key for key, _ in header_pairs]}")
    for key in HEADER_KEYS:
        value = header.get(key)
        if key in ("where", "format_name", "method_name", "magic"):
            check(isinstance(value, str), f"{where}: {key} {value!r}")
        elif key == "rtm32_stub":
            check(isinstance(value, bool), f"{where}: {key} {value!r}")
        elif key != "checksum":
            check(is_int(value), f"{where}: {key} {value!r}")
    # Outside --whole a header between the windows is one a lone early block's search found.
    body_found = whole or str(header.get("format_name", "")).startswith(FIRST_BLOCK)
    check(header.get("where") in (("head", "tail", "body") if body_found else ("head", "tail")),
          f"{where}: where {header.get('where')!r}")
    checksum = header.get("checksum")
    if header.get("version", 0) < 10:
        check(checksum is None, f"{where}: checksum {checksum!r} below version 10")
    elif check(isinstance(checksum, list), f"{where}: checksum {checksum!r}"):
        check([key for key, _ in checksum] == ["stored", "computed", "ok"],
              f"{where}: checksum keys {checksum}")
        checksum = dict(checksum)
        header["checksum"] = checksum
        check(is_int(checksum["stored"]) and is_int(checksum["computed"]) and
              checksum["ok"] == (checksum["stored"] == checksum["computed"]),
              f"{where}: checksum {checksum}")
    if whole:
        candidates = [dict(c) for c in record["candidates"]]
        check(all(list(c) == ["offset", "checksum_ok"] for c in candidates),
              f"{where}: candidate keys {record['candidates']}")
        offsets = [c.get("offset") for c in candidates]
        # A header found without its magic is no magic candidate.
        listed = header["offset"] in offsets or header["magic"] != "55505821"
        check(offsets == sorted(set(offsets)) and listed,
              f"{where}: candidates {offsets} for header at {header['offset']}")
        record["candidates"] = candidates
    return record


def csv_fields(record):
    """The CSV fields a JSON record stands for."""
    def show(value):
        if value is None:
            return ""
        if isinstance(value, bool):
            return "true" if value else "false"
        return str(value)
    header = record.get("header") or {}
    checksum = header.get("checksum") or {}
    values = {
        "size": record["size"], "status": record["status"], "error": record.get("error"),
        "checksum_stored": checksum.get("stored"),
        "checksum_computed": checksum.get("computed"), "checksum_ok": checksum.get("ok"),
    }
    for key in HEADER_KEYS:
        if key != "checksum":
            values[key] = header.get(key)
    values["original_size"] = header.get("original_size")
    values["tamper"] = ";".join(t["what"] for t in record.get("tamper", []))
    values["damage"] = record.get("damage")
    values["magic_only"] = record.get("magic_only")
    values["embedded"] = record.get("embedded", False) if header else None
    values["release"] = record.get("release")
    early = record.get("early_block")
    if early:
        for key in ("version", "format", "format_name", "original_size"):
            values[key] = early[key]
    return [show(values[column]) for column in COLUMNS[1:]]


def text_rest(record):
    """What a text line shows after the path and ": "."""
    status = record["status"]
    if status == "not_packed":
        magics = record.get("magic_only", 0)
        if magics == 0:
            return "not packed"
        if magics == 1:
            return 'not packed (1 "UPX!" magic that starts no header)'
        return f'not packed ({magics} "UPX!" magics, none starts a header)'
    if status == "too_small":
        return f"too small ({record['size']} byte{'' if record['size'] == 1 else 's'})"
    if status == "error":
        return f"error: {record.get('error')}"
    words = status
    if status == "tampered":
        def shown(found):
            raw = bytes.fromhex(found)
            if all(0x20 <= b < 0x7F and b not in b'"\\' for b in raw):
                return '"' + raw.decode() + '"'
            return " ".join(found[i:i + 2] for i in range(0, 8, 2))
        parts = []
        for t in record["tamper"]:
            if t["what"] == "header_magic":
                parts.append(f"header magic overwritten with {shown(t['found'])}")
            elif t["what"] == "early_magic":
                parts.append(f"early block at {t['offset']}: magic overwritten with "
                             f"{shown(t['found'])}")
            else:
                parts.append(f"early block at {t['offset']}: sizes zeroed")
        words += " (" + "; ".join(parts) + ")"
    notes = []
    if status == "damaged":
        notes.append("checksum does not match" if record["damage"] == "checksum"
                     else "lengths do not fit the file")
    h = record["header"]
    if record.get("embedded"):
        fmt = h["format_name"] if h["format_name"] != "?" else f"format {h['format']}"
        notes.append(f"embedded {fmt} program at {h['offset']}")
    if status == "tampered":
        words = words[:-1] + "".join("; " + note for note in notes) + ")"
    elif notes:
        words += " (" + "; ".join(notes) + ")"
    release = f"release {record['release']}, " if "release" in record else ""
    if record.get("damage") == "header_missing":
        e = record["early_block"]
        return (f"damaged (header missing: the file ends before it), {e['format_name']}, "
                f"original size {e['original_size']} bytes, data format version "
                f"{e['version']}, {release}early block at {e['offset']}")
    if h is None:
        return words + (f", {release[:-2]}" if release else "") + (
            ", no header in the windows (--whole searches the whole file)"
            if record.get("try_whole") else ", no header in the file")
    checksum = h["checksum"]
    if checksum is None:
        shown = "no checksum"
    elif checksum["ok"]:
        shown = "checksum ok"
    else:
        shown = (f"checksum mismatch (stored {checksum['stored']}, "
                 f"computed {checksum['computed']})")
    fmt = h["format_name"] if h["format_name"] != "?" else f"format {h['format']}"
    method = h["method_name"] if h["method_name"] != "?" else f"method {h['method']}"
    block = "first block " if h["format_name"].startswith(FIRST_BLOCK) else ""
    return (f"{words}, {fmt}, original size {h['original_size']} bytes, {block}"
            f"{h['uncompressed_length']} bytes compressed to {h['compressed_length']} by "
            f"{method} level {h['level']}, data format version {h['version']}, {release}{shown}, "
            f"header at {h['offset']} ({h['where']})")


def check_summary(line, records, skipped):
    try:
        pairs = json.loads(line, object_pairs_hook=lambda p: p)
    except ValueError as error:
        check(False, f"summary: not JSON ({error}): {line!r}")
        return
    check([key for key, _ in pairs] == ["summary"], f"summary: {line!r}")
    summary = dict(pairs[0][1])
    check(list(summary) == SUMMARY_KEYS, f"summary keys {list(summary)}")
    statuses = collections.Counter(r["status"] for r in records)
    packed = [r["header"] for r in records if r["status"] in FOUND and r["header"]]
    expected = {
        "files": len(records), "packed": statuses["packed"],
        "tampered": statuses["tampered"], "damaged": statuses["damaged"],
        "not_packed": statuses["not_packed"], "too_small": statuses["too_small"],
        "errors": statuses["error"],
        "checksum_mismatches": sum(1 for h in packed if h["checksum"] and not h["checksum"]["ok"]),
        "skipped": skipped,
        "embedded": sum(1 for r in records if r.get("embedded")),
    }
    for key, value in expected.items():
        check(summary.get(key) == value, f"summary {key}: {summary.get(key)} != {value}")

    def order(counts, numeric=False):
        def key(item):
            name = int(item[0]) if numeric else item[0].encode("utf-8")
            return (-item[1], name)
        return sorted(counts.items(), key=key)
    for key, field, numeric in (("formats", "format_name", False),
                                ("methods", "method_name", False),
                                ("versions", "version", True), ("releases", None, False)):
        counts = collections.Counter(str(h[field]) for h in packed) if field else \
            collections.Counter(r["release"] for r in records if "release" in r)
        check(summary.get(key) == order(counts, numeric),
              f"summary {key}: {summary.get(key)} != {order(counts, numeric)}")


def check_mode(scanner, cwd, names, skipped, mode):
    label = " ".join(mode) or "default"
    lines = run(scanner + mode + ["--format", "json", "--summary", "corpus"], cwd).split(b"\n")
    check(lines[-1] == b"", f"{label}: JSON output does not end with a line feed")
    lines = lines[:-1]
    if not check(len(lines) == len(names) + 1,
                 f"{label}: {len(lines)} JSON lines for {len(names)} files and a summary"):
        return
    records = []
    for line, name in zip(lines, names):
        record = check_record(line, name, "--whole" in mode)
        if record is None:
            return
        records.append(record)
    check_summary(lines[-1], records, skipped)

    output = run(scanner + mode + ["--format", "csv", "corpus"], cwd)
    check(output.endswith(b"\r\n"), f"{label}: CSV does not end with CR LF")
    rows = list(csv.reader(io.StringIO(output.decode("utf-8", "surrogateescape"), newline=""),
                           strict=True))
    check(rows[:1] == [COLUMNS], f"{label}: CSV header {rows[:1]}")
    rows = rows[1:]
    if check(len(rows) == len(names), f"{label}: {len(rows)} CSV rows for {len(names)} files"):
        for row, record, name in zip(rows, records, names):
            check(row[0].encode("utf-8", "surrogateescape") == name,
                  f"{label}: CSV path {row[0]!r} for {name!r}")
            check(row[1:] == csv_fields(record),
                  f"{label}: CSV row of {name!r} {row[1:]} != {csv_fields(record)}")

    lines = run(scanner + mode + ["--format", "text", "corpus"], cwd).split(b"\n")
    check(lines[-1] == b"", f"{label}: text output does not end with a line feed")
    lines = lines[:-1]
    if check(len(lines) == len(names), f"{label}: {len(lines)} text lines, {len(names)} files"):
        for line, record, name in zip(lines, records, names):
            expected = text_escaped(name) + b": " + text_rest(record).encode("utf-8")
            check(line == expected, f"{label}: text line {line!r} != {expected!r}")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: scan_formats_check.py SCANNER CORPUS_TOOL")
    scanner = scanner_command(os.path.abspath(sys.argv[1]))
    with tempfile.TemporaryDirectory(prefix="pakpeek-scan-formats-") as work:
        subprocess.run([os.path.abspath(sys.argv[2]), os.path.join(work, "corpus")], check=True)
        os.chdir(work)
        names, skipped = walk(b"corpus")
        check(len(names) > 200, f"only {len(names)} files laid")
        for mode in ([], ["--whole"], ["--window"], ["--deep"]):
            check_mode(scanner, work, names, skipped, mode)
    for failure in failures[:50]:
        print("FAIL:", failure)
    if failures:
        print(f"{len(failures)} failures")
        sys.exit(1)
    print(f"formats: {len(names)} files, three modes, json, csv and text agree")


if __name__ == "__main__":
    main()
