"""Merivel200's command line: what it refuses, and the worker command line it
builds for what it accepts, as a worker module sees it."""
import os
import subprocess

import pytest

from launcher_support import START_LINE, installation, recording_worker, run, run_recorded
from worker_support import BOOTSTRAP

FITTING_USAGE = "Usage: Merivel200.exe [settings.ini]\n"
EVALUATION_USAGE = "Usage: Merivel200.exe --evaluate DATA COEFFICIENTS [SETTINGS] [--external]\n"


@pytest.mark.parametrize(
    "args, stderr",
    [
        (["a.ini", "b.ini"], FITTING_USAGE),
        (["a.ini", "--evaluate"], FITTING_USAGE),
        (["--EVALUATE", "d", "c"], FITTING_USAGE),
        (["--evaluate"], "Evaluation requires DATA COEFFICIENTS [SETTINGS]\n" + EVALUATION_USAGE),
        (["--evaluate", "d", "c", "s", "x"], "Evaluation requires DATA COEFFICIENTS [SETTINGS]\n" + EVALUATION_USAGE),
        (["--evaluate", "d", "c", "--external", "--external"], "Duplicate --external option\n" + EVALUATION_USAGE),
        (["--evaluate", "--help", "--external", "--external"], "Duplicate --external option\n" + EVALUATION_USAGE),
        (["--evaluate", "d", "c", "--help"], "Unknown evaluation option\n" + EVALUATION_USAGE),
        (["--evaluate", "--help"], "Unknown evaluation option\n" + EVALUATION_USAGE),
    ],
)
def test_refused_command_lines_start_nothing(dist, args, stderr):
    done = run(os.path.join(dist, "Merivel200"), args)
    assert (done.returncode, done.stdout, done.stderr) == (1, "", stderr)


@pytest.fixture
def tree(dist, tmp_path):
    """A recording installation whose root path holds blanks and a quote,
    and a working folder with a linked folder in it."""
    root = tmp_path / "Program Files" / "Merivel 2 'test'"
    launcher = installation(dist, root)
    recording_worker(root)
    work = tmp_path / "work dir"
    (tmp_path / "elsewhere" / "deep").mkdir(parents=True)
    work.mkdir()
    (work / "linked").symlink_to(tmp_path / "elsewhere" / "deep")
    return launcher, os.path.realpath(root), os.path.realpath(work), tmp_path / "record.json"


def test_worker_command_line_arrives_whole(tree):
    launcher, root, work, record = tree
    settings = "my settings\nwith a line break.ini"
    done, seen = run_recorded(launcher, record, [settings], cwd=work, env={"MERIVEL_PROBE": "inherited"})
    python = os.path.join(root, "runtime", "python")
    assert seen["orig_argv"][:5] == [python, "-I", "-S", "-B", "-c"]
    # The bootstrap, multi-line, is the one the worker suites run.
    assert seen["orig_argv"][5] == BOOTSTRAP
    assert seen["orig_argv"][6:] == [root, os.path.join(work, settings)]
    # The bootstrap put the root first and found quorlin there; main got
    # the worker argument list; the working folder is the root.
    assert seen["path0"] == root
    assert seen["module"] == os.path.join(root, "quorlin.py")
    assert seen["argv"] == [os.path.join(work, settings)]
    assert seen["cwd"] == root
    assert seen["probe"] == "inherited"
    # The start line stands before anything the worker prints.
    assert (done.returncode, done.stdout, done.stderr) == (0, START_LINE + "worker says hello\n", "")


def test_no_argument_names_the_settings_file_of_the_root(tree):
    launcher, root, work, record = tree
    _, seen = run_recorded(launcher, record, [], cwd=work)
    assert seen["argv"] == [os.path.join(root, "settings.ini")]


# Expected worker argument lists: "=" marks an element passed as it is,
# every other one is that argument made absolute by os.path.realpath.
@pytest.mark.parametrize(
    "args, expected",
    [
        (["s.ini"], ["s.ini"]),
        (["./linked/../s.ini"], ["./linked/../s.ini"]),
        (["linked/missing/s.ini"], ["linked/missing/s.ini"]),
        (["--help"], ["--help"]),
        (["-h"], ["-h"]),
        (["--external"], ["--external"]),
        ([""], [""]),
        (["--evaluate", "d.dat", "c.txt"], ["=--evaluate", "d.dat", "c.txt"]),
        (
            ["--evaluate", "d.dat", "--external", "linked/c.txt"],
            ["=--evaluate", "d.dat", "linked/c.txt", "=--external"],
        ),
        (
            ["--evaluate", "--external", "-h", "linked/../c", "../s.ini"],
            ["=--evaluate", "-h", "linked/../c", "../s.ini", "=--external"],
        ),
    ],
)
def test_paths_are_resolved_as_the_interpreter_resolves_them(tree, args, expected):
    launcher, _, work, record = tree
    _, seen = run_recorded(launcher, record, args, cwd=work)
    assert seen["argv"] == [e[1:] if e.startswith("=") else os.path.realpath(os.path.join(work, e)) for e in expected]


# Closed at start, a standard stream is /dev/null for the worker, never
# some file that took its number; the others lead where they led.
@pytest.mark.parametrize("closed", [[0], [1], [2], [0, 1, 2]], ids=["input", "output", "error", "all"])
def test_closed_standard_streams_reach_the_worker_as_dev_null(tree, closed):
    launcher, _, work, record = tree

    def close():
        for fd in closed:
            os.close(fd)

    done, seen = run_recorded(launcher, record, [], cwd=work, stdin=subprocess.PIPE, preexec_fn=close)
    assert done.returncode == 0
    for fd, lead in enumerate(seen["streams"]):
        assert lead == "/dev/null" if fd in closed else lead.startswith("pipe:"), (fd, lead)
    assert seen["stdout"]


@pytest.mark.parametrize("status", [0, 1, 2, 3])
def test_worker_status_passes_through(tree, status):
    launcher, _, work, record = tree
    done, _ = run_recorded(launcher, record, [], cwd=work, env={"MERIVEL_STATUS": str(status)})
    assert done.returncode == status


@pytest.mark.parametrize("how", ["link to the launcher", "linked folder"])
def test_root_is_the_folder_of_the_real_executable(tree, tmp_path, how):
    launcher, root, work, record = tree
    if how == "link to the launcher":
        (tmp_path / "bin").mkdir()
        start = tmp_path / "bin" / "merivel"
        start.symlink_to(launcher)
    else:
        (tmp_path / "installed").symlink_to(root)
        start = tmp_path / "installed" / "Merivel200"
    done, seen = run_recorded(str(start), record, [], cwd=work)
    assert done.returncode == 0
    assert seen["orig_argv"][0] == os.path.join(root, "runtime", "python")
    assert seen["orig_argv"][6] == root
    assert seen["cwd"] == root
    assert seen["argv"] == [os.path.join(root, "settings.ini")]
