"""python-site.py PREFIX: prints the directory below PREFIX where the Python
that runs this looks for modules, relative to PREFIX.

That is one of the Python's own search directories when one lies in PREFIX's
library directories (Debian's Python: lib/python3/dist-packages below /usr,
lib/python3.X/dist-packages below /usr/local), else the directory of PREFIX's
own scheme, lib/python3.X/site-packages: where a virtual environment or a
Python installed at PREFIX looks, and, for $HOME/.local, Python's user
directory. Read by the build when it installs the module (CMakeLists.txt).
"""

import os
import site
import sys
import sysconfig


def site_dir(prefix):
    prefix = os.path.abspath(prefix)
    for path in site.getsitepackages():
        relative = os.path.relpath(path, prefix)
        # /usr/local/lib/... lies below /usr too, but not in its lib/.
        if relative.split(os.sep)[0].startswith("lib"):
            return relative
    scheme = sysconfig.get_path("platlib", "posix_prefix",
                                vars={"base": prefix, "platbase": prefix})
    return os.path.relpath(scheme, prefix)


if __name__ == "__main__":
    print(site_dir(sys.argv[1]))
