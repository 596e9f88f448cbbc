"""Print the search path for the installation's python._pth.

Run with -I -S: sys.path then holds only the standard library. Debian's
packages live in the dist-packages folders of site.getsitepackages() below
the interpreter's prefix; /usr/local (pip's place) is left out on purpose.
"""
import os
import site
import sys

paths = [p for p in sys.path if p]
prefix = os.path.join(sys.base_prefix, "lib") + os.sep
for p in site.getsitepackages():
    if p.startswith(prefix) and os.path.isdir(p) and p not in paths:
        paths.append(p)
sys.stdout.write("".join(p + "\n" for p in paths))
