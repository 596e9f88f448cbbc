"""The diagnostic figure: what each of the twelve panels shows for fits of the
bundled examples and of a real run, checked on the figure object itself
(caught before plot_figure closes it) and on the PNG it writes."""
import math
import os
import struct
import subprocess

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pytest  # noqa: E402

from conftest import APP, DIST  # noqa: E402
from figure_support import EXAMPLE_TERMS, EXAMPLES, LONG_NAME_STEM, embedded_figure, fit_example, fit_hostile, \
    fit_with_user_term, install_user_term, long_name, write_settings  # noqa: E402
from launcher_support import copy_tree, run  # noqa: E402
from outputs_support import disk_full_savefig, figure_name  # noqa: E402

from merivel import report  # noqa: E402
from merivel.analysis import angular_difference, compute_residuals, coordinates, flag_outliers  # noqa: E402
from merivel.analysis import load_data  # noqa: E402
from merivel.settings import load_settings  # noqa: E402

AS = 180 / np.pi * 3600


@pytest.fixture(scope="module")
def examples():
    return {mode: fit_example(mode) for mode in ("azel", "hadec")}


@pytest.fixture(scope="module")
def hostile(tmp_path_factory):
    return fit_hostile(tmp_path_factory.mktemp("hostile"))


@pytest.fixture
def draw(monkeypatch, tmp_path):
    """plot_figure with the figure kept open for inspection, at a low
    resolution unless the test asks for the module's own."""
    caught = []
    real_close = plt.close

    def keep_open(fig=None):
        # pyplot's own close("all") when its backend is first resolved passes on.
        if isinstance(fig, matplotlib.figure.Figure):
            caught.append(fig)
        else:
            real_close(fig)

    monkeypatch.setattr(plt, "close", keep_open)
    monkeypatch.setattr(report, "PLOT_DPI", 20)

    def _draw(f, data=None, output=None, **kw):
        args = dict(model=f.model, history=f.history, rms_first_order=f.rms_first_order, flagged=None)
        args.update(kw)
        before = len(caught)
        _draw.written.append(report.plot_figure(f.ctx, f.data if data is None else data, f.terms,
                                                str(output or tmp_path), f.sigma, f.corr, **args))
        assert len(caught) == before + 1, "plot_figure closes exactly its one figure"
        return caught[-1]

    _draw.written = []  # the paths plot_figure returned
    yield _draw
    for fig in caught:
        real_close(fig)


def panels(fig):
    axes = [ax for ax in fig.axes if ax.get_label() != "<colorbar>"]
    assert len(axes) == 12
    return dict(enumerate(axes, start=1))


def colour_bars(fig):
    return [ax for ax in fig.axes if ax.get_label() == "<colorbar>"]


def residuals_of(f, data=None):
    c = coordinates(f.data if data is None else data)
    n = len(c[0])
    r = compute_residuals(f.ctx, f.model.coef_, f.terms, *c)
    raw1 = angular_difference(c[0], c[2]) * np.cos(c[1]) * 180 / np.pi * 3600
    raw2 = (c[1] - c[3]) * 180 / np.pi * 3600
    return c, r[:n], r[n:], raw1, raw2


def rms(a):
    return np.sqrt(np.mean(a ** 2))


def ordinary_points(ax):
    """Offsets of the panel's first scatter (the stars themselves)."""
    return np.asarray(ax.collections[0].get_offsets())


def rings(ax):
    return [c for c in ax.collections if len(c.get_facecolors()) == 0 and list(c.get_sizes()) == [120]]


LABELS = {
    "azel": ("Azimuth", "Elevation", "ΔAz", "ΔEl"),
    "hadec": ("Hour angle", "Declination", "ΔHA", "ΔDec"),
}


@pytest.mark.parametrize("mode", ["azel", "hadec"])
def test_titles_and_axis_labels_of_every_panel(examples, draw, mode):
    fig = draw(examples[mode])
    c1, c2, d1, d2 = LABELS[mode]
    expected = {
        1: ("Points distribution", "", ""),
        2: (f"Raw Residuals (before fit): {d1} vs {d2}", f"{d1} [arcsec]", f"{d2} [arcsec]"),
        3: (f"Fitted residuals: {d1} vs {d2}", f"{d1} [arcsec]", f"{d2} [arcsec]"),
        4: (f"{d1} vs {c1}", f"{c1} [deg]", f"{d1} [arcsec]"),
        5: (f"{d1} vs {c2}", f"{c2} [deg]", f"{d1} [arcsec]"),
        6: ("Fit convergence", "Iteration", "Total RMS [arcsec]"),
        7: (f"{d2} vs {c1}", f"{c1} [deg]", f"{d2} [arcsec]"),
        8: (f"{d2} vs {c2}", f"{c2} [deg]", f"{d2} [arcsec]"),
        9: ("Parameter magnitude vs uncertainty", "|Fitted value| [arcsec]", "Uncertainty σ [arcsec]"),
        10: (f"{c1} Residual distribution", f"{d1} [arcsec]", "Density"),
        11: (f"{c2} Residual distribution", f"{d2} [arcsec]", "Density"),
        12: ("Parameter correlations", "", ""),
    }
    got = {i: (ax.get_title(), ax.get_xlabel(), ax.get_ylabel()) for i, ax in panels(fig).items()}
    assert got == expected
    bars = colour_bars(fig)
    assert [b.get_ylabel() for b in bars] == [f"{c2} [deg]", "Correlation"]


@pytest.mark.parametrize("mode", ["azel", "hadec"])
def test_figure_title_carries_raw_and_fitted_rms(examples, draw, mode):
    f = examples[mode]
    _, r1, r2, raw1, raw2 = residuals_of(f)
    _, _, d1, d2 = LABELS[mode]

    def part(a, b):
        return f'{d1}: {rms(a):.2f}", {d2}: {rms(b):.2f}", Δtot: {math.hypot(rms(a), rms(b)):.2f}"'

    fig = draw(f)
    assert fig._suptitle.get_text() == (f"Pointing model analysis ({mode.upper()}, rigorous): Raw RMS "
                                        f"{part(raw1, raw2)} → Fitted RMS {part(r1, r2)}")
    assert fig._suptitle.get_fontsize() == 15
    assert fig.get_size_inches().tolist() == [18, 18]


@pytest.mark.parametrize("mode", ["azel", "hadec"])
def test_residual_panels_have_their_own_scale_circles_and_letters(examples, draw, mode):
    f = examples[mode]
    _, r1, r2, raw1, raw2 = residuals_of(f)
    p = panels(draw(f))
    letters = {"azel": "RLUD", "hadec": "WENS"}[mode]
    limits = []
    for ax, (a, b) in ((p[2], (raw1, raw2)), (p[3], (r1, r2))):
        assert np.allclose(ordinary_points(ax), np.column_stack([a, b]))
        half = 1.1 * max(np.max(np.abs(a)), np.max(np.abs(b)))
        assert ax.get_xlim() == pytest.approx((-half, half), rel=1e-12)
        assert ax.get_ylim() == pytest.approx((-half, half), rel=1e-12)
        assert ax.get_aspect() == 1.0
        radii = [math.hypot(rms(a), rms(b)), np.max(np.hypot(a, b))]
        circles = [(c.get_radius(), c.get_edgecolor()[:3], c.get_fill()) for c in ax.patches]
        assert circles == [(pytest.approx(radii[0]), (0.0, 128 / 255, 0.0), False),
                           (pytest.approx(radii[1]), (1.0, 0.0, 0.0), False)]
        notes = [t for t in ax.texts if isinstance(t, matplotlib.text.Annotation)]
        assert [n.get_text() for n in notes] == [f'{r:.1f}"' for r in radii]
        assert [n.xy for n in notes] == [pytest.approx((r / math.sqrt(2), r / math.sqrt(2))) for r in radii]
        assert all(n.xyann == (5, 5) and n.anncoords == "offset points" for n in notes)
        marks = [t for t in ax.texts if not isinstance(t, matplotlib.text.Annotation)]
        assert [(m.get_text(), m.get_position()) for m in marks] == [
            (letters[0], pytest.approx((0.9 * half, 0))),
            (letters[1], pytest.approx((-0.9 * half, 0))),
            (letters[2], pytest.approx((0, 0.9 * half))),
            (letters[3], pytest.approx((0, -0.9 * half))),
        ]
        assert {(m.get_fontweight(), m.get_fontsize()) for m in marks} == {("bold", 12)}
        limits.append(half)
    assert limits[0] > 5 * limits[1]


@pytest.mark.parametrize("mode", ["azel", "hadec"])
def test_every_star_and_term_is_drawn_once(examples, draw, mode):
    f = examples[mode]
    c, r1, r2, _, _ = residuals_of(f)
    n, k = len(r1), len(f.terms)
    p = panels(draw(f))
    x1 = np.degrees(c[0]) if mode == "azel" else (np.degrees(c[0]) + 180.0) % 360.0 - 180.0
    x2 = np.degrees(c[1])
    for i, (x, y) in {4: (x1, r1), 5: (x2, r1), 7: (x1, r2), 8: (x2, r2)}.items():
        assert len(p[i].collections) == 1
        assert np.allclose(ordinary_points(p[i]), np.column_stack([x, y])), i
    assert len(ordinary_points(p[1])) == n
    mags = np.abs(f.model.coef_) * AS
    assert np.allclose(ordinary_points(p[9]), np.column_stack([mags, f.sigma]))
    for i, r in ((10, r1), (11, r2)):
        heights = np.array([bar.get_height() for bar in p[i].patches])
        widths = np.array([bar.get_width() for bar in p[i].patches])
        assert len(heights) == 30 and np.sum(heights * widths) == pytest.approx(1.0)
        assert [line.get_xdata()[0] for line in p[i].get_lines()] == [pytest.approx(np.mean(r))]
    assert p[12].images[0].get_array().shape == (k, k)
    assert [t.get_text() for t in p[12].get_xticklabels()] == f.terms
    assert [t.get_text() for t in p[12].get_yticklabels()] == f.terms
    assert {t.get_rotation() for t in p[12].get_xticklabels()} == {90.0}


def test_one_term_gives_a_one_by_one_correlation_image(draw):
    p = panels(draw(fit_example("azel", ["IA"])))
    assert p[12].images[0].get_array().shape == (1, 1)
    assert [t.get_text() for t in p[12].get_xticklabels()] == ["IA"]
    assert [t.get_text() for t in p[12].get_yticklabels()] == ["IA"]
    assert len(ordinary_points(p[9])) == 1


RING_PANELS = (3, 4, 5, 7, 8)


@pytest.mark.parametrize(
    "flagged, stars",
    [
        (None, []),
        ([], []),
        ([(7, 0, 4.1), (7, 1, -3.9)], [7]),  # both axes: still one ring per panel
        ([(2, 1, 3.6)], [2]),  # axis 2 only: ringed on the coordinate-1 residual panels too
        ([(9, 1, 5.0), (2, 0, -4.0), (9, 0, 3.7)], [2, 9]),
    ],
    ids=["none", "empty", "both-axes", "axis-2-only", "two-stars"],
)
def test_flagged_stars_are_ringed_on_five_panels(examples, draw, flagged, stars):
    f = examples["azel"]
    c, r1, r2, _, _ = residuals_of(f)
    x1, x2 = np.degrees(c[0]), np.degrees(c[1])
    p = panels(draw(f, flagged=flagged))
    expect = {3: (r1, r2), 4: (x1, r1), 5: (x2, r1), 7: (x1, r2), 8: (x2, r2)}
    for i, ax in p.items():
        found = rings(ax)
        if i not in RING_PANELS or not stars:
            assert found == [], i
            continue
        assert len(found) == 1, i
        ring = found[0]
        x, y = expect[i]
        assert np.allclose(ring.get_offsets(), np.column_stack([x[stars], y[stars]])), i
        assert ring.get_zorder() == 5 and list(ring.get_linewidths()) == [1.5]
        assert tuple(ring.get_edgecolors()[0][:3]) == (1.0, 0.0, 0.0)
    legend = p[3].get_legend()
    if stars:
        assert [t.get_text() for t in legend.get_texts()] == ["unusually large residual"]
    else:
        assert legend is None


def test_flags_from_the_outlier_test_ring_those_stars(examples, draw):
    f = examples["azel"]
    _, r1, r2, _, _ = residuals_of(f)
    flags = flag_outliers(np.concatenate([r1, r2]), len(r1))
    assert flags, "the example has stars beyond the outlier threshold"
    ring = rings(panels(draw(f, flagged=flags))[3])[0]
    stars = sorted({i for i, _, _ in flags})
    assert np.allclose(ring.get_offsets(), np.column_stack([r1[stars], r2[stars]]))


@pytest.mark.parametrize(
    "history, rms_first_order, lines, legend",
    [
        (None, 5.0, 0, None),
        ([], 5.0, 0, None),
        ("fit", None, 1, ["rigorous fit"]),
        ("fit", 5.0, 2, ["rigorous fit", "first-order fit"]),
    ],
    ids=["no-history", "empty-history", "no-first-order", "both"],
)
def test_convergence_panel(examples, draw, history, rms_first_order, lines, legend):
    f = examples["hadec"]
    records = f.history if history == "fit" else history
    ax = panels(draw(f, history=records, rms_first_order=rms_first_order))[6]
    drawn = ax.get_lines()
    assert len(drawn) == lines
    if legend is None:
        assert ax.get_legend() is None
        return
    assert [t.get_text() for t in ax.get_legend().get_texts()] == legend
    iterations = [h["iter"] for h in records]
    assert list(drawn[0].get_xdata()) == iterations
    assert list(drawn[0].get_ydata()) == [h["sky_rms"] for h in records]
    assert list(ax.get_xticks()) == iterations
    if lines == 2:
        assert list(drawn[1].get_ydata()) == [5.0, 5.0]


@pytest.fixture
def few_stars(tmp_path):
    """Three hand-placed stars of each mode in a data file of their own."""

    def _make(mode, rows):
        data_file = tmp_path / f"{mode}_few.dat"
        data_file.write_text("".join(" ".join(str(v) for v in row) + "\n" for row in rows), encoding="utf-8")
        extra = "latitude = 31.9583\n" if mode == "hadec" else ""
        ctx = load_settings(write_settings(str(tmp_path), mode, str(data_file), extra), APP)
        return load_data(ctx, ctx.data_file)

    return _make


def test_hadec_hour_angles_and_declinations_on_the_panels(examples, draw, few_stars):
    f = examples["hadec"]
    data = few_stars("hadec", [(350.0, 10.0, 350.001, 10.001), (20.0, 30.0, 20.0, 30.0), (40.0, -30.0, 40.0, -30.0)])
    p = panels(draw(f, data=data))
    for i in (4, 7):
        assert ordinary_points(p[i])[:, 0] == pytest.approx([-10.0, 20.0, 40.0])
    sky = ordinary_points(p[1])
    assert sky[:, 0] == pytest.approx(np.radians([350.0, 20.0, 40.0]))
    assert sky[:, 1] == pytest.approx([10.0, 30.0, 30.0])  # +30 and -30: one circle
    colours = p[1].collections[0].get_facecolors()
    assert not np.allclose(colours[1], colours[2])
    assert p[1].collections[0].get_clim() == (-90, 90)
    assert p[1].get_ylim() == (90, 0)
    ticks = [t.get_text() for t in p[1].get_xticklabels()]
    assert ticks == [f"{h}h" for h in range(0, 24, 2)]
    assert p[1].get_theta_direction() == 1


def test_azel_zenith_at_the_centre_horizon_at_the_rim(examples, draw, few_stars):
    data = few_stars("azel", [(10.0, 90.0, 10.0, 89.999), (200.0, 0.0, 200.001, 0.001), (300.0, 45.0, 300.0, 45.0)])
    p1 = panels(draw(examples["azel"], data=data))[1]
    assert p1.get_ylim() == (90, 0) and p1.get_theta_direction() == -1
    assert list(p1.get_yticks()) == [90, 60, 30, 0]
    centre = p1.transData.transform((0.0, 90.0))
    rim = p1.transData.transform((np.radians(200.0), 0.0))
    origin = p1.transAxes.transform((0.5, 0.5))
    radius = p1.transAxes.transform((1.0, 0.5))[0] - origin[0]
    assert centre == pytest.approx(origin, abs=1e-6)
    assert np.hypot(*(rim - origin)) == pytest.approx(radius, rel=1e-6)


def test_all_zero_raw_residuals_leave_a_zero_width_panel_to_matplotlib(examples, draw, few_stars):
    # Kept as it is: the limits are set to (0, 0); Matplotlib warns and widens them.
    data = few_stars("azel", [(10.0, 40.0, 10.0, 40.0), (100.0, 50.0, 100.0, 50.0), (200.0, 60.0, 200.0, 60.0)])
    with pytest.warns(UserWarning, match="identical low and high xlims"):
        p2 = panels(draw(examples["azel"], data=data))[2]
    x0, x1 = p2.get_xlim()
    assert x0 < 0 < x1
    assert [c.get_radius() for c in p2.patches] == [0.0, 0.0]


def png_dpi(path):
    """Pixels per inch from the PNG's pHYs chunk."""
    with open(path, "rb") as fh:
        blob = fh.read()
    at = blob.index(b"pHYs")
    x, y, unit = struct.unpack(">IIB", blob[at + 4:at + 13])
    assert unit == 1  # per metre
    return x * 0.0254, y * 0.0254


FIGURE_NAME = figure_name("azel")


def test_png_at_300_dpi_into_a_new_folder_in_a_file_of_its_own(examples, draw, tmp_path, monkeypatch):
    monkeypatch.setattr(report, "PLOT_DPI", 300)
    out = tmp_path / "new" / "nested"
    mask = os.umask(0o027)
    try:
        draw(examples["azel"], output=out)
        # A figure file of the mode's plain name, left by some earlier run,
        # is nobody's now: the next figure of the mode does not touch it.
        (out / "pointing_analysis_azel.png").write_bytes(b"an earlier run")
        draw(examples["azel"], output=out)
    finally:
        os.umask(mask)
    first, second = draw.written
    assert first != second
    for path in (first, second):
        assert os.path.dirname(path) == str(out) and FIGURE_NAME.fullmatch(os.path.basename(path)), path
        assert os.stat(path).st_mode & 0o777 == 0o640  # 0666 under the umask
    assert png_dpi(first) == pytest.approx((300, 300), abs=0.01)
    png = open(first, "rb").read()
    width, height = struct.unpack(">II", png[16:24])
    assert 4000 < width < 18 * 300 and 4000 < height < 18 * 300  # cropped to the drawn content
    assert open(second, "rb").read() == png
    assert sorted(os.listdir(out)) == sorted(
        [os.path.basename(first), os.path.basename(second), "pointing_analysis_azel.png"])
    assert (out / "pointing_analysis_azel.png").read_bytes() == b"an earlier run"


def _interrupted(self, fname, **kwargs):
    raise KeyboardInterrupt


@pytest.mark.parametrize("savefig, error", [(disk_full_savefig, OSError), (_interrupted, KeyboardInterrupt)],
                         ids=["disk-full", "interrupt"])
def test_a_figure_that_fails_to_be_saved_leaves_no_file(examples, draw, tmp_path, monkeypatch, savefig, error):
    monkeypatch.setattr(matplotlib.figure.Figure, "savefig", savefig)
    try:
        with pytest.raises(error):
            draw(examples["azel"], output=tmp_path / "out")
    finally:
        plt.close("all")
    assert os.listdir(tmp_path / "out") == []


def test_output_path_naming_a_file_fails_and_writes_nothing(examples, draw, tmp_path):
    blocker = tmp_path / "out"
    blocker.write_text("a file, not a folder")
    with pytest.raises(FileExistsError):
        draw(examples["azel"], output=blocker)
    assert os.listdir(tmp_path) == ["out"]


def test_term_names_are_drawn_literally(hostile, draw, tmp_path):
    # "$\frac$" fails as mathtext and "$x$" would show as an italic x; the
    # name of 43 characters that is HTML is cut like any long name.
    fig = draw(hostile, output=tmp_path)
    assert os.path.isfile(draw.written[-1])
    p12 = panels(fig)[12]
    shown = [t if len(t) <= 24 else t[:23] + "…" for t in hostile.terms]
    assert '<img src=x onerror="doc…' in shown
    for labels in (p12.get_xticklabels(), p12.get_yticklabels()):
        assert [t.get_text() for t in labels] == shown
        assert not any(t.get_parse_math() for t in labels)
        assert all(t._preprocess_math(t.get_text()) == (t.get_text(), False) for t in labels)


def png_size(folder):
    """Width and height of the one figure that plot_figure wrote into folder."""
    (png,) = folder.glob("*.png")
    return struct.unpack(">II", png.read_bytes()[16:24])


@pytest.fixture(scope="module")
def user_term_fits(tmp_path_factory):
    """The bundled HA/Dec example fitted with a user term whose name has the
    given length, one fit per length."""
    fits = {}

    def _fit(length):
        if length not in fits:
            fits[length] = fit_with_user_term(tmp_path_factory.mktemp("user term"), long_name(length))
        return fits[length]

    return _fit


@pytest.mark.parametrize("length", [24, 30, 400, 10000])
def test_a_long_term_name_is_cut_in_the_figure_which_keeps_its_size(user_term_fits, draw, tmp_path, length):
    # Every label widens the tight bounding box: a whole name of 10 000
    # characters made the figure too large for Agg to draw at 300 dpi.
    draw(user_term_fits(5), output=tmp_path / "short")
    short = png_size(tmp_path / "short")
    f = user_term_fits(length)
    p12 = panels(draw(f, output=tmp_path / "long"))[12]
    shown = f.terms[-1] if length == 24 else LONG_NAME_STEM + "…"
    for labels in (p12.get_xticklabels(), p12.get_yticklabels()):
        assert [t.get_text() for t in labels] == EXAMPLE_TERMS + [shown]
    assert png_size(tmp_path / "long") == pytest.approx(short, rel=0.1)


def test_a_run_with_a_name_of_10000_characters_shows_it_whole_outside_the_figure(tmp_path):
    root, launcher = copy_tree(DIST, tmp_path / "root")
    settings = os.path.join(root, "settings.ini")
    with open(settings, encoding="utf-8") as f:
        bundled = f.read()
    output = os.path.join(root, "output")

    def run_with(name):
        install_user_term(os.path.join(root, "app"), name)
        with open(settings, "w", encoding="utf-8") as f:
            f.write(bundled.replace(f"terms = {', '.join(EXAMPLE_TERMS)}\n",
                                    f"terms = {', '.join(EXAMPLE_TERMS + [name])}\n"))
        done = run(launcher, cwd=root)
        assert (done.returncode, done.stderr) == (0, "")
        return done.stdout

    run_with(long_name(5))
    short = embedded_figure(os.path.join(output, "results_hadec_example.html")).size
    name = long_name(10000)
    stdout = run_with(name)
    assert any(line.split()[:1] == [name] for line in stdout.split("\n"))  # its fitted-terms line
    page = os.path.join(output, "results_hadec_example.html")
    assert embedded_figure(page).size == pytest.approx(short, rel=0.1)
    with open(page, encoding="utf-8") as f:
        text = f.read()
    # The fitted terms, the prior's effect and the comparison; the matrix's
    # column and row.
    assert (text.count(f">{name}</td>"), text.count(f"<th>{name}</th>")) == (3, 2)
    with open(os.path.join(output, "coefficients_hadec_example.txt"), encoding="utf-8") as f:
        names = [line.split()[0] for line in f if not line.startswith("#")]
    assert names == EXAMPLE_TERMS + [name]


def test_module_constants_and_description():
    assert report.PLOT_FIGSIZE == (18, 18)
    assert report.PLOT_DPI == 300
    assert report.PLOT_STYLE == "default"
    assert report.plot_figure.__doc__ == (
        "The twelve-panel diagnostic figure. Residuals are those of the rigorous model.")


def test_agg_is_selected_whatever_the_configuration_names(tmp_path):
    # Debian's matplotlibrc names TkAgg; here the environment names a backend
    # that does not exist, which pyplot would fail to load at the first figure.
    code = f"""
import sys
sys.path[:0] = [{APP!r}, {DIST!r}]
import merivel.report as report
assert "matplotlib" not in sys.modules, "Matplotlib waits for the first figure"
from merivel.settings import load_settings
from merivel.analysis import load_data, fit_pointing_model, uncertainties_and_correlations
ctx = load_settings({os.path.join(EXAMPLES, "azel", "settings.ini")!r}, {APP!r})
data = load_data(ctx, ctx.data_file)
model, _, terms, history = fit_pointing_model(ctx, data, say=lambda _: None, verbose=False)
info, corr, _ = uncertainties_and_correlations(ctx, model, terms)
report.PLOT_DPI = 10
path = report.plot_figure(ctx, data, terms, {str(tmp_path)!r}, [info[t]["uncertainty"] for t in terms], corr,
                          model=model)
import matplotlib
print(path)
print(matplotlib.get_backend())
"""
    env = dict(os.environ, MPLBACKEND="module://merivel_no_such_backend")
    done = subprocess.run([os.path.join(DIST, "runtime", "python"), "-I", "-S", "-B", "-c", code], env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    path, backend = done.stdout.split()[-2:]
    assert backend == "agg"
    assert os.path.dirname(path) == str(tmp_path) and open(path, "rb").read(8) == b"\x89PNG\r\n\x1a\n"
