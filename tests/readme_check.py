#!/usr/bin/env python3
"""Runs the scanner's examples of the README and compares what they print with its lines.

readme_check.py SOURCE_DIR BUILD_DIR

In the README's code blocks a line "$ COMMAND" is an example and the lines after it, up to
the next "$ " line or the block's end, are what it prints. Every example whose command
starts with "build/pakpeek-scan " is run through sh, in a directory where "build" is
BUILD_DIR and every other name of the source tree's top level is the source tree's own,
so that the paths the README shows are the ones the scanner prints. Its standard output
must be the README's lines, byte for byte. An example whose lines the README abridges (a
line "...") depends on the machine and is left out.
"""
import os
import subprocess
import sys
import tempfile

PROGRAM = "build/pakpeek-scan "
# A run still going after this many seconds has hung: a guard against a hang, never a measure
# of speed, far longer than any run takes on a busy two-core machine under a sanitizer.
HANG_SECONDS = 600


def examples(readme):
    """(command, expected output) for each scanner example, in the README's order."""
    found = []
    in_block = False
    current = None
    for line in readme.split("\n"):
        if line.startswith("```"):
            if current is not None:
                found.append(current)
            current = None
            in_block = not in_block
            continue
        if not in_block:
            continue
        if line.startswith("$ "):
            if current is not None:
                found.append(current)
            command = line[2:]
            current = (command, []) if command.startswith(PROGRAM) else None
        elif current is not None:
            current[1].append(line)
    return [(command, "".join(out + "\n" for out in lines)) for command, lines in found
            if "..." not in lines]


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: readme_check.py SOURCE_DIR BUILD_DIR")
    source, build = (os.path.abspath(arg) for arg in sys.argv[1:])
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        cases = examples(f.read())
    if not any("samples.zip" in command for command, _ in cases):
        print("FAIL: the README has no example of samples.zip")
        return 1
    failed = 0
    with tempfile.TemporaryDirectory(prefix="pakpeek-readme-") as top:
        for name in os.listdir(source):
            if name != "build":
                os.symlink(os.path.join(source, name), os.path.join(top, name))
        os.symlink(build, os.path.join(top, "build"))
        for command, expected in cases:
            run = subprocess.run(["sh", "-c", command], cwd=top, capture_output=True,
                                 timeout=HANG_SECONDS)
            got = run.stdout.decode("utf-8", "replace")
            if got != expected:
                failed += 1
                print("FAIL: $ " + command)
                print("README:\n" + expected + "printed:\n" + got + run.stderr.decode())
    print("%d of %d README examples match" % (len(cases) - failed, len(cases)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
