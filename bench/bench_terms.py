"""Cost of the built-in term functions against the same tables written as
numpy expressions in Python, at n positions.

Run with the installed tree:  MERIVEL_DIST=dist /usr/bin/python3.11 bench/bench_terms.py
"""
import os
import sys
import timeit

import numpy as np
from numpy import cos, pi, sin, tan

DIST = os.path.abspath(os.environ.get("MERIVEL_DIST") or os.path.join(os.path.dirname(__file__), "..", "dist"))
sys.path.insert(0, os.path.join(DIST, "app"))

import tessary  # noqa: E402


def sec(x):
    return 1.0 / cos(x)


def azel_numpy(az, el, aux1, aux2):
    z = 0.5 * pi - el
    return {
        "IA": (1, 0, "encoder"),
        "IE": (0, -1, "encoder"),
        "CA": (sec(el), 0, "rotation"),
        "NPAE": (tan(el), 0, "rotation"),
        "AN": (sin(az) * tan(el), cos(az), "rotation"),
        "AW": (cos(az) * tan(el), -sin(az), "rotation"),
        "TF": (0, cos(el), "flexure"),
        "TX": (0, 1 / tan(el), "flexure"),
        "PZZ3": (0, z**3, "flexure"),
        "PZZ5": (0, z**5, "flexure"),
        "ACEC": (-cos(az), 0, "encoder"),
        "ACES": (sin(az), 0, "encoder"),
        "ECEC": (0, -cos(el), "encoder"),
        "ECES": (0, -sin(el), "encoder"),
        "HSCA": (-cos(az) / cos(el), 0, "encoder"),
        "HVCA": (-cos(az) * tan(el), 0, "encoder"),
        "HACA1": (-cos(az), 0, "encoder"),
        "HSCZ1": (cos(z) / cos(el), 0, "encoder"),
        "HSCZ2": (cos(2 * z) / cos(el), 0, "encoder"),
        "HSCZ4": (cos(4 * z) / cos(el), 0, "encoder"),
        "HSSA1": (sin(az) / cos(el), 0, "encoder"),
        "HSSZ1": (sin(z) / cos(el), 0, "encoder"),
        "HSSZ2": (sin(2 * z) / cos(el), 0, "encoder"),
        "HSSZ3": (sin(3 * z) / cos(el), 0, "encoder"),
        "HZCZ1": (0, cos(z), "encoder"),
        "HZCZ2": (0, cos(2 * z), "encoder"),
        "HZCZ4": (0, cos(4 * z), "encoder"),
        "HZSA": (0, sin(az), "encoder"),
        "HZSA2": (0, -sin(2 * az), "encoder"),
        "HZSZ1": (0, sin(z), "encoder"),
        "HZSZ2": (0, sin(2 * z), "encoder"),
        "HZSZ4": (0, sin(4 * z), "encoder"),
        "NRX": (1, sin(el), "encoder"),
        "NRY": (tan(el), -cos(el), "encoder"),
        "AUX1A": (aux1, 0, "encoder"),
        "AUX2A": (aux2, 0, "encoder"),
        "AUX1S": (aux1 * sec(el), 0, "encoder"),
        "AUX2S": (aux2 * sec(el), 0, "encoder"),
        "AUX1E": (0, -aux1, "encoder"),
        "AUX2E": (0, -aux2, "encoder"),
    }


def hadec_numpy(ha, dec, phi, aux1, aux2):
    sin_alt = (sin(dec) * sin(phi)) + (cos(dec) * cos(ha) * cos(phi))
    tf_dec = (cos(phi) * cos(ha) * sin(dec)) - (sin(phi) * cos(dec))
    return {
        "IH": (-1, 0, "encoder"),
        "ID": (0, -1, "encoder"),
        "CH": (-sec(dec), 0, "rotation"),
        "NP": (-tan(dec), 0, "rotation"),
        "MA": (cos(ha) * tan(dec), -sin(ha), "rotation"),
        "ME": (-sin(ha) * tan(dec), -cos(ha), "rotation"),
        "TF": (-cos(phi) * sin(ha) * sec(dec), -tf_dec, "flexure"),
        "TX": ((-cos(phi) * sin(ha)) / (sin_alt * cos(dec)), -tf_dec / sin_alt, "flexure"),
        "FO": (0, -cos(ha), "flexure"),
        "HCEC": (-cos(ha), 0, "encoder"),
        "HCES": (-sin(ha), 0, "encoder"),
        "HXCH": (-cos(ha) * sec(dec), 0, "encoder"),
        "X2HC": (-cos(2 * ha) * sec(dec), 0, "encoder"),
        "HXSH2": (-sin(2 * ha) * sec(dec), 0, "encoder"),
        "DCEC": (0, -cos(dec), "encoder"),
        "DCES": (0, -sin(dec), "encoder"),
        "HDSH2": (0, -sin(2 * ha), "encoder"),
        "AUX1H": (-aux1, 0, "encoder"),
        "AUX2H": (-aux2, 0, "encoder"),
        "AUX1X": (-aux1 * sec(dec), 0, "encoder"),
        "AUX2X": (-aux2 * sec(dec), 0, "encoder"),
        "AUX1D": (0, -aux1, "encoder"),
        "AUX2D": (0, -aux2, "encoder"),
    }


def per_call(fn, args, rounds=15, budget=0.02):
    """Microseconds per call: the best of `rounds` runs of about `budget` seconds
    each (the best run is the one least disturbed by the rest of the machine)."""
    timer = timeit.Timer(lambda: fn(*args))
    number, elapsed = timer.autorange()
    number = max(1, int(number * budget / elapsed))
    return min(timer.repeat(rounds, number)) / number * 1e6


def compare(reference, ours, args, passes=3):
    """Both timings, taken in alternation so that a slow spell of the machine
    affects both."""
    t_ref, t_ours = float("inf"), float("inf")
    for _ in range(passes):
        t_ref = min(t_ref, per_call(reference, args))
        t_ours = min(t_ours, per_call(ours, args))
    return t_ref, t_ours


def main():
    rng = np.random.default_rng(2024)
    rows = []
    for n in (200, 5000):
        c1 = rng.uniform(0.0, 2.0 * np.pi, n)
        c2 = rng.uniform(0.05, 1.5, n)
        aux1 = rng.normal(size=n)
        aux2 = rng.normal(size=n)
        cases = [
            ("azel_terms", tessary.azel_terms, azel_numpy, (c1, c2, aux1, aux2)),
            ("hadec_terms", tessary.hadec_terms, hadec_numpy, (c1 - np.pi, c2 - 0.6, 0.6, aux1, aux2)),
        ]
        with np.errstate(all="ignore"):
            for name, ours, reference, args in cases:
                rows.append((name, n) + compare(reference, ours, args))

    print("{0:<12} {1:>6} {2:>12} {3:>12} {4:>8}".format("function", "n", "numpy (us)", "C++ (us)", "ratio"))
    for name, n, t_ref, t_ours in rows:
        print("{0:<12} {1:>6} {2:>12.1f} {3:>12.1f} {4:>7.1f}x".format(name, n, t_ref, t_ours, t_ref / t_ours))


if __name__ == "__main__":
    main()
