"""The pointing results section: its pieces in order, the verdict, the
noise pieces and note box, the convergence warning, pairs and stars, the
prior's effect per term, and the settings line the note box recommends."""
import html
import math
import re
from types import SimpleNamespace

import numpy as np
import pytest

from merivel import report
from merivel.report import pointing_results_html
from merivel.settings import load_settings
from report_support import ARCSEC, context, parse, separated_design, stand_in_model

NOISE_TEXT = (
    "<p>The typical size of one residual, in {0} or in {1}, as estimated by the fit. It is a single value for both "
    "axes, and it sets how much weight the data carry against the prior. It should be close to the two RMS values "
    "above.</p>"
)
BOX = (
    '<p class="box">NOTE: the residuals of the two axes clearly differ (Brown-Forsythe test, {0}). Either one axis '
    "is measured less precisely &ndash; then set <code>axis_weighting = on</code> in [advanced] of the settings "
    "file so each axis is weighted by its own noise level &ndash; or the model is missing a term in that axis: look "
    "for a pattern in the residual plots.</p>"
)
PAIRS_TEXT = (
    "<p>The data measure each of these pairs better together than separately. The pointing correction is not "
    "affected, but the separate values of such terms are uncertain: check their 1-sigma uncertainties before "
    "interpreting them physically.</p>"
)
STARS_TEXT = (
    "<p>* the unusual residual. These stars are ringed in red in the plots. Check each one: a bad measurement can "
    "be removed from the data file and the model fitted again; a real effect points to a missing term. Merivel never "
    "removes stars itself.</p>"
)
NO_STARS = "<p>None: every star's residuals are in line with the others.</p>"
LEVEL_CLASS = {"warn": "verdict warn", "amber": "verdict amber", "ok": "verdict"}
SECTION_CLASSES = {
    "grid", "grid2", "card", "note", "t", "num", "verdict", "warn", "amber", "box", "sub", "subhead",
    "band-warn", "band-note", "tech",
}  # fmt: skip


def residuals_for(popn, k=2):
    """Residuals whose population SD with k terms is popn (one star more than terms)."""
    r = np.zeros(2 * (k + 1))
    r[0] = popn
    return r


def shrinkage(model):
    a = model.alpha_ * model.design_.T @ model.design_
    return np.diag(np.linalg.solve(a + model.lambda_ * np.eye(len(a)), a))


def section(ctx=None, terms=("IA", "IE"), model=None, std_errors=None, residuals=None, rms=(1.2, 1.6), strong=(), **kw):
    terms = list(terms)
    if model is None:
        model = stand_in_model(separated_design(len(terms)), coef_arcsec=[12.34564, -0.5][: len(terms)])
    std_errors = std_errors if std_errors is not None else [0.12345, 2.0][: len(terms)]
    residuals = residuals if residuals is not None else residuals_for(0.5, len(terms))
    args = (ctx or context(), terms, model, std_errors, residuals, rms[0], rms[1], strong)
    if "outliers" in kw:
        args += (kw["outliers"],)
    text = pointing_results_html(*args)
    assert not text.endswith("\n")
    return text.split("\n")


def test_every_piece_of_a_plain_run():
    model = stand_in_model(separated_design(2), noise=1.5, prior=20.0, coef_arcsec=[12.34564, -0.5])
    s = shrinkage(model)
    assert min(s) >= 0.99
    pieces = section(model=model)
    assert pieces == [
        '<div class="grid">',
        '<div class="card"><h3>Fitted terms</h3>',
        '<p class="note">AZEL mode, rigorous model, arcsec, 1-sigma uncertainties</p>',
        '<table class="t"><tr><th>Term</th><th>Value</th><th>1-sigma</th></tr>'
        '<tr><td class="">IA</td><td class="num">+12.3456</td><td class="num">0.1235</td></tr>'
        '<tr><td class="">IE</td><td class="num">-0.5000</td><td class="num">2.0000</td></tr></table>',
        "</div>",
        '<div class="card"><h3>Fit quality</h3><p class="note">arcsec</p>',
        '<table class="t"><tr><td class="">RMS Az</td><td class="num">1.20</td></tr>'
        '<tr><td class="">RMS El</td><td class="num">1.60</td></tr>'
        '<tr><td class="">Total RMS on the sky</td><td class="num">2.00</td></tr>'
        '<tr><td class="">Population SD</td><td class="num">0.50</td></tr></table>',
        '<p class="note">Population SD: the total RMS allowing for the 2 fitted terms.</p>',
        '<p class="verdict">Excellent fit.</p>',
        "</div>",
        '<div class="card"><h3>Correlated terms (|r| &gt; 0.8)</h3>',
        "<p>No strongly correlated terms.</p>",
        "</div>",
        '<div class="card"><h3>Stars with unusually large residuals</h3>',
        NO_STARS,
        "</div>",
        "</div>",
        '<hr class="sub">',
        '<h3 class="subhead">Bayesian diagnostics</h3><div class="grid2">',
        '<div class="card"><h4>Noise level and prior</h4>',
        "<p><b>Noise level assumed by the fit:</b> 1.50 arcsec (from alpha)</p>",
        NOISE_TEXT.format("Az", "El"),
        '<p style="margin-top:14px"><b>Prior width:</b> 20.0 arcsec (from lambda)</p>',
        "<p>How large a coefficient the prior considers plausible. It follows the size of the fitted coefficients, so "
        "on its own it does not measure regularization.</p>",
        "</div>",
        '<div class="card"><h4>Effect of the prior on each term</h4>',
        '<p class="note">1 = the Bayesian result equals plain least squares: the data alone decide<br>0 = the result '
        "is set entirely by the prior: the data say nothing about it</p>",
        '<table class="t"><tr><th>Term</th><th>Effect</th></tr>'
        f'<tr class=""><td>IA</td><td class="num">{s[0]:.4f}</td></tr>'
        f'<tr class=""><td>IE</td><td class="num">{s[1]:.4f}</td></tr></table>',
        f"<p>Terms determined by the data: {sum(s):.2f} of 2</p>",
        '<p class="verdict">The prior has no measurable effect: this fit is essentially plain least squares.</p>',
        "</div>",
        "</div>",
        '<hr class="sub">',
        f'<p class="tech">Technical values: alpha = {model.alpha_:.4e}, lambda = {model.lambda_:.4e} '
        "(1/rad<sup>2</sup>); hyperpriors alpha_1 = 1.0e-06, alpha_2 = 2.35e-17, lambda_1 = 1.0e-06, "
        "lambda_2 = 2.35e-17</p>",
    ]
    assert parse("\n".join(pieces)).classes <= SECTION_CLASSES


@pytest.mark.parametrize(
    "popn, shown, verdict",
    [
        (0.99, "0.99", '<p class="verdict">Excellent fit.</p>'),
        (1.0, "1.00", '<p class="verdict">Good fit.</p>'),
        (5.0, "5.00", '<p class="verdict">Moderate fit: residuals higher than ideal.</p>'),
        (9.99, "9.99", '<p class="verdict">Moderate fit: residuals higher than ideal.</p>'),
        (10.0, "10.00", None),
        (math.inf, "inf", None),
        (math.nan, "nan", None),
    ],
)
def test_verdict_by_population_sd(popn, shown, verdict):
    if math.isfinite(popn):
        residuals = residuals_for(popn)
    else:
        # No more stars than terms: the sum of squares over zero degrees of freedom.
        residuals = np.array([1.0, 0.0, 0.0, 0.0]) if popn == math.inf else np.zeros(4)
    pieces = section(residuals=residuals)
    assert pieces[6].endswith(f'<tr><td class="">Population SD</td><td class="num">{shown}</td></tr></table>')
    warning = '<p class="verdict warn">WARNING: large residuals. Check the data quality or the choice of terms.</p>'
    assert pieces[8] == (verdict or warning)
    # The total RMS is shown but never judged.
    assert section(residuals=residuals, rms=(300.0, 400.0))[8] == (verdict or warning)


def test_verdict_limits_are_the_module_constants():
    assert (report.FIT_EXCELLENT, report.FIT_GOOD, report.FIT_MODERATE) == (1.0, 5.0, 10.0)


def noise_pieces(model, ctx=None):
    pieces = section(model=model, ctx=ctx)
    start = pieces.index('<div class="card"><h4>Noise level and prior</h4>') + 1
    end = next(i for i, p in enumerate(pieces) if p.startswith('<p style="margin-top:14px">'))
    return pieces[start:end]


@pytest.mark.parametrize(
    "p, box",
    [
        (0.5, None),
        (0.05, None),
        (0.049, BOX.format("p = 0.049")),
        (0.0004, BOX.format("p &lt; 0.001")),
    ],
)
def test_noise_pieces_of_a_model_with_one_noise_level(p, box):
    model = stand_in_model(separated_design(2), noise=2.25, axis_p_=p)
    assert noise_pieces(model) == [
        "<p><b>Noise level assumed by the fit:</b> 2.25 arcsec (from alpha)</p>",
        NOISE_TEXT.format("Az", "El"),
    ] + ([box] if box else [])


@pytest.mark.parametrize("p, shown", [(0.0004, "p &lt; 0.001"), (0.049, "p = 0.049"), (0.7, "p = 0.700")])
def test_noise_pieces_of_an_axis_weighted_model_never_hold_the_box(p, shown):
    model = stand_in_model(
        separated_design(2), axis_weighted_=True, axis_p_=p, axis_noise_=np.array([0.8, 1.6]) / ARCSEC
    )
    assert noise_pieces(model, context("hadec")) == [
        "<p><b>Noise level used by the fit:</b> 0.80 arcsec in HA, 1.60 arcsec in Dec</p>",
        f"<p>Each axis is weighted by its own noise level (Brown-Forsythe test, {shown}): the more precise axis "
        "counts more.</p>",
    ]


def test_setting_the_note_box_recommends_is_accepted(tmp_path):
    # The user copies the box's advice into the settings file as it reads.
    pieces = noise_pieces(stand_in_model(separated_design(2), axis_p_=0.001))
    advice = re.search(r"set <code>(.*?)</code> in \[(\w+)\] of the settings file", pieces[-1])
    line, section_name = advice.groups()
    path = tmp_path / "settings.ini"
    path.write_text(
        f"[data]\nmode = azel\nfile = run.dat\n[model]\nterms = IA\n[output]\nfolder = out\n[{section_name}]\n{line}\n",
        encoding="utf-8",
    )
    assert load_settings(str(path), str(tmp_path)).axis_weighting == "on"


@pytest.mark.parametrize("converged", [False, np.bool_(False), 0, None])
def test_unsettled_fit_warns_between_the_note_and_the_verdict(converged):
    model = stand_in_model(separated_design(2), converged_=converged, max_iter_=25)
    pieces = section(model=model)
    assert pieces[7:10] == [
        '<p class="note">Population SD: the total RMS allowing for the 2 fitted terms.</p>',
        '<p class="verdict warn">WARNING: the rigorous fit had not settled after 25 iterations. The results may not '
        "be reliable; check the fit convergence plot, the data and the choice of terms.</p>",
        '<p class="verdict">Excellent fit.</p>',
    ]


def test_settled_fit_and_a_model_without_the_attribute_have_no_warning():
    settled = section(model=stand_in_model(separated_design(2), converged_=True))
    absent = section(model=stand_in_model(separated_design(2)))
    assert settled == absent
    assert not any("had not settled" in p for p in absent)


class UnreadableConvergence(SimpleNamespace):
    @property
    def converged_(self):
        raise RuntimeError("converged_ cannot be read")


def test_a_convergence_flag_that_fails_to_be_read_is_not_taken_for_an_absent_one():
    model = UnreadableConvergence(**vars(stand_in_model(separated_design(2))))
    with pytest.raises(RuntimeError, match="converged_ cannot be read"):
        section(model=model)


def card(pieces, heading):
    start = next(i for i, p in enumerate(pieces) if heading in p)
    return pieces[start + 1 : pieces.index("</div>", start)]


def test_pairs_are_listed_in_the_given_order_with_the_threshold_in_the_heading():
    strong = [("IE", "IA", -0.8123), ("IA", "IE", 0.999)]
    pieces = section(ctx=context(threshold=0.75), strong=strong)
    assert '<div class="card"><h3>Correlated terms (|r| &gt; 0.75)</h3>' in pieces
    assert card(pieces, "Correlated terms") == [
        '<table class="t"><tr><th>Pair</th><th>r</th></tr>'
        '<tr><td class="">IE vs IA</td><td class="num">-0.81</td></tr>'
        '<tr><td class="">IA vs IE</td><td class="num">+1.00</td></tr></table>',
        PAIRS_TEXT,
    ]


def test_pairs_given_as_a_generator_are_shown_and_assessed():
    strong = [("IA", "IE", 0.9)]
    assert section(strong=(t for t in strong)) == section(strong=strong)


OUTLIERS = [
    {"line": 12, "c1": 359.996, "c2": 45.0, "r1": 7.891, "r2": -0.004, "axes": [0, 1]},
    {"line": 40, "c1": -179.5, "c2": -0.001, "r1": -1.0, "r2": 12.5, "axes": [1]},
    {"line": 41, "c1": 10.0, "c2": 20.0, "r1": -3.5, "r2": 0.0, "axes": (0,)},
]


def test_stars_table_marks_the_flagged_axes():
    pieces = section(ctx=context("hadec"), outliers=OUTLIERS)
    assert card(pieces, "Stars with unusually large residuals") == [
        '<p class="note">arcsec; line = line number in the data file</p>',
        '<table class="t"><tr><th>Line</th><th>HA</th><th>Dec</th><th>Residual HA</th><th>Residual Dec</th></tr>'
        '<tr><td class="">12</td><td class="num">360.00</td><td class="num">45.00</td>'
        '<td class="num">+7.89 *</td><td class="num">-0.00 *</td></tr>'
        '<tr><td class="">40</td><td class="num">-179.50</td><td class="num">-0.00</td>'
        '<td class="num">-1.00</td><td class="num">+12.50 *</td></tr>'
        '<tr><td class="">41</td><td class="num">10.00</td><td class="num">20.00</td>'
        '<td class="num">-3.50 *</td><td class="num">+0.00</td></tr></table>',
        STARS_TEXT,
    ]


@pytest.mark.parametrize("outliers", [(), []], ids=["empty tuple", "empty list"])
def test_no_records_and_the_default_give_the_none_paragraph(outliers):
    given = section(outliers=outliers)
    assert given == section()
    assert card(given, "Stars with unusually large residuals") == [NO_STARS]


def banded_model():
    """Orthogonal columns: IA decided by the data, IE by the prior alone
    (an all-zero column), CA shared between them (shrinkage 0.7)."""
    q, _ = np.linalg.qr(np.random.default_rng(3).normal(size=(60, 3)))
    model = stand_in_model(q, noise=1.0, prior=10.0)
    strength = np.array([1e4, 0.0, 0.7 / 0.3]) * model.lambda_ / model.alpha_
    design = q * np.sqrt(strength)
    return stand_in_model(design, noise=1.0, prior=10.0)


def test_effect_rows_are_banded_and_every_assessment_line_shown_in_order():
    model = banded_model()
    terms = ["IA", "IE", "CA"]
    s = shrinkage(model)
    assert s[1] == 0.0 and 0.69 < s[2] < 0.71
    strong = [("IA", "IE", 0.95)]
    pieces = section(
        terms=terms, model=model, strong=strong, std_errors=[1.0, 2.0, 3.0], residuals=residuals_for(0.5, 3)
    )
    table = next(p for p in pieces if p.startswith('<table class="t"><tr><th>Term</th><th>Effect</th>'))
    assert table == (
        '<table class="t"><tr><th>Term</th><th>Effect</th></tr>'
        f'<tr class=""><td>IA</td><td class="num">{s[0]:.4f}</td></tr>'
        '<tr class="band-warn"><td>IE</td><td class="num">0.0000</td></tr>'
        f'<tr class="band-note"><td>CA</td><td class="num">{s[2]:.4f}</td></tr></table>'
    )
    start = pieces.index(table)
    assert pieces[start + 1] == f"<p>Terms determined by the data: {sum(s):.2f} of 3</p>"
    _, lines, bands = report.prior_assessment(model, terms, strong)
    assert bands == {"IA": "", "IE": "warn", "CA": "note"}
    assert {level for level, _ in lines} == {"warn", "amber", "ok"}
    assert pieces[start + 2 : start + 2 + len(lines)] == [
        f'<p class="{LEVEL_CLASS[level]}">{html.escape(text)}</p>' for level, text in lines
    ]
    assert pieces[start + 2 + len(lines) :] == ["</div>", "</div>", '<hr class="sub">', pieces[-1]]
    assert parse("\n".join(pieces)).classes <= SECTION_CLASSES


def test_fitted_terms_follow_the_selection_and_mode_is_named_in_capitals():
    pieces = section(ctx=context("hadec"), terms=["ID", "IH"])
    assert pieces[2] == '<p class="note">HADEC mode, rigorous model, arcsec, 1-sigma uncertainties</p>'
    assert [m for m in re.findall(r'<td class="">(\w+)</td>', pieces[3])] == ["ID", "IH"]
    assert pieces[6].startswith('<table class="t"><tr><td class="">RMS HA</td>')


@pytest.mark.parametrize(
    "change, error",
    [
        (lambda m: delattr(m, "design_"), AttributeError),
        (lambda m: delattr(m, "axis_noise_"), AttributeError),
        (lambda m: setattr(m, "axis_noise_", (1e-6,)), IndexError),
    ],
    ids=["no design", "no axis noise", "one axis noise"],
)
def test_incomplete_model_fails(change, error):
    model = stand_in_model(separated_design(2))
    change(model)
    with pytest.raises(error):
        section(model=model)
