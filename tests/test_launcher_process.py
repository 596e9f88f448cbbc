"""Merivel200 and its worker process: exit statuses, start failures, and
interrupts while it waits, with stand-ins for the installation's
interpreter."""
import os
import signal
import subprocess

import pytest

from launcher_support import PYTHON, START_LINE, end_group, installation, process_exists, run, stand_in, wait_for_line

STARTUP_ERROR = "MERIVEL STARTUP ERROR: "


@pytest.fixture
def root(tmp_path):
    return tmp_path / "merivel root"


@pytest.mark.parametrize(
    "script, status",
    [
        ("exit 0", 0),
        ("exit 1", 1),
        ("exit 2", 2),
        ("exit 3", 3),
        ("kill -INT $$", 130),
        ("kill -KILL $$", 137),
        ("kill -TERM $$", 143),
    ],
)
def test_status_is_the_workers_or_128_plus_its_signal(dist, root, script, status):
    launcher = installation(dist, root)
    stand_in(root, "#!/bin/sh\necho worker output\necho worker error >&2\n" + script + "\n")
    done = run(launcher)
    assert (done.returncode, done.stdout, done.stderr) == (status, START_LINE + "worker output\n", "worker error\n")


def no_runtime(root):
    os.rmdir(root / "runtime")


def folder_as_interpreter(root):
    os.mkdir(root / "runtime" / "python")


@pytest.mark.parametrize(
    "make, error",
    [
        (no_runtime, "[Errno 2] No such file or directory"),
        (lambda root: stand_in(root, "#!/bin/sh\nexit 0\n", mode=0o644), "[Errno 13] Permission denied"),
        (folder_as_interpreter, "[Errno 13] Permission denied"),
        # A shell would run this; the worker is never started through one.
        (lambda root: stand_in(root, "exit 0\n"), "[Errno 8] Exec format error"),
        (lambda root: stand_in(root, "#!/merivel/no/such/interpreter\n"), "[Errno 2] No such file or directory"),
    ],
    ids=["no runtime", "not executable", "folder", "no interpreter line", "missing interpreter"],
)
def test_start_failure_comes_after_the_start_line(dist, root, make, error):
    launcher = installation(dist, root)
    make(root)
    done = run(launcher)
    assert (done.returncode, done.stdout, done.stderr) == (5, START_LINE, STARTUP_ERROR + error + "\n")


@pytest.mark.parametrize(
    "args, stdout",
    [(["settings.ini"], START_LINE), (["--evaluate", "d.dat", "c.txt"], "")],
    ids=["fitting", "evaluation"],
)
def test_relative_path_from_a_removed_working_folder(dist, root, tmp_path, args, stdout):
    launcher = installation(dist, root)
    stand_in(root, "#!/bin/sh\nexit 0\n")
    gone = tmp_path / "gone"
    gone.mkdir()
    done = run(launcher, args, cwd=gone, preexec_fn=lambda: os.rmdir(gone))
    message = STARTUP_ERROR + "[Errno 2] No such file or directory\n"
    assert (done.returncode, done.stdout, done.stderr) == (5, stdout, message)


# A worker that records its pid, its signal masks and the signals it sees;
# MERIVEL_ON_SIGNAL: "default" keeps the interpreter's own handling, "ignore"
# notes the signal and sleeps on, "finish" notes it and ends within a moment.
SLOW_WORKER = """#!{python}
import os, signal, sys, time

def note(text):
    with open(os.environ["MERIVEL_RECORD"], "a") as f:
        f.write(text + "\\n")

def on_signal(sig, frame):
    note("signal %d" % sig)
    if os.environ["MERIVEL_ON_SIGNAL"] == "finish":
        time.sleep(0.5)
        note("finished")
        sys.exit(0)

if os.environ["MERIVEL_ON_SIGNAL"] != "default":
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)
with open("/proc/self/status") as f:
    for line in f:
        if line.startswith(("SigBlk:", "SigIgn:")):
            note(line.strip())
note("pid %d" % os.getpid())
while True:
    time.sleep(0.05)
"""


@pytest.fixture
def start_slow(dist, root):
    """Starts the launcher over the slow worker and returns the launcher's
    process and the worker's pid; what is left of them goes at the end."""
    started = []

    def start(record, on_signal, **kwargs):
        launcher = installation(dist, root)
        stand_in(root, SLOW_WORKER.format(python=PYTHON))
        env = dict(os.environ, MERIVEL_RECORD=str(record), MERIVEL_ON_SIGNAL=on_signal)
        proc = subprocess.Popen(
            [launcher],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            env=env,
            start_new_session=True,
            **kwargs,
        )
        started.append(proc)
        return proc, int(wait_for_line(record, "pid ").split()[1])

    yield start
    for proc in started:
        end_group(proc)


def mask_bits(record, name):
    return int(wait_for_line(record, name + ":").split()[1], 16)


def signal_bit(sig):
    return 1 << (sig - 1)


# to_group sends the signal to the whole process group, as Ctrl-C does;
# otherwise only the launcher gets it.
@pytest.mark.parametrize(
    "sig, to_group, on_signal, notes",
    [
        (signal.SIGINT, True, "default", []),
        (signal.SIGINT, True, "finish", ["signal 2", "finished"]),
        (signal.SIGINT, True, "ignore", ["signal 2"]),
        (signal.SIGINT, False, "default", []),
        (signal.SIGTERM, True, "finish", ["signal 15", "finished"]),
        (signal.SIGTERM, False, "ignore", []),
    ],
    ids=["ctrl-c", "ctrl-c, worker tidies up", "ctrl-c, worker ignores", "sigint", "sigterm to both", "sigterm"],
)
def test_interrupt_ends_both_with_128_plus_the_signal(start_slow, tmp_path, sig, to_group, on_signal, notes):
    record = tmp_path / "record.txt"
    proc, worker = start_slow(record, on_signal)
    (os.killpg if to_group else os.kill)(proc.pid, sig)
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 128 + sig
    assert out == START_LINE
    assert STARTUP_ERROR not in err
    assert not process_exists(worker)
    lines = record.read_text().splitlines()
    assert [line for line in lines if line.startswith(("signal", "finished"))] == notes


def test_worker_starts_with_interrupts_open(start_slow, tmp_path):
    # Started with SIGINT and SIGTERM blocked and ignored, as a careless
    # parent may leave them; the worker must still be interruptible, and
    # so must the launcher's wait.
    def careless_parent():
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)

    record = tmp_path / "record.txt"
    proc, worker = start_slow(record, "default", preexec_fn=careless_parent)
    interrupts = signal_bit(signal.SIGINT) | signal_bit(signal.SIGTERM)
    assert mask_bits(record, "SigBlk") & interrupts == 0
    assert mask_bits(record, "SigIgn") & interrupts == 0
    os.killpg(proc.pid, signal.SIGINT)
    proc.communicate(timeout=60)
    assert proc.returncode == 130
    assert not process_exists(worker)


def test_worker_gets_no_mask_of_the_launchers_own(start_slow, tmp_path):
    record = tmp_path / "record.txt"
    start_slow(record, "default")
    assert mask_bits(record, "SigBlk") == 0
