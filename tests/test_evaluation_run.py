"""The evaluation run: a coefficient file applied to a data set in both
model forms, the RMS table on the console, the residuals CSV, and every
input error as the red line with exit code 2."""
import csv
import io
import math
import os
import pathlib
import shutil
import sys

import numpy as np
import pytest

import quorlin  # noqa: F401  (its init registers evaluation_engine)
import evaluation_engine
from conftest import APP
from merivel import analysis, rigorous
from merivel.analysis import AS_PER_RAD, compute_residuals, coordinates, load_data
from merivel.pipeline import Console, run
from merivel.settings import SettingsError, load_settings
from worker_support import EXAMPLES, copy_bundled, copy_example, copy_root, settings_file, start_worker

LABEL = "Merivel200.exe --evaluate"
EXAMPLE_DATA = os.path.join(EXAMPLES, "azel", "azel_example.dat")
EXAMPLE_TERMS = ["IA", "IE", "CA", "NPAE", "AN", "AW", "TF"]


def evaluate(*args, default="/nowhere/settings.ini"):
    return evaluation_engine._evaluate([LABEL, *map(str, args)], pathlib.Path(APP), pathlib.Path(default))


@pytest.fixture(scope="module")
def fitted(tmp_path_factory):
    """The bundled example, fitted once by a fitting run."""
    folder = tmp_path_factory.mktemp("fitted") / "root"
    settings = copy_bundled(folder)
    ctx = load_settings(settings, APP)
    result = run(ctx, Console(io.StringIO()))
    return settings, ctx.data_file, result


def small_data(folder, stars=12, name="data.dat", comments=False):
    """The first stars of the bundled example; with comments, comment and
    blank lines between the data rows."""
    with open(EXAMPLE_DATA, encoding="utf-8") as f:
        rows = [line for line in f if not line.startswith("#")][:stars]
    text = "".join(("# note\n\n" if comments and i % 3 == 1 else "") + row for i, row in enumerate(rows))
    path = folder / name
    path.write_text("# header\n" + text, encoding="utf-8")
    return str(path)


def coefficient_file(folder, text="IA -62.4\nIE 35.1\n", name="coef.txt"):
    path = folder / name
    path.write_text(text, encoding="utf-8")
    return str(path)


def expected_run(settings, data, coefficients, external=False):
    """The table and the CSV bytes, computed here from the analysis functions."""
    ctx = load_settings(settings, APP)
    values = evaluation_engine.read_coefficients(coefficients)
    terms = list(values)
    coef = np.array(list(values.values())) / AS_PER_RAD
    table = load_data(ctx, data)
    c = coordinates(table)
    n = len(c[0])
    forms = [compute_residuals(ctx, coef, terms, *c, rigorous=r) for r in (True, False)]
    k = 0 if external else len(terms)
    rows = []
    for label, fn in [
        ("RMS " + ctx.labels[0], lambda r: np.sqrt(np.mean(r[:n] ** 2))),
        ("RMS " + ctx.labels[1], lambda r: np.sqrt(np.mean(r[n:] ** 2))),
        ("Total RMS on the sky", lambda r: np.sqrt(np.mean(r[:n] ** 2 + r[n:] ** 2))),
        ("Population SD", lambda r: np.sqrt(np.sum(r[:n] ** 2 + r[n:] ** 2) / (n - k))),
        ("Largest residual", lambda r: np.max(np.sqrt(r[:n] ** 2 + r[n:] ** 2))),
    ]:
        with np.errstate(all="ignore"):
            rows.append("  {0:<24}".format(label) + "".join("{0:14.2f}".format(fn(r)) for r in forms))
    out = "\n".join([
        "{0} stars from {1}   mode {2}".format(n, data, ctx.mode.upper()),
        "Coefficients from {0}: {1}".format(coefficients, ", ".join(terms)),
        "",
        "  arcsec                        rigorous   first order",
        *rows,
        "",
        "  Population SD with {0} degrees of freedom removed{1}.".format(k, " (--external)" if external else ""),
    ]) + "\n"
    buffer = io.StringIO()
    writer = csv.writer(buffer, lineterminator="\r\n")
    l1, l2 = ctx.labels
    writer.writerow(["star", l1 + "_deg", l2 + "_deg", "rigorous_d" + l1, "rigorous_d" + l2, "rigorous_total",
                     "first_order_d" + l1, "first_order_d" + l2, "first_order_total"])
    for i in range(n):
        fields = [str(i + 1), "{0:.6f}".format(np.degrees(c[0][i])), "{0:.6f}".format(np.degrees(c[1][i]))]
        for r in forms:
            a, b = r[i], r[n + i]
            fields += ["{0:.4f}".format(v) for v in (a, b, math.sqrt(a * a + b * b))]
        writer.writerow(fields)
    return out, buffer.getvalue().encode("utf-8"), ctx


def test_bundled_example_evaluated_with_its_coefficient_file(capsys, fitted):
    settings, data, result = fitted
    coefficients = result["coefficients"]
    assert evaluate(data, coefficients, settings) == 0
    out, err = capsys.readouterr()
    table, csv_bytes, ctx = expected_run(settings, data, coefficients)
    csv_path = os.path.join(ctx.output, "hadec_example_evaluate_residuals.csv")
    assert out == table + "  Residuals of every star (arcsec, predicted - observed): {}\n".format(csv_path)
    assert err == ""
    with open(csv_path, "rb") as f:
        written = f.read()
    assert written == csv_bytes
    assert written.count(b"\r\n") == 301 and b"\n" not in written.replace(b"\r\n", b"")
    assert not written.startswith(b"\xef\xbb\xbf")
    assert written.startswith(b"star,HA_deg,Dec_deg,rigorous_dHA,rigorous_dDec,rigorous_total,first_order_dHA,")
    # Coordinate 1 as the data table holds it, in [0, 360), also in HA/Dec.
    coordinate_1 = [float(row.split(b",")[1]) for row in written.split(b"\r\n")[1:-1]]
    assert min(coordinate_1) >= 0 and max(coordinate_1) > 180
    # The rigorous RMS of the fitting run, within the file's 4-decimal rounding.
    lines = out.splitlines()
    rigorous_column = [float(line.split()[-2]) for line in lines[4:8]]
    fitted_values = [*result["rms"], result["total_rms"], result["population_sd"]]
    assert rigorous_column == pytest.approx(fitted_values, abs=0.0051)


def test_external_changes_only_the_degrees_of_freedom(capsys, fitted):
    settings, data, result = fitted
    assert evaluate(data, result["coefficients"], settings) == 0
    internal = capsys.readouterr().out.splitlines()
    assert evaluate("--external", data, result["coefficients"], settings, "--external") == 0
    external = capsys.readouterr().out.splitlines()
    changed = [i for i, (a, b) in enumerate(zip(internal, external)) if a != b]
    assert changed == [7, 10]
    assert external[10] == "  Population SD with 0 degrees of freedom removed (--external)."
    assert external == expected_run(settings, data, result["coefficients"], external=True)[0].splitlines() + \
        external[11:]


def test_evaluated_by_the_worker_process(fitted, tmp_path):
    settings, data, result = fitted
    out = start_worker(copy_root(tmp_path / "root"), "--evaluate", data, result["coefficients"], settings)
    assert (out.returncode, out.stderr) == (0, "")
    assert out.stdout.splitlines()[0] == "300 stars from {}   mode HADEC".format(data)
    assert out.stdout.splitlines()[-1].startswith("  Residuals of every star (arcsec, predicted - observed): ")


def test_azel_example_with_typed_coefficients(capsys, tmp_path):
    folder = tmp_path / "azel"
    settings = copy_example(folder)
    coefficients = coefficient_file(tmp_path, "IA = -62.4\nIE, 35.1  # typed\nCA 24.7\nNPAE -18.3\nAN 11.6\n")
    data = str(folder / "azel_example.dat")
    assert evaluate(data, coefficients, settings) == 0
    out = capsys.readouterr().out
    table, csv_bytes, ctx = expected_run(settings, data, coefficients)
    assert out.startswith(table)
    assert out.splitlines()[4].startswith("  RMS Az  ") and out.splitlines()[5].startswith("  RMS El  ")
    with open(os.path.join(ctx.output, "azel_example_evaluate_residuals.csv"), "rb") as f:
        written = f.read()
    assert written == csv_bytes
    assert written.startswith(b"star,Az_deg,El_deg,rigorous_dAz,rigorous_dEl,rigorous_total,first_order_dAz,"
                              b"first_order_dEl,first_order_total\r\n")


@pytest.mark.parametrize(
    "data_name, csv_name",
    [
        ("night.1.dat", "night.1_evaluate_residuals.csv"),
        ("night12", "night12_evaluate_residuals.csv"),
        (".hidden", ".hidden_evaluate_residuals.csv"),
        ("back\\slash.dat", "slash_evaluate_residuals.csv"),  # "\" separates folders too
    ],
)
def test_csv_name(capsys, tmp_path, data_name, csv_name):
    settings = settings_file(tmp_path)
    data = small_data(tmp_path, name=data_name)
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    (out_dir / csv_name).write_bytes(b"an older file")  # replaced
    assert evaluate(data, coefficient_file(tmp_path), settings) == 0
    assert capsys.readouterr().out.endswith(": {}\n".format(out_dir / csv_name))
    assert (out_dir / csv_name).read_bytes().startswith(b"star,Az_deg,El_deg,")
    assert sorted(os.listdir(out_dir)) == [csv_name]


def test_star_column_counts_data_rows_across_comment_lines(capsys, tmp_path):
    settings = settings_file(tmp_path, output="made/here")
    data = small_data(tmp_path, stars=7, comments=True)
    assert evaluate(data, coefficient_file(tmp_path), settings) == 0
    with open(tmp_path / "made" / "here" / "data_evaluate_residuals.csv", "rb") as f:
        rows = f.read().split(b"\r\n")
    assert [r.split(b",")[0] for r in rows[1:-1]] == [str(i).encode() for i in range(1, 8)]
    assert rows[-1] == b""


@pytest.mark.parametrize("stars, terms, shown", [(2, "IA 1\nIE 2\n", "inf"), (2, "IA 1\nIE 2\nCA 3\n", "nan")])
def test_no_positive_divisor_for_the_population_sd(capsys, tmp_path, stars, terms, shown):
    settings = settings_file(tmp_path)
    assert evaluate(small_data(tmp_path, stars=stars), coefficient_file(tmp_path, terms), settings) == 0
    lines = capsys.readouterr().out.splitlines()
    assert lines[7] == "  {0:<24}".format("Population SD") + "{0:>14}".format(shown) * 2
    assert all(math.isfinite(float(v)) for line in lines[4:7] + lines[8:9] for v in line.split()[-2:])
    assert os.path.isfile(tmp_path / "out" / "data_evaluate_residuals.csv")


def test_non_finite_coefficients_give_non_finite_figures(capsys, tmp_path):
    settings = settings_file(tmp_path)
    assert evaluate(small_data(tmp_path), coefficient_file(tmp_path, "IA nan\nIE 1\n"), settings) == 0
    rows = capsys.readouterr().out.splitlines()[4:9]
    assert [row.split()[-2:] for row in rows] == [["nan", "nan"]] * 5


def test_repeated_term_counts_once(capsys, tmp_path):
    settings = settings_file(tmp_path)
    coefficients = coefficient_file(tmp_path, "IA 5\nIE 2\nIA -62.4\n")
    assert evaluate(small_data(tmp_path), coefficients, settings) == 0
    out = capsys.readouterr().out.splitlines()
    assert out[1] == "Coefficients from {}: IA, IE".format(coefficients)
    assert out[10] == "  Population SD with 2 degrees of freedom removed."


def test_unrepresentable_characters_are_printed_as_question_marks(monkeypatch, tmp_path):
    folder = tmp_path / "nuit-été"
    folder.mkdir()
    settings = settings_file(folder)
    data = small_data(folder)
    buffer = io.BytesIO()
    monkeypatch.setattr(sys, "stdout", io.TextIOWrapper(buffer, encoding="ascii", errors="strict"))
    monkeypatch.setattr(sys, "stderr", io.TextIOWrapper(io.BytesIO(), encoding="ascii", errors="strict"))
    assert evaluate(data, coefficient_file(folder), settings) == 0
    assert (sys.stdout.errors, sys.stderr.errors) == ("replace", "replace")
    sys.stdout.flush()
    first = buffer.getvalue().decode("ascii").splitlines()[0]
    assert first == "12 stars from {}   mode AZEL".format(data.replace("é", "?"))


def test_a_stream_without_the_setting_is_left_as_it_is(monkeypatch, capsys, tmp_path):
    class Plain:
        def __init__(self):
            self.parts = []

        def write(self, s):
            self.parts.append(s)

    plain = Plain()
    monkeypatch.setattr(sys, "stdout", plain)
    assert evaluate("--help") == 0
    assert "".join(plain.parts).startswith("Merivel -- how well")


def input_error_cases(tmp_path):
    """(arguments, expected message) for inputs with one or more faults."""
    good_settings = settings_file(tmp_path)
    data = small_data(tmp_path)
    missing = str(tmp_path / "missing.dat")
    coefficients = coefficient_file(tmp_path)
    bad_coefficients = coefficient_file(tmp_path, "IA 1\nIE 2x\n", name="bad.txt")
    unknown = coefficient_file(tmp_path, "IA 1\nXX 2\n", name="unknown.txt")
    other_mode = coefficient_file(tmp_path, "IA 1\nIH 2\n", name="other.txt")
    (tmp_path / "no_terms").mkdir()
    no_terms = tmp_path / "no_terms" / "settings.ini"
    no_terms.write_text("[data]\nmode = azel\nfile = x.dat\n[model]\n[output]\nfolder = out\n")
    latin1 = tmp_path / "latin1.txt"
    latin1.write_bytes(b"IA 1 # \xe9\n")

    def settings_message(path):
        with pytest.raises(SettingsError) as err:
            load_settings(str(path), APP)
        return str(err.value)

    def term_message(names):
        ctx = load_settings(good_settings, APP)
        load_data(ctx, data)
        with pytest.raises(Exception) as err:
            ctx.termset(names)
        return str(err.value)

    return [
        ([data, coefficients], "Settings file not found: /nowhere/settings.ini"),
        ([missing, str(tmp_path / "nope.txt"), tmp_path / "none.ini"], settings_message(tmp_path / "none.ini")),
        ([data, coefficients, no_terms], settings_message(no_terms)),
        ([missing, str(tmp_path), good_settings], "Coefficient file not found: {}".format(tmp_path)),
        ([missing, str(tmp_path / "nope.txt"), good_settings],
         "Coefficient file not found: {}".format(tmp_path / "nope.txt")),
        ([missing, bad_coefficients, good_settings], "bad.txt, line 2: '2x' is not a number"),
        ([missing, str(latin1), good_settings],
         "'utf-8' codec can't decode byte 0xe9 in position 7: invalid continuation byte"),
        ([missing, unknown, good_settings], analysis_message(load_settings(good_settings, APP), missing)),
        ([data, unknown, good_settings], term_message(["IA", "XX"])),
        ([data, other_mode, good_settings], term_message(["IA", "IH"])),
    ]


def analysis_message(ctx, path):
    with pytest.raises(analysis.DataError) as err:
        load_data(ctx, path)
    return str(err.value)


def test_input_errors_in_order_as_the_red_line(capsys, tmp_path):
    for args, message in input_error_cases(tmp_path):
        assert evaluate(*args) == 2, args
        out, err = capsys.readouterr()
        assert (out, err) == ("evaluate stopped: {}\n".format(message), ""), args
    assert not os.path.exists(tmp_path / "out")


def test_unknown_term_message_is_the_term_sets(tmp_path, capsys):
    settings = settings_file(tmp_path)
    assert evaluate(small_data(tmp_path), coefficient_file(tmp_path, "IA 1\nIH 2\n"), settings) == 2
    assert capsys.readouterr().out.startswith("evaluate stopped: Unknown term(s) for the Az/El mode: IH.")


def test_red_line_with_colour_on(monkeypatch, tmp_path):
    class Terminal(io.StringIO):
        def isatty(self):
            return True

    for name in ("WT_SESSION", "ANSICON", "ConEmuANSI"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("TERM", "xterm-256color")
    monkeypatch.setattr(sys, "stdout", Terminal())
    assert evaluate(small_data(tmp_path), coefficient_file(tmp_path)) == 2
    assert sys.stdout.getvalue() == "\x1b[31mevaluate stopped: Settings file not found: /nowhere/settings.ini\x1b[0m\n"


@pytest.mark.parametrize(
    "error, status",
    [
        (lambda: rigorous.ConvergenceError("The flexure terms did not settle."), 2),
        (lambda: ValueError("some value problem"), 2),
        (lambda: UnicodeError("a value error too"), 2),
        (lambda: RuntimeError("not an input error"), None),
        (lambda: KeyError("x"), None),
    ],
)
def test_failures_inside_the_guarded_steps(capsys, monkeypatch, tmp_path, error, status):
    def failing(*args, **kwargs):
        raise error()

    monkeypatch.setattr(analysis, "compute_residuals", failing)
    args = (small_data(tmp_path), coefficient_file(tmp_path), settings_file(tmp_path))
    if status is None:
        with pytest.raises(type(error())):
            evaluate(*args)
        assert capsys.readouterr().out == ""
    else:
        assert evaluate(*args) == status
        assert capsys.readouterr().out == "evaluate stopped: {}\n".format(error())


def test_convention_check_at_the_middle_star(capsys, monkeypatch, tmp_path):
    # Commanded elevations 30, 50, 50, 20: by a stable sort the order is
    # stars 4, 1, 2, 3, and position 4 div 2 = 2 is star 2 (the first 50).
    rows = ["10 30 10.01 30.01", "20 50 20.01 50.01", "40 50 40.01 50.01", "50 20 50.01 20.01"]
    data = tmp_path / "data.dat"
    data.write_text("\n".join(rows) + "\n")
    calls = []

    def record(columns, terms, mode, phi=None, c1_deg=37.0, c2_deg=55.0, tol=1e-4, verbose=True):
        calls.append((terms, mode, phi, c1_deg, c2_deg, tol, verbose))
        return False

    monkeypatch.setattr(rigorous, "verify_conventions", record)
    assert evaluate(str(data), coefficient_file(tmp_path, "IA 1\nCA 2\n"), settings_file(tmp_path)) == 2
    assert capsys.readouterr().out == \
        "evaluate stopped: The rotation terms in tessary.py have been changed; restore that file.\n"
    (terms, mode, phi, c1, c2, tol, verbose), = calls
    assert (terms, mode, phi, tol, verbose) == (["IA", "CA"], "azel", None, 1e-4, False)
    assert c1 == pytest.approx(20.0, abs=1e-12) and c2 == pytest.approx(50.0, abs=1e-12)


def test_a_csv_that_cannot_be_written_passes_through(capsys, tmp_path):
    (tmp_path / "out").write_text("a file where the output folder should be")
    with pytest.raises(FileExistsError):
        evaluate(small_data(tmp_path), coefficient_file(tmp_path), settings_file(tmp_path))
    assert "  Population SD with 2 degrees of freedom removed." in capsys.readouterr().out


def test_through_the_worker_an_unwritable_csv_is_unexpected(tmp_path):
    (tmp_path / "out").write_text("a file")
    out = start_worker(copy_root(tmp_path / "root"), "--evaluate", small_data(tmp_path), coefficient_file(tmp_path),
                       settings_file(tmp_path))
    assert out.returncode == 3
    assert out.stderr.splitlines()[0] == \
        "Merivel encountered an unexpected error: FileExistsError [Errno 17] File exists: '{}'".format(tmp_path / "out")
    assert out.stderr.splitlines()[-1].startswith("FileExistsError: ")
