"""The module and the C library installed as their users install them, and run
against the program's own records with no LD_LIBRARY_PATH: pip's build of the
source tree in a virtual environment, and `cmake --install` of this build in a
prefix of its own (the module found through that prefix's Python directory, a
C program linked with its pakpeek.pc) and in the system's prefixes.

The pip build takes the longest and is done once (the venv fixture): ctest runs this
as the test python_install, apart from the other Python cases."""

import glob
import importlib.util
import json
import os
import shutil
import site
import subprocess
import sys
import sysconfig

import pytest

from conftest import program_records

SOURCE = os.environ["PAKPEEK_SOURCE_DIR"]
BUILD = os.environ["PAKPEEK_BUILD_DIR"]
VERSION = os.environ["PAKPEEK_VERSION"]
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
CC = os.environ.get("PAKPEEK_CC", "cc")
PATHS = ["corpus/kinds", "archives"]
HEADER_STATUSES = ("packed", "tampered", "damaged")

# Run by the Python under test: the module's records for the paths on its
# command line, where it was imported from, its metadata (None without), and
# the libpakpeek files mapped into the process.
PROBE = """
import importlib.metadata, json, sys, pakpeek
records = list(pakpeek.scan(sys.argv[1:], archives=True))
try:
    metadata = importlib.metadata.metadata("pakpeek")
    metadata = {key: metadata.get_all(key) for key in
                ("Version", "License", "Requires-Python", "Provides-Extra", "Requires-Dist")}
except importlib.metadata.PackageNotFoundError:
    metadata = None
with open("/proc/self/maps") as maps:
    mapped = sorted({line.split()[-1] for line in maps if "/libpakpeek" in line})
print(json.dumps({"file": pakpeek.__file__, "version": pakpeek.__version__,
                  "metadata": metadata, "records": records, "mapped": mapped}))
"""


def environment(**extra):
    """This process's environment without what would point a child at the build
    tree, a library directory or pip options of the caller's."""
    dropped = ("PYTHONPATH", "PYTHONHOME", "LD_LIBRARY_PATH", "VIRTUAL_ENV", "PKG_CONFIG_PATH")
    env = {key: value for key, value in os.environ.items()
           if key not in dropped and not key.startswith("PIP_")}
    env.update(extra)
    return env


def run(command, env=None, cwd=None):
    """stdout of command, which must exit 0; a failure shows what it wrote."""
    result = subprocess.run(command, cwd=cwd, env=env or environment(), text=True,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    shown = " ".join("PROBE" if word == PROBE else word for word in command)
    assert result.returncode == 0, f"{shown} exited {result.returncode}:\n{result.stdout[-6000:]}"
    return result.stdout


def probe(python, work, **extra):
    return json.loads(run([python, "-c", PROBE, *PATHS], env=environment(**extra), cwd=work))


def runpath(library):
    """The run path of an ELF file (RUNPATH, or the older RPATH), None without one."""
    for line in run(["readelf", "-d", library]).splitlines():
        if "(RUNPATH)" in line or "(RPATH)" in line:
            return line.split("[", 1)[1].rstrip("]")
    return None


def top_level_build_dirs(directory, names):
    """The source tree's build directories and git data, left out of its copy."""
    if os.path.samefile(directory, SOURCE):
        return [name for name in names if name.startswith("build") or name == ".git"]
    return []


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    """A virtual environment of this Python with the system's packages, and pip's
    build of a copy of the source tree installed in it, offline."""
    missing = [package for module, package in (("ensurepip", "python3-venv"), ("pip", "python3-pip"))
               if importlib.util.find_spec(module) is None]
    if missing:
        pytest.fail(f"{sys.executable} lacks {' and '.join(missing)}: `make test-deps` installs "
                    "them (the Makefile's PYTHON_DEPS)")
    root = tmp_path_factory.mktemp("pip")
    source = root / "source"
    shutil.copytree(SOURCE, source, ignore=top_level_build_dirs, symlinks=True)
    run([sys.executable, "-m", "venv", "--system-site-packages", str(root / "venv")])
    python = str(root / "venv" / "bin" / "python")
    run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-cache-dir",
         str(source)])
    return root / "venv"


def test_pip_installs_the_module_with_its_metadata(venv, work):
    python = str(venv / "bin" / "python")
    packages = run([python, "-c", "import sysconfig; print(sysconfig.get_path('platlib'))"]).strip()
    got = probe(python, work)
    assert got["file"] == os.path.join(packages, "pakpeek", "__init__.py")
    assert got["records"] == program_records(["-z", *PATHS], work)
    # The C library is inside the module: no libpakpeek.so.1 is loaded.
    assert got["mapped"] == []
    metadata = got["metadata"]
    assert metadata["Version"] == [VERSION] and got["version"] == VERSION
    assert metadata["License"] == ["Apache-2.0"]
    assert metadata["Requires-Python"] == [">=3.9"]
    assert metadata["Provides-Extra"] == ["dask"]
    extras = {(name.strip(), marker.replace(" ", "").replace('"', "'"))
              for name, marker in (entry.split(";") for entry in metadata["Requires-Dist"])}
    assert extras == {(name, "extra=='dask'") for name in ("dask", "distributed", "pandas")}


def install(prefix, destdir=None):
    """This build installed (stripped, as `make install` does) in prefix, below
    destdir when given."""
    env = environment(DESTDIR=str(destdir)) if destdir else environment()
    run([CMAKE, "--install", BUILD, "--prefix", str(prefix), "--strip"], env=env)


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    """This build installed in a prefix of its own."""
    prefix = tmp_path_factory.mktemp("prefix") / "opt"
    install(prefix)
    return prefix


def only(pattern):
    found = glob.glob(pattern, recursive=True)
    assert len(found) == 1, f"{pattern}: {found}"
    return found[0]


def test_installed_module_found_through_the_prefixs_scheme(prefix, work):
    packages = sysconfig.get_path("platlib", "posix_prefix",
                                  vars={"base": str(prefix), "platbase": str(prefix)})
    got = probe(sys.executable, work, PYTHONPATH=packages)
    assert got["file"] == os.path.join(packages, "pakpeek", "__init__.py")
    assert got["records"] == program_records(["-z", *PATHS], work)
    # The prefix's own library, by the module's run path.
    library = only(f"{prefix}/lib*/**/libpakpeek.so.1")
    assert got["mapped"] == [os.path.realpath(library)]
    assert runpath(only(f"{packages}/pakpeek/_pakpeek*.so")).startswith("$ORIGIN/")


def test_c_program_linked_with_the_installed_pkg_config_file(prefix, work, tmp_path):
    pkgconfig = os.path.dirname(only(f"{prefix}/lib*/**/pkgconfig/pakpeek.pc"))
    flags = run(["pkg-config", "--cflags", "--libs", "pakpeek"],
                env=environment(PKG_CONFIG_PATH=pkgconfig)).split()
    example = str(tmp_path / "example")
    run([CC, "-o", example, os.path.join(SOURCE, "doc", "example.c"), *flags])
    loaded = run(["ldd", example])
    library = os.path.realpath(only(f"{prefix}/lib*/**/libpakpeek.so.1"))
    assert any("libpakpeek.so.1 => " in line and
               os.path.realpath(line.split("=> ")[1].split(" (")[0]) == library
               for line in loaded.splitlines()), loaded

    got = subprocess.run([example, *PATHS], cwd=work, env=environment(),
                         stdout=subprocess.PIPE, check=False)
    program = subprocess.run([os.environ["PAKPEEK_SCAN"], "--format", "json", "--deep", "-z",
                              *PATHS], cwd=work, stdout=subprocess.PIPE, check=False)
    with_header = [line + b"\n" for line in program.stdout.splitlines()
                   if json.loads(line)["status"] in HEADER_STATUSES]
    assert with_header
    assert got.stdout == b"".join(with_header) + b"%d with a header\n" % len(with_header)
    assert got.returncode == program.returncode


# The system's prefix and /usr/local, laid below a DESTDIR: the module where
# Debian's Python looks, with a run path to the library only where the loader
# does not look by itself, and so for pakpeek.pc.
PYTHON_X_Y = f"python{sys.version_info.major}.{sys.version_info.minor}"
SYSTEM_PREFIXES = [
    ("/usr", "lib/python3/dist-packages", False),
    ("/usr/local", f"lib/{PYTHON_X_Y}/dist-packages", True),
]


@pytest.mark.parametrize("system_prefix,packages,run_path", SYSTEM_PREFIXES)
def test_system_prefixes(tmp_path, system_prefix, packages, run_path):
    install(system_prefix, destdir=tmp_path)
    root = f"{tmp_path}{system_prefix}"
    assert os.path.join(system_prefix, packages) in site.getsitepackages()
    module = only(f"{root}/{packages}/pakpeek/_pakpeek*.so")
    library_dir = os.path.dirname(only(f"{root}/lib*/**/libpakpeek.so.1"))
    with open(only(f"{root}/lib*/**/pkgconfig/pakpeek.pc"), encoding="utf-8") as pc:
        libs = next(line for line in pc if line.startswith("Libs:"))
    if run_path:
        relative = os.path.relpath(library_dir, os.path.dirname(module))
        assert runpath(module) == f"$ORIGIN/{relative}"
        assert "-Wl,-rpath,${libdir}" in libs
    else:
        assert runpath(module) is None
        assert "rpath" not in libs
