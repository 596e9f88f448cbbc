"""Runs of one mode at the same time in one output folder, through the
installed launcher: every run ends well, its page embeds its own figure,
and no figure file is left behind."""
import io
import os
import re

import pytest
from PIL import Image

from conftest import APP
from figure_support import fit
from outputs_support import data_file, embedded_png, figure_files, finish, start
from worker_support import hadec_settings

import quorlin  # noqa: F401  (its init registers evaluation_engine)
import evaluation_engine
from merivel import report
from merivel.analysis import compute_residuals, coordinates, flag_outliers, load_data
from merivel.settings import load_settings

RUNS = 8


def page_rms(page):
    """The three RMS values of the page's results table, as it shows them."""
    with open(page, encoding="utf-8") as f:
        text = f.read()
    return [re.search(rf"<tr><td>{label}</td><td class=\"num\">([^<]+)</td>", text).group(1)
            for label in ("RMS HA", "RMS Dec", "Total RMS on the sky")]


def summary_rms(stdout):
    ha = re.search(r"^Fit RMS HA: (\S+) arcsec$", stdout, re.M).group(1)
    dec = re.search(r"^Fit RMS Dec: (\S+) arcsec$", stdout, re.M).group(1)
    total = re.search(r"^Fit total RMS: (\S+) arcsec ", stdout, re.M).group(1)
    return [ha, dec, total]


def reference_figure(settings_path, folder):
    """The figure that a run of these settings draws, drawn here."""
    ctx = load_settings(settings_path, APP)
    data = load_data(ctx, ctx.data_file)
    f = fit(ctx, data)
    flagged = flag_outliers(compute_residuals(ctx, f.model.coef_, f.terms, *coordinates(data), rigorous=True),
                            len(data))
    path = report.plot_figure(ctx, data, f.terms, str(folder), f.sigma, f.corr, model=f.model, history=f.history,
                              rms_first_order=f.rms_first_order, flagged=flagged)
    with open(path, "rb") as png:
        return png.read()


def decodes(png):
    image = Image.open(io.BytesIO(png))
    image.load()  # the whole stream, not only its header
    return image.format == "PNG" and min(image.size) > 1000


@pytest.mark.parametrize("same_data", [False, True], ids=["own-data-files", "one-data-file"])
def test_runs_of_one_mode_at_once_each_embed_their_own_figure(tmp_path, same_data):
    # Each run's data have noise of their own, so that their figures and
    # figures of fit differ.
    data = [data_file(tmp_path / f"night{i}.dat", seed=i, noise_deg=0.0003 * (i + 1))
            for i in range(1 if same_data else RUNS)]
    paths = [hadec_settings(tmp_path, data[0 if same_data else i], name=f"settings{i}.ini") for i in range(RUNS)]
    procs = [start(path) for path in paths]
    # Meanwhile, the figures two of the runs must show.
    references = {} if same_data else {i: reference_figure(paths[i], tmp_path / "reference") for i in (0, RUNS - 1)}
    done = [finish(proc) for proc in procs]

    out = tmp_path / "out"
    assert [d.returncode for d in done] == [0] * RUNS, [d.stderr for d in done]
    assert all(d.stderr == "" for d in done)
    assert figure_files(out) == []
    names = sorted({f"night{0 if same_data else i}" for i in range(RUNS)})
    assert sorted(os.listdir(out)) == sorted([f"coefficients_{n}.txt" for n in names] +
                                             [f"results_{n}.html" for n in names])
    pngs = {}
    for i, d in enumerate(done):
        name = f"night{0 if same_data else i}"
        page = str(out / f"results_{name}.html")
        assert d.stdout.split("\n")[-5:-3] == ["Report:       " + page,
                                                "Coefficients: " + str(out / f"coefficients_{name}.txt")]
        if not same_data:
            assert page_rms(page) == summary_rms(d.stdout)
        pngs[name] = embedded_png(page)
        assert decodes(pngs[name]), name
        terms = list(evaluation_engine.read_coefficients(str(out / f"coefficients_{name}.txt")))
        assert terms == ["IH", "ID", "CH", "NP", "ME", "MA", "FO", "TF"]
    if not same_data:
        # Every run's figures of fit differ, and so does every figure.
        assert len({tuple(summary_rms(d.stdout)) for d in done}) == RUNS
        assert len(set(pngs.values())) == RUNS
        for i, png in references.items():
            assert pngs[f"night{i}"] == png, i
