"""Shared fixtures: the program (PAKPEEK_SCAN), a corpus laid by the scanner's
corpus writer (PAKPEEK_CORPUS_TOOL) and an archive beside it, and the
program's records as dicts."""

import io
import json
import os
import subprocess
import zipfile

import pytest


def program_records(arguments, cwd):
    """json.loads of each line `pakpeek-scan --format json ARGUMENTS` writes."""
    run = subprocess.run([os.environ["PAKPEEK_SCAN"], "--format", "json", *arguments],
                         cwd=cwd, stdout=subprocess.PIPE, check=False)
    assert run.returncode in (0, 1, 2)
    return [json.loads(line) for line in run.stdout.splitlines()]


def zip_of(members):
    """The bytes of a zip holding members, a list of (name, bytes)."""
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in members:
            archive.writestr(name, content)
    return data.getvalue()


@pytest.fixture(scope="session")
def work(tmp_path_factory):
    """A directory holding corpus/ (packed, tampered, damaged, plain, odd names)
    and archives/samples.zip (a packed, a tampered and a plain member)."""
    root = tmp_path_factory.mktemp("pakpeek")
    subprocess.run([os.environ["PAKPEEK_CORPUS_TOOL"], str(root / "corpus")], check=True)
    kinds = root / "corpus" / "kinds"
    (root / "archives").mkdir()
    (root / "archives" / "samples.zip").write_bytes(zip_of([
        ("a.exe", (kinds / "amd64").read_bytes()),
        ("b.exe", (kinds / "tagged.exe").read_bytes()),
        ("notes.txt", b"nothing packed here\n" * 50),
    ]))
    return root
