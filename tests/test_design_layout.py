"""The design columns in either memory layout: a term set's own matrices are
column-major, and every consumer gives exactly the same figures for a term
set that hands back its matrices row-major, column-major or as a strided
view."""
import math
import types

import numpy as np
import pytest

from merivel import rigorous as R
from merivel.analysis import AS_PER_RAD, angular_difference, compute_residuals
from rigorous_support import AS, termset

DEG = math.pi / 180.0

LAYOUTS = {
    "row-major": np.ascontiguousarray,
    "column-major": np.asfortranarray,
    "strided-view": lambda x: np.repeat(x, 2, axis=1)[:, ::2],
}

CASES = {
    "azel": (["IA", "IE", "CA", "NPAE", "AN", "AW", "TF", "PZZ3", "ACES", "HZSA"], None),
    "hadec": (["IH", "ID", "CH", "NP", "ME", "MA", "TF", "FO", "HCES"], 0.55),
}


class Relaid:
    """The same term set, its matrices handed back in another layout."""

    def __init__(self, inner, layout):
        self.inner, self.layout = inner, layout
        self.selected, self.flexure = inner.selected, inner.flexure
        self.kinds, self.rotation = inner.kinds, inner.rotation

    def __call__(self, c1, c2):
        x1, x2, names = self.inner(c1, c2)
        return self.layout(x1), self.layout(x2), names


@pytest.fixture(params=sorted(CASES))
def run(request, tmp_path):
    mode = request.param
    names, phi = CASES[mode]
    rng = np.random.default_rng(11)
    n = 40
    c1, c2 = rng.uniform(0, 2 * math.pi, n), rng.uniform(20 * DEG, 75 * DEG, n)
    p = {t: float(rng.uniform(-40, 40)) * AS for t in names}
    cols = termset(tmp_path, mode, names, phi)
    o1, o2 = R.forward(c1, c2, p, cols, mode, phi)
    o1, o2 = o1 + rng.normal(0, AS, n), o2 + rng.normal(0, 2 * AS, n)
    return types.SimpleNamespace(mode=mode, names=names, phi=phi, c1=c1, c2=c2, o1=o1, o2=o2, p=p, cols=cols)


def figures(run, cols, capsys):
    """Every figure the consumers of the design columns give: a tuple of
    arrays per consumer, and the convention check's verdict and table."""
    mode, phi, names = run.mode, run.phi, run.names
    args = (run.c1, run.c2, run.o1, run.o2)
    out = {
        "forward": R.forward(run.c1, run.c2, run.p, cols, mode, phi),
        "corrections": R._corrections(run.p, cols, run.c1, run.c2, run.o1, run.o2, cols.flexure, cols.rotation),
        "residuals": (R.residuals(run.p, *args, cols, mode, phi),),
        "jacobian": (R.jacobian(run.p, names, *args, cols, mode, phi),),
    }
    for weighted in (False, True):
        p_lin, r, model = R.fit_linear(*args, names, cols, axis_weighting=weighted)
        out["linear", weighted] = ([p_lin[t] for t in names], r, model.coef_, model.sigma_, model.design_)
        p_fit, r, model, _ = R.fit_bayesian(
            *args, names, cols, mode, phi, seed=p_lin, max_iter=2, verbose=False, axis_weighting=weighted
        )
        out["rigorous", weighted] = ([p_fit[t] for t in names], r, model.coef_)
    ctx = types.SimpleNamespace(mode=mode, phi=phi, n_inner=R.FLEXURE_MAX_PASSES, termset=lambda selected: cols)
    coef = np.array([run.p[t] for t in names])
    out["first-order residuals"] = (compute_residuals(ctx, coef, names, *args, rigorous=False),)
    capsys.readouterr()
    out["conventions"] = R.verify_conventions(cols, names, mode, phi, verbose=True)
    out["conventions table"] = capsys.readouterr().out
    return out


def test_own_matrices_are_column_major_and_read_by_column(run, capsys):
    x1, x2, names = run.cols(run.c1, run.c2)
    assert names == run.names
    for x in (x1, x2):
        assert x.shape == (len(run.c1), len(run.names)) and x.dtype == np.float64
        assert x.flags.f_contiguous and x.flags.owndata
    # Each consumer against the same figure worked out here from the columns.
    got = figures(run, run.cols, capsys)
    assert got["conventions"] is True
    np.testing.assert_array_equal(got["linear", False][4], np.vstack([x1, x2]))
    coef = np.array([run.p[t] for t in names])
    cos2 = np.cos(run.c2)
    d1, d2 = x1 @ coef, x2 @ coef
    first_order = np.concatenate(
        [
            angular_difference(run.c1 + d1 / cos2, run.o1) * AS_PER_RAD * cos2,
            (run.c2 + d2 - run.o2) * AS_PER_RAD,
        ]
    )
    np.testing.assert_allclose(got["first-order residuals"][0], first_order, rtol=1e-12, atol=1e-9)
    # At the encoder reading and without flexure terms, the corrections are
    # the columns' sum over the terms that are not rotation terms.
    plain = [t for t in names if t not in run.cols.rotation and t not in run.cols.flexure]
    at = [names.index(t) for t in plain]
    p = {t: run.p[t] for t in plain}
    e1, e2 = x1[:, at] @ coef[at] / cos2, x2[:, at] @ coef[at]
    c1, c2 = R._corrections(p, run.cols, run.c1, run.c2, run.c1, run.c2, run.cols.flexure, run.cols.rotation)
    np.testing.assert_allclose(c1, e1, rtol=1e-13, atol=1e-20)
    np.testing.assert_allclose(c2, e2, rtol=1e-13, atol=1e-20)


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_consumers_agree_exactly_for_every_layout(run, layout, capsys):
    relaid = Relaid(run.cols, LAYOUTS[layout])
    x1, _, _ = relaid(run.c1, run.c2)
    assert x1.flags.c_contiguous == (layout == "row-major")
    assert x1.flags.f_contiguous == (layout == "column-major")
    expected = figures(run, run.cols, capsys)
    got = figures(run, relaid, capsys)
    assert got.keys() == expected.keys()
    assert got["conventions"] is expected["conventions"] is True
    assert got["conventions table"] == expected["conventions table"]
    for key in expected.keys() - {"conventions", "conventions table"}:
        assert len(got[key]) == len(expected[key])
        for a, b in zip(got[key], expected[key]):
            np.testing.assert_array_equal(a, b, err_msg=str(key))


@pytest.mark.parametrize("n", [1, 7, 9, 500])
def test_projection_factor_is_numpys_cosine_and_silent(tmp_path, n):
    # correction_1 of IA is 1: its X1 column is the factor cos(c2) itself.
    cols = termset(tmp_path, "azel", ["IA", "IE"])
    rng = np.random.default_rng(n)
    el = np.concatenate([rng.uniform(-1e6, 1e6, n), rng.normal(size=n)])[:n]
    el[: min(n, 5)] = [np.inf, np.nan, -np.inf, -0.0, 1e300][: min(n, 5)]
    old = np.seterr(all="raise")
    try:
        x1, _, _ = cols(np.zeros(n), el)
        assert np.geterr()["invalid"] == "raise"
    finally:
        np.seterr(**old)
    with np.errstate(all="ignore"):
        expected = np.cos(el)
    assert x1[:, 0].tobytes() == expected.tobytes()
