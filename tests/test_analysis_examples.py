"""The bundled examples, fitted end to end through the settings, the data
reader and the driver, give back the coefficients they were made with."""
import json
import os

import numpy as np
import pytest

from merivel.analysis import (
    AS_PER_RAD,
    calculate_rms,
    fit_pointing_model,
    load_data,
    uncertainties_and_correlations,
)

from merivel import settings

EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples")


@pytest.fixture(scope="module")
def fitted():
    from conftest import APP

    out = {}
    for mode in ("azel", "hadec"):
        folder = os.path.join(EXAMPLES, mode)
        with open(os.path.join(folder, "truth.json"), encoding="utf-8") as f:
            truth = json.load(f)
        ctx = settings.load_settings(os.path.join(folder, "settings.ini"), APP)
        data = load_data(ctx, ctx.data_file)
        said = []
        result = fit_pointing_model(ctx, data, say=said.append, verbose=False)
        out[mode] = (truth, ctx, data, said, result)
    return out


@pytest.mark.parametrize("mode", ["azel", "hadec"])
@pytest.mark.parametrize("form", [0, 1], ids=["rigorous", "first-order"])
def test_example_recovers_its_coefficients_within_three_sigma(fitted, mode, form):
    truth, ctx, data, said, result = fitted[mode]
    model, terms = result[form], result[2]
    assert terms == list(truth["coefficients_arcsec"])
    info, _, _ = uncertainties_and_correlations(ctx, model, terms)
    for term, value in truth["coefficients_arcsec"].items():
        got = info[term]["coefficient"] * AS_PER_RAD
        sigma = info[term]["uncertainty"]
        assert abs(got - value) < 3 * sigma, (term, got, value, sigma)
        assert sigma < 2.0


@pytest.mark.parametrize("mode", ["azel", "hadec"])
def test_example_residuals_are_at_the_noise_level(fitted, mode):
    truth, ctx, data, said, (model_rig, _, terms, history) = fitted[mode]
    assert len(data) == truth["stars"] == len(ctx.data_lines)
    rms = calculate_rms(ctx, data, terms, model_rig.coef_)
    for got, noise in zip(rms, truth["noise_arcsec"]):
        assert 0.85 * noise < got < 1.15 * noise
    assert model_rig.converged_ and history


def test_azel_example_is_fitted_unweighted(fitted):
    _, _, _, said, (model_rig, model_lin, _, _) = fitted["azel"]
    assert said == ["\nRigorous fit (iterated Bayesian MAP, seeded from the first-order fit):"]
    assert model_rig.axis_p_ == model_lin.axis_p_ >= 0.05
    assert not model_rig.axis_weighted_


def test_hadec_example_axes_differ_and_are_weighted(fitted):
    # Twice the noise in declination: the axis test asks for weights.
    _, _, _, said, (model_rig, model_lin, _, _) = fitted["hadec"]
    assert said[0] == "\nRigorous fit (iterated Bayesian MAP, seeded from the first-order fit):"
    assert said[1].startswith("\nThe axes differ (Brown-Forsythe test, p ")
    assert said[2] == "\nRigorous fit, each axis weighted by its own noise level:"
    assert model_rig.axis_p_ == model_lin.axis_p_ < 0.05
    assert model_rig.axis_weighted_ and model_lin.axis_weighted_
    s1, s2 = model_rig.axis_noise_
    assert 1.7 < s2 / s1 < 2.3
