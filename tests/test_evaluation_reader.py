"""The coefficient file reader: lenient about separators and comments,
strict about numbers, with messages that point at the faulty line."""
import math

import pytest

import quorlin  # noqa: F401  (its init registers evaluation_engine)
import evaluation_engine
from evaluation_engine import read_coefficients


def write(tmp_path, data, name="coef.txt"):
    path = tmp_path / name
    path.write_bytes(data if isinstance(data, bytes) else data.encode("utf-8"))
    return str(path)


@pytest.mark.parametrize(
    "line, value",
    [
        ("IA 12.5", 12.5),
        ("IA=12.5", 12.5),
        ("IA = 12.5", 12.5),
        ("IA,12.5", 12.5),
        ("IA\t \t12.5", 12.5),
        ("  IA   12.5   # a trailing comment", 12.5),
        ("IA 12,5", 12.0),  # the comma separates fields; the third is ignored
        ("IA 12.5 arcsec", 12.5),
        ("IA 1_0.5", 10.5),
        ("IA -Infinity", -math.inf),
        ("IA +inf", math.inf),
        ("IA 1e400", math.inf),
        ("IA .5E-1", 0.05),
        ("IA -0", -0.0),
    ],
)
def test_line_gives_value(tmp_path, line, value):
    result = read_coefficients(write(tmp_path, line + "\n"))
    assert list(result.items()) == [("IA", value)]
    assert math.copysign(1, result["IA"]) == math.copysign(1, value)


def test_nan_is_a_value(tmp_path):
    assert math.isnan(read_coefficients(write(tmp_path, "IA NaN"))["IA"])


@pytest.mark.parametrize(
    "line, message",
    [
        ("IA", "coef.txt, line 1: cannot read 'IA'"),
        ("= , =", "coef.txt, line 1: cannot read '     '"),
        ("IA =", "coef.txt, line 1: cannot read 'IA  '"),
        ("IA 12.5as", "coef.txt, line 1: '12.5as' is not a number"),
        ("IA 1__0", "coef.txt, line 1: '1__0' is not a number"),
        ("IA 0x10", "coef.txt, line 1: '0x10' is not a number"),
        ("IA 12;5", "coef.txt, line 1: '12;5' is not a number"),
        ("IA it's", "coef.txt, line 1: \"it's\" is not a number"),
        ("IA \\x", "coef.txt, line 1: '\\\\x' is not a number"),
        ("IA\x0b", "coef.txt, line 1: cannot read 'IA'"),
        ("IA \x01", "coef.txt, line 1: '\\x01' is not a number"),
        # A quote shows at most 200 characters, then "…".
        ("IA " + "9" * 200 + "x", "coef.txt, line 1: '" + "9" * 200 + "\u2026' is not a number"),
        ("N" * 150 + "=" * 60, "coef.txt, line 1: cannot read '" + "N" * 150 + " " * 50 + "\u2026'"),
    ],
)
def test_line_gives_message(tmp_path, line, message):
    with pytest.raises(ValueError) as err:
        read_coefficients(write(tmp_path, line + "\n"))
    assert str(err.value) == message


@pytest.mark.parametrize(
    "text",
    ["1", "-1.5", "+.25E-2", "5.", "1_000", "1_0e1_0", "0_0", "00.5", "1e-400", "2.4703282292062328e-324",
     "1.7976931348623157e308", "0.1", "3.141592653589793238462643383279", "123456789012345678901234567890",
     "9007199254740993", "inF", "-INFINITY", "nan", "-nan",
     "", "_1", "1_", "1__0", "1_.5", "1._5", "1e", "e1", ".", "+-1", "1e1.5", "0x1p3", "0b1", "1j", "in_f",
     "infinit", "nan1", "٣", "1٫5", "１２"],
)
def test_numbers_as_the_interpreter_reads_them(tmp_path, text):
    # The interpreter's float() is the reference, with one decision of ours:
    # decimal digits of other scripts are not accepted.
    try:
        expected = float(text) if text.isascii() else None
    except ValueError:
        expected = None
    path = write(tmp_path, "IA " + text if text else "IA")
    if expected is None:
        with pytest.raises(ValueError, match="coef.txt, line 1: "):
            read_coefficients(path)
        return
    value = read_coefficients(path)["IA"]
    if math.isnan(expected):
        assert math.isnan(value)
    else:
        assert value == expected and math.copysign(1, value) == math.copysign(1, expected)


def test_line_numbers_count_every_physical_line(tmp_path):
    # Comments, blank lines and every kind of line end count; the fifth
    # line after three comment lines and a blank one is line 5.
    path = write(tmp_path, "# one\r# two\r\n# three\n\rIE\n")
    with pytest.raises(ValueError, match=r"^coef\.txt, line 5: cannot read 'IE'$"):
        read_coefficients(path)


def test_repeated_name_keeps_first_position_and_last_value(tmp_path):
    result = read_coefficients(write(tmp_path, "IA 1\nIE 2\nCA 3\nIA 4\n"))
    assert list(result.items()) == [("IA", 4.0), ("IE", 2.0), ("CA", 3.0)]
    assert type(result) is dict


def test_names_keep_case_and_characters(tmp_path):
    result = read_coefficients(write(tmp_path, "ia 1\nHZCZ2\u00e9 2\n"))
    assert list(result) == ["ia", "HZCZ2\u00e9"]


@pytest.mark.parametrize("text", ["", "# only a comment\n\n   \n# another\r\n", "#IA 1"])
def test_no_coefficients(tmp_path, text):
    with pytest.raises(ValueError) as err:
        read_coefficients(write(tmp_path, text, name="night.coef"))
    assert str(err.value) == "night.coef contains no coefficients"


def test_byte_order_mark_is_kept(tmp_path):
    # Before a comment, the mark alone is left of line 1.
    with pytest.raises(ValueError) as err:
        read_coefficients(write(tmp_path, "\ufeff# header\nIA 1\n"))
    assert str(err.value) == "coef.txt, line 1: cannot read '\\ufeff'"
    # Before a coefficient, it stays at the front of the name.
    assert list(read_coefficients(write(tmp_path, "\ufeffIA 1\n"))) == ["\ufeffIA"]


def test_invalid_utf8_is_the_decoders_own_error(tmp_path):
    data = b"IA 1\nIE \xff2\n"
    with pytest.raises(UnicodeDecodeError) as err:
        read_coefficients(write(tmp_path, data))
    with pytest.raises(UnicodeDecodeError) as python:
        data.decode("utf-8")
    assert str(err.value) == str(python.value) == (
        "'utf-8' codec can't decode byte 0xff in position 8: invalid start byte")


def test_an_invalid_byte_after_a_faulty_line_is_still_the_decoders_error(tmp_path):
    with pytest.raises(UnicodeDecodeError):
        read_coefficients(write(tmp_path, b"IA\n\xc3("))


def test_open_failure_passes_through(tmp_path):
    with pytest.raises(IsADirectoryError):
        read_coefficients(str(tmp_path))
    with pytest.raises(FileNotFoundError):
        read_coefficients(str(tmp_path / "missing.txt"))


def test_message_names_the_file_without_its_folder(tmp_path):
    folder = tmp_path / "sub dir"
    folder.mkdir()
    with pytest.raises(ValueError, match=r"^night 1\.txt, line 2: "):
        read_coefficients(write(folder, "IA 1\nIE x\n", name="night 1.txt"))


def test_module_registered_by_the_worker_init():
    import sys

    assert evaluation_engine.__name__ == "evaluation_engine"
    assert sys.modules["evaluation_engine"] is evaluation_engine
    assert quorlin.__name__ == "quorlin"
    assert evaluation_engine.__doc__.startswith("Merivel -- how well does a GIVEN pointing model")


def test_a_written_coefficient_file_reads_back(tmp_path):
    import types

    import numpy as np

    from merivel.report import write_coefficients

    terms = ["IA", "IE", "NPAE", "LONGNAME", "ACEC2X3Y", "Δx", "TF"]
    radians = np.array([-3.1e-4, 1.7e-4, -1e-11, 2.5e-5, -1234567.8 / 206264.80624709636, 7e-6, 0.0])
    ctx = types.SimpleNamespace(mode="hadec", latitude=-29.25)
    path = write_coefficients(ctx, str(tmp_path), terms, types.SimpleNamespace(coef_=radians), "night")
    result = read_coefficients(path)
    assert list(result) == terms
    assert list(result.values()) == [float("{0:.4f}".format(v)) for v in np.degrees(radians) * 3600.0]
