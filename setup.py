"""pip's build of the Python module pakpeek (the metadata is pyproject.toml's).

The extension pakpeek._pakpeek is built by CMake from this tree, in a build
directory of its own below setuptools' (build/pip/ here): configured with the
tests off and PAKPEEK_PYTHON_WHEEL on, which links the C library into the
module, for the Python that runs this build, and built as that one target.
The module then needs no libpakpeek.so.1 and runs from any environment it is
installed into. CMake finds pybind11's own CMake files (Debian's
pybind11-dev: /usr/lib/cmake/pybind11) whichever Python builds; CMAKE_ARGS
in the environment adds arguments to the configure step, such as
-Dpybind11_DIR=DIR for another pybind11.
"""

import glob
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = os.path.dirname(os.path.abspath(__file__))
# setuptools' work (the CMake build and the metadata among it) stays out of
# the sources, in a directory the CMake build of the tree ignores.
WORK = os.path.join("build", "pip")


def project_version():
    """The version in CMakeLists.txt's project(), the project's one version."""
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as lists:
        found = re.search(r"^project\(\s*pakpeek\s+VERSION\s+([0-9][0-9.]*)", lists.read(),
                          re.MULTILINE)
    if not found:
        sys.exit("setup.py: CMakeLists.txt has no project(pakpeek VERSION ...)")
    return found.group(1)


class CMakeBuild(build_ext):
    """Builds each extension as CMake's target pakpeek_python."""

    def build_extension(self, ext):
        # One build directory for each Python: a virtual environment's CMake
        # cache names its own interpreter.
        key = hashlib.sha256(sys.executable.encode()).hexdigest()[:12]
        build = os.path.abspath(os.path.join(self.build_temp, "cmake-" + key))
        configure = ["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DPAKPEEK_TESTS=OFF", "-DPAKPEEK_PYTHON_WHEEL=ON",
                     "-DPython3_EXECUTABLE=" + sys.executable]
        configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        compile_ = ["cmake", "--build", build, "--target", "pakpeek_python"]
        # setup.py's -j, else CMake's own CMAKE_BUILD_PARALLEL_LEVEL, else
        # every processor.
        if self.parallel:
            compile_ += ["-j", str(self.parallel)]
        elif "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            compile_ += ["-j", str(os.cpu_count() or 1)]
        subprocess.run(configure, check=True)
        subprocess.run(compile_, check=True)
        built = glob.glob(os.path.join(build, "python", "pakpeek", "_pakpeek*.so"))
        if len(built) != 1:
            sys.exit(f"setup.py: CMake built {len(built)} modules in {build}/python/pakpeek")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


os.makedirs(WORK, exist_ok=True)
setup(
    version=project_version(),
    ext_modules=[Extension("pakpeek._pakpeek", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": WORK}, "egg_info": {"egg_base": WORK}},
)
