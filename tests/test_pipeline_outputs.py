"""The output stage of a fitting run: what the output folder holds after a
run and after a step that fails, the two closing lines, and the records the
run hands to the report against those it prints and returns."""
import io
import math
import os
import shutil
import struct

import matplotlib.figure
import matplotlib.pyplot as plt
import numpy as np
import pytest

from conftest import APP, FIXTURES, REPO
from outputs_support import disk_full_savefig, embedded_png, figure_name
from report_support import run_inputs

from merivel import report
from merivel.analysis import population_sd
from merivel.pipeline import Console, run
from merivel.report import comparison_html, correlation_html, pointing_results_html
from merivel.settings import load_settings

COMPARISON_KEYS = ["terms", "coef_lin", "coef_rig", "sig_lin", "sig_rig", "rms_lin", "rms_rig", "res_lin", "res_rig",
                   "alpha_lin", "alpha_rig", "lambda_lin", "lambda_rig", "history"]

# A real AuxTel night: strongly correlated pairs, an unusual star, axes that
# differ.
AUXTEL = os.path.join(FIXTURES, "data", "auxtel_20200315.dat")


def settings_file(folder, data, terms):
    path = os.path.join(str(folder), "settings.ini")
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"[data]\nmode = azel\nfile = {data}\n[model]\nterms = {terms}\n[output]\nfolder = out\n")
    return path


def example_run(folder):
    shutil.copy(os.path.join(REPO, "examples", "azel", "azel_example.dat"), os.path.join(str(folder), "night.dat"))
    return load_settings(settings_file(folder, "night.dat", "IA, IE, CA, NPAE, AN, AW, TF"), APP)


def png_dpi(png):
    """Dots per inch of the PNG's pHYs chunk (pixels per metre)."""
    at = png.index(b"pHYs") + 4
    x, y, unit = struct.unpack(">IIB", png[at:at + 9])
    assert unit == 1 and x == y
    return round(x * 0.0254)


def test_a_run_leaves_its_page_and_coefficients_in_place_of_earlier_files(tmp_path):
    ctx = example_run(tmp_path)
    out = tmp_path / "out"
    out.mkdir()
    # Files of an earlier run of the same names, a figure file that another
    # run left, and a file of the user's own.
    for name in ("results_night.html", "coefficients_night.txt", "pointing_analysis_azel.png", "notes.txt"):
        (out / name).write_text("earlier\n" * 50000, encoding="utf-8")
    buffer = io.StringIO()
    result = run(ctx, Console(buffer), verbose=False)

    page, coefficients = str(out / "results_night.html"), str(out / "coefficients_night.txt")
    assert sorted(os.listdir(out)) == ["coefficients_night.txt", "notes.txt", "pointing_analysis_azel.png",
                                       "results_night.html"]
    for name in ("notes.txt", "pointing_analysis_azel.png"):
        assert (out / name).read_text(encoding="utf-8") == "earlier\n" * 50000
    assert (result["report"], result["coefficients"]) == (page, coefficients)
    lines = buffer.getvalue().split("\n")
    # The paths follow the summary, both from column 15.
    assert lines[-5].startswith("Population SD ")
    assert lines[-4:] == ["", "Report:       " + page, "Coefficients: " + coefficients, ""]
    text = (out / "results_night.html").read_text(encoding="utf-8")
    assert text.startswith("<!DOCTYPE html>\n") and text.endswith("</html>\n") and "earlier" not in text
    png = embedded_png(out / "results_night.html")
    assert png.startswith(b"\x89PNG\r\n\x1a\n") and png_dpi(png) == 300
    assert (out / "coefficients_night.txt").read_text(encoding="utf-8").startswith("# Merivel v2.1.1 rigorous fit\n")


FIGURE = figure_name("azel")


def _folder_in_the_way(name):
    def arrange(monkeypatch, out):
        (out / name).mkdir()
    return arrange


def _disk_full_while_saving(monkeypatch, out):
    monkeypatch.setattr(matplotlib.figure.Figure, "savefig", disk_full_savefig)


def _failing(name, error):
    def arrange(monkeypatch, out):
        def fail(*args, **kwargs):
            raise error
        monkeypatch.setattr(report, name, fail)
    return arrange


@pytest.mark.parametrize(
    "arrange, error, left",
    [
        (_disk_full_while_saving, OSError, []),
        (_folder_in_the_way("coefficients_night.txt"), IsADirectoryError, ["coefficients_night.txt"]),
        (_failing("correlation_html", RuntimeError("no section")), RuntimeError, ["coefficients_night.txt"]),
        (_failing("comparison_html", KeyboardInterrupt()), KeyboardInterrupt, ["coefficients_night.txt"]),
        (_failing("footer", RuntimeError("no footer")), RuntimeError, ["coefficients_night.txt"]),
        (_folder_in_the_way("results_night.html"), IsADirectoryError,
         ["coefficients_night.txt", "FIGURE", "results_night.html"]),
    ],
    ids=["figure", "coefficients", "sections", "interrupt", "page-before-writing", "page"],
)
def test_a_step_that_fails_ends_the_run_with_the_files_before_it_kept(tmp_path, monkeypatch, arrange, error, left):
    # The figure file is the run's own and goes with it, unless the page
    # itself could not be written: then it stays beside the coefficients.
    ctx = example_run(tmp_path)
    out = tmp_path / "out"
    out.mkdir()
    arrange(monkeypatch, out)
    buffer = io.StringIO()
    try:
        with pytest.raises(error):
            run(ctx, Console(buffer), verbose=False)
    finally:
        plt.close("all")
    names = sorted("FIGURE" if FIGURE.fullmatch(name) else name for name in os.listdir(out))
    assert names == sorted(left)
    if "FIGURE" in left:
        (figure,) = [name for name in os.listdir(out) if FIGURE.fullmatch(name)]
        assert (out / figure).read_bytes().startswith(b"\x89PNG")
    if "coefficients_night.txt" in left and (out / "coefficients_night.txt").is_file():
        assert (out / "coefficients_night.txt").read_text(encoding="utf-8").startswith("# Merivel v2.1.1")
    lines = buffer.getvalue().split("\n")
    assert lines[-2].startswith("Population SD ") and lines[-1] == ""
    assert not any(line.startswith(("Report:", "Coefficients:")) for line in lines)


def page_sections(text):
    """The three section texts as the page holds them."""
    heads = ["Pointing results", "Correlation matrix", "Comparison with the first-order model"]
    ends = ['\n    </div>\n    <div class="section">\n', '\n    </div>\n    <div class="section">\n',
            '\n    </div>\n    <div class="footer">']
    out = []
    for head, end in zip(heads, ends):
        start = text.index(f"        <h2>{head}</h2>\n        ") + len(f"        <h2>{head}</h2>\n        ")
        out.append(text[start:text.index(end, start)])
    return out


@pytest.fixture(scope="module")
def auxtel(tmp_path_factory):
    """The AuxTel night run once, with the comparison record it hands on
    caught on its way to the comparison section; and the same inputs made
    independently of the run."""
    folder = tmp_path_factory.mktemp("auxtel")
    path = settings_file(folder, AUXTEL, "IA, IE, CA, NPAE, AN, AW, TF, TX")
    handed = []
    real = report.comparison_html

    def catch(ctx, c):
        handed.append(c)
        return real(ctx, c)

    with pytest.MonkeyPatch.context() as mp:
        mp.setattr(report, "comparison_html", catch)
        buffer = io.StringIO()
        result = run(load_settings(path, APP), Console(buffer), verbose=False)
    return result, buffer.getvalue().split("\n"), handed, run_inputs(path, APP)


def test_the_run_result_holds_the_numbers_of_the_summary(auxtel):
    result, lines, _, expected = auxtel
    rms_x, rms_y = expected.rms
    assert result["rms"] == (rms_x, rms_y)
    assert result["total_rms"] == math.hypot(rms_x, rms_y)
    assert result["population_sd"] == population_sd(expected.residuals, len(expected.terms))
    start = lines.index("Fit RMS Az: {0:.2f} arcsec".format(result["rms"][0]))
    assert lines[start + 1:start + 3] == [
        "Fit RMS El: {0:.2f} arcsec".format(result["rms"][1]),
        "Fit total RMS: {0:.2f} arcsec    Population SD: {1:.2f} arcsec".format(result["total_rms"],
                                                                             result["population_sd"])]


def test_the_report_lists_the_outliers_of_the_run_result(auxtel):
    result, lines, _, expected = auxtel
    assert result["outliers"] and result["outliers"] == expected.outliers
    text = open(result["report"], encoding="utf-8").read()
    for o in result["outliers"]:
        assert f'<tr><td class="">{o["line"]}</td><td class="num">{o["c1"]:.2f}</td>' in text
    # The summary names the same stars.
    assert "Stars with unusually large residuals (check them; see the report): data-file line(s) " + ", ".join(
        str(o["line"]) for o in result["outliers"]) in lines


def test_the_comparison_record_holds_both_fits_in_its_order(auxtel):
    result, _, handed, expected = auxtel
    (record,) = handed
    assert list(record) == COMPARISON_KEYS
    want = expected.comparison
    assert record["terms"] == want["terms"] == list(result["coef"])
    for key in ("coef_lin", "coef_rig", "res_lin", "res_rig"):
        assert np.array_equal(record[key], want[key]), key
    for key in ("sig_lin", "sig_rig", "alpha_lin", "alpha_rig", "lambda_lin", "lambda_rig", "history"):
        assert record[key] == want[key], key
    assert tuple(record["rms_lin"]) == tuple(want["rms_lin"])
    assert record["rms_rig"] == result["rms"]


def test_the_page_shows_the_sections_of_the_runs_numbers(auxtel):
    result, _, _, r = auxtel
    text = open(result["report"], encoding="utf-8").read()
    assert page_sections(text) == [
        pointing_results_html(r.ctx, r.terms, r.model, r.std_errors, r.residuals, r.rms[0], r.rms[1], r.strong,
                              r.outliers),
        correlation_html(r.ctx, r.terms, r.corr),
        comparison_html(r.ctx, r.comparison),
    ]
