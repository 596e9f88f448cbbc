"""Merivel200 over the installed worker, in copies of the installation tree:
the bundled example fitted without arguments, its coefficient file
evaluated, and every outcome of the worker as the user sees it, also on a
console that cannot take the output, for settings paths that are loops or
long chains of links, and under signals during a fit."""
import glob
import os
import shutil
import signal
import subprocess
import time

import pytest

from conftest import DIST
from launcher_support import (CONSOLES, START_LINE, copy_tree, end_group, process_exists, run, run_with_console,
                              wait_for_line)
from worker_support import HADEC_TERMS, hadec_settings

SUCCESS = "\n\nPointing model computed successfully.\n"


@pytest.fixture(scope="module")
def fitted(tmp_path_factory):
    """The bundled example, fitted once by Merivel200 without arguments."""
    root, launcher = copy_tree(DIST, tmp_path_factory.mktemp("fitted") / "Merivel root")
    return root, launcher, run(launcher, cwd=tmp_path_factory.mktemp("elsewhere"))


def last_numbers(stdout, label):
    line = next(line for line in stdout.splitlines() if line.lstrip().startswith(label))
    return line[len(line) - len(line.lstrip()) + len(label):].split()


def test_no_argument_fits_the_bundled_example(fitted):
    root, _, done = fitted
    assert done.returncode == 0
    assert done.stdout.startswith(START_LINE + "Merivel v2.1.1\n")
    data = os.path.join(root, "examples", "hadec", "hadec_example.dat")
    assert "Data: {0}  (300 stars, HADEC mode)\n".format(data) in done.stdout
    assert done.stdout.endswith(SUCCESS)
    assert done.stderr == ""
    assert sorted(os.listdir(os.path.join(root, "output"))) == ["coefficients_hadec_example.txt",
                                                                "results_hadec_example.html"]


def test_the_coefficient_file_evaluates_with_paths_from_the_working_folder(fitted):
    root, launcher, fit = fitted
    output = os.path.join(root, "output")
    args = ["--evaluate", "../examples/hadec/hadec_example.dat", "coefficients_hadec_example.txt"]
    done = run(launcher, args, cwd=output)
    assert (done.returncode, done.stderr) == (0, "")
    csv_path = os.path.join(output, "hadec_example_evaluate_residuals.csv")
    lines = done.stdout.splitlines()
    assert lines[0] == START_LINE.rstrip("\n")
    assert lines[-1] == "  Residuals of every star (arcsec, predicted - observed): " + csv_path
    assert "Coefficients from {0}: IH, ID, CH, NP, ME, MA, FO, TF".format(
        os.path.join(output, "coefficients_hadec_example.txt")) in lines
    with open(csv_path, encoding="utf-8", newline="") as f:
        assert len(f.read().split("\r\n")) == 300 + 2
    # The coefficients that the fit wrote give the fit's rigorous sky RMS.
    assert last_numbers(done.stdout, "Total RMS on the sky")[0] == last_numbers(fit.stdout, "Fit total RMS")[1]


@pytest.fixture
def tree(tmp_path):
    return copy_tree(DIST, tmp_path / "Merivel root")


def test_evaluation_input_error_is_reported_by_the_evaluation(tree, tmp_path):
    root, launcher = tree
    data = os.path.join(root, "examples", "hadec", "hadec_example.dat")
    done = run(launcher, ["--evaluate", data, "none.txt", "--external"], cwd=tmp_path)
    message = "evaluate stopped: Coefficient file not found: {0}\n".format(tmp_path / "none.txt")
    assert (done.returncode, done.stdout, done.stderr) == (2, START_LINE + message, "")


@pytest.mark.parametrize("arg", ["nosuch.ini", "--help", "-h"])
def test_missing_settings_file_is_named_with_its_absolute_path(tree, tmp_path, arg):
    _, launcher = tree
    done = run(launcher, [arg], cwd=tmp_path)
    message = "Merivel stopped: Settings file not found: {0}\n".format(tmp_path / arg)
    assert (done.returncode, done.stdout, done.stderr) == (2, START_LINE, message)


def remove_app(root):
    shutil.rmtree(os.path.join(root, "app"))


def app_as_file(root):
    remove_app(root)
    with open(os.path.join(root, "app"), "w") as f:
        f.write("not a folder\n")


@pytest.mark.parametrize("damage", [remove_app, app_as_file], ids=["missing", "a file"])
def test_without_application_folder(tree, damage):
    root, launcher = tree
    damage(root)
    done = run(launcher)
    message = "MERIVEL ERROR: Application directory missing.\n"
    assert (done.returncode, done.stdout, done.stderr) == (3, START_LINE, message)


def remove(pattern):
    for path in glob.glob(pattern):
        os.remove(path)


@pytest.mark.parametrize(
    "where, status, first, last",
    [
        (
            "app/merivel.*.so",
            3,
            "Merivel encountered an unexpected error: ModuleNotFoundError No module named 'merivel'",
            "ModuleNotFoundError: No module named 'merivel'",
        ),
        # The bootstrap itself fails: the interpreter's own report and status.
        ("quorlin.*.so", 1, "Traceback (most recent call last):", "ModuleNotFoundError: No module named 'quorlin'"),
    ],
    ids=["merivel", "quorlin"],
)
def test_missing_module(tree, where, status, first, last):
    root, launcher = tree
    remove(os.path.join(root, where))
    done = run(launcher)
    lines = done.stderr.splitlines()
    assert (done.returncode, done.stdout) == (status, START_LINE)
    assert (lines[0], lines[-1]) == (first, last)


# The installed launcher itself, with settings and outputs in tmp_path.

LAUNCHER = os.path.join(DIST, "Merivel200")
EXAMPLE_DATA = os.path.join(DIST, "examples", "hadec", "hadec_example.dat")
EXAMPLE_OUTPUTS = ["coefficients_hadec_example.txt", "results_hadec_example.html"]


def outputs(folder):
    return sorted(os.listdir(folder / "out"))


@pytest.mark.parametrize("console", CONSOLES)
@pytest.mark.parametrize("terms, status", [(HADEC_TERMS, 0), (HADEC_TERMS + ", NOSUCH", 2)],
                         ids=["fit", "input error"])
def test_a_console_that_cannot_take_the_output_leaves_the_status(tmp_path, console, terms, status):
    # The input error comes after the run's first lines: they are pending
    # when it is reported.
    settings = hadec_settings(tmp_path, EXAMPLE_DATA, terms, output=tmp_path / "out")
    status_seen, err = run_with_console(LAUNCHER, console, [settings])
    assert status_seen == status
    if status == 0:
        assert outputs(tmp_path) == EXAMPLE_OUTPUTS
        assert err == ""
    elif console != "no stderr":
        assert err.startswith("Merivel stopped: Unknown term(s) for the HA/Dec mode: NOSUCH.")
        assert "Traceback" not in err and "Exception ignored" not in err


def test_an_evaluation_into_a_pipe_that_was_closed(tmp_path):
    coefficients = tmp_path / "coefficients.txt"
    coefficients.write_text("IH +38.2\nID -22.6\nCH -15.4\nNP +9.7\n", encoding="utf-8")
    args = ["--evaluate", EXAMPLE_DATA, coefficients, hadec_settings(tmp_path, EXAMPLE_DATA, output=tmp_path / "out")]
    assert run_with_console(LAUNCHER, "reader gone", args) == (0, "")
    assert outputs(tmp_path) == ["hadec_example_evaluate_residuals.csv"]


def many_stars_with_outliers(folder):
    """The example's stars 14 times over, every fifth star 180 arcsec off in
    declination one way and every other fifth the other way: the summary
    names about 1700 data-file lines, far more than a stream buffers."""
    with open(EXAMPLE_DATA, encoding="utf-8") as f:
        stars = [line.split() for line in f if line.strip() and not line.startswith("#")]
    path = folder / "many.dat"
    with open(path, "w", encoding="utf-8") as f:
        for k in range(14 * len(stars)):
            c1, c2, o1, o2 = map(float, stars[k % len(stars)])
            o2 += {0: -0.05, 2: 0.05}.get(k % 5, 0.0)
            f.write("{0:.7f} {1:.7f} {2:.7f} {3:.7f}\n".format(c1, c2, o1, o2))
    return str(path)


def test_the_console_gone_in_the_middle_of_the_summary(tmp_path):
    # The reader closes after the start line; the summary's first write that
    # reaches the pipe fails while the run still has its outputs to write.
    settings = hadec_settings(tmp_path, many_stars_with_outliers(tmp_path), output=tmp_path / "out")
    assert run_with_console(LAUNCHER, "reader gone", [settings]) == (0, "")
    assert outputs(tmp_path) == ["coefficients_many.txt", "results_many.html"]


def loop_file(folder):
    os.symlink("loop.ini", folder / "loop.ini")
    return folder / "loop.ini"


def loop_on_the_way(folder):
    os.symlink("loopdir", folder / "loopdir")
    return folder / "loopdir" / "settings.ini"


@pytest.mark.parametrize("make_loop", [loop_file, loop_on_the_way], ids=["file", "folder"])
@pytest.mark.parametrize("evaluating", [False, True], ids=["fit", "evaluate"])
def test_settings_path_through_a_loop_of_links_is_not_found(tmp_path, make_loop, evaluating):
    path = make_loop(tmp_path)
    message = "Settings file not found: {0}\n".format(path)
    if evaluating:
        done = run(LAUNCHER, ["--evaluate", EXAMPLE_DATA, "coefficients.txt", str(path)], cwd=tmp_path)
        assert (done.returncode, done.stdout, done.stderr) == (2, START_LINE + "evaluate stopped: " + message, "")
    else:
        done = run(LAUNCHER, [str(path)], cwd=tmp_path)
        assert (done.returncode, done.stdout, done.stderr) == (2, START_LINE, "Merivel stopped: " + message)


def test_settings_path_through_a_long_chain_of_links(tmp_path):
    # Each link names the next; the last one leads nowhere.
    length = 20000
    for i in range(length):
        os.symlink("l%d" % (i + 1), tmp_path / ("l%d" % i))
    done = run(LAUNCHER, ["l0"], cwd=tmp_path)
    message = "Merivel stopped: Settings file not found: {0}\n".format(tmp_path / ("l%d" % length))
    assert (done.returncode, done.stdout, done.stderr) == (2, START_LINE, message)


# A user term that takes its time: its first evaluation, during the fit,
# notes the worker's pid, then sleeps.
SLOW_TERMS = '''\
import os
import time

SLEPT = []


def hadec_terms(ha, dec, phi, aux1, aux2):
    if not SLEPT:
        SLEPT.append(True)
        with open(os.environ["MERIVEL_RECORD"], "a", encoding="utf-8") as f:
            f.write("sleeping %d\\n" % os.getpid())
        time.sleep(float(os.environ["MERIVEL_SLEEP"]))
    return {}
'''


@pytest.fixture
def slow_fit(tree, tmp_path):
    """Starts Merivel200 on the bundled example with the slow term, which
    sleeps for the given seconds; returns the launcher's process and the
    worker's pid once the fit sleeps."""
    root, launcher = tree
    with open(os.path.join(root, "app", "additional_terms.py"), "w", encoding="utf-8") as f:
        f.write(SLOW_TERMS)
    record = tmp_path / "record.txt"
    started = []

    def start(seconds, **kwargs):
        env = dict(os.environ, MERIVEL_RECORD=str(record), MERIVEL_SLEEP=str(seconds))
        proc = subprocess.Popen([launcher], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                                start_new_session=True, **kwargs)
        started.append(proc)
        return proc, int(wait_for_line(record, "sleeping ").split()[1])

    yield start
    for proc in started:
        end_group(proc)


# Sent to the launcher alone, as kill or a service manager does: passed on,
# the worker ends at once, not when its two seconds of grace are over.
@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP], ids=["sigterm", "sigint", "sighup"])
def test_interrupt_to_the_launcher_alone_ends_the_fit_at_once(slow_fit, sig):
    proc, worker = slow_fit(60)
    sent = time.monotonic()
    os.kill(proc.pid, sig)
    out, err = proc.communicate(timeout=60)
    assert time.monotonic() - sent < 1.5
    assert proc.returncode == 128 + sig
    assert not process_exists(worker)
    assert out.startswith(START_LINE) and SUCCESS not in out
    assert "MERIVEL STARTUP ERROR" not in err


def test_interrupt_ignored_at_start_leaves_the_fit_alone(slow_fit, tree):
    # A background job of a shell without job control starts so; the
    # Ctrl-C meant for the foreground job reaches its group too.
    proc, _ = slow_fit(1, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    os.killpg(proc.pid, signal.SIGINT)
    out, err = proc.communicate(timeout=60)
    assert (proc.returncode, err) == (0, "")
    assert out.endswith(SUCCESS)
    assert sorted(os.listdir(os.path.join(tree[0], "output"))) == EXAMPLE_OUTPUTS


def test_worker_goes_with_a_killed_launcher(slow_fit):
    proc, worker = slow_fit(60)
    os.kill(proc.pid, signal.SIGKILL)
    proc.wait()
    deadline = time.monotonic() + 1
    while process_exists(worker) and time.monotonic() < deadline:
        time.sleep(0.02)
    assert not process_exists(worker)
