"""Cost of one TermSet call at n = 500 positions, against the cost of the
term functions themselves.

Cases: the 40 built-in Az/El terms selected, without and with a user file of
five numpy terms (then all 45 are selected). For each case the table gives
the time of a call, the time spent inside the term functions during those
calls (the modules' functions wrapped with timers), the same functions timed
alone with the arguments that the library hands them, and what the library
adds on top of the term functions: its checks of every entry, the
conversions and the design columns.
Target: the library adds at most 50 % to the term functions' time.
"""
import os
import sys
import tempfile
import time
import timeit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import _common  # noqa: E402,F401

import numpy as np  # noqa: E402

from merivel.model import TermLibrary, TermSet  # noqa: E402

N = 500
TARGET = 0.50
ROUNDS, CALLS = 200, 50
USER_FILE = '''import numpy as np


def azel_terms(az, el, aux1, aux2):
    z = 0.5 * np.pi - el
    return {
        "USIN": (np.sin(az) * np.cos(el), 0, "encoder"),
        "UFLEX": (0, np.sin(2 * z), "flexure"),
        "UTRI": (np.cos(3 * az), np.sin(3 * az), "encoder"),
        "UAUX": (aux1 * np.tan(el), 0, "encoder"),
        "UZZ": (0, z ** 2, "flexure"),
    }
'''


class Timed:
    """A term function that adds the time spent inside it to `spent`."""

    def __init__(self, fn):
        self.fn = fn
        self.spent = 0.0

    def __call__(self, *args):
        start = time.perf_counter()
        try:
            return self.fn(*args)
        finally:
            self.spent += time.perf_counter() - start


def best_round(fn, calls, before=None):
    """Best per-call time over the rounds; `before` resets a counter and
    the value it returns afterwards is taken with the same round."""
    best = (float("inf"), 0.0)
    for _ in range(ROUNDS):
        if before:
            before()
        t = timeit.timeit(fn, number=calls) / calls
        if t < best[0]:
            best = (t, before() / calls if before else 0.0)
    return best


def case(label, folder, rng):
    lib = TermLibrary(folder)
    names = lib.names("azel")
    az = rng.uniform(0.0, 2 * np.pi, N)
    el = rng.uniform(0.1, 1.4, N)
    aux1 = rng.normal(size=N)
    ts = TermSet(lib, "azel", None, names, aux1, None)
    ts.check_finite(az, el)

    modules = [m for m in lib.modules.values() if getattr(m, "azel_terms", None)]
    originals = [m.azel_terms for m in modules]
    zeros = np.zeros(N)
    alone, _ = best_round(lambda: [f(az, el, aux1, zeros) for f in originals], CALLS)

    timers = [Timed(f) for f in originals]
    for m, t in zip(modules, timers):
        m.azel_terms = t

    def spent():
        total = sum(t.spent for t in timers)
        for t in timers:
            t.spent = 0.0
        return total

    try:
        call, inside = best_round(lambda: ts(az, el), CALLS, before=spent)
    finally:
        for m, f in zip(modules, originals):
            m.azel_terms = f
    added = (call - inside) / inside
    print(
        f"{label:<28} {len(names):>5} {call * 1e6:>9.1f} {inside * 1e6:>11.1f} {alone * 1e6:>10.1f}"
        f" {100 * inside / call:>7.1f} {100 * added:>7.1f}  {'ok' if added <= TARGET else 'over target'}"
    )
    return added <= TARGET


def main():
    rng = np.random.default_rng(42)
    print(f"TermSet call at n = {N} positions (per call, best of {ROUNDS} rounds of {CALLS} calls)")
    print(
        f"{'case':<28} {'terms':>5} {'call us':>9} {'inside us':>11} {'alone us':>10}"
        f" {'share%':>7} {'added%':>7}"
    )
    ok = True
    with tempfile.TemporaryDirectory() as plain, tempfile.TemporaryDirectory() as with_user:
        with open(os.path.join(with_user, "additional_terms.py"), "w", encoding="utf-8") as f:
            f.write(USER_FILE)
        ok &= case("40 built-in Az/El terms", plain, rng)
        ok &= case("40 built-in + 5 user terms", with_user, rng)
    print("inside: time in the term functions during the calls; alone: the same functions called directly")
    print(f"added: what the library adds to the time inside the term functions; target at most {100 * TARGET:.0f} %")
    print("target: {}".format("met" if ok else "not met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
