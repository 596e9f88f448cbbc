"""Merivel200 and its worker process: exit statuses, start failures, and
interrupts while it waits, with stand-ins for the installation's
interpreter."""
import fcntl
import os
import signal
import subprocess
import termios
import time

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
    process and the worker's pid; what is left of them goes at the end.
    With terminal, the launcher's session gets a terminal of its own, whose
    other end is returned third."""
    started = []
    terminals = []

    def start(record, on_signal, terminal=False, **kwargs):
        launcher = installation(dist, root)
        stand_in(root, SLOW_WORKER.format(python=PYTHON))
        env = dict(os.environ, MERIVEL_RECORD=str(record), MERIVEL_ON_SIGNAL=on_signal)
        master = None
        if terminal:
            master, slave = os.openpty()
            terminals.extend([master, slave])
            # Standard input becomes the new session's controlling terminal.
            kwargs.update(stdin=slave, preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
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
        return proc, int(wait_for_line(record, "pid ").split()[1]), master

    yield start
    for proc in started:
        end_group(proc)
    for fd in terminals:
        os.close(fd)


def mask_bits(record, name):
    return int(wait_for_line(record, name + ":").split()[1], 16)


def signal_bit(sig):
    return 1 << (sig - 1)


def bits(signals):
    return sum(signal_bit(sig) for sig in signals)


INTERRUPTS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]


# How the signal reaches the launcher: "terminal" is the interrupt key typed
# on its terminal, which the kernel sends to the whole foreground group;
# "group" a kill of the process group; "launcher" a kill of the launcher
# alone. "quick": everything ends well before the worker's two seconds of
# grace; otherwise the worker, which ignores it, is killed after them.
@pytest.mark.parametrize(
    "sig, to, on_signal, notes, quick",
    [
        (signal.SIGINT, "terminal", "default", [], True),
        # One SIGINT only: the launcher does not send the worker a second.
        (signal.SIGINT, "terminal", "finish", ["signal 2", "finished"], True),
        (signal.SIGINT, "terminal", "ignore", ["signal 2"], False),
        (signal.SIGINT, "group", "default", [], True),
        (signal.SIGTERM, "group", "default", [], True),
        (signal.SIGINT, "launcher", "default", [], True),
        (signal.SIGINT, "launcher", "finish", ["signal 2", "finished"], True),
        (signal.SIGTERM, "launcher", "finish", ["signal 15", "finished"], True),
        (signal.SIGTERM, "launcher", "ignore", ["signal 15"], False),
        (signal.SIGHUP, "launcher", "default", [], True),
    ],
    ids=[
        "ctrl-c",
        "ctrl-c, worker tidies up",
        "ctrl-c, worker ignores",
        "sigint to both",
        "sigterm to both",
        "sigint",
        "sigint, worker tidies up",
        "sigterm, worker tidies up",
        "sigterm, worker ignores",
        "sighup",
    ],
)
def test_interrupt_ends_both_with_128_plus_the_signal(start_slow, tmp_path, sig, to, on_signal, notes, quick):
    record = tmp_path / "record.txt"
    proc, worker, terminal = start_slow(record, on_signal, terminal=to == "terminal")
    sent = time.monotonic()
    if to == "terminal":
        os.write(terminal, b"\x03")
    else:
        (os.killpg if to == "group" else os.kill)(proc.pid, sig)
    out, err = proc.communicate(timeout=60)
    took = time.monotonic() - sent
    assert proc.returncode == 128 + sig
    assert out == START_LINE
    assert STARTUP_ERROR not in err
    assert not process_exists(worker)
    assert took < 1.5 if quick else took >= 2.0
    lines = record.read_text().splitlines()
    assert [line for line in lines if line.startswith(("signal", "finished"))] == notes


def test_worker_starts_with_interrupts_open(start_slow, tmp_path):
    # Started with the interrupts blocked, as a careless parent may leave
    # them; the worker must still be interruptible, and so must the
    # launcher's wait.
    def careless_parent():
        signal.pthread_sigmask(signal.SIG_BLOCK, INTERRUPTS)

    record = tmp_path / "record.txt"
    proc, worker, _ = start_slow(record, "default", preexec_fn=careless_parent)
    assert mask_bits(record, "SigBlk") & bits(INTERRUPTS) == 0
    assert mask_bits(record, "SigIgn") & bits(INTERRUPTS) == 0
    os.killpg(proc.pid, signal.SIGINT)
    proc.communicate(timeout=60)
    assert proc.returncode == 130
    assert not process_exists(worker)


def test_worker_gets_no_mask_of_the_launchers_own(start_slow, tmp_path):
    record = tmp_path / "record.txt"
    start_slow(record, "default")
    assert mask_bits(record, "SigBlk") == 0


# Workers that record their signal mask and ignored signals and end at
# once. The interpreter keeps both as it was given them, but for SIGPIPE,
# which it ignores itself; the shell keeps SIGPIPE as given (but clears
# its mask).
SIGNAL_RECORDER = """#!{python}
import os, sys
with open("/proc/self/status") as f, open(os.environ["MERIVEL_RECORD"], "w") as out:
    out.writelines(line for line in f if line.startswith(("SigBlk:", "SigIgn:")))
sys.exit(3)
"""
PIPE_RECORDER = """#!/bin/sh
grep -E '^SigIgn:' /proc/$$/status > "$MERIVEL_RECORD"
exit 3
"""

SEEN = INTERRUPTS + [signal.SIGPIPE, signal.SIGCHLD, signal.SIGUSR1]
INT_TERM = [signal.SIGINT, signal.SIGTERM]


def recording(dist, root, tmp_path, script):
    launcher = installation(dist, root)
    stand_in(root, script.format(python=PYTHON))
    record = tmp_path / "record.txt"
    return launcher, record, dict(os.environ, MERIVEL_RECORD=str(record))


# What the launcher's parent blocked and ignored, and what of it the worker
# has. A signal ignored at start (a background job, nohup) stays ignored;
# the blocks the launcher needs for its wait are not passed on, others are;
# an ignored SIGCHLD is reset, so that the launcher still gets the status.
@pytest.mark.parametrize(
    "blocked, ignored, worker_blocked, worker_ignored",
    [
        ([], [], [], []),
        (SEEN, [], [signal.SIGPIPE, signal.SIGUSR1], []),
        ([], INTERRUPTS + [signal.SIGUSR1], [], INTERRUPTS + [signal.SIGUSR1]),
        (INT_TERM, INT_TERM, INT_TERM, INT_TERM),
        ([], [signal.SIGCHLD], [], []),
    ],
    ids=["as usual", "blocked", "ignored", "blocked and ignored", "child signal ignored"],
)
def test_worker_gets_the_signal_state_of_start(dist, root, tmp_path, blocked, ignored, worker_blocked,
                                                 worker_ignored):
    def parent():
        signal.pthread_sigmask(signal.SIG_BLOCK, blocked)
        for sig in ignored:
            signal.signal(sig, signal.SIG_IGN)

    launcher, record, env = recording(dist, root, tmp_path, SIGNAL_RECORDER)
    done = run(launcher, env=env, preexec_fn=parent)
    assert (done.returncode, done.stdout, done.stderr) == (3, START_LINE, "")
    assert mask_bits(record, "SigBlk") & bits(SEEN) == bits(worker_blocked)
    not_pipe = bits(SEEN) & ~signal_bit(signal.SIGPIPE)
    assert mask_bits(record, "SigIgn") & not_pipe == bits(worker_ignored)


# The launcher ignores SIGPIPE for its start line, but the worker gets it
# as the launcher was given it.
@pytest.mark.parametrize("pipe_ignored", [False, True], ids=["default", "ignored"])
def test_start_line_into_a_closed_pipe_is_no_end_of_the_run(dist, root, tmp_path, pipe_ignored):
    launcher, record, env = recording(dist, root, tmp_path, PIPE_RECORDER)
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        # Without restore_signals the launcher inherits the interpreter's
        # own "ignore" on SIGPIPE.
        done = subprocess.run([launcher], stdout=write_end, stderr=subprocess.PIPE, text=True, env=env, timeout=60,
                              restore_signals=not pipe_ignored)
    finally:
        os.close(write_end)
    # The worker ran and its status came back.
    assert (done.returncode, done.stderr) == (3, "")
    pipe = signal_bit(signal.SIGPIPE)
    assert mask_bits(record, "SigIgn") & pipe == (pipe if pipe_ignored else 0)
