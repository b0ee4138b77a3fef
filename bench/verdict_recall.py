#!/usr/bin/env python3
"""Recall of the tampered verdict on overwritten copies of packed files.

verdict_recall.py SCANNER WORK ROOT...

Scans every file under the ROOTs with SCANNER, takes the packed ones, and for each way of
overwriting writes a copy of every one of them under WORK: the header's magic replaced by
random bytes (one value per file), by zeros or by a printable tag, in the header only and in
every copy of the magic; the early block's magic alone; the early block's sizes zeroed. Each
set of copies is scanned in the default mode, with --deep and with --whole, and counted:
found means `tampered` with the change named in the record. Prints Markdown tables: by way
of overwriting, by corpus (the last part of each ROOT), then the copies the default mode did
not find, by corpus, header and the kind of file they lie in (what the first bytes say).
Then copies changed as files meet an analyst: 1 MiB appended to the ELF and Mach-O ones (with
their magics or every magic replaced), every magic replaced and 64 KiB appended (a file still
read whole) or 4 MiB, those cut by 100 and by 10,000 bytes, the same cut by 100 bytes or with
1 MiB appended with the early block moved 104 bytes on, one random header byte edited and one
bit of the format, method or level byte flipped in those whose header carries a checksum, the
Windows and DOS ones cut by 100 bytes and halved, and every one inside a floppy image, each
counted by the verdict it should get. Last, each of those copies read through standard input
(-) in each mode, counted where its record is the one its path gets.
"""
import collections
import json
import os
import random
import shutil
import subprocess
import sys

MAGIC = b"UPX!"
MODES = (("default", []), ("--deep", ["--deep"]), ("--whole", ["--whole"]))


def scan(scanner, args, paths_file):
    out = subprocess.run([scanner, "--no-progress", "--format", "json", "-0", "--files-from",
                          paths_file] + args, capture_output=True, check=False).stdout
    return [json.loads(line) for line in out.splitlines()]


def write_list(path, names):
    with open(path, "wb") as f:
        for name in names:
            f.write(os.fsencode(name) + b"\0")


def magics(data):
    found, at = [], data.find(MAGIC)
    while at >= 0:
        found.append(at)
        at = data.find(MAGIC, at + 1)
    return found


def file_kind(data):
    if data[:4] == b"\x7fELF":
        return "ELF"
    if data[:4] in (b"\xfe\xed\xfa\xce", b"\xfe\xed\xfa\xcf", b"\xce\xfa\xed\xfe",
                    b"\xcf\xfa\xed\xfe"):
        return "Mach-O"
    if data[:2] == b"MZ":
        return "MZ or PE"
    return "other"


def variants():
    """(name, which copies, what to write, tamper kind expected)."""
    return [
        ("header magic random", "header", "random", "header_magic"),
        ("header magic zeros", "header", b"\0\0\0\0", "header_magic"),
        ('header magic "OPS!"', "header", b"OPS!", "header_magic"),
        ("every magic random", "every", "random", "header_magic"),
        ("every magic zeros", "every", b"\0\0\0\0", "header_magic"),
        ('every magic "OPS!"', "every", b"OPS!", "header_magic"),
        ('early block magic "OPS!"', "early", b"OPS!", "early_magic"),
        ("early block sizes zeroed", "sizes", None, "early_sizes"),
    ]


EARLY_FORMATS = ("linux", "bsd.", "freebsd/", "macho/", "dylib/")
# The formats whose packed data follows the header: a cut program is damaged by its lengths.
DATA_AFTER_HEADER = ("win32/pe", "win64/pe", "arm/pe", "rtm32/pe", "dos/")


def changes():
    """(name, which files, how the copy is made, what counts as found) of the files analysts
    meet: data appended, downloads cut short, one edited header byte."""
    def appended(data, header, rng, every, count=1 << 20):
        if every:
            for at in magics(data):
                data[at:at + 4] = b"\x10\xf0\0\0"
        return data + rng.randbytes(count)

    def edited(data, header, rng, _):
        at = header["offset"] + rng.randrange(8, header["header_size"] - 1)
        data[at] = (data[at] + rng.randrange(1, 251)) % 256
        return data

    def flipped(data, header, rng):
        at = header["offset"] + rng.choice((5, 6, 7))
        data[at] ^= 1 << rng.randrange(8)
        return data

    def moved_on(data, header, rng):
        # The early block 104 bytes further on, as after an AArch64 Go program's notes.
        early = [at for at in magics(data[:4096]) if at != header["offset"]]
        if early and early[0] + 124 <= 4096:
            at = early[0]
            data[at + 104:at + 124] = data[at:at + 20]
            data[at:at + 104] = bytes(104)
        return data

    def in_floppy(data, header, rng):
        # A boot sector, the program at 16 KiB, the image at least 1.44 MB.
        image = bytearray(b"\xeb\x3c\x90MSDOS5.0") + bytes(16384 - 11) + data
        return image + bytes(max(0, 1474560 - len(image)))
    def elf(h, data):
        return h["format_name"].startswith(EARLY_FORMATS) and file_kind(data) in ("ELF", "Mach-O")

    def checked(h, data):
        return h["version"] >= 10

    def windows_or_dos(h, data):
        return h["format_name"].startswith(DATA_AFTER_HEADER) and file_kind(data) != "other"

    def every(h, data):
        return True
    return [
        ("1 MiB appended", elf, lambda d, h, r: appended(d, h, r, False),
         lambda rec: rec["status"] == "packed"),
        ("1 MiB appended, every magic replaced", elf, lambda d, h, r: appended(d, h, r, True),
         lambda rec: rec["status"] == "tampered" and rec.get("header") is not None),
        ("every magic replaced, 64 KiB appended", elf,
         lambda d, h, r: appended(d, h, r, True, 64 << 10),
         lambda rec: rec["status"] == "tampered" and rec.get("header") is not None),
        ("every magic replaced, 4 MiB appended", elf,
         lambda d, h, r: appended(d, h, r, True, 4 << 20),
         lambda rec: rec["status"] == "tampered" and rec.get("header") is not None),
        ("cut by 100 bytes", elf, lambda d, h, r: d[:-100],
         lambda rec: rec.get("damage") == "header_missing"),
        ("cut by 10,000 bytes", elf, lambda d, h, r: d[:-10000],
         lambda rec: rec.get("damage") == "header_missing"),
        ("early block 104 bytes on, cut by 100 bytes", elf,
         lambda d, h, r: moved_on(d, h, r)[:-100],
         lambda rec: rec.get("damage") == "header_missing"),
        ("early block 104 bytes on, 1 MiB appended", elf,
         lambda d, h, r: appended(moved_on(d, h, r), h, r, False),
         lambda rec: rec["status"] == "packed"),
        ("one header byte edited", checked, lambda d, h, r: edited(d, h, r, None),
         lambda rec: rec["status"] == "damaged"),
        ("one code byte flipped (format, method, level)", checked, flipped,
         lambda rec: rec["status"] == "damaged" and rec.get("damage") in ("codes", "checksum")),
        ("Windows or DOS program cut by 100 bytes", windows_or_dos, lambda d, h, r: d[:-100],
         lambda rec: rec.get("damage") == "lengths"),
        ("Windows or DOS program halved", windows_or_dos, lambda d, h, r: d[:len(d) // 2],
         lambda rec: rec.get("damage") == "lengths"),
        ("inside a floppy image", every, in_floppy,
         lambda rec: rec["status"] == "packed" and rec.get("embedded") is True),
    ]


def same_through_stdin(scanner, args, records):
    """How many of the records scanned by path are the records of the same bytes read through
    standard input, the path aside."""
    same = 0
    for record in records:
        with open(record["path"], "rb") as f:
            out = subprocess.run([scanner, "--no-progress", "--format", "json"] + args + ["-"],
                                 stdin=f, capture_output=True, check=False).stdout
        streamed = json.loads(out.splitlines()[0])
        streamed["path"] = record["path"]
        same += streamed == record
    return same


def recall_of_changes(scanner, work, packed, corpus_of):
    """The second table: how many copies of each change come out as expected, by mode; the
    third: how many of them get the same record through standard input."""
    rng = random.Random(20261225)
    stdin_rows = []
    print("| Changed | Copies | Default | --deep | --whole |")
    print("|---|---:|---:|---:|---:|")
    for name, which, change, found in changes():
        target = os.path.join(work, "copies")
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        copies = []
        for index, record in enumerate(packed):
            with open(record["path"], "rb") as f:
                data = bytearray(f.read())
            if not which(record["header"], data):
                continue
            data = change(data, record["header"], rng)
            path = os.path.join(target, f"c{index:06d}")
            with open(path, "wb") as f:
                f.write(data)
            copies.append(path)
        write_list(os.path.join(work, "copies.list"), copies)
        counts, same = [], []
        for _, args in MODES:
            records = scan(scanner, args, os.path.join(work, "copies.list"))
            counts.append(sum(found(r) for r in records))
            same.append(same_through_stdin(scanner, args, records))
        print(f"| {name} | {len(copies)} | {percent_cells(counts, len(copies))} |")
        stdin_rows.append((name, len(copies), same))
        shutil.rmtree(target)
    print()
    print("Found: packed (data appended), tampered with its header (appended, every magic "
          "replaced), damaged with header_missing (cut), damaged (an edited byte), damaged by "
          "its codes or checksum, never header_missing (a flipped code byte), damaged by its "
          "lengths (a Windows or DOS program cut), packed and embedded (in a floppy image).")
    print()
    print("| Through standard input | Copies | Default | --deep | --whole |")
    print("|---|---:|---:|---:|---:|")
    for name, total, same in stdin_rows:
        print(f"| {name} | {total} | {percent_cells(same, total)} |")
    print()
    print("Counted: the record of the copy read through standard input (-) is the record its "
          "path gets, field for field.")


def percent_cells(counts, total):
    return " | ".join(f"{c} ({100.0 * c / total:.1f}%)" if total else "-" for c in counts)


def main():
    if len(sys.argv) < 4:
        sys.exit("usage: verdict_recall.py SCANNER WORK ROOT...")
    scanner, work, roots = sys.argv[1], sys.argv[2], sys.argv[3:]
    originals, corpus_of = [], {}
    for root in roots:
        for base, _, files in os.walk(root):
            for f in sorted(files):
                originals.append(os.path.join(base, f))
                corpus_of[originals[-1]] = os.path.basename(root.rstrip("/"))
    write_list(os.path.join(work, "originals.list"), originals)
    records = scan(scanner, [], os.path.join(work, "originals.list"))
    packed = [r for r in records if r["status"] == "packed"]
    print(f"{len(packed)} packed files among {len(records)} under {' '.join(roots)}",
          file=sys.stderr)

    rows, misses = [], collections.Counter()
    by_corpus = collections.defaultdict(lambda: [0, [0] * len(MODES)])
    rng = random.Random(20261224)
    for name, which, value, kind in variants():
        target = os.path.join(work, "copies")
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        copies, meta = [], {}
        for index, record in enumerate(packed):
            with open(record["path"], "rb") as f:
                data = bytearray(f.read())
            header = record["header"]["offset"]
            early = [at for at in magics(data) if at != header]
            if which in ("early", "sizes") and not early:
                continue
            put = bytes(rng.getrandbits(8) for _ in range(4)) if value == "random" else value
            if which == "header":
                data[header:header + 4] = put
            elif which == "every":
                for at in magics(data):
                    data[at:at + 4] = put
            elif which == "early":
                for at in early:
                    data[at:at + 4] = put
            else:
                for at in early:
                    data[at + 12:at + 20] = bytes(8)
            path = os.path.join(target, f"c{index:06d}")
            with open(path, "wb") as f:
                f.write(data)
            copies.append(path)
            meta[path] = (corpus_of[record["path"]], record["header"], file_kind(data))
            by_corpus[meta[path][0]][0] += 1
        write_list(os.path.join(work, "copies.list"), copies)
        counts = []
        for m, (mode, args) in enumerate(MODES):
            found = 0
            for record in scan(scanner, args, os.path.join(work, "copies.list")):
                tamper = [t["what"] for t in record.get("tamper", [])]
                ok = record["status"] == "tampered" and kind in tamper
                found += ok
                corpus, h, file = meta[record["path"]]
                by_corpus[corpus][1][m] += ok
                if not ok and mode == "default":
                    misses[(corpus, h["format_name"], h["version"], file, record["status"])] += 1
            counts.append(found)
        rows.append((name, len(copies), counts))
        shutil.rmtree(target)

    print("| Overwritten | Copies | Default | --deep | --whole |")
    print("|---|---:|---:|---:|---:|")
    for name, total, counts in rows:
        cells = " | ".join(f"{c} ({100.0 * c / total:.1f}%)" if total else "-" for c in counts)
        print(f"| {name} | {total} | {cells} |")
    total = sum(t for _, t, _ in rows)
    sums = [sum(c[i] for _, _, c in rows) for i in range(len(MODES))]
    print(f"| all | {total} | " +
          " | ".join(f"{s} ({100.0 * s / total:.1f}%)" for s in sums) + " |")
    print()
    print("| Corpus | Copies | Default | --deep | --whole |")
    print("|---|---:|---:|---:|---:|")
    for corpus, (total, counts) in by_corpus.items():
        print(f"| {corpus} | {total} | " +
              " | ".join(f"{c} ({100.0 * c / total:.1f}%)" for c in counts) + " |")
    if misses:
        print()
        print("Copies the default mode did not find as tampered (all ways of overwriting):")
        print()
        print("| Corpus | Format | Version | File | Status given | Copies |")
        print("|---|---|---:|---|---|---:|")
        for (corpus, fmt, version, file, status), count in sorted(misses.items()):
            print(f"| {corpus} | {fmt} | {version} | {file} | {status} | {count} |")
    print()
    recall_of_changes(scanner, work, packed, corpus_of)


if __name__ == "__main__":
    main()
