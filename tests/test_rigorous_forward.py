"""The forward model with its flexure iteration, the rigorous residuals, the
Jacobian, the sky RMS and the axis weights."""
import math
import os
import subprocess
import sys

import numpy as np
import pytest

from merivel import rigorous as R
from rigorous_support import AS, Counting, simulate, termset

DEG = math.pi / 180.0
TOL = R.FLEXURE_TOL

# A flexure term of constant size: the second pass repeats the first exactly.
FLAT_FLEXURE = """
import numpy as np

def azel_terms(az, el, aux1, aux2):
    return {"FLAT": (0, 0.001, "flexure")}

def hadec_terms(ha, dec, phi, aux1, aux2):
    return {"FLAT": (0, 0.001, "flexure")}
"""


@pytest.fixture
def stars():
    rng = np.random.default_rng(7)
    return rng.uniform(0.0, 2 * math.pi, 12), rng.uniform(15 * DEG, 80 * DEG, 12)


def test_constants():
    assert R.FLEXURE_TOL == 1e-06 * R.AS == 4.84813681109536e-12
    assert R.FLEXURE_MAX_PASSES == 50 and isinstance(R.FLEXURE_MAX_PASSES, int)
    assert R.ConvergenceError.__bases__ == (Exception,)
    assert R.ConvergenceError.__doc__ == (
        "The flexure loop did not settle; the message explains why in plain language."
    )


@pytest.mark.parametrize("n_inner", [-3, 0, 1, 2, 50])
@pytest.mark.parametrize(
    "names, p",
    [
        (["IA", "IE", "CA", "AN"], {"IA": 20 * AS, "IE": -5 * AS, "CA": 8 * AS, "AN": 3 * AS}),
        (["IA", "TF", "PZZ3"], {"IA": 20 * AS, "TF": 0.0}),
    ],
    ids=["no-flexure-selected", "flexure-coefficients-zero"],
)
def test_one_pass_without_active_flexure(tmp_path, stars, names, p, n_inner):
    az, el = stars
    cols = Counting(termset(tmp_path, "azel", names))
    c1, c2 = R.forward(az, el, p, cols, "azel", n_inner=n_inner)
    assert cols.calls == 1
    e1, e2 = simulate("azel", p, az, el)
    np.testing.assert_allclose(c1, e1, rtol=0, atol=1e-12)
    np.testing.assert_allclose(c2, e2, rtol=0, atol=1e-12)


def test_flexure_settles_and_evaluates_twice_per_pass(tmp_path, stars):
    az, el = stars
    cols = Counting(termset(tmp_path, "azel", ["IA", "FLAT"], additional=FLAT_FLEXURE))
    c1, c2 = R.forward(az, el, {"IA": 1e-4, "FLAT": 2.0}, cols, "azel", n_inner=2)
    # The constant term settles on the second pass, the first comparison.
    assert cols.calls == 4
    np.testing.assert_allclose(c2, el + 0.002, rtol=0, atol=1e-15)


def test_a_term_set_whose_class_call_is_replaced_is_called_through_it(tmp_path, stars, monkeypatch):
    from merivel.model import TermSet

    az, el = stars
    cols = termset(tmp_path, "azel", ["IA", "FLAT"], additional=FLAT_FLEXURE)
    p = {"IA": 1e-4, "FLAT": 2.0}
    plain = R.forward(az, el, p, cols, "azel", n_inner=2)
    own = vars(TermSet)["__call__"].__func__
    seen = []

    def counted(self, c1, c2):
        seen.append(self)
        return own(self, c1, c2)

    monkeypatch.setattr(TermSet, "__call__", counted)
    again = R.forward(az, el, p, cols, "azel", n_inner=2)
    assert seen == [cols] * 4
    for a, b in zip(plain, again):
        np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("mode", ["azel", "hadec"])
def test_flexure_terms_are_evaluated_where_the_telescope_points(tmp_path, stars, mode):
    c1, c2 = stars
    names, p = {
        "azel": (["IA", "CA", "TF", "PZZ3"], {"IA": 40 * AS, "CA": -30 * AS, "TF": 500 * AS, "PZZ3": 200 * AS}),
        "hadec": (["IH", "CH", "TF", "FO"], {"IH": 40 * AS, "CH": -30 * AS, "TF": 500 * AS, "FO": 300 * AS}),
    }[mode]
    phi = 0.6 if mode == "hadec" else None
    s1, s2 = R.forward(c1, c2, p, termset(tmp_path, mode, names, phi), mode, phi)
    e1, e2 = simulate(mode, p, c1, c2, phi)
    np.testing.assert_allclose(s1, e1, rtol=0, atol=1e-11)
    np.testing.assert_allclose(s2, e2, rtol=0, atol=1e-11)


@pytest.mark.parametrize(
    "mode, names, p, n_inner, calls, message",
    [
        (
            "azel",
            ["IA", "TX", "PZZ3"],
            {"TX": float("nan"), "PZZ3": 1e-5},
            50,
            100,
            "The flexure term(s) PZZ3, TX did not settle after 50 passes. The data probably reach too close to "
            "the horizon for them (lowest elevation in the data: 12.3 deg). Remove the lowest stars, or the "
            "term, or raise flexure_max_passes in the settings file.",
        ),
        (
            "azel",
            ["TF"],
            {"TF": 1e-5},
            0,
            2,
            "The flexure term(s) TF did not settle after 1 passes. The data probably reach too close to "
            "the horizon for them (lowest elevation in the data: 12.3 deg). Remove the lowest stars, or the "
            "term, or raise flexure_max_passes in the settings file.",
        ),
        (
            "hadec",
            ["TF", "FO", "IH"],
            {"TF": 1e-5, "FO": 1e-5},
            1,
            2,
            "The flexure term(s) FO, TF did not settle after 1 passes. The data probably reach too close to "
            "the horizon for them. Remove the lowest stars, or the term, or raise flexure_max_passes in the "
            "settings file.",
        ),
    ],
)
def test_convergence_failure_message(tmp_path, mode, names, p, n_inner, calls, message):
    c2 = np.array([40.0, 12.34, 70.0]) * DEG
    c1 = np.array([0.5, 1.0, 2.0])
    phi = 0.6 if mode == "hadec" else None
    cols = Counting(termset(tmp_path, mode, names, phi))
    before = np.geterr()
    with pytest.raises(R.ConvergenceError) as err:
        R.forward(c1, c2, p, cols, mode, phi, n_inner)
    assert str(err.value) == message
    assert cols.calls == calls
    assert np.geterr() == before


class Scripted:
    """One flexure term F whose coordinate-2 column follows a script, one
    value per flexure evaluation; zeros at the encoder reading."""

    selected = ["F"]
    flexure = {"F"}
    kinds = {"F": "flexure"}
    rotation = {"CA", "NPAE", "AN", "AW"}

    def __init__(self, script):
        self.script = list(script)
        self.calls = 0

    def __call__(self, c1, c2):
        self.calls += 1
        n = np.size(c1)
        x2 = np.zeros((n, 1))
        if self.calls % 2 == 0:
            x2[:] = self.script[min(self.calls // 2 - 1, len(self.script) - 1)]
        return np.zeros((n, 1)), x2, ["F"]


@pytest.mark.parametrize("change, calls", [(TOL, 6), (np.nextafter(TOL, 0.0), 4)])
def test_a_change_equal_to_the_tolerance_does_not_stop(change, calls):
    cols = Scripted([0.0, change, change])
    c1, c2 = R.forward([1.0], [0.0], {"F": 1.0}, cols, "azel")
    assert cols.calls == calls
    assert c2[0] == change


class Reordering:
    """An encoder term A (coordinate-2 column 1.0) and a flexure term B
    (2.0), returned in one names list that is reversed in place before
    every evaluation at the encoder reading, the columns following it."""

    selected = ["A", "B"]
    flexure = {"B"}
    kinds = {"A": "encoder", "B": "flexure"}
    rotation = {"CA", "NPAE", "AN", "AW"}

    def __init__(self):
        self.names = ["A", "B"]
        self.calls = 0

    def __call__(self, c1, c2):
        if self.calls % 2 == 0:
            self.names.reverse()
        self.calls += 1
        n = np.size(c1)
        x2 = np.array([[{"A": 1.0, "B": 2.0}[t] for t in self.names]] * n)
        return np.zeros((n, 2)), x2, self.names


def test_columns_follow_the_names_of_each_evaluation():
    cols = Reordering()
    c1, c2 = R.forward([0.5], [0.5], {"A": 1e-3, "B": 1e-4}, cols, "azel")
    assert cols.calls == 4
    assert c2[0] == pytest.approx(0.5 + 1e-3 + 2e-4, abs=1e-15)


def test_zero_coefficient_ignores_non_finite_columns_and_nan_is_applied(tmp_path):
    cols = termset(tmp_path, "azel", ["IA", "TX", "CA"])
    az, el = np.array([0.3, 1.0]), np.array([0.0, 0.5])  # TX is infinite at el = 0
    c1, c2 = R.forward(az, el, {"IA": 1e-4, "TX": 0.0}, cols, "azel")
    assert np.all(np.isfinite(c1)) and np.all(np.isfinite(c2))
    np.testing.assert_allclose(c1, az + 1e-4, atol=1e-15)
    c1, c2 = R.forward(az, el, {"IA": float("nan")}, cols, "azel")
    # NaN times the zero coordinate-2 column is NaN too: the term is applied.
    assert np.all(np.isnan(c1)) and np.all(np.isnan(c2))


def test_selected_rotation_terms_only_rotate(tmp_path, stars):
    az, el = stars
    p = {"CA": 1e-3, "NPAE": -2e-3, "AN": 5e-4, "AW": 7e-4}
    c1, c2 = R.forward(az, el, p, termset(tmp_path, "azel", ["CA", "NPAE", "AN", "AW"]), "azel")
    g1, g2 = R._rotate(az, el, p, "azel")
    np.testing.assert_array_equal(c1, g1)
    np.testing.assert_array_equal(c2, g2)


def test_private_corrections_divide_out_the_projection(tmp_path):
    cols = termset(tmp_path, "azel", ["IA", "CA", "TF"])
    az, el = np.array([0.2, 2.0]), np.array([0.4, 1.1])
    arg2 = el + 0.01
    d1, d2 = R._corrections({"IA": 2e-4, "CA": 1.0, "TF": 3e-4}, cols, az, el, az, arg2, cols.flexure, {"CA"})
    np.testing.assert_allclose(d1, [2e-4, 2e-4], atol=1e-18)
    np.testing.assert_allclose(d2, 3e-4 * np.cos(arg2), atol=1e-18)


def test_all_coefficients_zero_give_the_reading_reduced(tmp_path):
    cols = termset(tmp_path, "azel", ["IA", "TF"])
    c1, c2 = R.forward([-1.0, 7.0], [0.3, 0.9], {}, cols, "azel")
    np.testing.assert_allclose(c1, [2 * math.pi - 1.0, 7.0 - 2 * math.pi], atol=1e-14)
    np.testing.assert_allclose(c2, [0.3, 0.9], atol=1e-15)


def test_residuals_wrap_coordinate_one_and_project_with_the_observed_cosine(tmp_path):
    cols = termset(tmp_path, "azel", ["IA"])
    enc1 = np.array([0.1, 359.9, 10.0]) * DEG
    enc2 = np.array([30.0, 45.0, 60.0]) * DEG
    obs1 = np.array([359.9, 0.1, 10.0]) * DEG
    obs2 = np.array([30.5, 45.0, 59.0]) * DEG
    r = R.residuals({}, enc1, enc2, obs1, obs2, cols, "azel")
    expected = np.concatenate([np.array([-0.2, 0.2, 0.0]) * DEG * np.cos(obs2), obs2 - enc2])
    np.testing.assert_allclose(r, expected, rtol=0, atol=1e-13)


@pytest.mark.parametrize(
    "r, expected",
    [
        (np.concatenate([np.full(5, 3 * AS), np.full(5, 4 * AS)]), 5.0),
        (np.full(14, AS), 1.4142135623730951),
        (np.array([AS, -AS, 0.0, 0.0]), 1.0),
    ],
)
def test_sky_rms(r, expected):
    assert R.sky_rms(r) == pytest.approx(expected, rel=1e-15)
    assert isinstance(R.sky_rms(r), float)


def test_jacobian_leaves_the_map_alone_and_follows_terms(tmp_path, stars):
    az, el = stars
    cols = termset(tmp_path, "azel", ["IA", "CA", "TF", "AN"])
    p = {"IA": 1e-4, "TF": 2e-4, "XX": 5.0}
    before = list(p.items())
    obs1, obs2 = az + 1e-4, el - 1e-4
    jac = R.jacobian(p, ["TF", "IA", "AN"], az, el, obs1, obs2, cols, "azel")
    assert list(p.items()) == before
    assert jac.shape == (2 * len(az), 3)
    rev = R.jacobian(p, ["AN", "IA", "TF"], az, el, obs1, obs2, cols, "azel")
    np.testing.assert_array_equal(jac, rev[:, ::-1])
    explicit = R.jacobian(dict(p, AN=0.0), ["AN"], az, el, obs1, obs2, cols, "azel")
    np.testing.assert_array_equal(explicit[:, 0], rev[:, 0])
    # Against a plain central difference of the residuals.
    step = 1e-6
    rp = R.residuals(dict(p, TF=p["TF"] + step), az, el, obs1, obs2, cols, "azel")
    rm = R.residuals(dict(p, TF=p["TF"] - step), az, el, obs1, obs2, cols, "azel")
    np.testing.assert_allclose(jac[:, 0], (rp - rm) / (2 * step), atol=1e-6)


def test_axis_weights_example():
    n = 4
    r = np.concatenate([np.array([2.0, -2.0, 2.0, -2.0]), np.ones(n)])
    w, s1, s2 = R.axis_weights(r, n)
    assert (s1, s2) == (2.0, 1.0)
    np.testing.assert_array_equal(w, [0.7905694150420949] * n + [1.5811388300841898] * n)
    weighted = w * r
    assert np.sqrt(np.mean(weighted[:n] ** 2)) == pytest.approx(1.5811388300841898)
    assert np.sqrt(np.mean(weighted[n:] ** 2)) == pytest.approx(1.5811388300841898)


@pytest.mark.parametrize(
    "r, noise",
    [([0.0, 0.0, 3.0, -3.0], (0.0, 3.0)), ([1.0, -1.0, 0.0, 0.0], (1.0, 0.0)), ([0.0] * 4, (0.0, 0.0))],
)
def test_axis_weights_of_a_noise_free_axis_are_ones(r, noise):
    w, s1, s2 = R.axis_weights(np.array(r), 2)
    assert (s1, s2) == noise
    np.testing.assert_array_equal(w, np.ones(4))


def test_lengths_that_do_not_match_are_value_errors(tmp_path):
    cols = termset(tmp_path, "azel", ["IA"])
    with pytest.raises(ValueError, match="same number of values"):
        R.forward([0.1, 0.2, 0.3], [0.5, 0.6], {}, cols, "azel")
    with pytest.raises(ValueError, match="one value per star"):
        R.residuals({}, [0.1, 0.2], [0.5, 0.6], [0.1, 0.2, 0.3], [0.5, 0.6, 0.7], cols, "azel")
    with pytest.raises(ValueError, match="2n = 6"):
        R.axis_weights(np.ones(5), 3)

    class Short:
        selected, flexure, kinds, rotation = ["IA"], set(), {"IA": "encoder"}, set(R.MODES["azel"]["rotation"])

        def __call__(self, c1, c2):
            x1, x2, names = cols(c1, c2)
            return x1[:-1], x2, names

    with pytest.raises(ValueError, match=r"shape \(1, 1\) and \(2, 1\) for 2 positions and 1 names"):
        R.forward([0.1, 0.2], [0.5, 0.6], {"IA": 1e-4}, Short(), "azel")


@pytest.mark.parametrize(
    "p, message",
    [({"IA": "x"}, "must be real number, not str"), ({"CA": None}, "must be real number, not NoneType"),
     ({"IA": np.array([1.0, 2.0])}, "only size-1 arrays")],
)
def test_a_coefficient_that_is_not_a_number_is_a_type_error(tmp_path, p, message):
    cols = termset(tmp_path, "azel", ["IA", "CA"])
    with pytest.raises(TypeError, match=message):
        R.forward([0.1, 0.2], [0.5, 0.6], p, cols, "azel")
    with pytest.raises(TypeError, match=message):
        R.jacobian(p, ["IA"], [0.1], [0.5], [0.1], [0.5], cols, "azel")


def test_unknown_mode_is_a_key_error(tmp_path):
    with pytest.raises(KeyError):
        R.forward([0.1], [0.5], {}, termset(tmp_path, "azel", ["IA"]), "altaz")


class Recording:
    """A term set that records numpy's error handling at every call and can
    fail at a chosen call."""

    def __init__(self, inner, fail_at=None):
        self.inner, self.fail_at, self.states = inner, fail_at, []
        self.selected, self.flexure = inner.selected, inner.flexure
        self.kinds, self.rotation = inner.kinds, inner.rotation

    def __call__(self, c1, c2):
        self.states.append(np.geterr()["divide"])
        if len(self.states) == self.fail_at:
            raise RuntimeError("term failed")
        return self.inner(c1, c2)


def test_float_errors_are_ignored_only_inside_the_flexure_loop(tmp_path, stars):
    az, el = stars
    cols = Recording(termset(tmp_path, "azel", ["IA", "TF"]))
    before = np.geterr()
    R.forward(az, el, {"TF": 1e-4}, cols, "azel")
    assert set(cols.states) == {"ignore"} and len(cols.states) >= 4
    assert np.geterr() == before
    cols.states.clear()
    R.fit_linear(az, el, az, el, ["IA", "TF"], cols)
    assert cols.states == [before["divide"]]
    failing = Recording(termset(tmp_path, "azel", ["IA", "TF"]), fail_at=3)
    with pytest.raises(RuntimeError, match="term failed"):
        R.forward(az, el, {"TF": 1e-4}, failing, "azel")
    assert np.geterr() == before


CHANGES_THE_SETTINGS = """import numpy as np

seen = []


def azel_terms(az, el, aux1, aux2):
    seen.append(np.geterr())
    np.seterr(all="raise")
    return {"FLAT": (0, 1.0, "flexure")}
"""


def test_a_term_function_that_changes_the_settings_gets_them_ignored_again(tmp_path, stars):
    az, el = stars
    cols = termset(tmp_path, "azel", ["IA", "FLAT"], additional=CHANGES_THE_SETTINGS)
    seen = cols.library.modules["additional"].seen
    seen.clear()
    before = np.geterr()
    R.forward(az, el, {"IA": 1e-4, "FLAT": 2.0}, cols, "azel", n_inner=2)
    assert np.geterr() == before
    assert len(seen) == 4 and all(set(s.values()) == {"ignore"} for s in seen)


@pytest.mark.parametrize(
    "name, signature",
    [
        ("forward", "(c1_enc, c2_enc, p, columns, mode, phi=None, n_inner=50)"),
        ("_corrections", "(p, columns, c1_enc, c2_enc, c1_arg, c2_arg, flexure, rot)"),
        ("residuals", "(p, c1_enc, c2_enc, c1_obs, c2_obs, columns, mode, phi=None, n_inner=50)"),
        ("sky_rms", "(r)"),
        ("jacobian", "(p, terms, c1_enc, c2_enc, c1_obs, c2_obs, columns, mode, phi=None, "
                     "step=4.84813681109536e-06, n_inner=50)"),
        ("axis_weights", "(r, n)"),
        ("fit_bayesian", "(c1_enc, c2_enc, c1_obs, c2_obs, terms, columns, mode, phi=None, seed=None, "
                         "br_kwargs=None, max_iter=15, tol=4.84813681109536e-09, n_inner=50, verbose=True, "
                         "axis_weighting=False)"),
        ("fit_linear", "(c1_enc, c2_enc, c1_obs, c2_obs, terms, columns, br_kwargs=None, axis_weighting=False)"),
        ("diagnostics", "(model, D, terms, label='', corr_threshold=0.8, printout=True)"),
        ("verify_conventions", "(columns, terms, mode, phi=None, c1_deg=37.0, c2_deg=55.0, tol=0.0001, "
                               "verbose=True)"),
    ],
)
def test_signatures(name, signature):
    import inspect

    assert str(inspect.signature(getattr(R, name))) == signature


def test_convergence_error_survives_its_module_attribute(dist):
    # The module attribute is not the only owner of the class: with it
    # deleted, a flexure loop that does not settle still raises the class.
    code = """
import gc, sys, tempfile
sys.path[:0] = [sys.argv[1], sys.argv[2]]
from merivel import rigorous as R
from merivel.model import TermLibrary, TermSet
cols = TermSet(TermLibrary(tempfile.mkdtemp()), "azel", None, ["TF"])
del R.ConvergenceError
gc.collect()
others = [type("Other%d" % i, (Exception,), {}) for i in range(1000)]
try:
    R.forward([0.5], [0.3], {"TF": 1e-4}, cols, "azel", n_inner=1)
except Exception as e:
    print(type(e).__module__ + "." + type(e).__qualname__)
"""
    out = subprocess.run([sys.executable, "-c", code, os.path.join(dist, "app"), dist], capture_output=True,
                         text=True, timeout=120)
    assert (out.returncode, out.stdout) == (0, "merivel.rigorous.ConvergenceError\n"), out.stderr
