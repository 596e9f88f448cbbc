"""Cost of one TermSet call at n = 500 positions, against the cost of the
term functions themselves.

Cases: the 40 built-in Az/El terms selected, without and with a user file of
five numpy terms (then all 45 are selected). For each case the table gives
the time of a call, the time of the term functions alone (called directly
with the arguments that the library hands them), and what the library adds
on top: its checks of every entry, the conversions and the design columns.
Target: the library adds at most 50 % to the term functions' time.
"""
import os
import sys
import tempfile
import timeit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import _common  # noqa: E402,F401

import numpy as np  # noqa: E402

from merivel.model import TermLibrary, TermSet  # noqa: E402

N = 500
TARGET = 0.50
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


def best_time(fn, number=200, repeat=9):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


def case(label, folder, rng):
    lib = TermLibrary(folder)
    names = lib.names("azel")
    az = rng.uniform(0.0, 2 * np.pi, N)
    el = rng.uniform(0.1, 1.4, N)
    aux1 = rng.normal(size=N)
    ts = TermSet(lib, "azel", None, names, aux1, None)
    ts.check_finite(az, el)

    call = best_time(lambda: ts(az, el))
    # The term functions alone, with the arrays the library passes.
    zeros = np.zeros(N)
    functions = [m.azel_terms for m in lib.modules.values() if getattr(m, "azel_terms", None)]
    terms = best_time(lambda: [f(az, el, aux1, zeros) for f in functions])
    added = (call - terms) / terms
    print(
        f"{label:<28} {len(names):>5} {call * 1e6:>10.1f} {terms * 1e6:>12.1f} {100 * terms / call:>8.1f}"
        f" {100 * added:>8.1f}  {'ok' if added <= TARGET else 'OVER TARGET'}"
    )
    return added <= TARGET


def main():
    rng = np.random.default_rng(42)
    print(f"TermSet call at n = {N} positions (best of 9 x 200 calls)")
    print(f"{'case':<28} {'terms':>5} {'call (us)':>10} {'terms (us)':>12} {'share %':>8} {'added %':>8}")
    ok = True
    with tempfile.TemporaryDirectory() as plain, tempfile.TemporaryDirectory() as with_user:
        with open(os.path.join(with_user, "additional_terms.py"), "w", encoding="utf-8") as f:
            f.write(USER_FILE)
        ok &= case("40 built-in Az/El terms", plain, rng)
        ok &= case("40 built-in + 5 user terms", with_user, rng)
    print(f"target: the library adds at most {100 * TARGET:.0f} % to the term functions")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
