"""Analysis-level residuals and RMS, in both forms, against the real term
model and geometry."""
import math
import os
import shutil
import types

import numpy as np
import pandas as pd
import pytest

from merivel import analysis
from merivel.analysis import AS_PER_RAD, angular_difference, calculate_rms, compute_residuals


def frame(c1r, c2r, c1a, c2a):
    return pd.DataFrame(
        {"coord1_real": c1r, "coord2_real": c2r, "coord1_actual": c1a, "coord2_actual": c2a}
    )


def test_calculate_rms_is_the_rms_of_each_half(monkeypatch):
    calls = []

    def residuals(ctx, coef, terms, c1r, c2r, c1a, c2a, rigorous=True):
        calls.append((list(coef), terms, c1r.tolist(), c2a.tolist(), rigorous))
        return np.array([1.0, -1.0, 2.0, 2.0])

    monkeypatch.setattr(analysis, "compute_residuals", residuals)
    data = frame([0.1, 0.2], [0.3, 0.4], [0.5, 0.6], [0.7, 0.8])
    ctx = types.SimpleNamespace()
    rms = calculate_rms(ctx, data, ["IA"], [1e-5], rigorous=False)
    assert rms == (1.0, 2.0) and all(type(v) is float for v in rms)
    assert calls == [([1e-5], ["IA"], [0.1, 0.2], [0.7, 0.8], False)]
    calculate_rms(ctx, data, ["IA"], [1e-5])
    assert calls[-1][-1] is True
