"""The iterated Bayesian fit and the first-order fit: estimator settings,
seeds, iteration records and lines, axis weighting, and recovery of known
coefficients from simulated data."""
import math

import numpy as np
import pytest
from sklearn.linear_model import BayesianRidge

from merivel import rigorous as R
from rigorous_support import AS, simulate, termset

DEG = math.pi / 180.0

CASES = {
    "azel": dict(
        names=["IA", "IE", "CA", "NPAE", "AN", "AW", "ACES", "TF"],
        p={"IA": 35 * AS, "IE": -20 * AS, "CA": 15 * AS, "NPAE": -8 * AS, "AN": 12 * AS, "AW": -9 * AS,
           "ACES": 6 * AS, "TF": 25 * AS},
        phi=None,
    ),
    "hadec": dict(
        names=["IH", "ID", "CH", "NP", "ME", "MA", "HCES", "TF"],
        p={"IH": 35 * AS, "ID": -20 * AS, "CH": 15 * AS, "NP": -8 * AS, "ME": 12 * AS, "MA": -9 * AS,
           "HCES": 6 * AS, "TF": 25 * AS},
        phi=0.62,
    ),
}


def sky(mode, n, seed):
    rng = np.random.default_rng(seed)
    if mode == "azel":
        return rng.uniform(0, 2 * math.pi, n), rng.uniform(15 * DEG, 85 * DEG, n)
    return rng.uniform(-80 * DEG, 80 * DEG, n), rng.uniform(-30 * DEG, 80 * DEG, n)


def observe(mode, p, c1, c2, phi, noise1, noise2, seed):
    rng = np.random.default_rng(seed)
    s1, s2 = simulate(mode, p, c1, c2, phi)
    return s1 + rng.normal(0, noise1, len(c1)) / np.cos(s2), s2 + rng.normal(0, noise2, len(c1))


@pytest.fixture
def data(tmp_path):
    """60 Az/El stars with four terms, 0.5 and 1.5 arcsec of noise."""
    names = ["IA", "IE", "CA", "TF"]
    p = {"IA": 30 * AS, "IE": -10 * AS, "CA": 12 * AS, "TF": 20 * AS}
    c1, c2 = sky("azel", 60, 3)
    o1, o2 = observe("azel", p, c1, c2, None, 0.5 * AS, 1.5 * AS, 4)
    return c1, c2, o1, o2, names, termset(tmp_path, "azel", names)


@pytest.fixture
def fits(monkeypatch):
    """Every BayesianRidge that is fitted, in order."""
    made = []
    original = BayesianRidge.fit

    def fit(self, X, y, *args, **kwargs):
        made.append(self)
        return original(self, X, y, *args, **kwargs)

    monkeypatch.setattr(BayesianRidge, "fit", fit)
    return made


def test_constants():
    assert R.HYPER_RATE == 1e-06 * R.AS**2 == 2.3504430539097886e-17
    assert R.FIT_TOL == 0.001 * R.AS == 4.84813681109536e-09
    assert R.FIT_MAX_ITER == 15


@pytest.mark.parametrize("mode", ["azel", "hadec"])
def test_known_coefficients_are_recovered(tmp_path, mode, capsys):
    case = CASES[mode]
    names, p_true, phi = case["names"], case["p"], case["phi"]
    c1, c2 = sky(mode, 150, 11)
    o1, o2 = observe(mode, p_true, c1, c2, phi, 0.4 * AS, 0.4 * AS, 12)
    cols = termset(tmp_path, mode, names, phi)

    p_lin, r_lin, m_lin = R.fit_linear(c1, c2, o1, o2, names, cols)
    p, r, model, history = R.fit_bayesian(c1, c2, o1, o2, names, cols, mode, phi, seed=p_lin)
    sd = np.sqrt(np.diag(model.sigma_))
    for i, t in enumerate(names):
        assert abs(p[t] - p_true[t]) < 3 * sd[i], (t, p[t] / AS, p_true[t] / AS, sd[i] / AS)
    assert model.converged_ and list(p) == names
    assert R.sky_rms(r) == pytest.approx(0.4 * math.sqrt(2), rel=0.2)
    assert 0.3 * AS < model.axis_noise_[0] < 0.5 * AS
    assert history[-1]["max_step"] * AS < R.FIT_TOL
    assert capsys.readouterr().out.splitlines()[-1] == "    converged: total RMS %.4f arcsec" % R.sky_rms(r)

    # Without noise the exact geometry gives the coefficients back.
    q1, q2 = observe(mode, p_true, c1, c2, phi, 1e-6 * AS, 1e-6 * AS, 13)
    exact, _, _, _ = R.fit_bayesian(c1, c2, q1, q2, names, cols, mode, phi, seed=p_lin, verbose=False)
    for t in names:
        assert exact[t] == pytest.approx(p_true[t], abs=1e-5 * AS), t

    # The first-order fit is one estimator fit of the design columns at the
    # encoder positions against the projected offsets.
    X1, X2, got = cols(c1, c2)
    assert got == names
    X = np.vstack([X1, X2])
    Y = np.concatenate([(np.mod(o1 - c1 + np.pi, 2 * np.pi) - np.pi) * np.cos(c2), o2 - c2])
    direct = BayesianRidge(fit_intercept=False, compute_score=True, tol=1e-08, alpha_2=R.HYPER_RATE,
                           lambda_2=R.HYPER_RATE).fit(X, Y)
    np.testing.assert_allclose(m_lin.coef_, direct.coef_, rtol=1e-9, atol=1e-9 * AS)
    assert m_lin.alpha_ == pytest.approx(direct.alpha_, rel=1e-9)
    np.testing.assert_allclose(r_lin, Y - X @ direct.coef_, rtol=0, atol=1e-9 * AS)
    np.testing.assert_array_equal(m_lin.design_, X)
    assert [p_lin[t] for t in names] == list(m_lin.coef_)


def test_estimator_settings_and_a_new_estimator_per_fit(data, fits):
    c1, c2, o1, o2, names, cols = data
    br = {"tol": 1e-3, "compute_score": False, "alpha_1": 2e-6}
    kept = dict(br)
    _, _, m_lin = R.fit_linear(c1, c2, o1, o2, names, cols, br_kwargs=br)
    _, _, model, history = R.fit_bayesian(c1, c2, o1, o2, names, cols, "azel", br_kwargs=br, verbose=False)
    assert br == kept
    for m in (m_lin, model):
        assert (m.tol, m.compute_score, m.alpha_1, m.fit_intercept) == (1e-3, False, 2e-6, False)
        assert m.alpha_2 == m.lambda_2 == R.HYPER_RATE and m.lambda_1 == 1e-6
    assert len(fits) == 1 + len(history) and len(set(map(id, fits))) == len(fits)
    assert fits[0] is m_lin and fits[-1] is model
    _, _, default, _ = R.fit_bayesian(c1, c2, o1, o2, names, cols, "azel", verbose=False)
    assert (default.tol, default.compute_score, default.fit_intercept) == (1e-08, True, False)


def test_seed_entries_and_key_order(data, capsys):
    c1, c2, o1, o2, names, cols = data
    seed = {"TF": 20 * AS, "NOT_FITTED": 1.0, "IA": 30 * AS}
    p, r, model, history = R.fit_bayesian(c1, c2, o1, o2, names, cols, "azel", seed=seed, verbose=False)
    assert seed == {"TF": 20 * AS, "NOT_FITTED": 1.0, "IA": 30 * AS}
    assert list(p) == names and list(p.values()) == list(model.coef_)
    start = R.residuals({"TF": 20 * AS, "IA": 30 * AS}, c1, c2, o1, o2, cols, "azel")
    assert history[0]["sky_rms"] == R.sky_rms(start)
    for empty in (None, {}):
        _, _, _, h = R.fit_bayesian(c1, c2, o1, o2, names, cols, "azel", seed=empty, verbose=False)
        assert h[0]["sky_rms"] == R.sky_rms(R.residuals({}, c1, c2, o1, o2, cols, "azel"))
    assert capsys.readouterr().out == ""


def test_linear_model_converges_in_one_iteration_from_its_own_estimate(data, tmp_path, capsys):
    c1, c2, o1, o2, _, _ = data
    names = ["IA", "IE", "ACES"]
    cols = termset(tmp_path, "azel", names)
    p0, _, _, _ = R.fit_bayesian(c1, c2, o1, o2, names, cols, "azel", verbose=False)
    p, r, model, history = R.fit_bayesian(c1, c2, o1, o2, names, cols, "azel", seed=p0)
    assert len(history) == 1 and history[0]["iter"] == 0 and model.converged_
    assert list(history[0]) == ["iter", "sky_rms", "max_step", "alpha", "lam"]
    assert history[0]["alpha"] == model.alpha_ and history[0]["lam"] == model.lambda_
    assert capsys.readouterr().out.splitlines() == [
        "    iteration 0: total RMS {0:.4f} arcsec, largest change of a term {1:.4f} arcsec".format(
            history[0]["sky_rms"], history[0]["max_step"]),
        "    converged: total RMS {0:.4f} arcsec".format(R.sky_rms(r)),
    ]
    # Unweighted, the design is the negated Jacobian at the seed.
    jac = R.jacobian(p0, names, c1, c2, o1, o2, cols, "azel")
    np.testing.assert_array_equal(model.design_, -jac)
    assert model.axis_weighted_ is False and model.max_iter_ == 15
    w, s1, s2 = R.axis_weights(r, len(c1))
    assert model.axis_noise_ == (s1, s2) and isinstance(model.axis_noise_, tuple)

    # Weighted, each row carries the weight taken from the residuals at the
    # coefficients the iteration began with.
    pw, _, _, _ = R.fit_bayesian(c1, c2, o1, o2, names, cols, "azel", verbose=False, axis_weighting=True)
    _, _, weighted, hw = R.fit_bayesian(c1, c2, o1, o2, names, cols, "azel", seed=pw, verbose=False,
                                        axis_weighting=1)
    assert len(hw) == 1
    w0 = R.axis_weights(R.residuals(pw, c1, c2, o1, o2, cols, "azel"), len(c1))[0]
    jw = R.jacobian(pw, names, c1, c2, o1, o2, cols, "azel")
    assert w0[0] != w0[-1]
    np.testing.assert_array_equal(weighted.design_, -jw * w0[:, None])
    assert weighted.axis_weighted_ is True


def test_not_converged_records_and_lines(data, capsys):
    c1, c2, o1, o2, names, cols = data
    p, r, model, history = R.fit_bayesian(c1, c2, o1, o2, names, cols, "azel", max_iter=2, tol=0.0)
    assert [h["iter"] for h in history] == [0, 1]
    assert model.converged_ is False and model.max_iter_ == 2
    lines = capsys.readouterr().out.splitlines()
    assert lines[:2] == [
        "    iteration {0}: total RMS {1:.4f} arcsec, largest change of a term {2:.4f} arcsec".format(
            h["iter"], h["sky_rms"], h["max_step"]) for h in history
    ]
    assert lines[2:] == ["    WARNING: not converged after 2 iterations: total RMS %.4f arcsec" % R.sky_rms(r)]
    quiet = R.fit_bayesian(c1, c2, o1, o2, names, cols, "azel", max_iter=2, tol=0.0, verbose=False)
    assert capsys.readouterr().out == ""
    assert quiet[0] == p and np.array_equal(quiet[1], r) and quiet[3] == history


def test_convergence_error_propagates_from_the_fit(data):
    c1, c2, o1, o2, names, cols = data
    with pytest.raises(R.ConvergenceError, match="TF did not settle after 50 passes"):
        R.fit_bayesian(c1, c2, o1, o2, names, cols, "azel", seed={"TF": float("nan")}, verbose=False)


def test_weighted_first_order_fit_settles_on_its_weights(data, fits):
    c1, c2, o1, o2, names, cols = data
    p, r, model = R.fit_linear(c1, c2, o1, o2, names, cols, axis_weighting=True)
    n = len(c1)
    w, s1, s2 = R.axis_weights(r, n)
    assert 1 < len(fits) <= 20 and model is fits[-1]
    assert s2 > 2 * s1 and model.axis_noise_ == (s1, s2) and model.axis_weighted_ is True
    X1, X2, _ = cols(c1, c2)
    X = np.vstack([X1, X2])
    np.testing.assert_array_equal(model.design_, X * w[:, None])
    # A fixed point: refitting with the final weights changes nothing.
    Y = r + X @ model.coef_
    again = BayesianRidge(fit_intercept=False, compute_score=True, tol=1e-08, alpha_2=R.HYPER_RATE,
                          lambda_2=R.HYPER_RATE).fit(X * w[:, None], Y * w)
    np.testing.assert_allclose(again.coef_, model.coef_, rtol=1e-6)


@pytest.mark.parametrize(
    "enc, obs, expected",
    [
        ((10.0, 60.0), (10.0 + 10 / 3600, 60.0), (5 * AS, 0.0)),
        ((359.99, 30.0), (0.01, 30.0), (0.02 * DEG * math.cos(30 * DEG), 0.0)),
        ((0.01, 30.0), (359.99, 30.2), (-0.02 * DEG * math.cos(30 * DEG), 0.2 * DEG)),
    ],
)
def test_first_order_target_projects_with_the_encoder_cosine(tmp_path, enc, obs, expected):
    cols = termset(tmp_path, "azel", ["IA", "IE"])
    args = [np.array([v * DEG]) for v in (enc[0], enc[1], obs[0], obs[1])]
    _, r, model = R.fit_linear(*args, ["IE", "IA"], cols)
    np.testing.assert_allclose(r + model.design_ @ model.coef_, expected, rtol=1e-9, atol=1e-15)
    np.testing.assert_array_equal(model.design_[:, 0], [0.0, -1.0])


def test_unknown_term_fails_the_lookup(data):
    c1, c2, o1, o2, _, cols = data
    with pytest.raises(ValueError):
        R.fit_linear(c1, c2, o1, o2, ["IA", "NPAE"], cols)


def test_an_axis_without_residuals_leaves_the_fits_unweighted(tmp_path, fits):
    # IA moves coordinate 1 only, so with observed coordinate 2 equal to the
    # predicted one every coordinate-2 residual is exactly zero: weighting by
    # 1 / s2 would be infinite, and the fits stay unweighted instead.
    rng = np.random.default_rng(9)
    az, el = rng.uniform(0, 2 * math.pi, 30), rng.uniform(0.3, 1.3, 30)
    cols = termset(tmp_path, "azel", ["IA"])
    s1, s2 = R.forward(az, el, {"IA": 10 * AS}, cols, "azel")
    o1 = s1 + rng.normal(0, AS, 30)
    _, r, lin = R.fit_linear(az, el, o1, el, ["IA"], cols, axis_weighting=True)
    assert lin.axis_noise_[1] == 0.0 and lin.axis_noise_[0] > 0 and len(fits) == 1
    np.testing.assert_array_equal(lin.design_, np.vstack(cols(az, el)[:2]))
    p, r, rig, _ = R.fit_bayesian(az, el, o1, s2, ["IA"], cols, "azel", verbose=False, axis_weighting=True)
    assert rig.axis_noise_[1] == 0.0 and np.all(np.isfinite(rig.design_))
    assert abs(p["IA"] - 10 * AS) < 3 * math.sqrt(rig.sigma_[0, 0])
