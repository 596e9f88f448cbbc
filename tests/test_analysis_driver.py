"""The fitting driver's control flow: the calls it makes at the geometry
module's boundary (recorded by stand-ins), its console lines for each axis
weighting, the check star, and a failed convention check."""
import os
import sys
import types

import numpy as np
import pandas as pd
import pytest

import tessary
from merivel import analysis, model, rigorous, settings
from merivel.analysis import fit_pointing_model, load_data


class Columns:
    def __init__(self, log, selected):
        self.log = log
        self.selected = list(selected)

    def check_finite(self, c1, c2):
        self.log.append(("check_finite", len(c1)))

    def at_star(self, index):
        self.log.append(("at_star", index))
        return ("star", index)


def make_ctx(log, weighting="off", terms=("IA", "IE", "CA")):
    def termset(selected=None):
        log.append(("termset", list(selected)))
        return Columns(log, selected)

    return types.SimpleNamespace(
        terms=list(terms), mode="azel", phi=None, n_inner=7, axis_weighting=weighting, termset=termset
    )


def table(el_deg):
    el = np.radians(np.asarray(el_deg, float))
    az = np.radians(np.arange(len(el)) * 30.0 % 360)
    return pd.DataFrame({"coord1_real": az, "coord2_real": el, "coord1_actual": az, "coord2_actual": el})


@pytest.fixture
def boundary(monkeypatch):
    """Stand-ins for the geometry module's checks and fits and for the axis
    test; they record every call with its arguments."""
    log = []
    state = types.SimpleNamespace(log=log, p_values=[], conventions_ok=True)

    def verify_conventions(columns, terms, **kw):
        log.append(("verify", columns, list(terms), kw))
        if kw["verbose"]:
            print("CONVENTION TABLE")
        return state.conventions_ok

    def fit_linear(c1r, c2r, c1a, c2a, terms, columns, **kw):
        weighted = kw.get("axis_weighting", False)
        log.append(("fit_linear", list(terms), sorted(kw), weighted))
        assert kw["br_kwargs"] == analysis.br_kwargs()
        tag = "lin-w" if weighted else "lin"
        return {t: 0.0 for t in terms} | {"tag": tag}, np.zeros(2 * len(c1r)), types.SimpleNamespace(tag=tag)

    def fit_bayesian(c1r, c2r, c1a, c2a, terms, columns, **kw):
        weighted = kw.get("axis_weighting", False)
        log.append(("fit_bayesian", list(terms), sorted(kw), weighted, kw["seed"]["tag"], kw["verbose"]))
        assert (kw["mode"], kw["phi"], kw["n_inner"]) == ("azel", None, 7)
        assert kw["br_kwargs"] == analysis.br_kwargs()
        tag = "rig-w" if weighted else "rig"
        r = np.full(2 * len(c1r), 1.0 if weighted else 2.0)
        return {}, r, types.SimpleNamespace(tag=tag), [{"iter": 0, "tag": tag}]

    def axes_test(r, n):
        log.append(("axes_test", float(r[0]), n))
        return state.p_values.pop(0)

    monkeypatch.setattr(rigorous, "verify_conventions", verify_conventions, raising=False)
    monkeypatch.setattr(rigorous, "fit_linear", fit_linear, raising=False)
    monkeypatch.setattr(rigorous, "fit_bayesian", fit_bayesian, raising=False)
    monkeypatch.setattr(analysis, "axes_test", axes_test)
    return state


UNWEIGHTED = "\nRigorous fit (iterated Bayesian MAP, seeded from the first-order fit):"
WEIGHTED = "\nRigorous fit, each axis weighted by its own noise level:"
LIN_KW = ["br_kwargs"]
LIN_W_KW = ["axis_weighting", "br_kwargs"]
RIG_KW = ["br_kwargs", "mode", "n_inner", "phi", "seed", "verbose"]
RIG_W_KW = ["axis_weighting", "br_kwargs", "mode", "n_inner", "phi", "seed", "verbose"]


@pytest.mark.parametrize(
    "weighting, p_values, lines, fits, p_axes, kept",
    [
        ("off", [0.001], [UNWEIGHTED], ["lin", "rig"], 0.001, ("rig", "lin")),
        ("auto", [0.05], [UNWEIGHTED], ["lin", "rig"], 0.05, ("rig", "lin")),
        (
            "auto",
            [0.0004],
            [
                UNWEIGHTED,
                "\nThe axes differ (Brown-Forsythe test, p < 0.001): each axis is now weighted by its own noise level.",
                WEIGHTED,
            ],
            ["lin", "rig", "lin-w", "rig-w"],
            0.0004,
            ("rig-w", "lin-w"),
        ),
        (
            "auto",
            [0.0123],
            [
                UNWEIGHTED,
                "\nThe axes differ (Brown-Forsythe test, p = 0.012): each axis is now weighted by its own noise level.",
                WEIGHTED,
            ],
            ["lin", "rig", "lin-w", "rig-w"],
            0.0123,
            ("rig-w", "lin-w"),
        ),
        ("on", [0.3], [WEIGHTED], ["lin-w", "rig-w"], 0.3, ("rig-w", "lin-w")),
        ("sometimes", [0.001], [UNWEIGHTED], ["lin", "rig"], 0.001, ("rig", "lin")),
    ],
)
def test_axis_weighting_paths(boundary, weighting, p_values, lines, fits, p_axes, kept):
    log = boundary.log
    boundary.p_values = list(p_values)
    ctx = make_ctx(log, weighting)
    said = []
    m_rig, m_lin, terms, history = fit_pointing_model(ctx, table([20, 40, 60]), say=said.append, verbose=False)
    assert said == lines
    made = [e for e in log if e[0] in ("fit_linear", "fit_bayesian")]
    assert [("lin" if e[0] == "fit_linear" else "rig") + ("-w" if e[3] else "") for e in made] == fits
    for e in made:
        expected_kw = {"lin": LIN_KW, "lin-w": LIN_W_KW, "rig": RIG_KW, "rig-w": RIG_W_KW}
        assert e[2] == expected_kw[("lin" if e[0] == "fit_linear" else "rig") + ("-w" if e[3] else "")]
        if e[0] == "fit_bayesian":
            # Every rigorous fit is seeded by the first-order fit of its own kind.
            assert e[4] == ("lin-w" if e[3] else "lin") and e[5] is False
    # The axis test runs once, on the first rigorous fit's residuals.
    tests = [e for e in log if e[0] == "axes_test"]
    assert tests == [("axes_test", 1.0 if weighting == "on" else 2.0, 3)]
    assert (m_rig.tag, m_lin.tag) == kept
    assert m_rig.axis_p_ == m_lin.axis_p_ == p_axes
    assert history == [{"iter": 0, "tag": kept[0]}]
    assert terms == ["IA", "IE", "CA"] and terms is not ctx.terms


def test_checks_come_before_the_fits_and_the_check_is_silent(boundary, capsys):
    log = boundary.log
    boundary.p_values = [0.5]
    ctx = make_ctx(log)
    fit_pointing_model(ctx, table([50, 10, 30]), verbose="loud")
    assert [e[0] for e in log] == [
        "termset", "check_finite", "at_star", "verify", "fit_linear", "fit_bayesian", "axes_test"
    ]
    verify = log[3]
    assert verify[1] == ("star", 2) and verify[2] == ["IA", "IE", "CA"]
    assert list(verify[3]) == ["mode", "phi", "verbose", "c1_deg", "c2_deg"]
    assert verify[3]["verbose"] is False and verify[3]["mode"] == "azel" and verify[3]["phi"] is None
    # verbose is handed on unchanged.
    assert log[5][5] == "loud"
    # The default printer is print, one line per text.
    assert capsys.readouterr().out == UNWEIGHTED + "\n"


@pytest.mark.parametrize(
    "el, star",
    [([33.0], 0), ([70.0, 20.0], 0), ([20.0, 70.0], 1), ([50, 10, 30], 2), ([80, 10, 60, 30], 2),
     ([15, 85, 45, 35, 65], 2)],
)
def test_check_star_is_the_median_or_upper_middle(boundary, el, star):
    boundary.p_values = [1.0]
    data = table(el)
    fit_pointing_model(make_ctx(boundary.log), data, say=lambda s: None)
    verify = [e for e in boundary.log if e[0] == "verify"][0]
    assert verify[1] == ("star", star)
    kw = verify[3]
    assert kw["c2_deg"] == data.iloc[star, 1] * 180 / np.pi
    assert kw["c1_deg"] == data.iloc[star, 0] * 180 / np.pi
    assert type(kw["c1_deg"]) is float and 0.0 <= kw["c1_deg"] < 360.0


def test_selected_terms_are_fitted_in_their_order(boundary):
    boundary.p_values = [1.0]
    ctx = make_ctx(boundary.log)
    _, _, terms, _ = fit_pointing_model(ctx, table([10, 20]), ("CA", "IA"), say=lambda s: None)
    assert terms == ["CA", "IA"]
    assert ctx.terms == ["IA", "IE", "CA"]
    assert ("termset", ["CA", "IA"]) in boundary.log


def test_failed_convention_check_prints_the_table_once_and_fits_nothing(boundary, capsys, monkeypatch):
    term_error = getattr(model, "TermError", None)
    if term_error is None:
        term_error = type("TermError", (Exception,), {})
        monkeypatch.setattr(model, "TermError", term_error, raising=False)
    boundary.conventions_ok = False
    said = []
    with pytest.raises(term_error) as err:
        fit_pointing_model(make_ctx(boundary.log), table([10, 20, 30]), say=said.append)
    assert str(err.value) == (
        "The first-order form of a rotation term does not match the rigorous model (see the table above). "
        "The rotation terms in tessary.py must not be changed: restore that file from the Merivel package."
    )
    checks = [e[3]["verbose"] for e in boundary.log if e[0] == "verify"]
    assert checks == [False, True]
    assert capsys.readouterr().out == "CONVENTION TABLE\n"
    assert said == []
    assert not [e for e in boundary.log if e[0].startswith("fit")]


# ---- with the real settings, term model, built-in terms and geometry ----


def real_run(tmp_path, app_dir, terms, rows, weighting="off"):
    (tmp_path / "run.dat").write_text("# test run\n" + "\n".join(rows) + "\n", encoding="ascii")
    (tmp_path / "settings.ini").write_text(
        "[data]\nmode = azel\nfile = run.dat\n[model]\nterms = " + terms + "\n[output]\nfolder = out\n"
        "[advanced]\naxis_weighting = " + weighting + "\n",
        encoding="utf-8",
    )
    ctx = settings.load_settings(str(tmp_path / "settings.ini"), app_dir)
    return ctx, load_data(ctx, ctx.data_file)


def sky_rows(n, seed=1, ia=30.0, ie=-20.0, noise=(1.0, 1.0)):
    rng = np.random.default_rng(seed)
    az, el = rng.uniform(0, 360, n), rng.uniform(20, 80, n)
    obs_el = el - ie / 3600 + rng.normal(0, noise[1], n) / 3600
    obs_az = (az + ia / 3600 + rng.normal(0, noise[0], n) / 3600 / np.cos(np.radians(obs_el))) % 360
    return [f"{a:.8f} {e:.8f} {oa:.8f} {oe:.8f}" for a, e, oa, oe in zip(az, el, obs_az, obs_el)]


def test_broken_built_in_rotation_term_stops_before_any_fit(tmp_path, app_dir, monkeypatch, capsys):
    # CA with the wrong sign in the built-in terms: the exact geometry
    # disagrees, the table is printed once and nothing is fitted.
    real = tessary

    def azel_terms(az, el, aux1, aux2):
        terms = dict(real.azel_terms(az, el, aux1, aux2))
        c1, c2, kind = terms["CA"]
        terms["CA"] = (-c1, c2, kind)
        return terms

    broken = types.ModuleType("tessary")
    broken.__dict__.update({k: getattr(real, k) for k in ("sec", "hadec_terms", "sin", "cos", "tan", "pi")})
    broken.azel_terms = azel_terms
    broken.__file__ = real.__file__
    monkeypatch.setitem(sys.modules, "tessary", broken)
    fits = []
    monkeypatch.setattr(rigorous, "fit_linear", lambda *a, **k: fits.append(a), raising=False)
    ctx, data = real_run(tmp_path, app_dir, "IA, CA", sky_rows(5))
    said = []
    with pytest.raises(model.TermError, match="^The first-order form of a rotation term does not match"):
        fit_pointing_model(ctx, data, say=said.append)
    out = capsys.readouterr().out
    assert out.count("convention check  [azel]") == 1
    assert "  MISMATCH -- do not fit until this is resolved" in out
    assert [line.split()[-1] for line in out.splitlines() if line.startswith("  IA ") or line.startswith("  CA ")] == [
        "ok", "FAIL"
    ]
    assert fits == [] and said == []


def test_real_fits_on_both_paths(tmp_path, app_dir, capsys):
    # Index errors only, noise three times larger in elevation: "auto" refits
    # with weights and keeps the p-value of the unweighted fit.
    rows = sky_rows(80, noise=(0.7, 2.1))
    ctx, data = real_run(tmp_path, app_dir, "IA, IE", rows, weighting="auto")
    said = []
    m_rig, m_lin, terms, history = fit_pointing_model(ctx, data, say=said.append, verbose=True)
    out = capsys.readouterr().out
    assert len(said) == 3 and said[1].startswith("\nThe axes differ (Brown-Forsythe test, p < 0.001)")
    assert out.count("    converged: total RMS") == 2
    assert m_rig.axis_weighted_ and m_lin.axis_weighted_ and m_rig.axis_p_ == m_lin.axis_p_ < 0.001
    assert history == [h for h in history if set(h) == {"iter", "sky_rms", "max_step", "alpha", "lam"}]
    np.testing.assert_allclose(m_rig.coef_ * analysis.AS_PER_RAD, [30.0, -20.0], atol=0.8)
    # verbose false: only the rigorous fit's own lines go.
    ctx.axis_weighting = "off"
    said.clear()
    fit_pointing_model(ctx, data, say=said.append, verbose=False)
    assert capsys.readouterr().out == "" and len(said) == 1


def test_real_run_with_an_auxiliary_column_feeds_the_terms(tmp_path, app_dir, fixtures_dir):
    # A real 17-star run whose fifth column (the rotator angle) feeds an
    # auxiliary term: the per-star values reach the design columns and the
    # single-star copy used by the convention check.
    data_file = os.path.join(fixtures_dir, "data", "auxtel_20200126.dat")
    (tmp_path / "settings.ini").write_text(
        f"[data]\nmode = azel\nfile = {data_file}\naux1 = column 5\n"
        "[model]\nterms = IA, IE, CA, NPAE, AN, AW, AUX1A\n[output]\nfolder = out\n",
        encoding="utf-8",
    )
    ctx = settings.load_settings(str(tmp_path / "settings.ini"), app_dir)
    data = load_data(ctx, ctx.data_file)
    raw = np.loadtxt(data_file)
    np.testing.assert_array_equal(ctx.aux1, raw[:, 4])
    c1r, c2r, _, _ = analysis.coordinates(data)
    x1, _, _ = ctx.termset(["AUX1A"])(c1r, c2r)
    np.testing.assert_allclose(x1[:, 0], raw[:, 4] * np.cos(c2r), rtol=1e-15)
    m_rig, m_lin, terms, _ = fit_pointing_model(ctx, data, say=lambda s: None, verbose=False)
    assert terms[-1] == "AUX1A" and np.isfinite(m_rig.coef_).all() and np.isfinite(m_lin.coef_).all()
    rms = analysis.calculate_rms(ctx, data, terms, m_rig.coef_)
    assert all(0.0 < v < 30.0 for v in rms)
