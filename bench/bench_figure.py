"""Cost of the diagnostic figure against the length of a user's term name.

Each case runs in a fresh process of the installation's interpreter,
started with -I -S -B and the worker module loaded first, as the launcher
and the bootstrap start the worker. The process fits the bundled HA/Dec
example with its eight terms and one user term (additional_terms.py in a
temporary application folder) whose name has 5, 30, 400 or 10 000
characters, then times plot_figure drawing and saving the figure at the
module's own resolution (best of a few calls). Shown per name: that time,
the process's peak resident memory with the part the figure added to it,
and the PNG's size in pixels.

Target: time and peak memory of every long name within 2x of the short
name's. A missed target is printed, not reported through the exit status,
which is non-zero only when the benchmark cannot run.
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import _common  # noqa: E402

LENGTHS = [5, 30, 400, 10000]
REPEATS = 2
TARGET = 2.0

CHILD = r"""
import json, os, resource, shutil, struct, sys, tempfile, time
root, length, repeats = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
sys.path.insert(0, root)
import quorlin
sys.path.insert(0, os.path.join(root, "app"))
from merivel import report
from merivel.analysis import fit_pointing_model, load_data, uncertainties_and_correlations
from merivel.settings import load_settings

work = tempfile.mkdtemp(prefix="merivel_bench_figure_")
try:
    name = ("HDCH2_cos_2ha_tube_sag_" + "x" * length)[:length]
    app = os.path.join(work, "app")
    os.makedirs(app)
    with open(os.path.join(app, "additional_terms.py"), "w", encoding="utf-8") as f:
        f.write("from numpy import cos\n\n\ndef hadec_terms(ha, dec, phi, aux1, aux2):\n"
                f"    return {{{name!r}: (0, -cos(2 * ha), 'encoder')}}\n")
    ctx = load_settings(os.path.join(root, "settings.ini"), app)
    data = load_data(ctx, ctx.data_file)
    model, _, terms, history = fit_pointing_model(ctx, data, selected_terms=list(ctx.terms) + [name],
                                                  say=lambda _: None, verbose=False)
    info, corr, _ = uncertainties_and_correlations(ctx, model, terms)
    sigma = [info[t]["uncertainty"] for t in terms]
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    result = {"wall": None}
    png = None
    for _ in range(repeats):
        start = time.perf_counter()
        try:
            png = report.plot_figure(ctx, data, terms, work, sigma, corr, model=model, history=history)
        except Exception as e:
            result["error"] = f"{type(e).__name__}: {e}"
            break
        wall = time.perf_counter() - start
        result["wall"] = wall if result["wall"] is None else min(result["wall"], wall)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    result.update(peak=peak / 1024, figure=(peak - before) / 1024)
    # plot_figure returns the file it wrote; a build older than that wrote
    # the figure under the mode's name alone.
    png = png or os.path.join(work, "pointing_analysis_hadec.png")
    if "error" not in result:
        with open(png, "rb") as f:
            result["size"] = list(struct.unpack(">II", f.read(24)[16:24]))
    print(json.dumps(result))
finally:
    shutil.rmtree(work, ignore_errors=True)
"""


def measure(length):
    python = os.path.join(_common.DIST, "runtime", "python")
    done = subprocess.run([python, "-I", "-S", "-B", "-c", CHILD, _common.DIST, str(length), str(REPEATS)],
                          capture_output=True, text=True)
    if done.returncode != 0 or not done.stdout.strip():
        sys.exit(f"the figure of a name of {length} characters could not be measured:\n{done.stderr}")
    return json.loads(done.stdout.strip().split("\n")[-1])


def main():
    results = {length: measure(length) for length in LENGTHS}
    print("{:>12} {:>16} {:>16} {:>18} {:>14}".format("name length", "plot_figure s", "peak RSS MiB",
                                                      "by the figure MiB", "PNG pixels"))
    for length, r in results.items():
        size = "{} x {}".format(*r["size"]) if "size" in r else "failed"
        wall = "{:.2f}".format(r["wall"]) if r["wall"] is not None else "-"
        print("{:>12} {:>16} {:>16.0f} {:>18.0f} {:>14}".format(length, wall, r["peak"], r["figure"], size))
    short = results[LENGTHS[0]]
    if "error" in short:
        sys.exit("the short name's figure failed: " + short["error"])
    for length in LENGTHS[1:]:
        r = results[length]
        if "error" in r:
            print("{} characters: failed ({}); target (time and peak memory within {:.0f}x of {} characters) "
                  "not met".format(length, r["error"][:120], TARGET, LENGTHS[0]))
            continue
        time_ratio, memory_ratio = r["wall"] / short["wall"], r["peak"] / short["peak"]
        met = time_ratio <= TARGET and memory_ratio <= TARGET
        print("{} characters: time x{:.2f}, peak memory x{:.2f} of {} characters; target within {:.0f}x: {}".format(
            length, time_ratio, memory_ratio, LENGTHS[0], TARGET, "met" if met else "not met"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
