"""Cost of a large fit with and without the worker's allocator policy.

A fit allocates and frees the same per-star arrays thousands of times; the
worker keeps freed heap memory in the process (set when the worker module
quorlin is loaded). Each case runs in a fresh process of the installation's
interpreter, started with -I -S -B as the launcher starts the worker:
- "worker": the worker module loaded first, as the bootstrap text does;
- "package only": the package merivel imported alone, without the worker.
For n stars and 20 terms the first-order and the rigorous fit are made on
simulated data; the best of three wall times is shown with the minor page
faults of that fit. Target: the worker's time linear in n (no faster
growth from re-faulting freed pages)."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import _common  # noqa: E402

STARS = [2000, 5000, 20000]
CHILD = r"""
import math, resource, sys, tempfile, time
root, case, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
sys.path.insert(0, root)
if case == "worker":
    import quorlin
sys.path.insert(0, root + "/app")
import numpy as np
from merivel import rigorous as R
from merivel.model import TermLibrary, TermSet
names = ["IA", "IE", "CA", "NPAE", "AN", "AW", "TF", "PZZ3", "ACES", "ECES", "HZSA", "HZSA2", "NRX", "NRY",
         "HSCA", "HVCA", "HZCZ2", "HZSZ2", "HSSZ2", "HZCZ4"]
rng = np.random.default_rng(n)
truth = {t: float(rng.uniform(-20, 20)) * R.AS for t in names}
az, el = rng.uniform(0, 2 * math.pi, n), rng.uniform(15, 85, n) * math.pi / 180
cols = TermSet(TermLibrary(tempfile.mkdtemp(prefix="merivel_bench_")), "azel", None, names)
o1, o2 = R.forward(az, el, truth, cols, "azel")
o1 = o1 + rng.normal(0, 0.5 * R.AS, n) / np.cos(o2)
o2 = o2 + rng.normal(0, 0.5 * R.AS, n)
best = None
for _ in range(3):
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    start = time.perf_counter()
    p_lin, _, _ = R.fit_linear(az, el, o1, o2, names, cols)
    history = R.fit_bayesian(az, el, o1, o2, names, cols, "azel", seed=p_lin, verbose=False)[3]
    wall = time.perf_counter() - start
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults
    if best is None or wall < best[0]:
        best = (wall, faults, len(history))
print(*best)
"""


def measure(case, n):
    python = os.path.join(_common.DIST, "runtime", "python")
    out = subprocess.run([python, "-I", "-S", "-B", "-c", CHILD, _common.DIST, case, str(n)],
                         capture_output=True, text=True)
    if out.returncode != 0:
        return None
    wall, faults, iterations = out.stdout.split()
    return float(wall), int(faults), int(iterations)


def main():
    print("{:>6} {:>14} {:>5} {:>10} {:>12}".format("n", "case", "iter", "wall s", "page faults"))
    walls = {}
    failed = False
    for n in STARS:
        for case in ("worker", "package only"):
            r = measure(case.split()[0], n)
            if r is None:
                print("{:>6} {:>14} {:>10}".format(n, case, "(failed)"))
                failed = True
                continue
            walls[(case, n)] = r[0]
            print("{:>6} {:>14} {:>5} {:>10.3f} {:>12}".format(n, case, r[2], r[0], r[1]))
    worse = [n for n in STARS if ("worker", n) not in walls
             or walls[("worker", n)] > 1.05 * walls.get(("package only", n), float("inf"))]
    print("worker no slower than the package alone (5% allowance): {}".format("yes" if not worse else
                                                                          "no, at n = {}".format(worse)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
