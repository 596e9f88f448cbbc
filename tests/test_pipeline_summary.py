"""The console summary of a fitting run, fed with values: every line, its
colour, the conditions of the optional lines, and the outlier records."""
import io
import math

import numpy as np
import pytest

from merivel.analysis import AS_PER_RAD
from merivel.pipeline import Console, _outlier_records, _summary


class Said:
    """A say that records its arguments exactly as the summary passes them."""

    def __init__(self):
        self.calls = []

    def __call__(self, *args):
        self.calls.append(args)

    def texts(self):
        return [call[0] for call in self.calls]


def values(**changes):
    v = dict(
        x_label="HA", y_label="Dec", rms_x=1.234, rms_y=2.346, total=math.hypot(1.234, 2.346), popn=2.7182,
        axis_weighted=False, axis_noise=(1e-5, 2e-5), alpha=1 / (2.5 / AS_PER_RAD) ** 2,
        lam=1 / (100.0 / AS_PER_RAD) ** 2, axis_p=0.01,
        assessment=[("warn", "A warning."), ("amber", "A note."), ("ok", "Fine.")],
        terms=["IH", "LONGTERMNAME"],
        term_info={"IH": {"coefficient": 12.5 / AS_PER_RAD, "uncertainty": 0.25},
                   "LONGTERMNAME": {"coefficient": -3.0 / AS_PER_RAD, "uncertainty": 1.0}},
        outliers=[{"line": 12}, {"line": 140}], strong=[("IH", "LONGTERMNAME", -0.912)],
        total_lin=3.004, popn_lin=3.1)
    v.update(changes)
    return v


def test_every_line_with_its_colour():
    say = Said()
    assert _summary(say, **values()) is None
    assert say.calls == [
        ("\nFit RMS HA: 1.23 arcsec",),
        ("Fit RMS Dec: 2.35 arcsec",),
        ("Fit total RMS: 2.65 arcsec    Population SD: 2.72 arcsec",),
        ("\nNoise level assumed by the fit: 2.50 arcsec per residual (one value for both axes)",),
        ("The residuals of the two axes clearly differ (Brown-Forsythe test, p = 0.010): see the note in the report.",
         "yellow"),
        ("Prior width: 100.0 arcsec",),
        ("A warning.", "yellow"),
        ("A note.", "yellow"),
        ("Fine.",),
        ("\nFitted terms (arcsec):",),
        ("  IH          +12.5000 +/- 0.2500", "magenta"),
        ("  LONGTERMNAME     -3.0000 +/- 1.0000", "magenta"),
        ("\nStars with unusually large residuals (check them; see the report): data-file line(s) 12, 140", "yellow"),
        ("\nStrongly correlated terms:",),
        ("  IH vs LONGTERMNAME: -0.91",),
        ("\nComparison               first order    rigorous",),
        ("Fit total RMS                   3.00        2.65",),
        ("Population SD                   3.10        2.72",),
    ]
    heading = say.calls[15][0][1:]
    assert heading.index("first order") + len("first order") == 36
    assert heading.index("rigorous") + len("rigorous") == 48


def test_through_a_console_with_colour_on(monkeypatch):
    class Tty(io.StringIO):
        def isatty(self):
            return True

    monkeypatch.setenv("TERM", "xterm")
    stream = Tty()
    con = Console(stream)
    _summary(con.say, **values(assessment=[], outliers=[], strong=[]))
    lines = stream.getvalue().split("\n")
    assert "\x1b[35m  IH          +12.5000 +/- 0.2500\x1b[0m" in lines
    assert lines[-4:] == ["Comparison               first order    rigorous",
                          "Fit total RMS                   3.00        2.65",
                          "Population SD                   3.10        2.72", ""]


@pytest.mark.parametrize(
    "weighted, p, noise_line, differ",
    [
        (False, 0.05, "\nNoise level assumed by the fit: 2.50 arcsec per residual (one value for both axes)", False),
        (False, np.nextafter(0.05, 0.0),
         "\nNoise level assumed by the fit: 2.50 arcsec per residual (one value for both axes)", True),
        (False, np.float64(0.0004), "\nNoise level assumed by the fit: 2.50 arcsec per residual (one value for both axes)",
         True),
        (False, 0.7, "\nNoise level assumed by the fit: 2.50 arcsec per residual (one value for both axes)", False),
        (True, 1e-12, "\nNoise level used by the fit: 2.06 and 4.13 arcsec (each axis weighted separately)", False),
        (np.bool_(True), 0.9, "\nNoise level used by the fit: 2.06 and 4.13 arcsec (each axis weighted separately)",
         False),
    ],
)
def test_noise_lines_and_the_axis_test(weighted, p, noise_line, differ):
    say = Said()
    _summary(say, **values(axis_weighted=weighted, axis_p=p))
    texts = say.texts()
    assert texts[3] == noise_line
    warning = [c for c in say.calls if c[0].startswith("The residuals of the two axes clearly differ")]
    if differ:
        expected = "p < 0.001" if p < 0.001 else "p = 0.050"
        assert warning == [("The residuals of the two axes clearly differ (Brown-Forsythe test, {0}): see the note "
                            "in the report.".format(expected), "yellow")]
        assert texts[5] == "Prior width: 100.0 arcsec"
    else:
        assert warning == []
        assert texts[4] == "Prior width: 100.0 arcsec"


def test_optional_blocks_left_out():
    say = Said()
    _summary(say, **values(assessment=[], outliers=[], strong=[], axis_p=0.5))
    texts = say.texts()
    assert texts[5:8] == ["\nFitted terms (arcsec):", "  IH          +12.5000 +/- 0.2500",
                          "  LONGTERMNAME     -3.0000 +/- 1.0000"]
    assert texts[8] == "\nComparison               first order    rigorous"
    assert len(texts) == 11


def test_an_unknown_level_is_plain_and_a_missing_term_fails():
    say = Said()
    _summary(say, **values(assessment=[("info", "Plain.")]))
    assert ("Plain.",) in say.calls
    with pytest.raises(KeyError):
        _summary(Said(), **values(terms=["IH", "CA"]))


def star(deg):
    return math.radians(deg)


@pytest.mark.parametrize(
    "mode, c1_deg, c1",
    [("hadec", 270.0, -90.0), ("hadec", 180.0, -180.0), ("hadec", 0.0, 0.0), ("hadec", 90.0, 90.0),
     ("hadec", 359.5, -0.5), ("azel", 350.0, 350.0), ("azel", 180.0, 180.0)],
)
def test_outlier_wrap_of_coordinate_1(mode, c1_deg, c1):
    class Ctx:
        pass

    ctx = Ctx()
    ctx.mode = mode
    ctx.data_lines = [7]
    c = (np.array([star(c1_deg)]), np.array([star(45.0)]), np.zeros(1), np.zeros(1))
    record = _outlier_records(ctx, c, np.array([1.5, -2.5]), [(0, 1, 4.2)])[0]
    assert record["c1"] == pytest.approx(c1, abs=1e-12)
    if c1 in (-180.0, 0.0):
        assert record["c1"] == c1
    assert -180.0 <= record["c1"] < 180.0 or mode == "azel"


def test_outlier_records_one_per_star_in_file_order():
    class Ctx:
        mode = "azel"
        data_lines = [3, 4, 6, 9]

    c = (np.radians([10.0, 20.0, 30.0, 40.0]), np.radians([15.0, 25.0, 35.0, 45.0]), np.zeros(4), np.zeros(4))
    residuals = np.array([0.1, 9.0, 0.3, -8.0, 0.5, 7.5, 0.7, 0.8])
    flagged = [(1, 0, 5.1), (1, 1, 4.0), (3, 0, -4.4)]
    records = _outlier_records(Ctx(), c, residuals, flagged)
    assert [list(r) for r in records] == [["line", "c1", "c2", "r1", "r2", "axes"]] * 2
    assert records[0] == {"line": 4, "c1": pytest.approx(20.0), "c2": pytest.approx(25.0), "r1": 9.0, "r2": 7.5,
                          "axes": [0, 1]}
    assert records[1] == {"line": 9, "c1": pytest.approx(40.0), "c2": pytest.approx(45.0), "r1": -8.0, "r2": 0.8,
                          "axes": [0]}
    say = Said()
    _summary(say, **values(outliers=records))
    assert ("\nStars with unusually large residuals (check them; see the report): data-file line(s) 4, 9",
            "yellow") in say.calls
    assert _outlier_records(Ctx(), c, residuals, []) == []
