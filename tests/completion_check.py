#!/usr/bin/env python3
"""Checks the shell completions of pakpeek-scan against its --help.

completion_check.py SOURCE_DIR PROGRAM

Every option that --help lists, short and long, is completed by each of the bash, zsh and
fish files in packaging/completion/, and no file completes an option --help does not list.
The values each file offers for --format and --hash are those --help names. The bash file is
also run: option names, the values of --format and --hash (a comma list), and file names after
a path.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

source, program = sys.argv[1], sys.argv[2]
completion = os.path.join(os.path.abspath(source), "packaging", "completion")
failures = []

help_text = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
options_part = help_text.split("\nOptions:\n", 1)[1].split("\n\n", 1)[0]
listed = set()
for line in options_part.splitlines():
    match = re.match(r"  (-\S+)", line)
    if match:
        for word in match.group(1).split(","):
            listed.add(word)
if "--format" not in listed or "-f" not in listed:
    sys.exit("cannot read the options of --help:\n" + help_text)


def options_in(name, text):
    """The option names a completion file completes."""
    if name.endswith(".fish"):
        found = {"--" + m for m in re.findall(r" -l (\S+)", text)}
        found |= {"-" + m for m in re.findall(r" -s (\S)", text)}
        return found
    if name.startswith("_"):
        # Each option line of _arguments: its exclusion list (...), the names, [the text].
        found = set()
        for line in text.splitlines():
            if "[" not in line:
                continue
            names = re.sub(r"\([^)]*\)", "", line).split("[", 1)[0]
            found |= set(re.findall(r"(?<![\w-])(--?[A-Za-z0-9][\w-]*)", names))
        return found
    words = re.search(r"if \[\[ \$cur == -\* \]\].*?compgen -W '([^']*)'", text, re.S)
    return set(words.group(1).split()) if words else set()


def named_in_help(pattern):
    """The words of a list such as "text, json, csv or sum" in --help, its lines joined."""
    match = re.search(pattern, " ".join(options_part.split()))
    if not match:
        sys.exit(f"cannot find {pattern!r} in --help:\n" + help_text)
    return set(re.split(r", | or | and ", match.group(1)))


help_values = {
    "--format": named_in_help(r"Output format: ([a-z, ]+?) \("),
    "--hash": named_in_help(r"a list of ([a-z0-9, ]+?) \("),
}


def values_in(name, text):
    """The values a completion file offers for --format and --hash."""
    if name.endswith(".fish"):
        patterns = {"--format": r"-l format -x -a '([^']*)'", "--hash": r"-l hash -x -a '([^']*)'"}
    elif name.startswith("_"):
        patterns = {"--format": r":format:\(([^)]*)\)", "--hash": r"_values -s , digest ([^']*)'"}
    else:
        patterns = {"--format": r"--format\)\s+mapfile[^']*'([^']*)'",
                    "--hash": r"--hash\)[^']*'([^']*)'"}
    found = {}
    for option, pattern in patterns.items():
        match = re.search(pattern, text)
        found[option] = set(match.group(1).split()) if match else set()
    return found


for name in ("pakpeek-scan.bash", "_pakpeek-scan", "pakpeek-scan.fish"):
    with open(os.path.join(completion, name)) as f:
        text = f.read()
    found = options_in(name, text)
    for missing in sorted(listed - found):
        failures.append(f"{name} does not complete {missing}")
    for extra in sorted(found - listed):
        failures.append(f"{name} completes {extra}, which --help does not list")
    for option, values in values_in(name, text).items():
        if values != help_values[option]:
            failures.append(f"{name} offers {sorted(values)} for {option}, --help names "
                            f"{sorted(help_values[option])}")


def bash_completes(words, cwd):
    """COMPREPLY of the bash completion for the words, the last one being completed."""
    script = (f"source {os.path.join(completion, 'pakpeek-scan.bash')}\n"
              "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _pakpeek_scan\n"
              "printf '%s\\n' \"${COMPREPLY[@]}\"\n")
    run = subprocess.run(["bash", "-c", script, "bash", *words], capture_output=True,
                         text=True, cwd=cwd)
    if run.returncode != 0 or run.stderr:
        failures.append(f"bash completion of {words}: exit {run.returncode}, {run.stderr!r}")
    return sorted(line for line in run.stdout.splitlines() if line)


with tempfile.TemporaryDirectory() as work:
    open(os.path.join(work, "sample.exe"), "w").close()
    cases = [
        (["pakpeek-scan", "--form"], ["--format"]),
        (["pakpeek-scan", "--summ"], ["--summary", "--summary-only"]),
        (["pakpeek-scan", "-f", ""], ["csv", "json", "sum", "text"]),
        (["pakpeek-scan", "--format", "j"], ["json"]),
        (["pakpeek-scan", "--hash", "sha256,m"], ["sha256,md5"]),
        (["pakpeek-scan", "--hash", "s"], ["sha1", "sha256", "sha512"]),
        (["pakpeek-scan", "--hash", "md5,sha5"], ["md5,sha512"]),
        (["pakpeek-scan", "-z", "samp"], ["sample.exe"]),
        (["pakpeek-scan", "--files-from", "sa"], ["sample.exe"]),
        (["pakpeek-scan", "--jobs", ""], []),
    ]
    for words, expected in cases:
        got = bash_completes(words, work)
        if got != expected:
            failures.append(f"bash completes {words} as {got}, not {expected}")

# The other shells' own syntax checks, where they are installed.
for shell, name in (("zsh", "_pakpeek-scan"), ("fish", "pakpeek-scan.fish")):
    if shutil.which(shell) is None:
        print(f"{shell} is not installed: {name} was checked against --help only")
        continue
    run = subprocess.run([shell, "-n", os.path.join(completion, name)], capture_output=True,
                         text=True)
    if run.returncode != 0:
        failures.append(f"{shell} -n {name}: {run.stderr.strip()}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"completions: {len(listed)} options in all three files; bash completes {len(cases)} cases")
