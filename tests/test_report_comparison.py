"""The comparison section: the two fits side by side, line by line."""
import math

import numpy as np
import pytest

from merivel.report import comparison_html
from report_support import ARCSEC, context, parse, precision_for

NOTE = (
    '<p class="note">Same data, same terms, same Bayesian estimator. The first-order model applies every term as an '
    "additive correction; the rigorous model applies CA, NPAE, AN and AW (CH, NP, ME, MA in HA/Dec) as exact "
    "rotations.</p>"
)
COEF_HEAD = (
    '<div class="card"><h3>Coefficients</h3><p class="note">arcsec</p><table class="t"><tr><th>Term</th>'
    "<th>First order</th><th>1-sigma</th><th>Rigorous</th><th>1-sigma</th><th>Shift</th><th>Shift / sigma</th></tr>"
)
FIT_HEAD = (
    '<div class="card"><h3>Fit</h3><p class="note">arcsec</p><table class="t"><tr><th></th>'
    "<th>First order</th><th>Rigorous</th></tr>"
)
ITER_HEAD = (
    '<h4 style="margin-top:18px">Rigorous fit, iteration by iteration</h4><p class="note">Iteration 0 is the '
    'rigorous model evaluated at the first-order coefficients.</p><table class="t"><tr><th>Iteration</th>'
    "<th>Total RMS</th><th>Largest step</th><th>Noise level</th><th>Prior width</th></tr>"
)


def num(*values):
    return "".join(f'<td class="num">{v}</td>' for v in values)


def record(terms=("IA",), lin=(10.0,), rig=(10.5,), sig_lin=(0.5,), sig_rig=(0.25,), history=(), residuals=None):
    # Residuals of 4 stars: sum of squares 8 + 32 = 40 (first order), 4 + 16 = 20 (rigorous).
    if residuals is None:
        residuals = np.array([1.0, 1.0, -1.0, 1.0, 2.0, 2.0, -2.0, 2.0]) * math.sqrt(2)
    res_lin = residuals
    return {
        "terms": list(terms),
        "coef_lin": np.array(lin) / ARCSEC,
        "coef_rig": np.array(rig) / ARCSEC,
        "sig_lin": list(sig_lin),
        "sig_rig": list(sig_rig),
        "rms_lin": (3.0, 4.0),
        "rms_rig": (0.6, 0.8),
        "res_lin": res_lin,
        "res_rig": res_lin / math.sqrt(2),
        "alpha_lin": precision_for(1.5),
        "alpha_rig": precision_for(1.25),
        "lambda_lin": precision_for(120.0),
        "lambda_rig": precision_for(80.0),
        "history": list(history),
    }


def fit_row(label, a, b):
    return f"<tr><td>{label}</td>" + num(a, b) + "</tr>"


def test_whole_section_for_one_term_and_an_empty_history():
    html = comparison_html(context(), record())
    # Population SD with k = 1 over 4 stars: sqrt(40 / 3) and sqrt(20 / 3).
    fit = (
        FIT_HEAD
        + fit_row("RMS Az", "3.00", "0.60")
        + fit_row("RMS El", "4.00", "0.80")
        + fit_row("Total RMS on the sky", "5.00", "1.00")
        + fit_row("Population SD", f"{math.sqrt(40 / 3):.2f}", f"{math.sqrt(20 / 3):.2f}")
        + fit_row("Noise level (from alpha)", "1.50", "1.25")
        + fit_row("Prior width (from lambda)", "120.0", "80.0")
        + "</table>"
    )
    assert fit_row("Population SD", "3.65", "2.58") in fit
    assert html.split("\n") == [
        NOTE,
        '<div class="grid2">',
        COEF_HEAD
        + "<tr><td>IA</td>"
        + num("+10.0000", "0.5000", "+10.5000", "0.2500", "+0.5000", "+2.00")
        + "</tr></table></div>",
        fit,
        ITER_HEAD + "</table></div>",
        "</div>",
    ]
    assert parse(html).classes == {"note", "grid2", "card", "t", "num"}


@pytest.mark.parametrize(
    "lin, rig, sig_rig, cells",
    [
        # A zero rigorous 1-sigma: the ratio is 0.0, no division.
        (5.0, 6.0, 0.0, ("+5.0000", "+6.0000", "0.0000", "+1.0000", "+0.00")),
        # Only the rigorous 1-sigma divides the shift; negative values keep their sign.
        (-2.0, -3.0, 0.5, ("-2.0000", "-3.0000", "0.5000", "-1.0000", "-2.00")),
        # Zero coefficients: a plus sign, and no shift.
        (0.0, 0.0, 0.5, ("+0.0000", "+0.0000", "0.5000", "+0.0000", "+0.00")),
        # A negative zero prints with its sign, as Python prints it.
        (-0.0, -0.0, 0.5, ("-0.0000", "-0.0000", "0.5000", "+0.0000", "+0.00")),
        (1.0, 1.0, 0.0, ("+1.0000", "+1.0000", "0.0000", "+0.0000", "+0.00")),
    ],
)
def test_coefficient_row(lin, rig, sig_rig, cells):
    line = comparison_html(context(), record(lin=(lin,), rig=(rig,), sig_rig=(sig_rig,))).split("\n")[2]
    a, b, sb, shift, ratio = cells
    assert line == COEF_HEAD + "<tr><td>IA</td>" + num(a, "0.5000", b, sb, shift, ratio) + "</tr></table></div>"


def test_rows_follow_the_term_order_and_hadec_labels_the_fit_rows():
    c = record(
        terms=("IH", "ID", "CH"), lin=(1.0, 2.0, 3.0), rig=(1.0, 2.0, 3.25), sig_lin=(1, 1, 1), sig_rig=(1, 1, 0.5)
    )
    lines = comparison_html(context("hadec"), c).split("\n")
    assert lines[0] == NOTE
    assert [row.split("</td>")[0] for row in lines[2].split("<tr><td>")[1:]] == ["IH", "ID", "CH"]
    last = "<tr><td>CH</td>" + num("+3.0000", "1.0000", "+3.2500", "0.5000", "+0.2500", "+0.50")
    assert lines[2].endswith(last + "</tr></table></div>")
    assert fit_row("RMS HA", "3.00", "0.60") + fit_row("RMS Dec", "4.00", "0.80") in lines[3]
    # Population SD with k = 3 over 4 stars: sqrt(40 / 1) and sqrt(20 / 1).
    assert fit_row("Population SD", "6.32", "4.47") in lines[3]


def test_one_iteration_row_per_history_record():
    history = [
        {"iter": 0, "sky_rms": 2.345678, "max_step": 0.0, "alpha": precision_for(2.0), "lam": precision_for(50.0)},
        {
            "iter": 1,
            "sky_rms": 1.23456,
            "max_step": 0.000049,
            "alpha": precision_for(1.004),
            "lam": precision_for(49.96),
        },
    ]
    line = comparison_html(context(), record(history=history)).split("\n")[4]
    assert line == (
        ITER_HEAD
        + "<tr>" + num("0", "2.3457", "0.0000", "2.00", "50.0") + "</tr>"
        + "<tr>" + num("1", "1.2346", "0.0000", "1.00", "50.0") + "</tr>"
        + "</table></div>"
    )


@pytest.mark.parametrize(
    "change, error",
    [
        (lambda c: c.pop("lambda_rig"), KeyError),
        (lambda c: c["history"].append({"iter": 0, "sky_rms": 1.0, "max_step": 0.1, "alpha": 1e10}), KeyError),
        (lambda c: c.update(sig_rig=[]), IndexError),
        (lambda c: c.update(coef_lin=np.array([])), IndexError),
    ],
    ids=["missing key", "history record without lam", "short uncertainties", "short coefficients"],
)
def test_incomplete_record_fails(change, error):
    c = record()
    change(c)
    with pytest.raises(error):
        comparison_html(context(), c)
