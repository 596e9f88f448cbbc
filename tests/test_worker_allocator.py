"""The worker's heap policy: set when the worker module loads (the start of
the worker process), not when the package is imported elsewhere."""
import ctypes
import os
import subprocess

import pytest

from conftest import DIST
from worker_support import PYTHON

CODE = "\n".join([
    "import ctypes, sys",
    "sys.path[:0] = [sys.argv[1], sys.argv[1] + '/app']",
    "if sys.argv[2] == 'worker':",
    "    import quorlin",
    "import merivel, numpy",
    "class Info(ctypes.Structure):",
    "    _fields_ = [(n, ctypes.c_size_t) for n in 'arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks'"
    " ' fordblks keepcost'.split()]",
    "mallinfo2 = ctypes.CDLL(None).mallinfo2",
    "mallinfo2.restype = Info",
    "before = mallinfo2().hblkhd",
    "block = numpy.ones(2_000_000)",  # 16 MB: above glibc's default mmap threshold
    "print(mallinfo2().hblkhd - before >= block.nbytes)",
])


def mallinfo2_available():
    try:
        return hasattr(ctypes.CDLL(None), "mallinfo2")
    except OSError:
        return False


@pytest.mark.skipif(not mallinfo2_available(), reason="needs glibc's mallinfo2")
@pytest.mark.parametrize("start, mapped", [("worker", "False"), ("package", "True")])
def test_large_arrays_come_from_the_heap_in_the_worker_only(start, mapped):
    out = subprocess.run([PYTHON, "-I", "-S", "-B", "-c", CODE, os.path.abspath(DIST), start],
                         capture_output=True, text=True, check=True)
    assert out.stdout.strip() == mapped
