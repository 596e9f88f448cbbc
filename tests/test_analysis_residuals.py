"""Analysis-level residuals and RMS, in both forms, against the real term
model and geometry."""
import types

import numpy as np
import pandas as pd
import pytest

from merivel import analysis, rigorous, settings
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


# ---- with the real settings, term model and geometry ----


def context(tmp_path, app_dir, mode="azel", terms="IA, IE, CA, NPAE, AN, AW, TF", extra=""):
    lines = ["[data]", f"mode = {mode}", "file = run.dat"]
    if mode == "hadec":
        lines.append("latitude = 31.9583")
    lines += ["[model]", f"terms = {terms}", "[output]", "folder = out", extra]
    path = tmp_path / "settings.ini"
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    return settings.load_settings(str(path), app_dir)


def test_zero_coefficients_give_commanded_minus_observed(tmp_path, app_dir):
    ctx = context(tmp_path, app_dir)
    c1r = np.radians([359.9, 10.0, 200.0])
    c2r = np.radians([0.0, 45.0, 80.0])
    c1a = np.radians([0.1, 10.01, 199.95])
    c2a = np.radians([0.0, 45.02, 79.99])
    terms = ["IA", "CA", "TF"]
    lin = compute_residuals(ctx, np.zeros(3), terms, c1r, c2r, c1a, c2a, rigorous=False)
    expected1 = angular_difference(c1r, c1a) * AS_PER_RAD * np.cos(c2r)
    # numpy's vectorised cosine may differ from the C library's in the last bit.
    np.testing.assert_allclose(lin, np.concatenate([expected1, (c2r - c2a) * AS_PER_RAD]), rtol=1e-14, atol=1e-12)
    # Across north the difference wraps: -0.2 deg, not almost a full turn.
    assert lin[0] == pytest.approx(-720.0, abs=1e-9)
    rig = compute_residuals(ctx, [0.0, 0.0, 0.0], terms, c1r, c2r, c1a, c2a)
    cos_ratio = np.cos(c2a) / np.cos(c2r)
    np.testing.assert_allclose(rig[:3], lin[:3] * cos_ratio, rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(rig[3:], lin[3:], rtol=1e-12, atol=1e-9)


def test_first_order_form_adds_the_corrections(tmp_path, app_dir):
    # IA 30", IE -20" at two stars: predicted = commanded + corrections.
    ctx = context(tmp_path, app_dir)
    c1r = np.radians([40.0, 300.0])
    c2r = np.radians([30.0, 60.0])
    coef = np.array([30.0, -20.0]) / AS_PER_RAD
    r = compute_residuals(ctx, coef, ["IA", "IE"], c1r, c2r, c1r, c2r, rigorous=False)
    np.testing.assert_allclose(r, [30.0 * np.cos(c2r[0]), 30.0 * np.cos(c2r[1]), 20.0, 20.0], rtol=1e-9)
    # The rigorous form of two index terms agrees to within rounding.
    rig = compute_residuals(ctx, coef, ["IA", "IE"], c1r, c2r, c1r, c2r)
    np.testing.assert_allclose(rig, r, rtol=1e-9)


def test_rigorous_form_is_the_geometry_residual_negated_in_arcseconds(tmp_path, app_dir):
    ctx = context(tmp_path, app_dir, extra="[advanced]\nflexure_max_passes = 9")
    rng = np.random.default_rng(5)
    c1r, c2r = rng.uniform(0, 2 * np.pi, 20), np.radians(rng.uniform(15, 85, 20))
    c1a, c2a = c1r + rng.normal(0, 1e-4, 20), c2r + rng.normal(0, 1e-4, 20)
    terms = ["IA", "CA", "AW", "TF"]
    coef = np.array([10.0, -20.0, 5.0, 15.0]) / AS_PER_RAD
    p = dict(zip(terms, coef))
    raw = rigorous.residuals(p, c1r, c2r, c1a, c2a, ctx.termset(terms), "azel", None, 9)
    np.testing.assert_array_equal(compute_residuals(ctx, coef, terms, c1r, c2r, c1a, c2a), -raw * AS_PER_RAD)
