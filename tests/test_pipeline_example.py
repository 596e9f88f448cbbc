"""The README's main job: the bundled example of the installation tree,
fitted with the command that `make run` uses, Merivel200 without arguments.
Each test runs it in a copy of the tree of its own, so that no two runs
share an output folder, whichever process of the suite runs them."""
import errno
import os
import subprocess

import pytest

from launcher_support import copy_tree


def environment(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("WT_SESSION", "ANSICON", "ConEmuANSI", "TERM")}
    env.update(extra)
    return env


def test_installed_example_settings_and_data(dist):
    assert os.path.isfile(os.path.join(dist, "settings.ini"))
    assert os.path.isfile(os.path.join(dist, "examples", "hadec", "hadec_example.dat"))
    assert os.path.isdir(os.path.join(dist, "output"))


@pytest.fixture
def tree(dist, tmp_path):
    """A copy of the installation tree and its launcher."""
    return copy_tree(dist, tmp_path / "tree")


def test_the_bundled_example_prints_the_whole_summary_and_writes_its_outputs(tree):
    dist, launcher = tree
    coefficients = os.path.join(dist, "output", "coefficients_hadec_example.txt")
    out = subprocess.run([launcher], capture_output=True, text=True, env=environment(TERM="xterm"), check=True)
    lines = out.stdout.split("\n")
    assert "\x1b" not in out.stdout  # a pipe is never coloured
    assert lines[:4] == [
        "Merivel 2.1.1 - Starting...",
        "Merivel v2.1.1",
        "Data: {0}  (300 stars, HADEC mode)".format(os.path.join(dist, "examples", "hadec", "hadec_example.dat")),
        "Terms: IH, ID, CH, NP, ME, MA, FO, TF"]
    assert "Rigorous fit, each axis weighted by its own noise level:" in lines
    assert any(line.startswith("Noise level used by the fit: ") for line in lines)
    at = lines.index("Fitted terms (arcsec):")
    assert [line.split()[0] for line in lines[at + 1:at + 9]] == ["IH", "ID", "CH", "NP", "ME", "MA", "FO", "TF"]
    assert lines[-9] == "Comparison               first order    rigorous"
    assert lines[-8].startswith("Fit total RMS ") and lines[-7].startswith("Population SD ")
    output = os.path.join(dist, "output")
    page = os.path.join(output, "results_hadec_example.html")
    assert lines[-6:] == ["", "Report:       " + page, "Coefficients: " + coefficients, "",
                          "Pointing model computed successfully.", ""]
    assert os.path.isfile(page) and not any(name.startswith("pointing_analysis_") for name in os.listdir(output))
    assert out.stderr == ""
    with open(coefficients, encoding="utf-8") as f:
        text = f.read().split("\n")
    assert text[1] == "# data: hadec_example   mode: hadec   latitude: 31.9583"
    assert [line.split()[0] for line in text[3:-1]] == ["IH", "ID", "CH", "NP", "ME", "MA", "FO", "TF"]


def test_on_a_terminal_the_summary_is_coloured(tree):
    master, slave = os.openpty()
    proc = subprocess.Popen([tree[1]], stdout=slave, stderr=subprocess.PIPE, env=environment(TERM="xterm-256color"))
    os.close(slave)
    chunks = []
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError as e:  # the terminal's other end is gone
            assert e.errno == errno.EIO
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(master)
    assert proc.wait(timeout=120) == 0
    proc.stderr.close()
    text = b"".join(chunks).decode("utf-8")
    assert text.startswith("Merivel 2.1.1 - Starting...\r\n\x1b[1mMerivel v2.1.1\x1b[0m\r\n")
    assert "\x1b[35m  IH " in text
    assert "\r\n\r\nComparison               first order    rigorous\r\n" in text  # plain
