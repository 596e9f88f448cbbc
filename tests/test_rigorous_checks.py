"""The Bayesian diagnostics of a fitted model and the convention check of the
rotation terms."""
import math
from types import SimpleNamespace

import numpy as np
import pytest

from merivel import rigorous as R
from rigorous_support import AS, termset

AZEL_TABLE = """
  convention check  [azel]  at coord1=37.0, coord2=55.0
  term    kind             J_1      -X_1       J_2      -X_2   ok
  IA      horizon      -0.5736   -0.5736    0.0000   -0.0000   ok
  IE      horizon       0.0000   -0.0000    1.0000    1.0000   ok
  CA      rotation     -1.0000   -1.0000    0.0000   -0.0000   ok
  NPAE    rotation     -0.8192   -0.8192    0.0000   -0.0000   ok
  AN      rotation     -0.4930   -0.4930   -0.7986   -0.7986   ok
  AW      rotation     -0.6542   -0.6542    0.6018    0.6018   ok
  TF      horizon       0.0000   -0.0000   -0.5736   -0.5736   ok
  ALL COLUMNS AGREE
"""

HADEC_TABLE = """
  convention check  [hadec]  at coord1=20.0, coord2=10.5
  term    kind             J_1      -X_1       J_2      -X_2   ok
  IH      horizon       0.9833    0.9833    0.0000   -0.0000   ok
  ID      horizon       0.0000   -0.0000    1.0000    1.0000   ok
  CH      rotation      1.0000    1.0000    0.0000   -0.0000   ok
  NP      rotation      0.1822    0.1822    0.0000   -0.0000   ok
  ME      rotation      0.0623    0.0623    0.9397    0.9397   ok
  MA      rotation     -0.1712   -0.1712    0.3420    0.3420   ok
  TF      horizon       0.2823    0.2823   -0.4139   -0.4139   ok
  FO      horizon       0.0000   -0.0000    0.9397    0.9397   ok
  ALL COLUMNS AGREE
"""


@pytest.mark.parametrize(
    "mode, names, phi, where, table",
    [
        ("azel", ["IA", "IE", "CA", "NPAE", "AN", "AW", "TF"], None, {}, AZEL_TABLE),
        ("hadec", ["IH", "ID", "CH", "NP", "ME", "MA", "TF", "FO"], 0.6, {"c1_deg": 20.0, "c2_deg": 10.5},
         HADEC_TABLE),
    ],
)
def test_built_in_terms_agree_and_the_table_reads(tmp_path, capsys, mode, names, phi, where, table):
    cols = termset(tmp_path, mode, names, phi)
    assert R.verify_conventions(cols, names, mode, phi, **where) is True
    assert capsys.readouterr().out == table
    assert R.verify_conventions(cols, names, mode, phi, verbose=False, **where) is True
    assert capsys.readouterr().out == ""


class Altered:
    """A term set with one design value replaced."""

    def __init__(self, inner, name, row, value):
        self.inner, self.name, self.row, self.value = inner, name, row, value
        self.selected, self.flexure = inner.selected, inner.flexure
        self.kinds, self.rotation = inner.kinds, inner.rotation

    def __call__(self, c1, c2):
        x1, x2, names = self.inner(c1, c2)
        x = (x1, x2)[self.row].copy()
        x[:, names.index(self.name)] = self.value(x[:, names.index(self.name)])
        return (x, x2, names) if self.row == 0 else (x1, x, names)


@pytest.mark.parametrize(
    "name, row, value, failing_row",
    [
        ("CA", 0, lambda v: -v, "  CA      rotation     -1.0000    1.0000    0.0000   -0.0000   FAIL"),
        ("AN", 1, lambda v: -v, "  AN      rotation     -0.4930   -0.4930   -0.7986    0.7986   FAIL"),
        # The rigorous side applies the same non-finite column.
        ("IA", 0, lambda v: v * np.nan, "  IA      horizon          nan       nan    0.0000   -0.0000   FAIL"),
    ],
)
def test_a_mismatch_prints_every_row_and_the_verdict(tmp_path, capsys, name, row, value, failing_row):
    names = ["IA", "IE", "CA", "NPAE", "AN", "AW", "TF"]
    cols = Altered(termset(tmp_path, "azel", names), name, row, value)
    assert R.verify_conventions(cols, names, "azel", verbose=False) is False
    assert capsys.readouterr().out == ""
    assert R.verify_conventions(cols, names, "azel") is False
    lines = capsys.readouterr().out.splitlines()
    expected = AZEL_TABLE.splitlines()
    expected[3 + names.index(name)] = failing_row
    expected[-1] = "  MISMATCH -- do not fit until this is resolved"
    assert lines == expected


def test_a_difference_equal_to_tol_fails(tmp_path):
    cols = termset(tmp_path, "azel", ["AW"])
    c1 = c2 = None
    c1, c2 = np.array([37.0 * math.pi / 180]), np.array([55.0 * math.pi / 180])
    J = R.jacobian({}, ["AW"], c1, c2, c1, c2, cols, "azel")
    X1, X2, _ = cols(c1, c2)
    gap = max(abs(J[0, 0] + X1[0, 0]), abs(J[1, 0] + X2[0, 0]))
    assert R.verify_conventions(cols, ["AW"], "azel", tol=gap, verbose=False) is False
    assert R.verify_conventions(cols, ["AW"], "azel", tol=np.nextafter(gap, 1.0), verbose=False) is True


def test_flexure_that_cannot_settle_at_the_check_star_raises(tmp_path):
    cols = termset(tmp_path, "azel", ["IA", "TX"])
    with pytest.raises(R.ConvergenceError, match="lowest elevation in the data: 0.0 deg"):
        R.verify_conventions(cols, ["IA", "TX"], "azel", c2_deg=0.0)


def fitted(tmp_path):
    rng = np.random.default_rng(5)
    names = ["IA", "IE", "CA", "NPAE"]
    cols = termset(tmp_path, "azel", names)
    az, el = rng.uniform(0, 2 * math.pi, 40), rng.uniform(0.3, 1.4, 40)
    p = {"IA": 20 * AS, "IE": 5 * AS, "CA": -10 * AS, "NPAE": 4 * AS}
    o1, o2 = R.forward(az, el, p, cols, "azel")
    o1 = o1 + rng.normal(0, AS, 40)
    o2 = o2 + rng.normal(0, AS, 40)
    _, _, model = R.fit_linear(az, el, o1, o2, names, cols)
    return model, names


def test_diagnostics_of_a_fitted_model(tmp_path, capsys):
    model, names = fitted(tmp_path)
    D = model.design_
    out = R.diagnostics(model, D, names, printout=False)
    assert capsys.readouterr().out == ""
    assert list(out) == ["alpha", "lam", "noise_sd_as", "prior_sd_as", "gamma", "shrink", "cond", "n_iter",
                         "evidence", "corr", "strong"]
    assert out["alpha"] is model.alpha_ and out["lam"] is model.lambda_
    assert out["noise_sd_as"] == pytest.approx(R.RAD2AS / math.sqrt(model.alpha_), rel=1e-15)
    assert out["prior_sd_as"] == pytest.approx(R.RAD2AS / math.sqrt(model.lambda_), rel=1e-15)
    A = model.alpha_ * D.T @ D
    S = np.linalg.solve(A + model.lambda_ * np.eye(len(names)), A)
    assert list(out["shrink"]) == names
    np.testing.assert_allclose(list(out["shrink"].values()), np.diag(S), rtol=1e-10)
    assert all(0 <= s < 1 for s in out["shrink"].values())
    assert out["gamma"] == pytest.approx(sum(out["shrink"].values()), rel=1e-12)
    sv = np.linalg.svd(D, compute_uv=False)
    assert out["cond"] == pytest.approx(sv[0] / sv[-1], rel=1e-10)
    sig = np.sqrt(np.diag(model.sigma_))
    np.testing.assert_allclose(out["corr"], model.sigma_ / np.outer(sig, sig), rtol=1e-14)
    assert out["n_iter"] == model.n_iter_ and out["evidence"] == float(model.scores_[-1])
    strong = [(names[i], names[j], out["corr"][i, j]) for i in range(4) for j in range(i + 1, 4)
              if abs(out["corr"][i, j]) > 0.8]
    assert out["strong"] == strong and strong
    for key in ("noise_sd_as", "prior_sd_as", "gamma", "cond", "evidence"):
        assert type(out[key]) is float

    again = R.diagnostics(model, D, names)
    assert list(again) == list(out) and again["strong"] == out["strong"] and again["gamma"] == out["gamma"]
    text = capsys.readouterr().out
    assert text.startswith("\n  Bayesian diagnostics \n    alpha  (noise precision)  = ")


def fake(sigma, alpha=4.0e10, lam=2.5e7, **extra):
    return SimpleNamespace(alpha_=alpha, lambda_=lam, sigma_=np.array(sigma, float), **extra)


def test_diagnostics_block_text(capsys):
    model = fake([[4.0, 3.0], [3.0, 9.0]], scores_=np.array([1.0, 1234.56789]), n_iter_=7)
    D = np.array([[1.0, 0.5], [0.0, 2.0], [1.0, 1.0]])
    out = R.diagnostics(model, D, ["IA", "CA"], label="rigorous", corr_threshold=0.45)
    alpha, lam = 4.0e10, 2.5e7
    s = out["shrink"]
    assert capsys.readouterr().out.splitlines() == [
        "",
        "  Bayesian diagnostics rigorous",
        '    alpha  (noise precision)  = 4e+10   -> implied noise sd = %.3f"' % (R.RAD2AS / math.sqrt(alpha)),
        '    lambda (prior precision)  = 2.5e+07   -> prior sd         = %.1f"' % (R.RAD2AS / math.sqrt(lam)),
        "    log marginal likelihood   = 1234.568",
        "    effective # parameters    = %.3f of 2" % out["gamma"],
        "    design condition number   = %s" % format(out["cond"], ".4g"),
        "    shrinkage (1 = prior inactive): IA %.5f  CA %.5f" % (s["IA"], s["CA"]),
        "    |corr| > 0.45: IA/CA +0.50",
    ]
    assert out["n_iter"] == 7 and out["evidence"] == 1234.56789


@pytest.mark.parametrize(
    "extra, evidence_line",
    [({}, "    log marginal likelihood   = -"), ({"scores_": np.array([])}, "    log marginal likelihood   = -"),
     ({"scores_": None}, "    log marginal likelihood   = -"),
     ({"scores_": [0.0625]}, "    log marginal likelihood   = 0.062"),
     ({"scores_": [-0.00025]}, "    log marginal likelihood   = -0.0"),
     ({"scores_": [1e17]}, "    log marginal likelihood   = 1e+17")],
)
def test_evidence_line(capsys, extra, evidence_line):
    out = R.diagnostics(fake([[1.0]], **extra), np.ones((3, 1)), ["IA"])
    lines = capsys.readouterr().out.splitlines()
    assert lines[4] == evidence_line
    assert out["n_iter"] is None
    assert out["cond"] == 1.0 and out["strong"] == [] and out["corr"].shape == (1, 1)
    assert out["corr"][0, 0] == pytest.approx(1.0)
    assert len(lines) == 8  # no correlation line


def test_threshold_is_exclusive_and_a_singular_design_has_infinite_condition(capsys):
    model = fake([[1.0, 0.8], [0.8, 1.0]])
    D = np.array([[1.0, 2.0], [2.0, 4.0]])
    out = R.diagnostics(model, D, ["A", "B"])
    assert out["strong"] == [] and out["cond"] == math.inf
    lines = capsys.readouterr().out.splitlines()
    assert lines[6] == "    design condition number   = inf" and len(lines) == 8
    out = R.diagnostics(model, D, ["A", "B"], corr_threshold=0.79, printout=False)
    assert out["strong"] == [("A", "B", 0.8)]


def test_linear_algebra_and_shape_errors():
    D = np.array([[1.0, 2.0], [2.0, 4.0]])
    with pytest.raises(np.linalg.LinAlgError, match="Singular matrix"):
        R.diagnostics(fake(np.eye(2), lam=0.0), D, ["A", "B"], printout=False)
    with pytest.raises(ValueError, match="one column per term"):
        R.diagnostics(fake(np.eye(2)), np.ones((4, 3)), ["A", "B"], printout=False)
    with pytest.raises(ValueError, match="sigma_"):
        R.diagnostics(fake(np.eye(3)), np.ones((4, 2)), ["A", "B"], printout=False)
    with pytest.raises(TypeError, match="must be real number, not NoneType"):
        R.diagnostics(fake(np.eye(2), alpha=None), D, ["A", "B"], printout=False)
