"""Cost of reading the pointing data file against its number of columns and
of rows.

Columns: one data line of 1 000, 10 000 and 100 000 values (the reader
converts every column, also those no setting uses). Rows: 10 000 and
100 000 stars of 4 columns. Each size is read a few times, the best time
kept.
Target: both linear, that is the time per value about the same at every size
(within a factor 3 between the smallest and the largest size).
"""
import os
import sys
import tempfile
import time
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import _common  # noqa: E402,F401

import numpy as np  # noqa: E402

from merivel.analysis import load_data  # noqa: E402

COLUMNS = [1_000, 10_000, 100_000]
ROWS = [10_000, 100_000]
REPEATS = 3
TARGET = 3.0


def context():
    return types.SimpleNamespace(mode="azel", aux1_spec=("none", None), aux2_spec=("none", None), aux1=None,
                                 aux2=None)


def best_time(path, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        load_data(context(), path)
        best = min(best, time.perf_counter() - start)
    return best


def write(folder, name, rows, columns):
    rng = np.random.default_rng(rows * columns)
    values = np.column_stack([rng.uniform(0, 360, rows), rng.uniform(10, 80, rows), rng.uniform(0, 360, rows),
                              rng.uniform(10, 80, rows), rng.normal(0, 1, (rows, columns - 4))])
    path = os.path.join(folder, name)
    np.savetxt(path, values, fmt="%.6f")
    return path


def table(title, sizes, unit, make):
    print(title)
    print(f"{unit:>10} {'seconds':>10} {'us per value':>14}")
    per_value = []
    for size, values, path in make(sizes):
        seconds = best_time(path, REPEATS)
        per_value.append(seconds / values)
        print(f"{size:>10} {seconds:>10.3f} {1e6 * seconds / values:>14.3f}")
    ratio = max(per_value) / min(per_value)
    print(f"largest over smallest time per value: {ratio:.2f} ({'ok' if ratio <= TARGET else 'not linear'})")
    return ratio <= TARGET


def main():
    with tempfile.TemporaryDirectory() as folder:
        best_time(write(folder, "warm_up.dat", 2, 4), 1)  # imports the table reader
        ok = table("load_data, one data line of N values", COLUMNS, "columns",
                   lambda sizes: ((c, c, write(folder, f"wide_{c}.dat", 1, c)) for c in sizes))
        ok &= table("load_data, N stars of 4 values", ROWS, "rows",
                    lambda sizes: ((r, 4 * r, write(folder, f"long_{r}.dat", r, 4)) for r in sizes))
    print("target: {}".format("met" if ok else "not met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
