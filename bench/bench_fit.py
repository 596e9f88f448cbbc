"""Cost of the rigorous fit against the number of stars and of terms, and
where the time of one fitting run's fit goes.

First, for n stars and k terms, simulated data are fitted the way a run
fits them: the first-order fit, then the rigorous fit seeded from it; the
wall time, the time inside the term functions (tessary's azel_terms) and
inside the estimator (BayesianRidge.fit), and the rest.

Then fit_pointing_model of a run's Context at n = 500 and 5000 stars,
k = 20 terms with the flexure terms TF and PZZ3, axis weighting off:
- the fit's wall time over --runs runs (min / median / max);
- over as many runs again, with timers around the term functions,
  BayesianRidge.fit and its SVD (scipy.linalg.svd), their shares, and the
  share of numpy's sin/cos/tan/power loops inside the term functions (each
  loop's time at n less its time at one value, times the loops of a call);
- from perf samples with call chains (when perf may record): the share of
  the term model's own checks and conversions (samples under its C++
  functions, merivel::model::..., and not under the term functions; this
  needs the modules' symbols, so a build that is not stripped) and the
  interpreter's share (samples in the interpreter's own code, over every
  part). Our geometry, flexure, residuals, Jacobian and driver are the rest;
- the time of one TermSet evaluation as the forward model makes it (the
  forward model's _corrections with a flexure term, less the same without:
  one evaluation more) and our own time per flexure pass (forward at the
  fitted coefficients stopped after three passes, less the same stopped
  after two, less the two evaluations of a pass).

Targets (printed with whether they are met; the exit status says only
whether the benchmark could run): at n = 500 everything but the term functions' numpy loops and the
estimator under 35 % of the fit; with --baseline DIST (the installed tree of
an earlier build, run in a second process whose fits alternate with ours),
the fit at most 0.7 of that build's median time at n = 500 and 0.65 at
n = 5000."""
import argparse
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import _common  # noqa: E402,F401

import numpy as np  # noqa: E402
import scipy.linalg  # noqa: E402
from sklearn.linear_model import BayesianRidge  # noqa: E402

import tessary  # noqa: E402
from merivel import rigorous as R  # noqa: E402
from merivel.analysis import coordinates, fit_pointing_model, load_data  # noqa: E402
from merivel.model import TermLibrary, TermSet  # noqa: E402
from merivel.settings import load_settings  # noqa: E402

AS = R.AS
TERMS_6 = ["IA", "IE", "CA", "NPAE", "AN", "AW"]
TERMS_20 = TERMS_6 + ["TF", "PZZ3", "ACES", "ECES", "HZSA", "HZSA2", "NRX", "NRY", "HSCA", "HVCA", "HZCZ2",
                      "HZSZ2", "HSSZ2", "HZCZ4"]
FLEXURE = ("TF", "PZZ3")
STARS = [50, 500, 5000]
RUN_STARS = [500, 5000]
SHARE_TARGET = 0.35
TIME_TARGETS = {500: 0.7, 5000: 0.65}


class Clock:
    def __init__(self):
        self.seconds = 0.0
        self.calls = 0

    def reset(self):
        self.seconds, self.calls = 0.0, 0

    def wrap(self, fn):
        def timed(*args, **kwargs):
            start = time.perf_counter()
            try:
                return fn(*args, **kwargs)
            finally:
                self.seconds += time.perf_counter() - start
                self.calls += 1

        return timed


# The term library looks the term function up in its module at every call,
# and the fits look the estimator up on its class: both can be timed in
# place. The TermSet is not wrapped, since a wrapped term set is called
# through Python where the fits otherwise evaluate a TermSet directly.
terms_clock, fit_clock, svd_clock = Clock(), Clock(), Clock()
CLOCKS = (terms_clock, fit_clock, svd_clock)
ORIGINAL = {"azel_terms": tessary.azel_terms, "fit": BayesianRidge.fit, "svd": scipy.linalg.svd}


def instrument(on):
    """Timers around the term functions, the estimator and its SVD (on), or
    the plain functions again (off); switching them on resets the clocks."""
    if on:
        for clock in CLOCKS:
            clock.reset()
    tessary.azel_terms = terms_clock.wrap(ORIGINAL["azel_terms"]) if on else ORIGINAL["azel_terms"]
    BayesianRidge.fit = fit_clock.wrap(ORIGINAL["fit"]) if on else ORIGINAL["fit"]
    scipy.linalg.svd = svd_clock.wrap(ORIGINAL["svd"]) if on else ORIGINAL["svd"]


def timed(fn):
    """fn() with the timers on: (wall seconds, result)."""
    instrument(True)
    try:
        start = time.perf_counter()
        result = fn()
        return time.perf_counter() - start, result
    finally:
        instrument(False)


def truth(names):
    rng = np.random.default_rng(len(names))
    return {t: float(rng.uniform(-20, 20)) * AS for t in names}


def simulate(library, n, names):
    rng = np.random.default_rng(n)
    az, el = rng.uniform(0, 2 * math.pi, n), rng.uniform(15, 85, n) * math.pi / 180
    cols = TermSet(library, "azel", None, names)
    o1, o2 = R.forward(az, el, truth(names), cols, "azel")
    o1 = o1 + rng.normal(0, 0.5 * AS, n) / np.cos(o2)
    o2 = o2 + rng.normal(0, 0.5 * AS, n)
    return az, el, o1, o2, cols


def run(library, n, names):
    az, el, o1, o2, cols = simulate(library, n, names)

    def both_fits():
        p_lin, _, _ = R.fit_linear(az, el, o1, o2, names, cols)
        return R.fit_bayesian(az, el, o1, o2, names, cols, "azel", seed=p_lin, verbose=False)[3]

    wall, history = timed(both_fits)
    return dict(wall=wall, calls=terms_clock.calls, iters=len(history), terms=terms_clock.seconds,
                fit=fit_clock.seconds, rest=wall - terms_clock.seconds - fit_clock.seconds)


def cost_table(library):
    print("cores (nproc):", os.cpu_count())
    print("{:>5} {:>3} {:>5} {:>6} {:>9} {:>9} {:>9} {:>9} {:>7}".format(
        "n", "k", "iter", "calls", "wall s", "terms s", "fit s", "rest s", "rest %"))
    for names in (TERMS_6, TERMS_20):
        for n in STARS:
            run(library, n, names)  # warm-up: imports and first-call costs
            r = run(library, n, names)
            print("{:>5} {:>3} {:>5} {:>6} {:>9.4f} {:>9.4f} {:>9.4f} {:>9.4f} {:>6.1f}%".format(
                n, len(names), r["iters"], r["calls"], r["wall"], r["terms"], r["fit"], r["rest"],
                100 * r["rest"] / r["wall"]))
    print("calls: calls of the term functions; rest: the term model, geometry and fitting code")


# --- One run's fit ------------------------------------------------


def run_context(folder, n):
    """A Context and data table of n simulated stars, as a run loads them."""
    library = TermLibrary(folder)
    az, el, o1, o2, _ = simulate(library, n, TERMS_20)
    data = os.path.join(folder, "stars_%d.dat" % n)
    with open(data, "w", encoding="utf-8") as f:
        for row in zip(az, el, np.mod(o1, 2 * math.pi), o2):
            f.write(" ".join(repr(math.degrees(v)) for v in row) + "\n")
    settings = os.path.join(folder, "settings_%d.ini" % n)
    with open(settings, "w", encoding="utf-8") as f:
        f.write("[data]\nmode = azel\nfile = %s\n\n[model]\nterms = %s\n\n[output]\nfolder = out\n\n"
                "[advanced]\naxis_weighting = off\n" % (os.path.basename(data), ", ".join(TERMS_20)))
    ctx = load_settings(settings, folder)
    return ctx, load_data(ctx, ctx.data_file)


def quiet(_text=""):
    pass


def fit(ctx, table):
    return fit_pointing_model(ctx, table, say=quiet, verbose=False)


def fit_once(ctx, table):
    start = time.perf_counter()
    fit(ctx, table)
    return time.perf_counter() - start


def shares_once(ctx, table):
    wall, _ = timed(lambda: fit(ctx, table))
    return dict(wall=wall, terms=terms_clock.seconds, estimator=fit_clock.seconds, svd=svd_clock.seconds,
                term_calls=terms_clock.calls, fits=fit_clock.calls)


def best_time(fn, repeat, number=1):
    best = math.inf
    for _ in range(repeat):
        start = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - start) / number)
    return best


def paired_difference(more, less, repeat, number):
    """The median over `repeat` rounds of time(more) - time(less), the two
    timed one right after the other, so that changing load on the machine
    touches both alike."""
    diffs = []
    for _ in range(repeat):
        diffs.append(best_time(more, 1, number) - best_time(less, 1, number))
    return statistics.median(diffs)


def evaluation_and_pass(ctx, table, repeat):
    """(one TermSet evaluation as the forward model makes it, our own time
    per flexure pass, passes of a forward evaluation), at the fitted
    coefficients, seconds."""
    model, _, terms, _ = fit(ctx, table)
    c1, c2, _, _ = coordinates(table)
    p = dict(zip(terms, (float(v) for v in model.coef_)))
    still = dict(p, **{t: 0.0 for t in FLEXURE})
    cols = ctx.termset(terms)
    number = 50 if len(c1) <= 500 else 10

    def corrections(coefficients):
        return lambda: R._corrections(coefficients, cols, c1, c2, c1, c2, cols.flexure, cols.rotation)

    # With an active flexure term _corrections evaluates the set twice.
    evaluation = paired_difference(corrections(p), corrections(still), repeat, number)

    _, _ = timed(lambda: R.forward(c1, c2, p, cols, "azel"))
    passes = terms_clock.calls // 2

    def stopped_after(n_inner):
        # Fewer passes than the flexure terms need: forward gives up after
        # exactly n_inner of them, each with two evaluations.
        def run():
            try:
                R.forward(c1, c2, p, cols, "azel", n_inner=n_inner)
            except R.ConvergenceError:
                pass

        return run

    per_pass = paired_difference(stopped_after(3), stopped_after(2), repeat, number) - 2 * evaluation
    return evaluation, per_pass, passes


# The element-wise functions that one call of azel_terms runs over its n
# positions (sin az, cos az, sin 2az; sin, cos, tan el; z cubed and to the
# fifth; cos and sin of z, 2z, 4z; sin 3z).
TERM_LOOPS = [np.sin] * 8 + [np.cos] * 5 + [np.tan] + [np.power] * 2


def numpy_loops(n, repeat=2000):
    """The time of those numpy loops for one call at n positions: each
    ufunc's time at n less its time at one value (its dispatch)."""
    x, buf = np.linspace(0.1, 1.4, n), np.empty(n)
    x1, buf1 = x[:1].copy(), buf[:1].copy()
    total = 0.0
    for f in set(TERM_LOOPS):
        args = (3.0,) if f is np.power else ()
        at_n = best_time(lambda: f(x, *args, out=buf), 7, repeat)
        at_1 = best_time(lambda: f(x1, *args, out=buf1), 7, repeat)
        total += TERM_LOOPS.count(f) * max(0.0, at_n - at_1)
    return total


def perf_profile(n, runs):
    """Shares of perf samples while fits run (perf started and stopped
    through its control pipe, so imports and set-up are left out):
    (interpreter, term model); see the module's text. None where perf is
    missing, may not record or the symbols are missing."""
    perf = shutil.which("perf")
    if not perf:
        return None, None
    with tempfile.TemporaryDirectory(prefix="merivel_perf_") as tmp:
        ctl, ack, out = (os.path.join(tmp, x) for x in ("ctl", "ack", "perf.data"))
        os.mkfifo(ctl)
        os.mkfifo(ack)
        cmd = [perf, "record", "-q", "-F", "4000", "--call-graph", "dwarf,16384", "-D", "-1", "--control",
               "fifo:%s,%s" % (ctl, ack), "-o", out, "--", sys.executable, os.path.abspath(__file__),
               "--perf-child", str(n), str(runs), ctl, ack]
        done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0 or not os.path.exists(out):
            return None, None
        script = subprocess.run([perf, "script", "-i", out, "-F", "ip,sym,dso"], capture_output=True, text=True)
    interpreter = os.path.basename(os.path.realpath(sys.executable))
    samples = interp = under_model = 0
    symbols = False
    for chain in script.stdout.split("\n\n"):
        frames = [line.split(None, 1)[1] for line in chain.strip().splitlines() if len(line.split(None, 1)) == 2]
        if not frames:
            continue
        samples += 1
        leaf_dso = os.path.basename(frames[0].rsplit("(", 1)[-1].rstrip(")"))
        if leaf_dso == interpreter or leaf_dso.startswith("libpython"):
            interp += 1
        if any("tessary." in f.rsplit("(", 1)[-1] for f in frames):
            continue
        symbols = symbols or any(f.startswith("merivel::") for f in frames)
        if any(f.startswith("merivel::model::") for f in frames):
            under_model += 1
    if not samples:
        return None, None
    return interp / samples, (under_model / samples if symbols else None)


def perf_child(n, runs, ctl, ack):
    with tempfile.TemporaryDirectory(prefix="merivel_bench_") as folder:
        ctx, table = run_context(folder, n)
        fit_once(ctx, table)
        with open(ctl, "w") as c, open(ack) as a:
            c.write("enable\n")
            c.flush()
            a.readline()
            for _ in range(3 * runs):
                fit_once(ctx, table)
            c.write("disable\n")
            c.flush()
            a.readline()


class Contexts:
    """The simulated runs of the second table, loaded as a run loads them."""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory(prefix="merivel_bench_")
        self.runs = {n: run_context(self.folder.name, n) for n in RUN_STARS}
        for ctx, table in self.runs.values():
            fit_once(ctx, table)  # warm-up

    def fit_once(self, n):
        return fit_once(*self.runs[n])


def measure(contexts, runs, other=None):
    """Every figure of the second table for this installed tree, as a dictionary. With
    `other` (a Baseline), its fits alternate with ours, one for one, so that
    changing load on the machine touches both builds alike; its wall times
    go into other.walls."""
    result = {}
    for n in RUN_STARS:
        ctx, table = contexts.runs[n]
        walls, parts = [], []
        for _ in range(runs):
            if other:
                other.fit_once(n)
            walls.append(fit_once(ctx, table))
            parts.append(shares_once(ctx, table))
        evaluation, per_pass, passes = evaluation_and_pass(ctx, table, max(runs, 11))
        interpreter, termset = perf_profile(n, runs)
        result[n] = dict(walls=walls, parts=parts, evaluation=evaluation, per_pass=per_pass, passes=passes,
                         loops=numpy_loops(n), interpreter=interpreter, termset=termset)
    return result


class Baseline:
    """This benchmark in a second process on another installed tree, which
    fits on request and finally measures the rest of its figures."""

    def __init__(self, dist, runs):
        env = dict(os.environ, MERIVEL_DIST=os.path.abspath(dist))
        self.runs = runs
        self.walls = {n: [] for n in RUN_STARS}
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve", str(runs)], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the baseline's benchmark did not start")

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline()

    def fit_once(self, n):
        self.walls[n].append(float(self.ask("fit %d" % n)))

    def result(self):
        figures = {int(k): v for k, v in json.loads(self.ask("measure")).items()}
        self.proc.wait()
        for n, r in figures.items():
            r["walls"] = self.walls[n]
        return figures


def serve(runs):
    contexts = Contexts()
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if words[0] == "fit":
            print(repr(contexts.fit_once(int(words[1]))), flush=True)
        elif words[0] == "measure":
            print(json.dumps({str(k): v for k, v in measure(contexts, runs).items()}), flush=True)
            return


def spread(values, scale=1.0, fmt="{:.1f}"):
    values = sorted(v * scale for v in values)
    return " / ".join(fmt.format(v) for v in (values[0], statistics.median(values), values[-1]))


def rest(p, r):
    """Everything but the term functions' numpy loops and the estimator."""
    return 1 - (p["term_calls"] * r["loops"] + p["estimator"]) / p["wall"]


def report(label, result, runs):
    print()
    print("fit_pointing_model, k = 20 (TF, PZZ3), axis weighting off: {}".format(label))
    print("[{} runs each; min / median / max; perf figures over {} runs]".format(runs, 3 * runs))
    for n, r in result.items():
        parts = r["parts"]
        ts = r["termset"]
        print("n = {}: fit {} ms; {} term-function calls, {} estimator fits".format(
            n, spread(r["walls"], 1e3), parts[0]["term_calls"], parts[0]["fits"]))
        rows = [
            ("term functions (tessary)", [p["terms"] / p["wall"] for p in parts]),
            ("  of them numpy's sin/cos/tan/power loops", [p["term_calls"] * r["loops"] / p["wall"] for p in parts]),
        ]
        if ts is not None:
            rows.append(("term set's own checks and conversions (perf)", [ts]))
        rows += [
            ("BayesianRidge.fit", [p["estimator"] / p["wall"] for p in parts]),
            ("  of it the SVD", [p["svd"] / p["wall"] for p in parts]),
        ]
        own = [1 - (p["terms"] + p["estimator"]) / p["wall"] - (ts or 0.0) for p in parts]
        rows.append(("our geometry, flexure, residuals, Jacobian, driver" if ts is not None else
                     "term set's own work and our geometry ... driver", own))
        if r["interpreter"] is not None:
            rows.append(("interpreter overhead, all parts together (perf)", [r["interpreter"]]))
        for name, values in rows:
            text = spread(values, 100) if len(values) > 1 else "{:.1f}".format(100 * values[0])
            print("  {:<52} {:>20} %".format(name, text))
        print("  everything but the term functions' numpy loops and the estimator: {} %".format(
            spread([rest(p, r) for p in parts], 100)))
        print("  one TermSet evaluation as the forward model makes it: {:.1f} us".format(1e6 * r["evaluation"]))
        print("  our own time per flexure pass (evaluations left out; {} passes a forward evaluation): {:.1f} us"
              .format(r["passes"], 1e6 * r["per_pass"]))


def check_targets(result, baseline):
    r = result[500]
    share = statistics.median([rest(p, r) for p in r["parts"]])
    print()
    print("n = 500: everything but the term functions' numpy loops and the estimator: {:.1f} % of the fit "
          "(target < {:.0f} %: {})".format(100 * share, 100 * SHARE_TARGET, met(share < SHARE_TARGET)))
    if baseline:
        for n, target in TIME_TARGETS.items():
            ratio = statistics.median(result[n]["walls"]) / statistics.median(baseline[n]["walls"])
            print("n = {}: fit {:.3f} of the baseline's time (medians; target at most {}: {})".format(
                n, ratio, target, met(ratio <= target)))


def met(ok):
    return "met" if ok else "not met"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--runs", type=int, default=11)
    ap.add_argument("--baseline", help="installed tree of an earlier build, measured in a second process")
    ap.add_argument("--serve", type=int, help=argparse.SUPPRESS)
    ap.add_argument("--perf-child", nargs=4, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.perf_child:
        n, runs, ctl, ack = args.perf_child
        perf_child(int(n), int(runs), ctl, ack)
        return 0
    if args.serve:
        serve(args.serve)
        return 0

    cost_table(TermLibrary(tempfile.mkdtemp(prefix="merivel_bench_")))
    baseline = Baseline(args.baseline, args.runs) if args.baseline else None
    result = measure(Contexts(), args.runs, baseline)
    if baseline:
        baseline = baseline.result()
        report("baseline " + os.path.abspath(args.baseline), baseline, args.runs)
    report("this build " + _common.DIST, result, args.runs)
    check_targets(result, baseline)
    return 0


if __name__ == "__main__":
    sys.exit(main())
