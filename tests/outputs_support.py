"""Helpers of the output-file suites: HA/Dec data files made from the bundled
example, their settings, Merivel200 started as a process of its own, and
the figure a page embeds."""
import base64
import os
import random
import re
import signal
import subprocess

from conftest import DIST, REPO

MERIVEL = os.path.join(DIST, "Merivel200")
EXAMPLE = os.path.join(REPO, "examples", "hadec", "hadec_example.dat")
TERMS = "IH, ID, CH, NP, ME, MA, FO, TF"
# The figure file of an HA/Dec run: the mode's name and a part of its own.
FIGURE = re.compile(r"pointing_analysis_hadec\.[A-Za-z0-9]{8}\.png")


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


def settings(path, data, output="out"):
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"[data]\nmode = hadec\nlatitude = 31.9583\nfile = {data}\n[model]\nterms = {TERMS}\n"
                f"[output]\nfolder = {output}\n")
    return str(path)


def start(*args, preexec_fn=None):
    """Merivel200 with these arguments, in a process group of its own."""
    return subprocess.Popen([MERIVEL, *map(str, args)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True, preexec_fn=preexec_fn)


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
    with open(page, encoding="utf-8") as f:
        text = f.read()
    start_at = text.index('src="data:image/png;base64,') + len('src="data:image/png;base64,')
    return base64.b64decode(text[start_at:text.index('"', start_at)], validate=True)


def figure_files(folder):
    return [name for name in os.listdir(folder) if name.startswith("pointing_analysis_")]
