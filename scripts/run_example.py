"""Fit the bundled example of an installation tree: its settings.ini, in
its own interpreter, with the search path the worker sets up.

Usage: ROOT/runtime/python -I -S -B scripts/run_example.py ROOT
"""
import os
import sys

root = os.path.abspath(sys.argv[1])
app = os.path.join(root, "app")
sys.path[:0] = [app, root]

from merivel.pipeline import run  # noqa: E402
from merivel.settings import load_settings  # noqa: E402

run(load_settings(os.path.join(root, "settings.ini"), app))
