"""Prior assessment: the shrinkage bands, the directions that the data
cannot determine, every sentence, and the joiner of term names.

The designs give every term its own block of rows of ones, so the
shrinkage of a term with L rows is alpha L / (alpha L + lambda) exactly."""
import types

import numpy as np
import pytest

from merivel import report, rigorous
from merivel.report import _names, prior_assessment

DIRECTION_ONE = "The data say almost nothing about {0}: its value is set by the prior."
DIRECTION_SEVERAL = ("The data cannot tell {0} apart: only a combination of them is determined, and their separate "
                     "values are set by the prior.")
WARNING = ("WARNING: the prior decides more than the data for: {0}. Their values are not reliable as physical "
           "quantities.{1} Remedies: more stars, wider sky coverage, or remove one of the terms.")
PARTNERS = " Terms strongly correlated with them are affected too: {0}."
SUBSTANTIAL = "The prior has a substantial effect on: {0}. Data and prior share the decision for {1}."
SMALL_TOO = "It has a small effect on: {0}."
SMALL_ONLY = "The data decide every term; the prior has a small effect on: {0}."
NONE = "The prior has no measurable effect: this fit is essentially plain least squares."
OTHERS = "The data decide all the other terms."


def fitted(design, alpha=1.0, lam=1.0):
    design = np.asarray(design, dtype=float)
    k = design.shape[1]
    return types.SimpleNamespace(design_=design, alpha_=alpha, lambda_=lam, sigma_=np.eye(k))


def blocks(*lengths, alpha=1.0, lam=1.0):
    """One column per term, L_j ones in rows of its own."""
    design = np.zeros((sum(lengths), len(lengths)))
    row = 0
    for j, length in enumerate(lengths):
        design[row:row + length, j] = 1.0
        row += length
    return fitted(design, alpha, lam)


def test_constants():
    assert (report.SHRINKAGE_WARNING, report.SHRINKAGE_SUBSTANTIAL, report.SHRINKAGE_NEGLIGIBLE,
            report.DIRECTION_SHARE) == (0.5, 0.9, 0.99, 0.9)


@pytest.mark.parametrize(
    "length, lam, shrink, lines, band",
    [
        # One term: one direction, whose factor is the term's shrinkage.
        (1, 3.0, 0.25, [("warn", DIRECTION_ONE.format("IA")), ("warn", WARNING.format("IA", ""))], "warn"),
        (1, 1.0, 0.5, [("amber", SUBSTANTIAL.format("IA", "this term"))], "note"),
        (4, 1.0, 0.8, [("amber", SUBSTANTIAL.format("IA", "this term"))], "note"),
        (9, 1.0, 0.9, [("ok", SMALL_ONLY.format("IA"))], ""),
        (99, 1.0, 0.99, [("ok", NONE)], ""),
        (1024, 1.0, 1024 / 1025, [("ok", NONE)], ""),
    ],
)
def test_single_term_bands_and_boundaries(length, lam, shrink, lines, band):
    model = blocks(length, lam=lam)
    diag, got, bands = prior_assessment(model, ["IA"], [])
    assert diag["shrink"]["IA"] == shrink
    assert got == lines
    assert bands == {"IA": band}


def test_diag_is_the_diagnostics_map_with_printing_off(capsys):
    model = blocks(4, 16, alpha=2.0, lam=8.0)
    diag, _, _ = prior_assessment(model, ["IA", "IE"], [])
    expected = rigorous.diagnostics(model, model.design_, ["IA", "IE"], printout=False)
    assert list(diag) == list(expected)
    assert diag["shrink"] == expected["shrink"] == {"IA": 0.5, "IE": 0.8}
    assert diag["gamma"] == expected["gamma"]
    assert capsys.readouterr().out == ""


def test_identical_columns_are_found_only_by_their_direction():
    # A and B share one column, orthogonal to C; every shrinkage is below
    # 0.5 or large, yet only the direction says that A and B are one.
    design = [[1.0, 1.0, 0.0], [1.0, 1.0, 0.0], [0.0, 0.0, 8.0]]
    model = fitted(design, lam=1.0)
    diag, lines, bands = prior_assessment(model, ["A", "B", "C"], [("A", "B", 0.999)])
    assert diag["shrink"]["A"] == pytest.approx(2 / 5)
    assert lines == [
        ("warn", DIRECTION_SEVERAL.format("A and B")),
        ("warn", WARNING.format("A, B", "")),
        ("ok", SMALL_TOO.format("C")),
    ]
    assert bands == {"A": "warn", "B": "warn", "C": ""}


def test_all_zero_column_and_partners_deduplicated_and_sorted():
    design = np.zeros((12, 4))
    design[0:4, 1] = 1.0   # b: shrinkage 0.8
    design[4:8, 2] = 4.0   # P: 64 / 65, small
    design[8:12, 3] = 8.0  # Q: negligible
    model = fitted(design, lam=1.0)
    strong = [("Z", "Q", 0.9), ("b", "Z", -0.95), ("Q", "Z", 0.9), ("P", "Q", 0.99), ("Z", "P", 0.85)]
    _, lines, bands = prior_assessment(model, ["Z", "b", "P", "Q"], strong)
    assert lines == [
        ("warn", DIRECTION_ONE.format("Z")),
        ("warn", WARNING.format("Z", PARTNERS.format("P, Q, b"))),
        ("amber", SUBSTANTIAL.format("b", "this term")),
        ("ok", SMALL_TOO.format("P")),
        ("ok", OTHERS),
    ]
    assert list(bands.items()) == [("Z", "warn"), ("b", "note"), ("P", ""), ("Q", "")]


def test_coupled_columns_computed_by_hand():
    # D = [[1, 0], [1, 1]], alpha = lambda = 1: A = [[2, 1], [1, 1]] and S = (A + I)^-1 A = [[3, 1], [1, 2]] / 5.
    # The eigenvalues (3 -+ sqrt 5) / 2 give the factors 0.28 (reported) and 0.72 (the visit ends there); the
    # weak direction holds 0.72 of its weight on B and 0.28 on A, so it names both, in term order.
    model = fitted([[1.0, 0.0], [1.0, 1.0]])
    diag, lines, bands = prior_assessment(model, ["A", "B"], [("A", "B", -0.7)])
    assert diag["shrink"] == {"A": pytest.approx(0.6), "B": pytest.approx(0.4)}
    assert diag["gamma"] == pytest.approx(1.0)  # the sum of the factors
    assert lines == [
        ("warn", DIRECTION_SEVERAL.format("A and B")),
        ("warn", WARNING.format("B", PARTNERS.format("A"))),
        ("amber", SUBSTANTIAL.format("A", "this term")),
    ]
    assert bands == {"A": "note", "B": "warn"}


def test_a_share_reaching_the_limit_exactly_completes_the_main_terms(monkeypatch):
    # Z's column is all zeros, so its direction is exactly (1, 0): a share of exactly 1 after Z alone.
    monkeypatch.setattr(report, "DIRECTION_SHARE", 1.0)
    assert prior_assessment(blocks(0, 4), ["Z", "B"], [])[1][0] == ("warn", DIRECTION_ONE.format("Z"))


def test_directions_weakest_first_and_closing_line_only_when_terms_remain():
    # Factors 1/5, then 1/2 twice: only the first is reported, the visit ends at the second.
    lines = prior_assessment(blocks(4, 1, 4, lam=4.0), ["X", "Y", "W"], [])[1]
    assert lines == [
        ("warn", DIRECTION_ONE.format("Y")),
        ("warn", WARNING.format("Y", "")),
        ("amber", SUBSTANTIAL.format("X, W", "these terms")),
    ]
    # Every term in a list: no closing line; one negligible term left over: closing line.
    lines = prior_assessment(blocks(1, 2, 1024, lam=4.0), ["X", "Y", "W"], [])[1]
    assert [text for _, text in lines] == [
        DIRECTION_ONE.format("X"), DIRECTION_ONE.format("Y"), WARNING.format("X, Y", ""), OTHERS]


def test_constants_are_read_at_each_call(monkeypatch):
    model = fitted([[1.0, 1.0], [1.0, 1.0]], lam=1.0)
    monkeypatch.setattr(report, "DIRECTION_SHARE", 0.25)
    lines = prior_assessment(model, ["A", "B"], [])[1]
    assert lines[0][1] in (DIRECTION_ONE.format("A"), DIRECTION_ONE.format("B"))
    monkeypatch.setattr(report, "SHRINKAGE_NEGLIGIBLE", 0.999)
    assert prior_assessment(blocks(99), ["IA"], [])[1] == [("ok", SMALL_ONLY.format("IA"))]
    monkeypatch.setattr(report, "SHRINKAGE_WARNING", 0.1)
    assert prior_assessment(blocks(1, lam=3.0), ["IA"], [])[2] == {"IA": "note"}


def test_not_a_number_shrinkage_is_in_no_band(monkeypatch):
    real = rigorous.diagnostics

    def with_nan(*args, **kwargs):
        diag = real(*args, **kwargs)
        diag["shrink"]["IE"] = float("nan")
        return diag

    monkeypatch.setattr(rigorous, "diagnostics", with_nan)
    _, lines, bands = prior_assessment(blocks(9, 99), ["IA", "IE"], [])
    assert bands == {"IA": "", "IE": ""}
    assert lines == [("ok", SMALL_ONLY.format("IA"))]


@pytest.mark.parametrize("item, error", [(("A", "B"), ValueError), (("A", "B", 0.9, 1), ValueError), (3, TypeError)])
def test_a_strong_pair_must_be_a_triple(item, error):
    with pytest.raises(error):
        prior_assessment(blocks(1, 64, lam=4.0), ["A", "B"], [item])


def test_a_term_missing_from_the_shrinkage_map_passes_through(monkeypatch):
    real = rigorous.diagnostics

    def without(*args, **kwargs):
        diag = real(*args, **kwargs)
        del diag["shrink"]["IE"]
        return diag

    monkeypatch.setattr(rigorous, "diagnostics", without)
    with pytest.raises(KeyError):
        prior_assessment(blocks(9, 99), ["IA", "IE"], [])


@pytest.mark.parametrize(
    "items, text",
    [(["CA"], "CA"), (["CA", "NPAE"], "CA and NPAE"), (iter(["IA", "IE", "CA", "TF"]), "IA, IE, CA and TF"),
     (("A", "B", "C"), "A, B and C")],
)
def test_names(items, text):
    assert _names(items) == text


def test_names_of_one_item_is_the_item_itself():
    item = object()
    assert _names([item]) is item
    with pytest.raises(IndexError):
        _names([])
