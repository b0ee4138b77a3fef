#!/usr/bin/env python3
"""Runs the scanner on a pseudo-terminal and checks what a person at it sees.

scan_terminal_check.py SCANNER CORPUS_TOOL

The scanner's progress line is drawn on standard error while that is a terminal. Its output
on the terminal is played on a small model of one (carriage return, erase to the end of the
line, characters written over those under the cursor, line feed), and every line that scrolls
up must be a whole record or error line, as a run without progress writes it:

- standard output and standard error on the same terminal, thousands of records, flushed
  many times while the line shows;
- --packed-only, its error lines on standard error beside the progress line;
- standard output a pipe closed after its first line (`pakpeek-scan --progress DIR | head
  -1`), and a run ended by SIGTERM while it waits for names: the line is gone when the
  program ends;
- standard output a pipe without --progress: nothing at all on the terminal, since a pipe's
  reader may write there; a regular file or /dev/null: the line is drawn;
- a terminal of 40 columns, then 30 (SIGWINCH): each drawing is cut to three columns less,
  so that an echoed "^C" beside it cannot wrap to a row the erase at the end misses;
- standard input on the terminal, read as the list of names (`--files-from -` typed by
  hand): the line is not drawn over what is typed, unless --progress asks for it.

Each drawing of the line must end with an erase to the end of the line, so that a shorter
one leaves nothing of a longer one. PAKPEEK_SCAN_COMMAND in the environment overrides
SCANNER. POSIX only.
"""
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

# A run still going after this many seconds has hung: a guard against a hang, never a measure
# of speed, far longer than any run takes on a busy two-core machine under a sanitizer.
HANG_SECONDS = 600
FILES = 4000  # about 200 KB of text records: several flushes of 64 KiB
DRAWING = re.compile(rb"\r\d+ files, \d+ packed, \d+ tampered, \d+ damaged, \d+ files/s")
ERASE = b"\x1b[K"


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def screen(data):
    """The lines a terminal scrolls up for data, and the line left under the cursor."""
    lines = []
    line = bytearray()
    column = 0
    at = 0
    while at < len(data):
        if data.startswith(ERASE, at):
            del line[column:]
            at += len(ERASE)
            continue
        byte = data[at]
        at += 1
        if byte == 0x0D:
            column = 0
        elif byte == 0x0A:
            lines.append(bytes(line))
            line = bytearray()
            column = 0
        else:
            if column < len(line):
                line[column] = byte
            else:
                line.append(byte)
            column += 1
    return lines, bytes(line)


def read_terminal(master, until=None, timeout=HANG_SECONDS):
    """What the terminal shows until the other side closes, or until `until` is in it."""
    data = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 1)
        if not ready:
            continue
        try:
            piece = os.read(master, 65536)
        except OSError:  # EIO: every copy of the other side is closed
            return data
        if not piece:
            return data
        data += piece
        if until is not None and until in data:
            return data
    fail(f"the terminal was still open after {timeout} s")


def set_columns(fd, columns):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))


def on_terminal(command, cwd, stdout_to_terminal, stdin=None, stdout=None, columns=200):
    """Starts command with standard error (and standard output when asked) on a new
    pseudo-terminal of the given width; returns the process and the terminal's master side."""
    master, slave = pty.openpty()
    set_columns(slave, columns)
    process = subprocess.Popen(command, cwd=cwd, stdin=stdin if stdin is not None else
                               subprocess.DEVNULL,
                               stdout=slave if stdout_to_terminal else stdout, stderr=slave)
    os.close(slave)
    return process, master


def check_drawings(label, data):
    drawings = 0
    for match in DRAWING.finditer(data):
        drawings += 1
        if not data.startswith(ERASE, match.end()):
            fail(f"{label}: a drawing of the progress line without an erase after it: "
                 f"{data[match.start():match.end() + 8]!r}")
    if drawings == 0:
        fail(f"{label}: no progress line drawn")
    return drawings


def check_cleared(label, data):
    """The line under the cursor at the end is empty; returns the lines scrolled up."""
    lines, last = screen(data)
    if last:
        fail(f"{label}: left on the terminal at the end: {last!r}")
    return lines


def check_whole_lines(label, data, expected):
    """Every line scrolled up is one of the expected lines, each of them once, and the line
    under the cursor at the end is empty."""
    lines = check_cleared(label, data)
    if sorted(lines) != sorted(expected):
        stray = [line for line in lines if line not in set(expected)]
        fail(f"{label}: {len(lines)} lines on the terminal for {len(expected)} expected; "
             f"not whole: {stray[:3]!r}")


def plain_run(scanner, arguments, cwd):
    result = subprocess.run(scanner + ["--no-progress"] + arguments, cwd=cwd,
                            capture_output=True, timeout=HANG_SECONDS)
    return result.stdout.splitlines(), result.stderr.splitlines(), result.returncode


def check_shared_terminal(scanner, work, arguments, label):
    out, err, code = plain_run(scanner, arguments, work)
    process, master = on_terminal(scanner + arguments, work, True)
    data = read_terminal(master)
    os.close(master)
    if process.wait(HANG_SECONDS) != code:
        fail(f"{label}: exit code {process.returncode} on the terminal, {code} off it")
    drawings = check_drawings(label, data)
    check_whole_lines(label, data, out + err)
    print(f"{label}: {len(out)} records and {len(err)} error lines whole beside "
          f"{drawings} drawings of the progress line")


def check_closed_pipe(scanner, work):
    label = "output piped to a reader that goes away"
    process, master = on_terminal(scanner + ["--progress", "many"], work, False,
                                  stdout=subprocess.PIPE)
    process.stdout.readline()
    process.stdout.close()
    data = read_terminal(master)
    os.close(master)
    process.wait(HANG_SECONDS)
    check_drawings(label, data)
    check_cleared(label, data)
    print(f"{label}: the progress line is gone (exit status {process.returncode})")


def check_terminated(scanner, work):
    label = "ended by SIGTERM"
    process, master = on_terminal(scanner + ["--files-from", "-"], work, False,
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    process.stdin.write(name_of(0).encode() + b"\n")
    process.stdin.flush()
    data = read_terminal(master, until=b"files/s")
    process.send_signal(signal.SIGTERM)
    data += read_terminal(master)
    os.close(master)
    process.wait(HANG_SECONDS)
    process.stdin.close()
    if process.returncode != -signal.SIGTERM:
        fail(f"{label}: exit status {process.returncode}, not the signal")
    check_drawings(label, data)
    check_whole_lines(label, data, [])
    print(f"{label}: the progress line is gone, and the signal ended the run")


def check_pipe_by_default(scanner, work):
    label = "output into a pipe"
    process, master = on_terminal(scanner + ["many"], work, False, stdout=subprocess.PIPE)
    out = process.stdout.read()
    process.stdout.close()
    data = read_terminal(master)
    os.close(master)
    process.wait(HANG_SECONDS)
    if data:
        fail(f"{label}: the terminal got {data[:80]!r}")
    if len(out.splitlines()) != FILES:
        fail(f"{label}: {len(out.splitlines())} records for {FILES} files")
    for target in ("records", os.devnull):
        with open(target if target == os.devnull else os.path.join(work, target), "wb") as into:
            process, master = on_terminal(scanner + ["many"], work, False, stdout=into)
            data = read_terminal(master)
            os.close(master)
            process.wait(HANG_SECONDS)
        check_drawings(f"output into {target}", data)
        check_cleared(f"output into {target}", data)
    print(f"{label}: nothing on the terminal; into a file or {os.devnull}: the line is drawn")


def drawings_in(data):
    """The text of each drawing of the line (an erase alone is none)."""
    return [text for text in re.findall(rb"\r([^\r\x1b]*)\x1b\[K", data) if text]


def check_narrow(scanner, work):
    label = "a narrow terminal"
    process, master = on_terminal(scanner + ["--files-from", "-"], work, False,
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  columns=40)
    process.stdin.write(name_of(0).encode() + b"\n")
    process.stdin.flush()
    before = read_terminal(master, until=ERASE)
    time.sleep(0.3)
    before += os.read(master, 65536)
    set_columns(master, 30)
    process.send_signal(signal.SIGWINCH)
    time.sleep(0.5)
    process.stdin.close()
    after = read_terminal(master)
    os.close(master)
    if process.wait(HANG_SECONDS) != 0:
        fail(f"{label}: exit status {process.returncode}")
    for data, columns in ((before, 40), (after, 30)):
        drawings = drawings_in(data)
        if not drawings:
            fail(f"{label}: no drawing at {columns} columns")
        for text in drawings:
            if not re.match(rb"\d+ files, \d+ packed, \d+ tamp", text) or len(text) > 37:
                fail(f"{label}: {text!r} at {columns} columns")
        if len(drawings[-1]) != columns - 3:
            fail(f"{label}: the last drawing at {columns} columns is {drawings[-1]!r}")
    check_cleared(label, before + after)
    print(f"{label}: each drawing cut to 37, then to 27 columns after SIGWINCH")


def check_typed_input(scanner, work):
    """Names typed on the terminal that the scan reads them from: no line drawn over them by
    default; --progress draws it all the same."""
    for extra, drawn in (([], False), (["--progress"], True)):
        label = "names typed on the terminal" + (" with --progress" if extra else "")
        master, slave = pty.openpty()
        set_columns(slave, 200)
        process = subprocess.Popen(scanner + extra + ["--files-from", "-"], cwd=work,
                                   stdin=slave, stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        # A name, then an end of input (Ctrl-D at the start of a line).
        os.write(master, name_of(0).encode() + b"\n")
        time.sleep(0.5)
        os.write(master, b"\x04")
        data = read_terminal(master)
        os.close(master)
        if process.wait(HANG_SECONDS) != 0:
            fail(f"{label}: exit status {process.returncode}")
        if bool(DRAWING.search(data)) != drawn:
            fail(f"{label}: the progress line was {'not ' if drawn else ''}drawn: {data!r}")
        print(f"{label}: the progress line {'drawn' if drawn else 'not drawn'}")


def name_of(number):
    return f"many/file-{number:05d}-of-the-terminal-check"


def lay(scanner, corpus_tool, work):
    subprocess.run([os.path.abspath(corpus_tool), os.path.join(work, "corpus")], check=True)
    packed = plain_run(scanner, ["--packed-only", "corpus/kinds"], work)[0]
    if not packed:
        fail("no packed file in the laid corpus")
    sample = os.path.join(work, packed[0].split(b":")[0].decode())
    os.mkdir(os.path.join(work, "many"))
    names = []
    for number in range(FILES):
        name = name_of(number)
        if number % 97 == 0:
            shutil.copyfile(sample, os.path.join(work, name))
        else:
            with open(os.path.join(work, name), "wb") as file:
                file.write(bytes(64))
        names.append(name)
        # Every 41st name in the list is missing: an error line with --packed-only.
        if number % 41 == 0:
            names.append(f"many/missing-{number:05d}")
    with open(os.path.join(work, "list"), "w") as listing:
        listing.write("".join(name + "\n" for name in names))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: scan_terminal_check.py SCANNER CORPUS_TOOL")
    scanner = os.environ.get("PAKPEEK_SCAN_COMMAND", "").split() or [os.path.abspath(sys.argv[1])]
    with tempfile.TemporaryDirectory(prefix="pakpeek-scan-terminal-") as work:
        lay(scanner, sys.argv[2], work)
        check_shared_terminal(scanner, work, ["many"], "records on the terminal")
        check_shared_terminal(scanner, work, ["--packed-only", "--files-from", "list"],
                              "--packed-only with error lines")
        check_closed_pipe(scanner, work)
        check_pipe_by_default(scanner, work)
        check_narrow(scanner, work)
        check_typed_input(scanner, work)
        check_terminated(scanner, work)


if __name__ == "__main__":
    main()
