"""Fit statistics: constants, p-value text, estimator keywords, angle
difference, population SD, the axis test, outlier flags, uncertainties and
correlations."""
import math
import types

import numpy as np
import pytest
import scipy.stats

from merivel import analysis, rigorous
from merivel.analysis import (
    angular_difference,
    axes_test,
    br_kwargs,
    flag_outliers,
    fmt_p,
    population_sd,
    uncertainties_and_correlations,
)


def test_constants():
    assert analysis.AS_PER_RAD == 206264.80624709636 == 180 / math.pi * 3600
    assert analysis.AXES_TEST_LEVEL == 0.05
    assert analysis.OUTLIER_THRESHOLD == 3.5
    assert analysis.BR_ALPHA_1 == analysis.BR_LAMBDA_1 == 1e-06
    assert analysis.BR_ALPHA_2 == analysis.BR_LAMBDA_2 == rigorous.HYPER_RATE == 2.3504430539097886e-17


def test_br_kwargs_is_new_on_every_call_and_reads_the_constants(monkeypatch):
    first = br_kwargs()
    assert list(first.items()) == [
        ("alpha_1", 1e-06),
        ("alpha_2", 2.3504430539097886e-17),
        ("lambda_1", 1e-06),
        ("lambda_2", 2.3504430539097886e-17),
        ("compute_score", True),
        ("tol", 1e-08),
    ]
    first["tol"] = 1.0
    assert br_kwargs()["tol"] == 1e-08
    monkeypatch.setattr(analysis, "BR_LAMBDA_1", 2e-06)
    assert br_kwargs()["lambda_1"] == 2e-06


@pytest.mark.parametrize(
    "p, text",
    [(0.001, "p = 0.001"), (0.000999, "p < 0.001"), (0.0, "p < 0.001"), (0.0456, "p = 0.046"),
     (0.05, "p = 0.050"), (1.0, "p = 1.000"), (float("nan"), "p = nan"), (np.float64(0.3), "p = 0.300")],
)
def test_fmt_p(p, text):
    assert fmt_p(p) == text


def test_angular_difference():
    assert angular_difference.__doc__ == "The smallest difference between two angles, in radians."
    d = angular_difference(np.radians(359.9), np.radians(0.1))
    assert isinstance(d, float) and d == pytest.approx(np.radians(-0.2), abs=1e-15)
    assert angular_difference(math.pi, 0.0) == -math.pi
    assert angular_difference(0.0, math.pi) == -math.pi
    a = np.array([0.1, 6.2, 3.0])
    np.testing.assert_array_equal(angular_difference(a, 0.2), (a - 0.2 + np.pi) % (2 * np.pi) - np.pi)
    np.testing.assert_array_equal(angular_difference(a, a[::-1]), (a - a[::-1] + np.pi) % (2 * np.pi) - np.pi)


@pytest.mark.parametrize(
    "residuals, k, expected",
    [([3, 4, 0, 0], 1, 5.0), ([3, 4, 0, 0], 0, math.sqrt(12.5)), ([3, 4, 0, 0], 2, math.inf),
     ([3, 4, 0, 0], 3, math.nan), ([0.0, 0.0], 1, math.nan)],
)
def test_population_sd(residuals, k, expected):
    got = population_sd(np.array(residuals, float), k)
    assert isinstance(got, float)
    assert (math.isnan(got) and math.isnan(expected)) or got == expected


@pytest.mark.parametrize("n", [4, 7, 9, 130, 1001, 9000, 20001])
def test_population_sd_agrees_with_numpy_to_the_last_bit(n):
    r = np.random.default_rng(n).standard_normal(2 * n) * 10 ** np.random.default_rng(n + 1).uniform(-3, 3, 2 * n)
    assert population_sd(r, 3) == np.sqrt(np.sum(r**2) / (len(r) * 0.5 - 3))


@pytest.mark.parametrize(
    "residuals, n",
    [([4.2, -1.0], 1), ([1.0, 1.0 + 1e-9, 2.0, 2.0], 2), ([0.0, 5e-9, -3.0, -3.0 + 1e-5 * 3], 2)],
)
def test_axes_test_constant_axes_give_one(residuals, n):
    assert axes_test(np.array(residuals), n) == 1.0


def test_axes_test_uses_brown_forsythe_once_an_axis_varies():
    rng = np.random.default_rng(3)
    r = np.concatenate([rng.normal(0, 1e-5, 40), rng.normal(0, 3e-5, 40)])
    p = axes_test(r, 40)
    assert type(p) is float and 0.0 <= p <= 1.0
    assert p == scipy.stats.levene(r[:40], r[40:], center="median").pvalue
    one_constant = np.array([2.0, 2.0, 2.0, 1.0, 3.0, 7.0])
    assert axes_test(one_constant, 3) == scipy.stats.levene([2.0] * 3, [1.0, 3.0, 7.0], center="median").pvalue
    # A missing value is never close, so the test runs (and gives nan).
    assert math.isnan(axes_test(np.array([1.0, np.nan, 2.0, 2.0]), 2))


def test_flag_outliers_order_signs_and_skipped_axes():
    axis0 = [0.0, 1.0, -1.0, 50.0, 0.5, 0.2]
    axis1 = [0.0, -40.0, 1.0, -1.0, 0.5, 60.0]
    flags = flag_outliers(np.array(axis0 + axis1), 6)
    assert [(i, ax) for i, ax, _ in flags] == [(1, 1), (3, 0), (5, 1)]
    r0 = np.array(axis0)
    med = np.median(r0)
    mad = np.median(np.abs(r0 - med))
    assert flags[1][2] == 0.6745 * (50.0 - med) / mad
    assert flags[0][2] < -3.5 < 3.5 < flags[2][2]
    assert all(type(i) is int and type(ax) is int and type(z) is float for i, ax, z in flags)


def test_flag_outliers_both_axes_of_one_star_axis_zero_first():
    r = np.array([0.0, 1.0, -1.0, 30.0, 0.0, 1.0, -1.0, -30.0])
    assert [(i, ax) for i, ax, _ in flag_outliers(r, 4)] == [(3, 0), (3, 1)]


@pytest.mark.parametrize(
    "residuals, n",
    [
        ([5.0, 5.0, 5.0, 900.0, 0.0, 0.0, 0.0, -900.0], 4),  # more than half equal: MAD 0
        ([17.0, -3.0], 1),  # one star
        ([1.0, -1.0, 2.0, -2.0], 2),  # two different residuals: z = +-0.6745
    ],
)
def test_flag_outliers_flags_nothing(residuals, n):
    assert flag_outliers(np.array(residuals), n) == []


def test_flag_outliers_threshold_is_strict():
    r = np.array([0.0, 1.0, -1.0, 2.0, -2.0, 1.0, -1.0, 10.0, 0.5])
    z = 0.6745 * (10.0 - 0.5) / 1.5
    assert flag_outliers(np.concatenate([r, r]), 9, threshold=z) == []
    assert len(flag_outliers(np.concatenate([r, r]), 9, threshold=np.nextafter(z, 0))) == 2


def test_uncertainties_and_correlations():
    sd = np.array([2e-6, 1e-6, 4e-6])
    corr = np.array([[1.0, -0.95, 0.8], [-0.95, 1.0, 0.1], [0.8, 0.1, 1.0]])
    model = types.SimpleNamespace(coef_=np.array([1e-5, -2e-5, 3e-6]), sigma_=corr * np.outer(sd, sd))
    ctx = types.SimpleNamespace(correlation_threshold=0.8)
    info, matrix, strong = uncertainties_and_correlations(ctx, model, ["IA", "CA", "NPAE"])
    assert list(info) == ["IA", "CA", "NPAE"]
    assert list(info["CA"]) == ["coefficient", "uncertainty"]
    assert info["CA"]["coefficient"] == -2e-5
    assert info["NPAE"]["uncertainty"] == 4e-6 * analysis.AS_PER_RAD
    np.testing.assert_allclose(matrix, corr, rtol=1e-12)
    assert matrix.shape == (3, 3)
    # 0.8 (IA-NPAE) equals the threshold and is not strong; the sign stays.
    assert [(a, b) for a, b, _ in strong] == [("IA", "CA")]
    assert strong[0][2] == pytest.approx(-0.95, rel=1e-12)
    ctx.correlation_threshold = 0.05
    _, _, strong = uncertainties_and_correlations(ctx, model, ["IA", "CA", "NPAE"])
    assert [(a, b) for a, b, _ in strong] == [("IA", "CA"), ("IA", "NPAE"), ("CA", "NPAE")]


def test_uncertainties_single_term():
    model = types.SimpleNamespace(coef_=np.array([1e-5]), sigma_=np.array([[4e-12]]))
    info, matrix, strong = uncertainties_and_correlations(types.SimpleNamespace(correlation_threshold=0.8), model, ["IA"])
    assert matrix.shape == (1, 1) and matrix[0, 0] == 1.0 and strong == []
    assert info == {"IA": {"coefficient": 1e-5, "uncertainty": 2e-6 * analysis.AS_PER_RAD}}


@pytest.mark.parametrize("n", [40, 41])
def test_flag_outliers_z_scores_agree_with_numpy(n):
    # Even and odd counts: the medians are numpy's to the last bit.
    rng = np.random.default_rng(n)
    r = rng.standard_t(2, 2 * n)
    expected = []
    for axis, part in enumerate((r[:n], r[n:])):
        med = np.median(part)
        z = 0.6745 * (part - med) / np.median(np.abs(part - med))
        expected += [(i, axis, z[i]) for i in np.flatnonzero(np.abs(z) > 3.5)]
    got = flag_outliers(r, n)
    assert got == sorted(expected) and len(got) > 0


@pytest.mark.parametrize(
    "coef, sigma, terms, text",
    [
        ([1e-5, 2e-5], np.diag([4e-12, 9e-12]), ["IA", "CA", "TF"], "index 2 is out of bounds for axis 1 with size 2"),
        ([1e-5], np.diag([4e-12, 9e-12]), ["IA", "CA"], "index 1 is out of bounds for axis 0 with size 1"),
    ],
)
def test_uncertainties_with_more_terms_than_coefficients_raise(coef, sigma, terms, text):
    # A term list that does not fit the model is an index error, never values
    # read from past the end of the model's arrays.
    model = types.SimpleNamespace(coef_=np.array(coef), sigma_=sigma)
    with pytest.raises(IndexError, match=text):
        uncertainties_and_correlations(types.SimpleNamespace(correlation_threshold=0.8), model, terms)
