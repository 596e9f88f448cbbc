"""A complete fitting run: the bundled examples and a real run end to end,
the summary against the analysis functions called directly, the records it
returns, the coefficient file it writes, and where it stops on a failure."""
import io
import math
import os
import shutil

import numpy as np
import pytest

from conftest import APP, FIXTURES, REPO
from merivel import analysis, pipeline
from merivel.analysis import (
    AS_PER_RAD,
    DataError,
    calculate_rms,
    compute_residuals,
    coordinates,
    fit_pointing_model,
    load_data,
    population_sd,
    uncertainties_and_correlations,
)
from merivel.model import TermError
from merivel.pipeline import Console, run
from merivel.settings import load_settings

EXAMPLES = os.path.join(REPO, "examples")
RESULT_KEYS = ["report", "coefficients", "rms", "total_rms", "outliers", "axis_p", "converged", "population_sd", "coef"]


def example(mode, output):
    ctx = load_settings(os.path.join(EXAMPLES, mode, "settings.ini"), APP)
    ctx.output = str(output)
    return ctx


def settings(folder, data, terms, mode="azel", extra=""):
    path = os.path.join(str(folder), "settings.ini")
    with open(path, "w", encoding="utf-8") as f:
        f.write("[data]\nmode = {0}\nfile = {1}\n{2}\n[model]\nterms = {3}\n\n[output]\nfolder = out\n".format(
            mode, data, extra, terms))
    return load_settings(path, APP)


def fit_directly(ctx):
    """The numbers of the summary, from the analysis functions themselves."""
    data = load_data(ctx, ctx.data_file)
    model, model_lin, terms, _ = fit_pointing_model(ctx, data, say=lambda *a: None, verbose=False)
    c = coordinates(data)
    res = compute_residuals(ctx, model.coef_, terms, *c, rigorous=True)
    res_lin = compute_residuals(ctx, model_lin.coef_, terms, *c, rigorous=False)
    info, _, strong = uncertainties_and_correlations(ctx, model, terms)
    rms = calculate_rms(ctx, data, terms, model.coef_, rigorous=True)
    rms_lin = calculate_rms(ctx, data, terms, model_lin.coef_, rigorous=False)
    return dict(model=model, terms=terms, info=info, strong=strong, rms=rms, rms_lin=rms_lin,
                popn=population_sd(res, len(terms)), popn_lin=population_sd(res_lin, len(terms)))


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """Each bundled example run once with verbose on and once with it off."""
    out = {}
    for mode in ("azel", "hadec"):
        for verbose in (True, False):
            folder = tmp_path_factory.mktemp(mode)
            buffer = io.StringIO()
            ctx = example(mode, folder / "output" / "nested")
            result = run(ctx, Console(buffer), verbose=verbose)
            out[mode, verbose] = (ctx, buffer.getvalue().split("\n"), result)
    return out


@pytest.mark.parametrize("mode", ["azel", "hadec"])
def test_summary_numbers_are_those_of_the_analysis_functions(runs, mode):
    ctx, lines, result = runs[mode, True]
    direct = fit_directly(example(mode, "unused"))
    rms_x, rms_y = direct["rms"]
    total = math.hypot(rms_x, rms_y)
    x, y = ctx.labels

    assert list(result) == RESULT_KEYS
    assert result["rms"] == (rms_x, rms_y)
    assert result["total_rms"] == total
    assert result["population_sd"] == direct["popn"]
    assert result["axis_p"] == direct["model"].axis_p_
    assert result["converged"] is True
    assert result["report"] == os.path.join(ctx.output, "results_{0}_example.html".format(mode))
    assert list(result["coef"].items()) == [(t, c * AS_PER_RAD) for t, c in zip(direct["terms"], direct["model"].coef_)]

    assert lines[:3] == ["Merivel v2.1.1",
                         "Data: {0}  (300 stars, {1} mode)".format(ctx.data_file, mode.upper()),
                         "Terms: " + ", ".join(ctx.terms)]
    start = lines.index("Fit RMS {0}: {1:.2f} arcsec".format(x, rms_x))
    assert lines[start - 1] == ""
    assert lines[start + 1:start + 3] == [
        "Fit RMS {0}: {1:.2f} arcsec".format(y, rms_y),
        "Fit total RMS: {0:.2f} arcsec    Population SD: {1:.2f} arcsec".format(total, direct["popn"])]
    model = direct["model"]
    if model.axis_weighted_:
        noise = "Noise level used by the fit: {0:.2f} and {1:.2f} arcsec (each axis weighted separately)".format(
            *(np.degrees(v) * 3600 for v in model.axis_noise_))
    else:
        noise = "Noise level assumed by the fit: {0:.2f} arcsec per residual (one value for both axes)".format(
            np.degrees(math.sqrt(1 / model.alpha_)) * 3600)
    assert lines[start + 3:start + 5] == ["", noise]
    assert "Prior width: {0:.1f} arcsec".format(np.degrees(math.sqrt(1 / model.lambda_)) * 3600) in lines
    first = lines.index("Fitted terms (arcsec):")
    assert lines[first + 1:first + 1 + len(ctx.terms)] == [
        "  {0:<8}{1:+12.4f} +/- {2:.4f}".format(t, np.degrees(direct["info"][t]["coefficient"]) * 3600,
                                                direct["info"][t]["uncertainty"]) for t in direct["terms"]]
    assert lines[-7:] == [
        "Comparison               first order    rigorous",
        "{0:<24}{1:12.2f}{2:12.2f}".format("Fit total RMS", math.hypot(*direct["rms_lin"]), total),
        "{0:<24}{1:12.2f}{2:12.2f}".format("Population SD", direct["popn_lin"], direct["popn"]),
        "",
        "Report:       " + result["report"],
        "Coefficients: " + result["coefficients"],
        ""]
    if direct["strong"]:
        at = lines.index("Strongly correlated terms:")
        assert lines[at + 1:at + 1 + len(direct["strong"])] == [
            "  {0} vs {1}: {2:+.2f}".format(a, b, r) for a, b, r in direct["strong"]]


def test_weighting_shows_in_the_noise_line(runs):
    hadec = runs["hadec", True][1]
    azel = runs["azel", True][1]
    assert any(line.startswith("Noise level used by the fit:") for line in hadec)
    assert any(line.startswith("Noise level assumed by the fit:") for line in azel)
    assert not any(line.startswith("The residuals of the two axes clearly differ") for line in hadec)


@pytest.mark.parametrize("mode", ["azel", "hadec"])
def test_verbose_changes_only_the_fits_own_lines(runs, mode):
    # Each run writes into a folder of its own, which its last two lines name.
    on, off = ([line.replace(ctx.output, "OUT") for line in lines] for ctx, lines, _ in (runs[mode, True],
                                                                                      runs[mode, False]))
    assert on == off
    assert runs[mode, True][2]["coef"] == runs[mode, False][2]["coef"]


def test_header_comes_before_the_fits_lines_on_one_stream(tmp_path, capsys):
    ctx = example("azel", tmp_path)
    run(ctx)  # a Console on the standard output of this moment
    lines = capsys.readouterr().out.split("\n")
    assert lines[0] == "Merivel v2.1.1"
    assert lines[2].startswith("Terms: ")
    assert lines[3:5] == ["", "Rigorous fit (iterated Bayesian MAP, seeded from the first-order fit):"]
    assert lines[5].startswith("    iteration 0: ")
    fit_end = max(i for i, line in enumerate(lines) if line.startswith("    converged: "))
    assert lines[fit_end + 1] == ""
    assert lines[fit_end + 2].startswith("Fit RMS Az: ")


@pytest.mark.parametrize("mode", ["azel", "hadec"])
def test_coefficient_file_of_the_run(runs, mode):
    ctx, _, result = runs[mode, True]
    path = os.path.join(ctx.output, "coefficients_{0}_example.txt".format(mode))
    assert os.path.isdir(ctx.output)
    assert result["coefficients"] == path
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    latitude = "none" if ctx.latitude is None else repr(ctx.latitude)
    assert text.split("\n")[:3] == [
        "# Merivel v2.1.1 rigorous fit",
        "# data: {0}_example   mode: {0}   latitude: {1}".format(mode, latitude),
        "# values in arcsec; this file can be read by evaluate.py"]
    assert text.split("\n")[3:] == ["{0:<8}{1:+14.4f}".format(t, v) for t, v in result["coef"].items()] + [""]


@pytest.mark.parametrize("name, stem", [("night.1.dat", "night.1"), (".hidden", ".hidden"), ("run", "run")])
def test_report_name_by_the_platforms_rules(tmp_path, name, stem):
    shutil.copy(os.path.join(EXAMPLES, "azel", "azel_example.dat"), tmp_path / name)
    ctx = settings(tmp_path, name, "IA, IE")
    result = run(ctx, Console(io.StringIO()), verbose=False)
    assert result["coefficients"] == os.path.join(str(tmp_path), "out", "coefficients_{0}.txt".format(stem))
    with open(result["coefficients"], encoding="utf-8") as f:
        assert f.read().split("\n")[1] == "# data: {0}   mode: azel   latitude: none".format(stem)


def test_an_output_path_naming_a_file_fails_before_anything(tmp_path):
    ctx = settings(tmp_path, "missing.dat", "IA")
    (tmp_path / "out").write_text("a file")
    buffer = io.StringIO()
    with pytest.raises(FileExistsError):
        run(ctx, Console(buffer))
    assert buffer.getvalue() == ""


def test_a_missing_data_file_fails_after_the_folder_is_made(tmp_path):
    ctx = settings(tmp_path, "missing.dat", "IA")
    ctx.output = str(tmp_path / "new" / "out")
    buffer = io.StringIO()
    with pytest.raises(DataError, match="Data file not found"):
        run(ctx, Console(buffer))
    assert os.path.isdir(ctx.output)
    assert buffer.getvalue() == ""


def test_a_term_problem_fails_after_the_first_three_lines(tmp_path):
    shutil.copy(os.path.join(EXAMPLES, "azel", "azel_example.dat"), tmp_path / "a.dat")
    ctx = settings(tmp_path, "a.dat", "IA, IEE")
    buffer = io.StringIO()
    with pytest.raises(TermError, match="IEE"):
        run(ctx, Console(buffer))
    assert buffer.getvalue().split("\n") == [
        "Merivel v2.1.1", "Data: {0}  (300 stars, AZEL mode)".format(ctx.data_file), "Terms: IA, IEE", ""]
    assert not os.path.exists(os.path.join(ctx.output, "coefficients_a.txt"))


def test_the_run_calls_the_module_functions_of_the_moment(tmp_path, monkeypatch):
    shutil.copy(os.path.join(EXAMPLES, "azel", "azel_example.dat"), tmp_path / "a.dat")
    ctx = settings(tmp_path, "a.dat", "IA, IE, CA, NPAE, AN, AW, TF")
    flagged = []
    real = analysis.flag_outliers

    def flag(residuals, n):
        found = real(residuals, n, threshold=1.5)
        flagged.append(found)
        return found

    monkeypatch.setattr(analysis, "flag_outliers", flag)
    buffer = io.StringIO()
    result = run(ctx, Console(buffer), verbose=False)
    stars = sorted({i for i, _, _ in flagged[0]})
    assert [r["line"] for r in result["outliers"]] == [ctx.data_lines[i] for i in stars]
    assert [r["axes"] for r in result["outliers"]] == [
        sorted({a for i, a, _ in flagged[0] if i == s}) for s in stars]
    assert any(r["axes"] == [0, 1] for r in result["outliers"])
    line = ("Stars with unusually large residuals (check them; see the report): data-file line(s) "
            + ", ".join(str(r["line"]) for r in result["outliers"]))
    assert buffer.getvalue().split("\n").count(line) == 1


def test_a_real_run_end_to_end(tmp_path):
    # Devasthal 3.6 m, 61 stars; the published fit (17 terms) has IA +2904.45",
    # AN -49.08", AW +25.21" in its own signs.
    shutil.copy(os.path.join(FIXTURES, "data", "devasthal_20151129.dat"), tmp_path)
    ctx = settings(tmp_path, "devasthal_20151129.dat", "IA, IE, CA, NPAE, AN, AW, TF", extra="latitude = 29.361667")
    buffer = io.StringIO()
    result = run(ctx, Console(buffer))
    lines = buffer.getvalue().split("\n")
    direct = fit_directly(settings(tmp_path, "devasthal_20151129.dat", "IA, IE, CA, NPAE, AN, AW, TF",
                                   extra="latitude = 29.361667"))
    assert result["rms"] == direct["rms"]
    assert lines[1] == "Data: {0}  (61 stars, AZEL mode)".format(ctx.data_file)
    coef = result["coef"]
    assert abs(abs(coef["IA"]) - 2904.45) < 15.0
    assert abs(abs(coef["AN"]) - 49.08) < 1.0
    assert abs(abs(coef["AW"]) - 25.21) < 1.5
    assert 0.637 < result["total_rms"] < 5.0
    with open(result["coefficients"], encoding="utf-8") as f:
        text = f.read().split("\n")
    assert text[1] == "# data: devasthal_20151129   mode: azel   latitude: 29.361667"
    assert text[3:] == ["{0:<8}{1:+14.4f}".format(t, v) for t, v in coef.items()] + [""]
    # The axes of this night differ and are not weighted: the summary says so.
    assert result["axis_p"] < analysis.AXES_TEST_LEVEL
    assert ("The residuals of the two axes clearly differ (Brown-Forsythe test, {0}): see the note in the "
            "report.".format(analysis.fmt_p(result["axis_p"]))) in lines
    assert [pair for pair in lines if " vs " in pair] == [
        "  {0} vs {1}: {2:+.2f}".format(a, b, r) for a, b, r in direct["strong"]]


def test_documentation_text():
    assert run.__doc__ == "Fit, summarise and report. Returns a dictionary with the paths and key numbers."
    assert pipeline.run is run
