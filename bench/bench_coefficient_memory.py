"""Peak memory and time of Merivel200 --evaluate on coefficient files that
are one huge faulty line: 50 MB without a line break ("IH 999...9x", a value
that is no number) and a file of NUL bytes (256 MB; 1 GB with --large).

Each case runs the launcher as a child; its peak resident size is that of
the largest process of the tree (the worker), taken from wait4. The
baseline is the same evaluation stopped by a one-line faulty file, which
is what the interpreter, its libraries and our modules take anyway. The
console's longest line is shown too: the reader's message quotes the
faulty line.

Target: peak within 3 x the file size plus the baseline. A run is stopped
at 6 x the file size plus 1 GiB of address space (it then fails for lack
of memory, which counts as missing the target).
"""
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DIST = os.path.abspath(os.environ.get("MERIVEL_DIST") or os.path.join(HERE, "..", "dist"))
LAUNCHER = os.path.join(DIST, "Merivel200")
MIB = 1024 * 1024
TARGET_FACTOR = 3


def settings(folder):
    data = os.path.join(folder, "hadec_example.dat")
    shutil.copy(os.path.join(DIST, "examples", "hadec", "hadec_example.dat"), data)
    path = os.path.join(folder, "settings.ini")
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"[data]\nmode = hadec\nlatitude = 31.9583\nfile = {data}\n[model]\nterms = IH, ID\n"
                f"[output]\nfolder = {os.path.join(folder, 'output')}\n")
    return data, path


def one_line(path, size):
    with open(path, "w", encoding="ascii") as f:
        f.write("IH " + "9" * (size - 4) + "x")


def nul_bytes(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def evaluate(data, coefficients, ini, cap):
    """(status, peak bytes, seconds, longest stdout line) of one evaluation."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))

    with tempfile.TemporaryFile() as out:
        start = time.monotonic()
        child = subprocess.Popen([LAUNCHER, "--evaluate", data, coefficients, ini], stdout=out,
                                 stderr=subprocess.STDOUT, preexec_fn=limit)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.monotonic() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        longest = max((len(line.rstrip(b"\n")) for line in out), default=0)
    return child.returncode, usage.ru_maxrss * 1024, seconds, longest


def main():
    if not os.access(LAUNCHER, os.X_OK):
        sys.exit(f"no launcher at {LAUNCHER}: build and install first")
    sizes = [("50 MB one line", 50_000_000, one_line), ("256 MB of NUL bytes", 256 * MIB, nul_bytes)]
    if "--large" in sys.argv[1:]:
        sizes.append(("1 GB of NUL bytes", 1024 * MIB, nul_bytes))
    with tempfile.TemporaryDirectory() as folder:
        data, ini = settings(folder)
        small = os.path.join(folder, "small.txt")
        with open(small, "w", encoding="ascii") as f:
            f.write("IH 9x\n")
        status, baseline, seconds, _ = evaluate(data, small, ini, 4096 * MIB)
        if status != 2:
            sys.exit(f"the baseline evaluation ended with status {status}, not 2")
        print(f"baseline (one-line faulty file): {baseline / MIB:.0f} MiB, {seconds:.2f} s")
        print(f"{'coefficient file':<22}{'status':>7}{'peak MiB':>10}{'target MiB':>12}{'seconds':>9}"
              f"{'longest line':>14}  target met")
        for label, size, make in sizes:
            path = os.path.join(folder, "coefficients.txt")
            make(path, size)
            status, peak, seconds, longest = evaluate(data, path, ini, 6 * size + 1024 * MIB)
            os.remove(path)
            target = TARGET_FACTOR * size + baseline
            met = "yes" if status == 2 and peak <= target else "no"
            print(f"{label:<22}{status:>7}{peak / MIB:>10.0f}{target / MIB:>12.0f}{seconds:>9.2f}{longest:>14}  {met}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
