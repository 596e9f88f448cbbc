"""Shared set-up of the benchmarks: the installed tree on sys.path."""
import os
import sys

DIST = os.path.abspath(os.environ.get("MERIVEL_DIST") or os.path.join(os.path.dirname(__file__), "..", "dist"))
for _p in (os.path.join(DIST, "app"), DIST):
    if _p not in sys.path:
        sys.path.insert(0, _p)
os.environ.setdefault("MPLBACKEND", "Agg")

# The worker module sets the worker process's policies (its heap settings)
# when it loads; the benchmarks measure the code as a run meets it.
import quorlin  # noqa: E402,F401
