"""Output files replaced whole or not at all: the report page, the
coefficient file and the residuals CSV under a file-size limit, in a
folder that takes no new files and with the worker killed while it writes,
each with the status and message a failed write has always had; a run
interrupted while it draws; links, FIFOs and devices as targets."""
import ctypes
import fcntl
import os
import resource
import signal
import subprocess
import termios
import threading
import time
from types import SimpleNamespace

import pytest

from conftest import APP, DIST
from outputs_support import FIGURE, data_file, embedded_png, figure_files, finish, launch, start
from worker_support import hadec_settings

PYTHON = os.path.join(DIST, "runtime", "python")
UNEXPECTED = "Merivel encountered an unexpected error: "
EARLIER = "the earlier file, kept whole\n" * 2000


def file_size_limit(size):
    """For preexec_fn: files of the process may grow to `size` bytes."""
    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


def folder_permissions_apply():
    """For preexec_fn: folder permissions bind the process, also as root
    (whose privilege to ignore them does not pass the exec)."""
    if os.geteuid() == 0:
        pr_capbset_drop, cap_dac_override = 24, 1
        if ctypes.CDLL(None, use_errno=True).prctl(pr_capbset_drop, cap_dac_override, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl")


def in_worker(code, preexec_fn=None):
    """Code run by the installation's interpreter with the application on
    its path; its output, its errors and its status."""
    prologue = f"import sys\nsys.path[:0] = [{APP!r}, {DIST!r}]\n"
    return subprocess.run([PYTHON, "-I", "-S", "-B", "-c", prologue + code], capture_output=True, text=True,
                          preexec_fn=preexec_fn, timeout=300)


@pytest.fixture(scope="module")
def fitted(tmp_path_factory):
    """The example fitted once: its page and its coefficient file's bytes."""
    folder = tmp_path_factory.mktemp("fitted")
    done = launch(hadec_settings(folder, data_file(folder / "night.dat")))
    assert done.returncode == 0, done.stderr
    out = folder / "out"
    return SimpleNamespace(page=out / "results_night.html",
                           coefficients=(out / "coefficients_night.txt").read_bytes())


def fitting_run(tmp_path):
    """Settings and data of the fitted example, and an output folder holding
    an earlier page and coefficient file."""
    path = hadec_settings(tmp_path, data_file(tmp_path / "night.dat"))
    out = tmp_path / "out"
    out.mkdir()
    for name in ("results_night.html", "coefficients_night.txt"):
        (out / name).write_text(EARLIER, encoding="utf-8")
    return path, out


def evaluation(tmp_path, fitted, stars=12):
    """Arguments of an evaluation run whose output folder holds an earlier CSV."""
    data = data_file(tmp_path / "night.dat", seed=1, noise_deg=0.0005, stars=stars)
    coefficients = tmp_path / "coefficients.txt"
    coefficients.write_bytes(fitted.coefficients)
    out = tmp_path / "out"
    out.mkdir()
    (out / "night_evaluate_residuals.csv").write_text(EARLIER, encoding="utf-8")
    return ["--evaluate", data, str(coefficients), hadec_settings(tmp_path, data)], out


def listing(folder):
    return sorted("FIGURE" if FIGURE.fullmatch(name) else name for name in os.listdir(folder))


def expected_csv(tmp_path, args):
    """The CSV of these arguments, written into a fresh folder."""
    fresh = tmp_path / "fresh"
    fresh.mkdir()
    done = launch(*args[:3], hadec_settings(fresh, args[1], output=fresh / "out"))
    assert done.returncode == 0, done.stderr
    return (fresh / "out" / "night_evaluate_residuals.csv").read_bytes()


# --- file-size limit and a folder that takes no new files ------------------------------------------------------


def test_page_under_a_file_size_limit_keeps_the_earlier_page(tmp_path, fitted):
    path, out = fitting_run(tmp_path)
    # Room for the figure, not for the page that carries it in Base64.
    limit = fitted.page.stat().st_size * 7 // 8
    done = launch(path, preexec_fn=file_size_limit(limit))
    page = out / "results_night.html"
    assert done.returncode == 3
    assert done.stderr.split("\n")[0] == UNEXPECTED + f"OSError [Errno 27] File too large: '{page}'"
    assert page.read_text(encoding="utf-8") == EARLIER
    # The run's coefficient file is in place; its figure stays, as always
    # when the page could not be written.
    assert (out / "coefficients_night.txt").read_bytes() == fitted.coefficients
    assert listing(out) == ["FIGURE", "coefficients_night.txt", "results_night.html"]


def test_a_fitting_run_in_a_folder_that_takes_no_new_files_changes_nothing(tmp_path):
    path, out = fitting_run(tmp_path)
    out.chmod(0o555)
    try:
        done = launch(path, preexec_fn=folder_permissions_apply)
    finally:
        out.chmod(0o755)
    first = done.stderr.split("\n")[0]
    assert done.returncode == 3
    assert first.startswith(UNEXPECTED + f"PermissionError [Errno 13] Permission denied: '{out}/")
    assert FIGURE.fullmatch(first.split("/")[-1].rstrip("'"))
    assert listing(out) == ["coefficients_night.txt", "results_night.html"]
    assert all((out / name).read_text(encoding="utf-8") == EARLIER for name in os.listdir(out))


WRITE_COEFFICIENTS = """
import types
import numpy as np
from merivel.report import write_coefficients
ctx = types.SimpleNamespace(mode="hadec", latitude=31.9583)
model = types.SimpleNamespace(coef_=np.array([38.2, -22.6, -15.4, 9.7]) * np.pi / 180 / 3600)
try:
    write_coefficients(ctx, {out!r}, ["IH", "ID", "CH", "NP"], model, "night")
except OSError as e:
    print(type(e).__name__, e)
"""

WRITE_REPORT = """
import types
from merivel.report import write_report
ctx = types.SimpleNamespace(mode="hadec")
try:
    write_report(ctx, {out!r}, "night", {figure!r}, "results", "correlations", "comparison")
except OSError as e:
    print(type(e).__name__, e)
"""

COEFFICIENTS = ("# Merivel v2.1.1 rigorous fit\n# data: night   mode: hadec   latitude: 31.9583\n"
                "# values in arcsec; this file can be read by evaluate.py\n"
                "IH            +38.2000\nID            -22.6000\nCH            -15.4000\nNP             +9.7000\n")


def _locked(path):
    path.chmod(0o444)


@pytest.mark.parametrize(
    "case, preexec_fn, lock, shown",
    [
        ("coefficients", file_size_limit(100), None, "OSError [Errno 27] File too large: '{path}'"),
        ("coefficients", folder_permissions_apply, None, ""),
        ("coefficients", folder_permissions_apply, _locked, "PermissionError [Errno 13] Permission denied: '{path}'"),
        ("page", folder_permissions_apply, None, ""),
        ("page", folder_permissions_apply, _locked, "PermissionError [Errno 13] Permission denied: '{path}'"),
    ],
    ids=["coefficients-file-size-limit", "coefficients-read-only-folder", "coefficients-read-only-folder-and-file",
         "page-read-only-folder", "page-read-only-folder-and-file"],
)
def test_writers_under_limits_keep_the_earlier_file_or_write_it_whole(tmp_path, case, preexec_fn, lock, shown):
    # Where a fitting run cannot reach the step: the writer alone, in the
    # installation's interpreter.
    out = tmp_path / "out"
    out.mkdir()
    name = "coefficients_night.txt" if case == "coefficients" else "results_night.html"
    path = out / name
    path.write_text(EARLIER, encoding="utf-8")
    figure = tmp_path / "figure.png"
    figure.write_bytes(b"\x89PNG\r\n\x1a\n")
    if lock:
        lock(path)
    if preexec_fn is folder_permissions_apply:
        out.chmod(0o555)
    try:
        code = WRITE_COEFFICIENTS if case == "coefficients" else WRITE_REPORT
        done = in_worker(code.format(out=str(out), figure=str(figure)), preexec_fn=preexec_fn)
    finally:
        out.chmod(0o755)
    assert done.returncode == 0, done.stderr
    assert done.stdout.rstrip("\n") == shown.format(path=path)
    assert os.listdir(out) == [name]
    text = path.read_text(encoding="utf-8")
    if shown:
        assert text == EARLIER
        if case == "page":
            assert figure.exists()  # kept when the page could not be written
    elif case == "coefficients":
        assert text == COEFFICIENTS
    else:
        assert text.startswith("<!DOCTYPE html>\n") and text.endswith("</html>\n") and "earlier" not in text
        assert not figure.exists()


def test_csv_under_a_file_size_limit_keeps_the_earlier_csv(tmp_path, fitted):
    args, out = evaluation(tmp_path, fitted)
    done = launch(*args, preexec_fn=file_size_limit(500))
    assert done.returncode == 3
    # Python's file objects name no file in a failed write, and nor do we.
    assert done.stderr.split("\n")[0] == UNEXPECTED + "OSError [Errno 27] File too large"
    assert done.stdout.split("\n")[-2] == "  Population SD with 8 degrees of freedom removed."
    assert (out / "night_evaluate_residuals.csv").read_text(encoding="utf-8") == EARLIER
    assert os.listdir(out) == ["night_evaluate_residuals.csv"]


def test_csv_in_a_folder_that_takes_no_new_files_is_still_written(tmp_path, fitted):
    args, out = evaluation(tmp_path, fitted)
    want = expected_csv(tmp_path, args)
    out.chmod(0o555)
    try:
        done = launch(*args, preexec_fn=folder_permissions_apply)
    finally:
        out.chmod(0o755)
    assert done.returncode == 0, done.stderr
    assert (out / "night_evaluate_residuals.csv").read_bytes() == want
    assert os.listdir(out) == ["night_evaluate_residuals.csv"]


# --- the worker killed while it writes -------------------------------------------------------------------------


def writing_in(pid, folder):
    """The descriptors of process pid open for writing on a file of folder,
    other than a figure: its link text by number."""
    found = {}
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return found
    for fd in fds:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
            with open(f"/proc/{pid}/fdinfo/{fd}") as info:
                flags = int(info.read().split("flags:")[1].split()[0], 8)
        except (OSError, IndexError):
            continue
        if target.startswith(folder + "/") and ".png" not in target and flags & os.O_ACCMODE == os.O_WRONLY:
            found[fd] = target
    return found


def worker_of(launcher):
    try:
        with open(f"/proc/{launcher}/task/{launcher}/children") as f:
            children = f.read().split()
    except OSError:
        return None
    return int(children[0]) if children else None


# The pause between two looks at a process, and how long a worker may take
# to stop or a run to come to the write it is to be caught in.
POLL_SECONDS = 0.0005
STOP_SECONDS = 10
CATCH_SECONDS = 300


def state(pid):
    """The process's state letter ("R", "S", "T", "Z", ...), None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def send(pid, sig):
    """Whether the signal reached the process: an ended one is gone."""
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        return False
    return True


def stop(pid):
    """Stops the process and waits until it no longer runs. False when that
    comes too late: the process has ended (a zombie, or gone), or it has not
    stopped within STOP_SECONDS."""
    if not send(pid, signal.SIGSTOP):
        return False
    deadline = time.monotonic() + STOP_SECONDS
    while time.monotonic() < deadline:
        now = state(pid)
        if now in ("T", "t"):
            return True
        if now in (None, "Z", "X"):
            return False
        time.sleep(POLL_SECONDS)
    return False


def named_temporaries(folder):
    """The hidden names of files being written in folder. The file written
    has a name only for the moment between its last byte and the rename
    (a kill then would leave it): a kill meant for the write must not land
    there."""
    return [name for name in os.listdir(folder) if name.startswith(".")]


def kill_while_writing(args, folder, before=lambda: True):
    """Runs Merivel200 and kills its worker with SIGKILL at the moment it
    holds a file of `folder` open for writing, the first such moment at
    which before() still holds. The worker is stopped first and killed only
    when the file is still open then, and has no name yet: the kill lands
    inside the write. A
    worker that ends meanwhile, or a run that comes to no such moment within
    CATCH_SECONDS, is a kill that did not land. The run's result and whether
    the kill landed."""
    proc = start(*args)
    folder = os.path.realpath(folder)
    landed = False
    deadline = time.monotonic() + CATCH_SECONDS
    try:
        worker = None
        while proc.poll() is None and not landed and time.monotonic() < deadline:
            worker = worker or worker_of(proc.pid)
            open_now = writing_in(worker, folder) if worker is not None and before() else {}
            if not open_now:
                time.sleep(POLL_SECONDS)
                continue
            if (stop(worker) and set(open_now.items()) & set(writing_in(worker, folder).items()) and before()
                    and not named_temporaries(folder)):
                landed = send(worker, signal.SIGKILL)
            else:
                send(worker, signal.SIGCONT)  # too late: it goes on, or has ended
    finally:
        done = finish(proc)
    return done, landed


def inode(path):
    return os.stat(path).st_ino


def with_tries(run_once, tries=5):
    """A kill that did not land in time is tried again with a fresh run."""
    for _ in range(tries):
        done, landed = run_once()
        if landed:
            return done
    pytest.fail(f"the worker was never caught writing in {tries} runs")


def test_csv_of_a_killed_evaluation_is_the_earlier_one(tmp_path, fitted):
    args, out = evaluation(tmp_path, fitted, stars=100000)
    csv = out / "night_evaluate_residuals.csv"
    done = with_tries(lambda: kill_while_writing(args, str(out)))
    assert done.returncode == 128 + signal.SIGKILL and done.stderr == ""
    assert csv.read_text(encoding="utf-8") == EARLIER
    assert os.listdir(out) == ["night_evaluate_residuals.csv"]


@pytest.mark.parametrize("name", ["results_night.html", "coefficients_night.txt"], ids=["page", "coefficients"])
def test_outputs_of_a_killed_fitting_run_are_the_earlier_ones(tmp_path, fitted, name):
    path, out = fitting_run(tmp_path)
    coefficients = out / "coefficients_night.txt"

    def attempt():
        # The coefficient file comes first; the page once it is in place.
        for n in ("results_night.html", "coefficients_night.txt"):
            (out / n).write_text(EARLIER, encoding="utf-8")
        earlier = inode(coefficients)
        if name == "coefficients_night.txt":
            return kill_while_writing([path], str(out), before=lambda: inode(coefficients) == earlier)
        return kill_while_writing([path], str(out), before=lambda: inode(coefficients) != earlier)

    done = with_tries(attempt)
    assert done.returncode == 128 + signal.SIGKILL and done.stderr == ""
    assert (out / name).read_text(encoding="utf-8") == EARLIER
    if name == "results_night.html":
        assert coefficients.read_bytes() == fitted.coefficients
    # No temporary file; the run's figure file stays, as after any end
    # that no code outlives.
    assert listing(out) == ["FIGURE", "coefficients_night.txt", "results_night.html"]


def test_ctrl_c_while_the_figure_is_drawn_leaves_no_figure_and_the_earlier_files(tmp_path):
    path, out = fitting_run(tmp_path)
    # The launcher's session gets a terminal of its own (its standard input
    # becomes the controlling terminal), so that the interrupt key can be
    # typed on it.
    terminal, own_end = os.openpty()
    try:
        proc = start(path, stdin=own_end, preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        deadline = time.monotonic() + CATCH_SECONDS
        try:
            while proc.poll() is None and not figure_files(out) and time.monotonic() < deadline:
                time.sleep(POLL_SECONDS)
            # Ctrl-C: the kernel sends SIGINT to the terminal's foreground
            # group, launcher and worker alike, and the launcher passes none
            # on. (A SIGINT sent to the group with kill would have it send
            # the worker a second one, and two that close together can cost
            # the interpreter its traceback.)
            os.write(terminal, b"\x03")
        finally:
            done = finish(proc)
    finally:
        os.close(terminal)
        os.close(own_end)
    assert done.returncode == 128 + signal.SIGINT
    assert done.stderr.split("\n")[-2] == "KeyboardInterrupt"
    assert listing(out) == ["coefficients_night.txt", "results_night.html"]
    assert all((out / name).read_text(encoding="utf-8") == EARLIER for name in os.listdir(out))


# --- targets that are not plain files --------------------------------------------------------------------------


def test_a_linked_page_and_coefficient_file_keep_their_links(tmp_path, fitted):
    path, out = fitting_run(tmp_path)
    kept = tmp_path / "kept"
    kept.mkdir()
    for name in ("results_night.html", "coefficients_night.txt"):
        (out / name).unlink()
        (kept / name).write_text(EARLIER, encoding="utf-8")
        os.symlink(kept / name, out / name)
    done = launch(path)
    assert done.returncode == 0, done.stderr
    for name in ("results_night.html", "coefficients_night.txt"):
        assert os.readlink(out / name) == str(kept / name)
    assert (kept / "coefficients_night.txt").read_bytes() == fitted.coefficients
    assert embedded_png(kept / "results_night.html") == embedded_png(fitted.page)
    assert sorted(os.listdir(out)) == ["coefficients_night.txt", "results_night.html"]
    assert sorted(os.listdir(kept)) == ["coefficients_night.txt", "results_night.html"]


def test_a_fifo_as_the_csv_is_written_through(tmp_path, fitted):
    args, out = evaluation(tmp_path, fitted)
    want = expected_csv(tmp_path, args)
    fifo = out / "night_evaluate_residuals.csv"
    fifo.unlink()
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(open(fifo, "rb").read()), daemon=True)
    reader.start()
    done = launch(*args)
    reader.join(60)
    assert done.returncode == 0, done.stderr
    assert got == [want]
    assert os.listdir(out) == ["night_evaluate_residuals.csv"] and fifo.is_fifo()


@pytest.mark.skipif(not os.access("/dev/full", os.W_OK), reason="needs /dev/full")
@pytest.mark.parametrize("target", ["csv", "coefficients"])
def test_a_full_device_as_the_target_fails_as_writing_it_would(tmp_path, fitted, target):
    if target == "csv":
        args, out = evaluation(tmp_path, fitted)
        link = out / "night_evaluate_residuals.csv"
        message = "OSError [Errno 28] No space left on device"
    else:
        path, out = fitting_run(tmp_path)
        args, link = [path], out / "coefficients_night.txt"
        message = f"OSError [Errno 28] No space left on device: '{link}'"
    link.unlink()
    os.symlink("/dev/full", link)
    done = launch(*args)
    assert done.returncode == 3
    assert done.stderr.split("\n")[0] == UNEXPECTED + message
    assert os.readlink(link) == "/dev/full"
    assert figure_files(out) == []
