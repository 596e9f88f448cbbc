"""Helpers of the output-file suites: HA/Dec data files made from the bundled
example, Merivel200 started as a process of its own, the figure a page
embeds, the name of a run's figure file, and a disk that fills while the
figure is saved."""
import base64
import errno
import os
import random
import re
import signal
import subprocess

from conftest import DIST, REPO

MERIVEL = os.path.join(DIST, "Merivel200")
EXAMPLE = os.path.join(REPO, "examples", "hadec", "hadec_example.dat")


def figure_name(mode):
    """The name of a run's figure file: the mode's name and a part of its own."""
    return re.compile(rf"pointing_analysis_{mode}\.[A-Za-z0-9]{{8}}\.png")


FIGURE = figure_name("hadec")


def example_rows():
    with open(EXAMPLE, encoding="utf-8") as f:
        return [[float(v) for v in line.split()] for line in f if line.strip() and not line.startswith("#")]


def data_file(path, seed=0, noise_deg=0.0, stars=None):
    """The example's stars (repeated up to `stars`), their observed positions
    moved by Gaussian noise of the seed's own; the path as text."""
    rows = example_rows()
    rnd = random.Random(seed)
    with open(path, "w", encoding="utf-8") as f:
        for i in range(stars or len(rows)):
            c1, c2, o1, o2 = rows[i % len(rows)]
            o1 += rnd.gauss(0.0, noise_deg)
            o2 += rnd.gauss(0.0, noise_deg)
            f.write(f"{c1:.7f} {c2:.7f} {o1:.7f} {o2:.7f}\n")
    return str(path)


def start(*args, preexec_fn=None, stdin=None):
    """Merivel200 with these arguments, in a process group of its own."""
    return subprocess.Popen([MERIVEL, *map(str, args)], stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, start_new_session=True, preexec_fn=preexec_fn)


def finish(proc, timeout=600):
    """Waits for a process of start(); nothing of its group outlives it."""
    try:
        out, err = proc.communicate(timeout=timeout)
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
    return subprocess.CompletedProcess(proc.args, proc.returncode, out, err)


def launch(*args, preexec_fn=None):
    return finish(start(*args, preexec_fn=preexec_fn))


def embedded_png(page):
    """The PNG bytes that a report page carries in its data URI."""
    with open(page, encoding="utf-8") as f:
        text = f.read()
    start_at = text.index('src="data:image/png;base64,') + len('src="data:image/png;base64,')
    return base64.b64decode(text[start_at:text.index('"', start_at)], validate=True)


def disk_full_savefig(self, fname, **kwargs):
    """Figure.savefig on a disk that fills: half a PNG, then ENOSPC."""
    with open(fname, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n half")
    raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))


def figure_files(folder):
    return [name for name in os.listdir(folder) if name.startswith("pointing_analysis_")]
