"""The coefficient file: its exact bytes, the value and latitude texts, and
every failure to write it as the interpreter's OSError."""
import errno
import math
import os
import types

import numpy as np
import pytest

from merivel.analysis import AS_PER_RAD
from merivel.report import write_coefficients


def model(*arcsec):
    return types.SimpleNamespace(coef_=np.array([v / AS_PER_RAD for v in arcsec]))


def context(**fields):
    fields.setdefault("mode", "azel")
    return types.SimpleNamespace(**fields)


def lines_of(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8").split("\n")


def test_exact_bytes_of_a_small_model(tmp_path):
    ctx = context(mode="hadec", latitude=31.9583)
    path = write_coefficients(ctx, str(tmp_path), ["IH", "ID", "NPAE"], model(-62.4, 35.125, 0.00004), "night.1")
    assert path == os.path.join(str(tmp_path), "coefficients_night.1.txt")
    with open(path, "rb") as f:
        assert f.read() == (
            b"# Merivel v2.1.1 rigorous fit\n"
            b"# data: night.1   mode: hadec   latitude: 31.9583\n"
            b"# values in arcsec; this file can be read by evaluate.py\n"
            b"IH            -62.4000\n"
            b"ID            +35.1250\n"
            b"NPAE           +0.0000\n"
        )
    assert len("IH            -62.4000") == 22


@pytest.mark.parametrize(
    "name, radians, line",
    [
        ("IA", 0.0, "IA             +0.0000"),
        ("IA", -0.0, "IA             +0.0000"),
        ("IA", -1e-5 / AS_PER_RAD, "IA             -0.0000"),
        ("IA", float("nan"), "IA                +nan"),
        ("IA", -float("nan"), "IA                +nan"),
        ("IA", math.inf, "IA                +inf"),
        ("IA", -math.inf, "IA                -inf"),
        ("NPAE", 1.5 / AS_PER_RAD, "NPAE           +1.5000"),
        ("LONGNAME", 2.0 / AS_PER_RAD, "LONGNAME       +2.0000"),
        ("ACEC2X3Y", -12345678.9 / AS_PER_RAD, "ACEC2X3Y-12345678.9000"),
        ("Δx", 3.0 / AS_PER_RAD, "Δx             +3.0000"),
        ("a b#c=d,", 1.0 / AS_PER_RAD, "a b#c=d,       +1.0000"),
    ],
)
def test_term_lines(tmp_path, name, radians, line):
    m = types.SimpleNamespace(coef_=np.array([radians]))
    path = write_coefficients(context(), str(tmp_path), [name], m, "run")
    assert lines_of(path)[3:] == [line, ""]


class Bare:
    mode = "azel"


@pytest.mark.parametrize(
    "ctx, text",
    [
        (Bare(), "none"),
        (context(latitude=None), "none"),
        (context(latitude=52), "52.0"),
        (context(latitude=52.1), "52.1"),
        (context(latitude=-33.5), "-33.5"),
        (context(latitude=5e-05), "5e-05"),
        (context(latitude=np.float64(-29.361667)), "-29.361667"),
    ],
)
def test_latitude_text(tmp_path, ctx, text):
    path = write_coefficients(ctx, str(tmp_path), ["IA"], model(1.0), "run")
    assert lines_of(path)[1] == "# data: run   mode: azel   latitude: " + text


class Unreadable:
    mode = "azel"

    @property
    def latitude(self):
        raise KeyError("latitude")


def test_a_latitude_that_fails_to_be_read_is_not_taken_for_an_absent_one(tmp_path):
    with pytest.raises(KeyError, match="latitude"):
        write_coefficients(Unreadable(), str(tmp_path), ["IA"], model(1.0), "run")


@pytest.mark.parametrize("terms, values", [(["IA", "IE", "CA"], (1.0, 2.0)), (["IA", "IE"], (1.0, 2.0, 3.0))])
def test_terms_and_coefficients_are_paired_up_to_the_shorter(tmp_path, terms, values):
    path = write_coefficients(context(), str(tmp_path), terms, model(*values), "run")
    assert lines_of(path)[3:] == ["IA             +1.0000", "IE             +2.0000", ""]


def test_an_earlier_file_is_replaced(tmp_path):
    (tmp_path / "coefficients_run.txt").write_text("old content that is longer than the new one\n" * 50)
    path = write_coefficients(context(), str(tmp_path), ["IA"], model(1.0), "run")
    assert lines_of(path)[3:] == ["IA             +1.0000", ""]


def test_failures_are_os_errors_with_the_systems_text(tmp_path):
    with pytest.raises(FileNotFoundError) as missing:
        write_coefficients(context(), str(tmp_path / "missing"), ["IA"], model(1.0), "run")
    assert missing.value.errno == errno.ENOENT
    assert missing.value.filename == str(tmp_path / "missing" / "coefficients_run.txt")
    assert str(missing.value) == "[Errno 2] No such file or directory: '{0}'".format(missing.value.filename)

    (tmp_path / "a_file").write_text("")
    with pytest.raises(NotADirectoryError):
        write_coefficients(context(), str(tmp_path / "a_file"), ["IA"], model(1.0), "run")

    (tmp_path / "coefficients_run.txt").mkdir()
    with pytest.raises(IsADirectoryError):
        write_coefficients(context(), str(tmp_path), ["IA"], model(1.0), "run")


@pytest.mark.skipif(not os.access("/dev/full", os.W_OK), reason="needs /dev/full")
def test_a_full_disk_fails(tmp_path):
    os.symlink("/dev/full", tmp_path / "coefficients_full.txt")
    with pytest.raises(OSError) as full:
        write_coefficients(context(), str(tmp_path), ["IA"], model(1.0), "full")
    assert full.value.errno == errno.ENOSPC
    assert "No space left on device" in str(full.value)


class Unfitted:
    @property
    def coef_(self):
        raise RuntimeError("no coefficients")


@pytest.mark.parametrize("earlier", [None, "# an earlier run's file\nIA +1.0\n"], ids=["no-file", "earlier-file"])
def test_a_failure_while_writing_leaves_the_earlier_file_as_it_was(tmp_path, earlier):
    path = tmp_path / "coefficients_run.txt"
    if earlier:
        path.write_text(earlier, encoding="utf-8")
    with pytest.raises(RuntimeError, match="no coefficients"):
        write_coefficients(context(), str(tmp_path), ["IA"], Unfitted(), "run")
    assert os.listdir(tmp_path) == (["coefficients_run.txt"] if earlier else [])
    if earlier:
        assert path.read_text(encoding="utf-8") == earlier


def test_the_file_is_opened_before_the_model_is_read(tmp_path):
    with pytest.raises(FileNotFoundError):
        write_coefficients(context(), str(tmp_path / "missing"), ["IA"], Unfitted(), "run")
