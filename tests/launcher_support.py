"""Helpers for the launcher suites: installation trees in a temporary folder
with a copy of the launcher and a stand-in interpreter or worker module, and
one way to run the launcher as a process."""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

START_LINE = "Merivel 2.1.1 - Starting...\n"

# Debian's interpreter, which the installed runtime/python links to.
PYTHON = os.path.realpath(sys.executable)

# A worker module for the real interpreter: records what the bootstrap
# handed it and how the process was set up (where its standard streams
# lead, or None for a closed one), then prints a line and returns the
# status the test asked for.
RECORDING_QUORLIN = '''\
import json
import os
import sys


def lead(fd):
    try:
        return os.readlink("/proc/self/fd/%d" % fd)
    except FileNotFoundError:
        return None


def main(argv):
    record = {
        "streams": [lead(fd) for fd in range(3)],
        "stdout": sys.stdout is not None,
        "orig_argv": sys.orig_argv,
        "argv": argv,
        "cwd": os.getcwd(),
        "path0": sys.path[0],
        "module": __file__,
        "probe": os.environ.get("MERIVEL_PROBE"),
    }
    with open(os.environ["MERIVEL_RECORD"], "w", encoding="utf-8") as f:
        json.dump(record, f)
    print("worker says hello")
    return int(os.environ.get("MERIVEL_STATUS", "0"))
'''


def installation(dist, root):
    """An installation root at root with a copy of the launcher and an empty
    runtime folder; returns the launcher's path."""
    os.makedirs(os.path.join(root, "runtime"))
    shutil.copy2(os.path.join(dist, "Merivel200"), root)
    return os.path.join(root, "Merivel200")


def copy_tree(dist, folder):
    """The installation tree copied to folder, without the outputs of
    earlier runs; returns its root and its launcher."""
    shutil.copytree(dist, folder, symlinks=True, ignore=shutil.ignore_patterns("output"))
    return str(folder), os.path.join(folder, "Merivel200")


def stand_in(root, text, mode=0o755):
    """runtime/python as a script of the given text."""
    path = os.path.join(root, "runtime", "python")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, mode)
    return path


def recording_worker(root):
    """runtime/python the real interpreter and quorlin the recording module."""
    os.symlink(PYTHON, os.path.join(root, "runtime", "python"))
    with open(os.path.join(root, "quorlin.py"), "w", encoding="utf-8") as f:
        f.write(RECORDING_QUORLIN)


def run(launcher, args=(), cwd=None, env=None, **kwargs):
    """Runs the launcher in a process group of its own, which goes as a
    whole when the launcher hangs, so that no stray worker is left behind."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    proc = subprocess.Popen(
        [launcher, *args],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        cwd=cwd,
        env=full_env,
        start_new_session=True,
        **kwargs,
    )
    try:
        out, err = proc.communicate(timeout=60)
    finally:
        end_group(proc)
    return subprocess.CompletedProcess(proc.args, proc.returncode, out, err)


# Consoles that cannot take what the run prints, as the shell sets them up.
CONSOLES = {
    "reader gone": "",  # a pipe whose reader takes one line and closes it
    "disk full": ">/dev/full",
    "no stdout": ">&-",
    "no stderr": "2>&-",
}


def run_with_console(launcher, console, args=()):
    """Runs the launcher with one of CONSOLES; returns its status and what
    reached standard error."""
    proc = subprocess.Popen(
        ["/bin/sh", "-c", 'exec "$0" "$@" ' + CONSOLES[console], launcher, *args],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        start_new_session=True,
    )
    try:
        if console == "reader gone":
            proc.stdout.readline()
            proc.stdout.close()
        _, err = proc.communicate(timeout=120)
    finally:
        end_group(proc)
    return proc.returncode, err


def end_group(proc):
    """Kills what is left of the launcher's process group."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


def run_recorded(launcher, record, args=(), cwd=None, env=None, **kwargs):
    """Runs the launcher over a recording worker; returns the process result
    and the record."""
    env = dict(env or {}, MERIVEL_RECORD=str(record))
    done = run(launcher, args, cwd=cwd, env=env, **kwargs)
    with open(record, encoding="utf-8") as f:
        return done, json.load(f)


def wait_for_line(path, prefix, timeout=60):
    """The first line of the file at path that starts with prefix, once it
    is there."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                for line in f:
                    if line.startswith(prefix):
                        return line.rstrip("\n")
        time.sleep(0.02)
    raise AssertionError("no line %r in %s" % (prefix, path))


def process_exists(pid):
    """Whether the process still runs: one that has ended but is not yet
    reaped (its parent gone, say) counts as gone."""
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8") as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except FileNotFoundError:
        return False
