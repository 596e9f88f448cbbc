"""Merivel200 end to end: the bundled example (300 stars) and a simulated
run of 2000 stars with the same terms, noise and site.

Each data set is fitted in a copy of the installation tree, first as the
user runs it (the wall time of the launcher process, best of a few runs),
then with a timing worker module: quorlin.py, which the bootstrap finds
before the real worker (renamed in the copy), loads the real worker, wraps
the library and package functions named below and calls the real main. The
split of that run:

  interpreter start     the launcher starting the interpreter, up to the
                        worker module's first line
  library imports       numpy, pandas, SciPy, scikit-learn, Matplotlib with
                        pyplot and the package modules, imported in advance
  interpreter exit      main's return to the end of the process: the
                        interpreter finalising its modules, nearly all of it
                        the garbage collector going over the libraries' objects
  fits                  fit_pointing_model, split into the estimator
                        (BayesianRidge.fit), the axis test (scipy levene) and
                        our geometry and fitting code
  figure drawing        plot_figure and Figure.savefig without the PNG
                        writer: Matplotlib making the artists and rendering
                        them with Agg (our numbers for the figure are inside,
                        a few milliseconds)
  PNG saving            matplotlib.image.imsave: encoding and writing the PNG
  Base64 and page       write_report: reading the figure, base64.b64encode,
                        the page written, the figure deleted
  our own code          the rest of the run: data file, residuals,
                        statistics, summary, sections, coefficient file

Target: everything but Matplotlib's drawing and saving and the libraries'
cost to the interpreter (its start, the imports and the exit) under 10% of
the run. The share with the exit counted as ours is printed too.
"""
import glob
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
DIST = os.path.abspath(os.environ.get("MERIVEL_DIST") or os.path.join(HERE, "..", "dist"))
GENERATOR = os.path.join(HERE, "..", "scripts", "make_examples.py")
REPEATS = 3
TARGET = 0.10

# The bundled example's run: its terms, coefficients (arcsec), noise
# (arcsec on the sky) and site.
TRUTH = {"IH": 38.2, "ID": -22.6, "CH": -15.4, "NP": 9.7, "ME": 31.5, "MA": -18.8, "FO": 12.3, "TF": 16.0}
NOISE = (1.0, 2.0)
LATITUDE = 31.9583

# The timing worker module. Exclusive times: a wrapped call's time without
# that of the wrapped calls inside it.
TIMING_WORKER = r'''
import time

START = time.monotonic()

import importlib.machinery
import importlib.util
import json
import os
import sys

_self = sys.modules[__name__]
_totals = {}
_stack = []


def _wrap(owner, name, bucket):
    real = getattr(owner, name)

    def timed(*args, **kwargs):
        start = time.perf_counter()
        _stack.append(0.0)
        try:
            return real(*args, **kwargs)
        finally:
            elapsed = time.perf_counter() - start
            inner = _stack.pop()
            _totals[bucket] = _totals.get(bucket, 0.0) + elapsed - inner
            if _stack:
                _stack[-1] += elapsed

    setattr(owner, name, timed)


def _imported():
    start = time.perf_counter()
    import numpy, pandas, scipy.stats, sklearn.linear_model, matplotlib
    matplotlib.use("Agg")
    import matplotlib.image, matplotlib.figure, matplotlib.pyplot
    libraries = time.perf_counter() - start
    root = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, os.path.join(root, "app"))
    import merivel.analysis, merivel.pipeline, merivel.report
    return libraries, time.perf_counter() - start - libraries


LIBRARIES, PACKAGE = _imported()
_here = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_loader(
    "quorlin", importlib.machinery.ExtensionFileLoader("quorlin", os.path.join(_here, "quorlin_timed.so")))
_real = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_real)
# Loading the real worker registered it under the worker's name.
sys.modules["quorlin"] = _self

import base64
import matplotlib.figure
import matplotlib.image
import scipy.stats
import sklearn.linear_model
import merivel.analysis
import merivel.pipeline
import merivel.report

_wrap(merivel.pipeline, "run", "own")
_wrap(merivel.analysis, "fit_pointing_model", "fits: own")
_wrap(sklearn.linear_model.BayesianRidge, "fit", "fits: estimator")
_wrap(scipy.stats, "levene", "fits: axis test")
_wrap(merivel.report, "plot_figure", "figure")
_wrap(matplotlib.figure.Figure, "savefig", "figure")
_wrap(matplotlib.image, "imsave", "png")
_wrap(merivel.report, "write_report", "page")
_wrap(base64, "b64encode", "page")
for _name in ("load_data", "compute_residuals", "calculate_rms", "uncertainties_and_correlations"):
    _wrap(merivel.analysis, _name, "own")
for _name in ("pointing_results_html", "correlation_html", "comparison_html", "write_coefficients",
              "prior_assessment"):
    _wrap(merivel.report, _name, "own")


def main(argv):
    begin = time.monotonic()
    status = _real.main(argv)
    end = time.monotonic()
    record = dict(_totals, start=START, main=begin, end=end, libraries=LIBRARIES, package=PACKAGE)
    with open(os.environ["MERIVEL_BENCH_RECORD"], "w", encoding="utf-8") as f:
        json.dump(record, f)
    return status


application_root = _real.application_root
'''


def copy_tree(folder, timed):
    """The installation tree copied to folder; with `timed`, the worker
    renamed and the timing worker in its place."""
    shutil.copytree(DIST, folder, symlinks=True, ignore=shutil.ignore_patterns("output"))
    if timed:
        (worker,) = glob.glob(os.path.join(folder, "quorlin.*.so"))
        os.rename(worker, os.path.join(folder, "quorlin_timed.so"))
        with open(os.path.join(folder, "quorlin.py"), "w", encoding="utf-8") as f:
            f.write(TIMING_WORKER)
    return os.path.join(folder, "Merivel200")


def simulated(folder, n, seed=2000):
    """A pointing data file of n stars made with the example generator's
    geometry, and settings that fit it as the bundled example is fitted."""
    spec = importlib.util.spec_from_file_location("make_examples", GENERATOR)
    gen = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(gen)
    rng = np.random.default_rng(seed)
    phi = np.radians(LATITUDE)
    ha, dec = np.empty(0), np.empty(0)
    while ha.size < n:
        az, el = gen.sky_sample(rng, 4 * n)
        h, d = gen.to_hadec(az, el, phi)
        keep = np.abs(h) < np.radians(105.0)
        ha, dec = np.concatenate([ha, h[keep]]), np.concatenate([dec, d[keep]])
    ha, dec = ha[:n], dec[:n]
    t1, t2 = gen.true_position(ha, dec, {k: v * gen.AS for k, v in TRUTH.items()}, "hadec", phi)
    o2 = t2 + rng.normal(0.0, NOISE[1] * gen.AS, n)
    o1 = (t1 + rng.normal(0.0, NOISE[0] * gen.AS, n) / np.cos(o2) + np.pi) % (2 * np.pi) - np.pi
    data = os.path.join(folder, "simulated_2000.dat")
    np.savetxt(data, np.degrees(np.column_stack([ha, dec, o1, o2])), fmt="%12.7f")
    settings = os.path.join(folder, "simulated.ini")
    with open(settings, "w", encoding="utf-8") as f:
        f.write(f"[data]\nmode = hadec\nlatitude = {LATITUDE}\nfile = {data}\n[model]\nterms = {', '.join(TRUTH)}\n"
                "[output]\nfolder = output\n[advanced]\naxis_weighting = auto\n")
    return settings


def launch(launcher, args, env=None):
    start = time.monotonic()
    done = subprocess.run([launcher, *args], capture_output=True, text=True, env=env)
    end = time.monotonic()
    if done.returncode != 0 or "Pointing model computed successfully." not in done.stdout:
        sys.exit("Merivel200 failed:\n" + done.stdout + done.stderr)
    return start, end


def plain_wall(launcher, args):
    times = []
    for _ in range(REPEATS):
        start, end = launch(launcher, args)
        times.append(end - start)
    return min(times)


def timed_split(launcher, args, record):
    """The split of the fastest of the timed runs."""
    env = dict(os.environ, MERIVEL_BENCH_RECORD=record)
    best = None
    for _ in range(REPEATS):
        start, end = launch(launcher, args, env)
        with open(record, encoding="utf-8") as f:
            r = json.load(f)
        if best is not None and end - start >= best["wall"]:
            continue
        fits = r.get("fits: own", 0.0) + r.get("fits: estimator", 0.0) + r.get("fits: axis test", 0.0)
        booked = fits + r.get("figure", 0.0) + r.get("png", 0.0) + r.get("page", 0.0) + r.get("own", 0.0)
        best = {
            "wall": end - start,
            "interpreter start": r["start"] - start,
            "library imports": r["libraries"] + r["package"],
            "interpreter exit": end - r["end"],
            "fits": fits,
            "  estimator (scikit-learn)": r.get("fits: estimator", 0.0),
            "  axis test (SciPy)": r.get("fits: axis test", 0.0),
            "  our geometry and fitting": r.get("fits: own", 0.0),
            "figure drawing (Matplotlib)": r.get("figure", 0.0),
            "PNG saving (Matplotlib)": r.get("png", 0.0),
            "Base64 and page": r.get("page", 0.0),
            # The worker's own steps around the run (arguments, settings)
            # are not wrapped: they are ours too.
            "our own code": r.get("own", 0.0) + (r["end"] - r["main"]) - booked,
        }
    return best


ROWS = ["interpreter start", "library imports", "interpreter exit", "fits", "  estimator (scikit-learn)",
        "  axis test (SciPy)", "  our geometry and fitting", "figure drawing (Matplotlib)", "PNG saving (Matplotlib)",
        "Base64 and page", "our own code"]
MATPLOTLIB = ["figure drawing (Matplotlib)", "PNG saving (Matplotlib)"]
INTERPRETER = ["interpreter start", "library imports", "interpreter exit"]


def main():
    work = tempfile.mkdtemp(prefix="merivel_bench_run_")
    try:
        plain = copy_tree(os.path.join(work, "plain"), timed=False)
        timed = copy_tree(os.path.join(work, "timed"), timed=True)
        cases = [("bundled example (300 stars)", []), ("simulated (2000 stars)", [simulated(work, 2000)])]
        results = [(name, plain_wall(plain, args), timed_split(timed, args, os.path.join(work, "record.json")))
                   for name, args in cases]
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("cores (nproc):", os.cpu_count(), "  best of", REPEATS, "runs each")
    print("{:<30}".format("") + "".join("{:>30}".format(name) for name, _, _ in results))
    print("{:<30}".format("wall time, plain run") + "".join("{:>28.3f} s".format(w) for _, w, _ in results))
    print("{:<30}".format("wall time, timed run") + "".join("{:>28.3f} s".format(s["wall"]) for _, _, s in results))
    for row in ROWS:
        print("{:<30}".format(row) + "".join("{:>21.3f} s {:>5.1f}%".format(s[row], 100 * s[row] / s["wall"])
                                            for _, _, s in results))
    for name, _, s in results:
        ours = s["wall"] - sum(s[row] for row in MATPLOTLIB + INTERPRETER)
        with_exit = ours + s["interpreter exit"]
        print("{}: fits, page and our own code {:.3f} s = {:.1f}% of the run (target < {:.0f}%: {}); with the "
              "interpreter exit {:.3f} s = {:.1f}%".format(name, ours, 100 * ours / s["wall"], 100 * TARGET,
                                                         "met" if ours < TARGET * s["wall"] else "not met", with_exit,
                                                         100 * with_exit / s["wall"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
