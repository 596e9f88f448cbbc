"""Runs every benchmark of bench/ in turn against the installed tree
(MERIVEL_DIST, default dist/)."""
import glob
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
status = 0
for script in sorted(glob.glob(os.path.join(here, "bench_*.py"))):
    print("==", os.path.basename(script), flush=True)
    status |= subprocess.call([sys.executable, script])
sys.exit(status)
