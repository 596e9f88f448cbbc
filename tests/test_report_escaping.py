"""Term names come from the user's files: every section shows them escaped,
in every place it shows them, and no name changes the page's markup."""
import html

import numpy as np
import pytest

from merivel.report import comparison_html, correlation_html, pointing_results_html, prior_assessment
from report_support import ARCSEC, context, parse, precision_for, stand_in_model

HOSTILE = ["A&B", "<b>X</b>", 'Q"1', "O'R"]
STRONG = [("A&B", "<b>X</b>", 0.91), ("O'R", 'Q"1', -0.95)]


def hostile_model():
    # Q"1 has an all-zero column: the prior alone decides it, so the assessment names it.
    q, _ = np.linalg.qr(np.random.default_rng(5).normal(size=(40, 4)))
    return stand_in_model(q * np.array([1.0, 1.0, 0.0, 1.0]), noise=1.0, prior=10.0, coef_arcsec=[1, 2, 3, 4])


def comparison_record():
    return {
        "terms": HOSTILE,
        "coef_lin": np.ones(4) / ARCSEC,
        "coef_rig": np.ones(4) / ARCSEC,
        "sig_lin": [1.0] * 4,
        "sig_rig": [1.0] * 4,
        "rms_lin": (1.0, 1.0),
        "rms_rig": (1.0, 1.0),
        "res_lin": np.ones(10),
        "res_rig": np.ones(10),
        "alpha_lin": precision_for(1.0),
        "alpha_rig": precision_for(1.0),
        "lambda_lin": precision_for(9.0),
        "lambda_rig": precision_for(9.0),
        "history": [],
    }


SECTIONS = {
    "results": lambda: pointing_results_html(
        context(), HOSTILE, hostile_model(), [0.1] * 4, np.zeros(12), 1.0, 1.0, STRONG
    ),
    "correlation": lambda: correlation_html(context(), HOSTILE, np.eye(4)),
    "comparison": lambda: comparison_html(context(), comparison_record()),
}


def test_results_show_every_name_escaped():
    text = SECTIONS["results"]()
    for name in HOSTILE:
        assert f'<td class="">{html.escape(name)}</td><td class="num">' in text  # fitted terms
        assert f"<td>{html.escape(name)}</td>" in text  # Effect rows
    for a, b, _ in STRONG:
        assert f'<td class="">{html.escape(a + " vs " + b)}</td>' in text
    _, lines, bands = prior_assessment(hostile_model(), HOSTILE, STRONG)
    assert bands['Q"1'] == "warn"
    assert any('Q"1' in line for _, line in lines) and any("O'R" in line for _, line in lines)
    for _, line in lines:
        assert f">{html.escape(line)}</p>" in text
    # The band class is the band's own, whatever the name.
    assert '<tr class="band-warn"><td>Q&quot;1</td>' in text


def test_matrix_headers_escape_names_in_columns_and_rows():
    text = SECTIONS["correlation"]()
    for name in HOSTILE:
        assert text.count(f"<th>{html.escape(name)}</th>") == 2


def test_coefficient_rows_escape_names():
    text = SECTIONS["comparison"]()
    for name in HOSTILE:
        assert f"<tr><td>{html.escape(name)}</td>" in text


@pytest.mark.parametrize("which", list(SECTIONS))
def test_no_name_reaches_the_markup(which):
    text = SECTIONS[which]()
    for name in HOSTILE:
        assert name not in text
    page = parse(text)
    shown = "".join(page.text)
    assert all(name in shown for name in HOSTILE)
