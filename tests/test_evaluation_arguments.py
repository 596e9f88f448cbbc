"""The evaluation entry's arguments: flags and paths, the help text and the
exit codes of a wrong or a help-asking argument list, decided before any
part of the package is loaded."""
import pathlib
import subprocess

import pytest

import quorlin  # noqa: F401  (its init registers evaluation_engine)
import evaluation_engine
from conftest import APP
from worker_support import PYTHON

HELP = """Merivel -- how well does a GIVEN pointing model describe a data set? No fitting is done.

    Merivel200.exe --evaluate DATA COEFFICIENTS [SETTINGS] [--external]

DATA          pointing data file, in the usual format
COEFFICIENTS  coefficient file: one term and its value in arcsec per line, '#' for
              comments (see coefficients_template.txt). The file written by merivel.py
              after each fit can be used directly.
SETTINGS      settings file giving the mode, latitude and aux values (default settings.ini)
--external    the coefficients were not fitted on this data set (another night, another
              program): no degrees of freedom are then removed from the Population SD

Prints the RMS of the rigorous and first-order models at these coefficients, and writes
the residual of every star to a CSV file in the output folder of the settings file.
"""
LABEL = "Merivel200.exe --evaluate"


def test_help_text_is_the_module_documentation():
    assert evaluation_engine.__doc__ == HELP


@pytest.mark.parametrize(
    "args, status",
    [
        (["--help"], 0),
        (["d", "c", "s", "x", "--help"], 0),  # help wins over four paths
        (["--help", "d"], 0),
        (["-h"], 0),  # a path, and it asks for help
        (["d", "c", "-h"], 0),
        (["d", "--bogus", "--help"], 0),
        ([], 1),
        (["d"], 1),
        (["d", "c", "s", "x"], 1),
        (["d", "c", "--External"], 1),  # flags are compared exactly
        (["d", "c", "--"], 1),
        (["d", "c", "--help=1"], 1),
    ],
)
def test_help_and_argument_errors(capsys, args, status):
    assert evaluation_engine._evaluate([LABEL, *args], pathlib.Path(APP), pathlib.Path("/nowhere/settings.ini")) \
        == status
    assert capsys.readouterr() == (HELP + "\n", "")


@pytest.mark.parametrize(
    "args",
    [
        ["d", "c"],
        ["d", "c", "--external", "--external"],
        ["--external", "d", "c"],
        ["-", "c"],  # a single dash is a path
        ["d", "c", "-x"],  # and the third path is SETTINGS, used as passed
    ],
)
def test_good_argument_lists_go_on_to_the_run(capsys, tmp_path, args):
    # Past the argument check, the missing settings file is the first
    # thing reported.
    default = "-x" if "-x" in args else tmp_path / "settings.ini"
    status = evaluation_engine.main([LABEL, *args], pathlib.Path(APP), tmp_path / "settings.ini")
    out, err = capsys.readouterr()
    assert status == 2 and err == ""
    assert out == "evaluate stopped: Settings file not found: {}\n".format(default)


def test_the_first_item_is_never_read(capsys):
    assert evaluation_engine.main(["--help", "d"], pathlib.Path(APP), pathlib.Path("/x")) == 1


def test_help_loads_nothing_of_the_package():
    code = "\n".join([
        "import sys",
        "sys.path[:0] = [sys.argv[1], sys.argv[2]]",
        "import quorlin, evaluation_engine",
        "codes = [evaluation_engine.main(['L', a], None, None) for a in ('--help', 'd')]",
        "print(codes, sorted(m for m in sys.modules if m.startswith('merivel') or m == 'numpy'))",
    ])
    out = subprocess.run([PYTHON, "-I", "-S", "-B", "-c", code, str(pathlib.Path(APP).parent), APP],
                         capture_output=True, text=True, check=True)
    assert out.stdout.splitlines()[-1] == "[0, 1] []"
