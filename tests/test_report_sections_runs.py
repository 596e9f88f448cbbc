"""The three sections of real fitting runs, parsed with the standard
library's HTML parser: the bundled examples (one axis-weighted) and a real
AuxTel run with strongly correlated pairs, an unusual star and axes that
differ."""
import html
import os

import pytest

from merivel.report import comparison_html, correlation_html, pointing_results_html
from report_support import parse, run_inputs

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = os.path.join(REPO, "tests", "fixtures")

CLASSES = {
    "results": {
        "grid", "grid2", "card", "note", "t", "num", "verdict", "warn", "amber", "box", "sub", "subhead",
        "band-warn", "band-note", "tech",
    },
    "correlation": {"t", "corr", "c", "note"},
    "comparison": {"note", "grid2", "card", "t", "num"},
}  # fmt: skip

AUXTEL = """[data]
mode = azel
file = {0}
latitude = -30.2445
[model]
terms = IA, IE, CA, NPAE, AN, AW, TF, TX
[output]
folder = out
"""


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    from conftest import APP

    auxtel = tmp_path_factory.mktemp("auxtel") / "settings.ini"
    auxtel.write_text(AUXTEL.format(os.path.join(FIXTURES, "data", "auxtel_20200315.dat")), encoding="utf-8")
    paths = {
        "azel example": os.path.join(REPO, "examples", "azel", "settings.ini"),
        "hadec example": os.path.join(REPO, "examples", "hadec", "settings.ini"),
        "auxtel": str(auxtel),
    }
    out = {}
    for name, path in paths.items():
        r = run_inputs(path, APP)
        out[name] = (
            r,
            {
                "results": pointing_results_html(
                    r.ctx, r.terms, r.model, r.std_errors, r.residuals, r.rms[0], r.rms[1], r.strong, r.outliers
                ),
                "correlation": correlation_html(r.ctx, r.terms, r.corr),
                "comparison": comparison_html(r.ctx, r.comparison),
            },
        )
    return out


@pytest.mark.parametrize("run", ["azel example", "hadec example", "auxtel"])
@pytest.mark.parametrize("section", ["results", "correlation", "comparison"])
def test_sections_are_balanced_and_use_only_their_classes(runs, run, section):
    text = runs[run][1][section]
    assert not text.endswith("\n")
    assert parse(text).classes <= CLASSES[section]


def test_auxtel_run_shows_its_pairs_its_star_and_the_note_box(runs):
    r, sections = runs["auxtel"]
    text = sections["results"]
    assert r.strong and r.outliers and r.model.axis_p_ < 0.05 and not r.model.axis_weighted_
    for a, b, value in r.strong:
        assert f'<tr><td class="">{a} vs {b}</td><td class="num">{value:+.2f}</td></tr>' in text
    for o in r.outliers:
        assert f'<tr><td class="">{o["line"]}</td><td class="num">{o["c1"]:.2f}</td>' in text
    assert '<p class="box">NOTE: the residuals of the two axes clearly differ' in text
    assert html.escape(f"p = {r.model.axis_p_:.3f}") in text
    rows = sections["correlation"].split("\n")
    assert len(rows) == len(r.terms) + 3
    assert rows[1].count("font-weight:bold") == sum(1 for a, _, _ in r.strong if a == r.terms[0])
    assert sections["comparison"].count('<tr><td class="num">') == len(r.comparison["history"])


def test_weighted_example_shows_both_noise_levels_and_no_box(runs):
    r, sections = runs["hadec example"]
    assert r.model.axis_weighted_
    text = sections["results"]
    s1, s2 = (v * 180 / 3.141592653589793 * 3600 for v in r.model.axis_noise_)
    assert f"<p><b>Noise level used by the fit:</b> {s1:.2f} arcsec in HA, {s2:.2f} arcsec in Dec</p>" in text
    assert 'class="box"' not in text
