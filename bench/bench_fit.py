"""Cost of the rigorous fit against the number of stars and of terms.

For n stars and k terms, simulated data are fitted the way a run fits them:
the first-order fit, then the rigorous fit seeded from it. The wall time is
split into the term functions (the term modules' azel_terms), the rest of
the TermSet calls (the term model's own checks and conversions), the
estimator (BayesianRidge.fit) and the geometry and fitting code itself.
Target: the geometry and fitting code under 25% of the fit at n = 500,
k = 20, and time linear in n."""
import math
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import _common  # noqa: E402,F401

import numpy as np  # noqa: E402
from sklearn.linear_model import BayesianRidge  # noqa: E402

import tessary  # noqa: E402
from merivel import rigorous as R  # noqa: E402
from merivel.model import TermLibrary, TermSet  # noqa: E402

AS = R.AS
TERMS_6 = ["IA", "IE", "CA", "NPAE", "AN", "AW"]
TERMS_20 = TERMS_6 + ["TF", "PZZ3", "ACES", "ECES", "HZSA", "HZSA2", "NRX", "NRY", "HSCA", "HVCA", "HZCZ2",
                      "HZSZ2", "HSSZ2", "HZCZ4"]
STARS = [50, 500, 5000]


class Clock:
    def __init__(self):
        self.seconds = 0.0
        self.calls = 0

    def wrap(self, fn):
        def timed(*args, **kwargs):
            start = time.perf_counter()
            try:
                return fn(*args, **kwargs)
            finally:
                self.seconds += time.perf_counter() - start
                self.calls += 1

        return timed


terms_clock, termset_clock, fit_clock = Clock(), Clock(), Clock()
tessary.azel_terms = terms_clock.wrap(tessary.azel_terms)
BayesianRidge.fit = fit_clock.wrap(BayesianRidge.fit)


class Timed:
    """The term set, with its calls counted and timed."""

    def __init__(self, inner):
        self.inner = inner
        self.selected, self.flexure = inner.selected, inner.flexure
        self.kinds, self.rotation = inner.kinds, inner.rotation
        self.call = termset_clock.wrap(inner.__call__)

    def __call__(self, c1, c2):
        return self.call(c1, c2)


def truth(names):
    rng = np.random.default_rng(len(names))
    return {t: float(rng.uniform(-20, 20)) * AS for t in names}


def run(library, n, names):
    rng = np.random.default_rng(n)
    az, el = rng.uniform(0, 2 * math.pi, n), rng.uniform(15, 85, n) * math.pi / 180
    cols = TermSet(library, "azel", None, names)
    o1, o2 = R.forward(az, el, truth(names), cols, "azel")
    o1 = o1 + rng.normal(0, 0.5 * AS, n) / np.cos(o2)
    o2 = o2 + rng.normal(0, 0.5 * AS, n)
    timed = Timed(cols)
    for clock in (terms_clock, termset_clock, fit_clock):
        clock.seconds, clock.calls = 0.0, 0
    start = time.perf_counter()
    p_lin, _, _ = R.fit_linear(az, el, o1, o2, names, timed)
    _, _, model, history = R.fit_bayesian(az, el, o1, o2, names, timed, "azel", seed=p_lin, verbose=False)
    wall = time.perf_counter() - start
    terms = terms_clock.seconds
    model_own = termset_clock.seconds - terms
    estimator = fit_clock.seconds
    ours = wall - termset_clock.seconds - estimator
    return dict(wall=wall, calls=termset_clock.calls, iters=len(history), terms=terms, model=model_own,
                fit=estimator, ours=ours, converged=model.converged_)


def main():
    library = TermLibrary(tempfile.mkdtemp(prefix="merivel_bench_"))
    print("cores (nproc):", os.cpu_count())
    header = "{:>5} {:>3} {:>5} {:>6} {:>9} {:>9} {:>9} {:>9} {:>9} {:>7} {:>7}".format(
        "n", "k", "iter", "calls", "wall s", "terms s", "model s", "fit s", "ours s", "ours %", "model %")
    print(header)
    rows = {}
    for names in (TERMS_6, TERMS_20):
        for n in STARS:
            run(library, n, names)  # warm-up: imports and first-call costs
            r = run(library, n, names)
            rows[(n, len(names))] = r
            print("{:>5} {:>3} {:>5} {:>6} {:>9.4f} {:>9.4f} {:>9.4f} {:>9.4f} {:>9.4f} {:>6.1f}% {:>6.1f}%".format(
                n, len(names), r["iters"], r["calls"], r["wall"], r["terms"], r["model"], r["fit"], r["ours"],
                100 * r["ours"] / r["wall"], 100 * r["model"] / r["wall"]))
    key = rows[(500, 20)]
    share = key["ours"] / key["wall"]
    print("geometry and fitting code at n = 500, k = 20: {:.1f}% of the fit (target < 25%)".format(100 * share))
    for k in (6, 20):
        per_call = [rows[(n, k)]["ours"] / rows[(n, k)]["calls"] for n in STARS]
        print("k = {}: own time per term-set call, microseconds: {}".format(
            k, ", ".join("{:.1f} (n={})".format(1e6 * t, n) for t, n in zip(per_call, STARS))))
    return 0 if share < 0.25 else 1


if __name__ == "__main__":
    sys.exit(main())
