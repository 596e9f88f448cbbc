"""Reading the pointing data file: messages, comments, ranges, auxiliary
columns and the effects on the run context."""
import errno
import locale
import os
import types

import numpy as np
import pytest

from merivel.analysis import DataError, coordinates, load_data

ROW = "10.0 45.0 10.01 45.02"
UNREADABLE = "/proc/self/mem"


def ctx_for(mode="azel", aux1=("none", None), aux2=("none", None)):
    # load_data reads mode and the two specifications and writes aux1/aux2
    # and data_lines; any object with those attributes will do.
    return types.SimpleNamespace(mode=mode, aux1_spec=aux1, aux2_spec=aux2, aux1=None, aux2=None)


def write(tmp_path, text, name="run.dat"):
    path = tmp_path / name
    path.write_bytes(text.encode("utf-8") if isinstance(text, str) else text)
    return str(path)


def message(ctx, path):
    with pytest.raises(DataError) as err:
        load_data(ctx, path)
    assert type(err.value) is DataError and len(err.value.args) == 1
    return err.value.args[0]


def test_data_error_is_a_plain_exception():
    assert DataError.__bases__ == (Exception,)
    assert DataError.__doc__ == "A problem in the data file, explained in plain language."


@pytest.mark.parametrize("kind", ["missing", "folder"])
def test_missing_file_names_the_full_path(tmp_path, kind):
    path = str(tmp_path / "nowhere.dat") if kind == "missing" else str(tmp_path)
    assert message(ctx_for(), path) == (
        f"Data file not found: {path}\nSet \"file\" in [data] of the settings file. "
        "Relative paths are taken from the folder of the settings file."
    )


def test_file_name_with_a_byte_that_is_not_utf8(tmp_path):
    # On POSIX such a byte reaches Python as a lone surrogate; messages show
    # it escaped, as the settings reader's messages do.
    folder = tmp_path / os.fsdecode(b"caf\xe9")
    folder.mkdir()
    missing = str(folder / os.fsdecode(b"run\xe9.dat"))
    assert message(ctx_for(), missing) == (
        "Data file not found: " + missing.encode("utf-8", "backslashreplace").decode() + "\nSet \"file\" in [data] "
        "of the settings file. Relative paths are taken from the folder of the settings file."
    )
    path = write(folder, "1 2 3\n", name=os.fsdecode(b"run\xe9.dat"))
    assert message(ctx_for(), path) == "run\\udce9.dat, line 1: 3 values, but at least 4 are needed."
    write(folder, ROW + "\n", name=os.fsdecode(b"run\xe9.dat"))
    assert len(load_data(ctx_for(), path)) == 1


@pytest.mark.parametrize(
    "text, mode, aux1, aux2, expected",
    [
        ("1 2 3\n" + ROW + "\n", "azel", None, None, "run.dat, line 1: 3 values, but at least 4 are needed."),
        ("# head\n\n" + ROW + "\n1 2 3 # three\n", "azel", None, None,
         "run.dat, line 4: 3 values, but at least 4 are needed."),
        (ROW + " 1 2\n" + ROW + " 1 2\n\n" + ROW + " 1\n", "azel", None, None,
         "run.dat, line 4: 5 values, but earlier lines have 6. Every line needs the same number of columns."),
        ("", "azel", None, None, "run.dat contains no data."),
        ("# only a comment\n\n   \n\t# another\n", "azel", None, None, "run.dat contains no data."),
        ("az el az el\n" + ROW + "\n", "azel", None, None,
         'run.dat: Unable to parse string "az" at position 0'),
        (ROW + " 1.5\n" + ROW + " n/a?\n", "azel", None, None,
         'run.dat: Unable to parse string "n/a?" at position 1'),
        (ROW + " 1 2\n", "azel", ("column", 7), None, "aux1 = column 7, but the data file has only 6 columns."),
        (ROW + " 1 2\n", "azel", ("column", 6), ("column", 9),
         "aux2 = column 9, but the data file has only 6 columns."),
        # A quoted value runs over the line end: the reader sees one row.
        ('10 20 30 "40\n" 50 60 70\n', "azel", None, None,
         "run.dat: could not match every data line; check for unusual characters."),
        ("360.5 45 10 45\n", "azel", None, None,
         "Azimuth values must be between -360 and 360 degrees (coord1_real)."),
        ("10 45 -360.5 45\n", "azel", None, None,
         "Azimuth values must be between -360 and 360 degrees (coord1_actual)."),
        ("10 -0.5 10 45\n", "azel", None, None, "Elevation values must be between 0 and 90 degrees (coord2_real)."),
        ("10 45 10 90.01\n", "azel", None, None,
         "Elevation values must be between 0 and 90 degrees (coord2_actual)."),
        ("-400 45 10 45\n", "hadec", None, None,
         "Hour angle values must be between -360 and 360 degrees (coord1_real)."),
        ("10 45 10 -90.5\n", "hadec", None, None,
         "Declination values must be between -90 and 90 degrees (coord2_actual)."),
        # Every coordinate-1 column is checked before any coordinate-2 column.
        ("10 95 400 45\n", "azel", None, None,
         "Azimuth values must be between -360 and 360 degrees (coord1_actual)."),
        ("10 nan 10 45\n", "azel", None, None, "Column coord2_real contains missing or infinite values."),
        ("10 45 NaN 45\n", "hadec", None, None, "Column coord1_actual contains missing or infinite values."),
        ("10 45 10 45\n10 45 10\n", "azel", None, None, "run.dat, line 2: 3 values, but at least 4 are needed."),
        ("inf 45 10 45\n", "azel", None, None, "Azimuth values must be between -360 and 360 degrees (coord1_real)."),
        ("10 45 10 -inf\n", "hadec", None, None,
         "Declination values must be between -90 and 90 degrees (coord2_actual)."),
    ],
)
def test_messages(tmp_path, text, mode, aux1, aux2, expected):
    ctx = ctx_for(mode, aux1 or ("none", None), aux2 or ("none", None))
    assert message(ctx, write(tmp_path, text)) == expected


def test_reader_failure_keeps_its_cause(tmp_path):
    with pytest.raises(DataError) as err:
        load_data(ctx_for(), write(tmp_path, ROW + "\nx 1 2 3\n"))
    assert isinstance(err.value.__cause__, ValueError)


def test_comments_blank_lines_and_line_numbers(tmp_path):
    text = "# site: test\n# second comment\n" + ROW + "\n20 50 20.5 50.5 # note\n\n30 60 30 60\n"
    ctx = ctx_for()
    data = load_data(ctx, write(tmp_path, text))
    assert ctx.data_lines == [3, 4, 6]
    assert list(data.columns) == ["coord1_real", "coord2_real", "coord1_actual", "coord2_actual"]
    assert list(data.index) == [0, 1, 2]
    np.testing.assert_array_equal(data["coord1_actual"], np.radians([10.01, 20.5, 30.0]))
    assert not hasattr(ctx, "aux") and ctx.aux1 is None and ctx.aux2 is None


@pytest.mark.parametrize("eol", ["\n", "\r\n", "\r"])
def test_indented_comments_and_every_line_end(tmp_path, eol):
    # A comment indented by blanks or a tab is a comment, not an empty row.
    lines = ["# header", "   # indented note", ROW, "\t# tabbed", "  ", "20 50 20 50   # trailing", "\t \t"]
    ctx = ctx_for()
    data = load_data(ctx, write(tmp_path, eol.join(lines) + eol))
    assert ctx.data_lines == [3, 6]
    assert len(data) == 2
    np.testing.assert_array_equal(data["coord2_real"], np.radians([45.0, 50.0]))


def test_reader_messages_count_skipped_lines_too(tmp_path):
    # The table reader sees every data line at its own place, so the line
    # number in its message is the file's.
    text = '  # indented\n\n10 20 30 40\n1 2 3 "4\n5" 6 7 8\n'
    assert message(ctx_for(), write(tmp_path, text)) == (
        "run.dat: Error tokenizing data. C error: Expected 4 fields in line 4, saw 7\n"
    )


def test_reduction_modulo_360_and_bounds(tmp_path):
    text = "-360 0 -90 90\n0 90 360 0\n360 12.5 359.999 45\n"
    data = load_data(ctx_for(), write(tmp_path, text))
    c1r, c2r, c1a, c2a = coordinates(data)
    np.testing.assert_array_equal(c1r, [0.0, 0.0, 0.0])
    np.testing.assert_array_equal(c1a, np.radians([270.0, 0.0, 359.999]))
    np.testing.assert_array_equal(c2r, np.radians([0.0, 90.0, 12.5]))
    np.testing.assert_array_equal(c2a, np.radians([90.0, 0.0, 45.0]))
    assert (c1r >= 0).all() and (c1a < 2 * np.pi).all()


def test_hour_angles_end_in_0_to_360_and_declination_bounds(tmp_path):
    data = load_data(ctx_for("hadec"), write(tmp_path, "-30 -90 330 90\n15 -45 -345 -89.5\n"))
    c1r, c2r, c1a, c2a = coordinates(data)
    np.testing.assert_allclose(np.degrees(c1r), [330.0, 15.0])
    np.testing.assert_allclose(np.degrees(c1a), [330.0, 15.0])
    np.testing.assert_array_equal(c2r, np.radians([-90.0, -45.0]))


def test_auxiliary_columns(tmp_path):
    text = "10 45 10 45 1.5 -2 7\n20 50 20 50 2.5 -3 8.25\n"
    ctx = ctx_for(aux1=("column", 7), aux2=("value", 3.0))
    ctx.aux2 = 3.0
    data = load_data(ctx, write(tmp_path, text))
    assert isinstance(ctx.aux1, np.ndarray) and ctx.aux1.dtype == np.float64
    np.testing.assert_array_equal(ctx.aux1, [7.0, 8.25])
    assert ctx.aux2 == 3.0
    assert data.shape == (2, 4)


def test_auxiliary_values_stay_when_a_later_check_fails(tmp_path):
    ctx = ctx_for(aux1=("column", 5))
    assert message(ctx, write(tmp_path, "10 95 10 45 4\n")).startswith("Elevation")
    np.testing.assert_array_equal(ctx.aux1, [4.0])
    # The line numbers are stored before the range checks run...
    assert ctx.data_lines == [1]
    # ...but after the cross-check.
    ctx = ctx_for()
    text = message(ctx, write(tmp_path, '10 20 30 "40\n" 50 60 70\n'))
    assert text == "run.dat: could not match every data line; check for unusual characters."
    assert not hasattr(ctx, "data_lines")


def test_real_run_with_header_and_rotator_column(fixtures_dir):
    path = os.path.join(fixtures_dir, "data", "auxtel_20200126.dat")
    ctx = ctx_for(aux1=("column", 5))
    data = load_data(ctx, path)
    raw = np.loadtxt(path)
    assert len(data) == 17 == len(raw)
    assert ctx.data_lines == list(range(12, 29))
    np.testing.assert_array_equal(ctx.aux1, raw[:, 4])
    c1r, c2r, c1a, c2a = coordinates(data)
    np.testing.assert_array_equal(c1r, np.radians(raw[:, 0] % 360))
    np.testing.assert_array_equal(c2a, np.radians(raw[:, 3]))
    # Plain float arrays, not views into the table.
    c1r[:] = 0.0
    assert data.iloc[0, 0] != 0.0


def test_undecodable_bytes_pass_unchanged(tmp_path):
    encoding = locale.getpreferredencoding(False)
    try:
        b"\xff\xfe\xff".decode(encoding)
        pytest.skip(f"{encoding} decodes every byte")
    except UnicodeDecodeError:
        pass
    with pytest.raises(UnicodeDecodeError):
        load_data(ctx_for(), write(tmp_path, ROW.encode() + b"\n\xff\xfe\xff 1 2 3\n"))


def test_unreadable_file_passes_unchanged():
    # A regular file that the system refuses to read, for every account:
    # reading a process's memory at offset 0 fails with EIO.
    with pytest.raises(OSError) as err:
        load_data(ctx_for(), UNREADABLE)
    assert err.value.errno == errno.EIO
