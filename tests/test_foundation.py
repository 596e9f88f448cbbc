"""The installed tree, the package's submodules, and the exact mount rotation."""
import math
import os
import subprocess

import numpy as np
import pytest

import merivel
from merivel import rigorous

SUBMODULES = ["settings", "model", "rigorous", "analysis", "pipeline", "report"]


@pytest.mark.parametrize("name", SUBMODULES)
def test_submodule_imports_by_its_dotted_name(name):
    import importlib

    module = importlib.import_module("merivel." + name)
    assert module.__name__ == "merivel." + name
    assert getattr(merivel, name) is module


def test_runtime_interpreter_finds_everything_in_isolated_mode(dist):
    # The worker runs the installation's interpreter with -I -S -B: the
    # ._pth beside it must still lead to Debian's packages.
    code = (
        "import sys; sys.path.insert(0, sys.argv[1]);"
        "import merivel, tessary, numpy, pandas, scipy.stats, sklearn.linear_model, matplotlib;"
        "from merivel.rigorous import MODES;"
        "print(tessary.__file__)"
    )
    app = os.path.join(dist, "app")
    out = subprocess.run(
        [os.path.join(dist, "runtime", "python"), "-I", "-S", "-B", "-c", code, app],
        capture_output=True,
        text=True,
        check=True,
    )
    assert out.stdout.strip() == os.path.join(app, "tessary.py")


def test_installed_files(dist):
    app = os.path.join(dist, "app")
    names = os.listdir(app)
    assert any(n.startswith("merivel.") and n.endswith(".so") for n in names)
    assert any(n.startswith("tessary.") and n.endswith(".so") for n in names)
    assert "TERMS.md" in names
    with open(os.path.join(dist, "runtime", "python._pth"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    assert "/usr/lib/python3/dist-packages" in lines


def test_units():
    assert rigorous.AS == math.pi / 180.0 / 3600.0 == 4.84813681109536e-06
    assert rigorous.RAD2AS == 1.0 / rigorous.AS == 206264.80624709636


def test_mode_table_keys_values_and_order():
    modes = rigorous.MODES
    assert list(modes) == ["azel", "hadec"]
    for cfg in modes.values():
        assert list(cfg) == ["rotation", "sign", "roll_offset"]
    assert list(modes["azel"]["rotation"].items()) == [("CA", "CA"), ("NPAE", "NP"), ("AN", "AN"), ("AW", "AW")]
    assert list(modes["hadec"]["rotation"].items()) == [("CH", "CA"), ("NP", "NP"), ("ME", "AN"), ("MA", "AW")]
    assert modes["azel"]["sign"] == {"CA": 1.0, "NPAE": 1.0, "AN": 1.0, "AW": 1.0}
    assert list(modes["hadec"]["sign"].items()) == [("CH", -1.0), ("NP", -1.0), ("ME", 1.0), ("MA", -1.0)]
    assert all(isinstance(s, float) for cfg in modes.values() for s in cfg["sign"].values())
    assert modes["azel"]["roll_offset"] == math.pi
    assert modes["hadec"]["roll_offset"] == 0.0


@pytest.mark.parametrize("t", [0.0, 0.3, -1.2])
def test_elementary_rotations(t):
    c, s = math.cos(t), math.sin(t)
    r1, r2 = rigorous.R1(t), rigorous.R2(t)
    assert r1.dtype == np.float64 and r1.shape == (3, 3)
    np.testing.assert_array_equal(r1, [[1, 0, 0], [0, c, s], [0, -s, c]])
    np.testing.assert_array_equal(r2, [[c, 0, -s], [0, 1, 0], [s, 0, c]])


@pytest.mark.parametrize(
    "a, b, expected",
    [
        (math.pi, 0.0, -math.pi),
        (1.25, 1.25, 0.0),
        (0.1, 2 * math.pi - 0.1, 0.2),
        (2 * math.pi - 0.1, 0.1, -0.2),
        (0.0, math.pi, -math.pi),
    ],
)
def test_angdiff_values(a, b, expected):
    got = rigorous.angdiff(a, b)
    assert isinstance(got, float)
    assert got == pytest.approx(expected, abs=1e-15)


def test_angdiff_arrays_broadcast_and_agree_with_numpy():
    rng = np.random.default_rng(1)
    a = rng.uniform(-10, 10, 50)
    b = rng.uniform(-10, 10, 50)
    expected = np.mod(a - b + np.pi, 2 * np.pi) - np.pi
    np.testing.assert_array_equal(rigorous.angdiff(a, b), expected)
    np.testing.assert_array_equal(rigorous.angdiff(a, 0.5), np.mod(a - 0.5 + np.pi, 2 * np.pi) - np.pi)
    assert np.all(rigorous.angdiff(a, b) < np.pi) and np.all(rigorous.angdiff(a, b) >= -np.pi)


def rotate(c1, c2, p, mode):
    return rigorous._rotate(np.atleast_1d(np.asarray(c1, float)), np.atleast_1d(np.asarray(c2, float)), p, mode)


@pytest.mark.parametrize("mode", ["azel", "hadec"])
def test_zero_rotation_keeps_the_reading_with_coordinate_one_reduced(mode):
    c1 = np.array([-1.0, 0.0, 1.0, 6.0, 7.0])
    c2 = np.array([0.3, -1.2, 1.5, 0.0, -0.4])
    g1, g2 = rotate(c1, c2, {}, mode)
    np.testing.assert_allclose(g1, np.mod(c1, 2 * np.pi), atol=1e-14)
    np.testing.assert_allclose(g2, c2, atol=1e-14)
    assert rotate(-1.0, 0.2, {}, mode)[0][0] == pytest.approx(5.283185307179586, abs=1e-14)


def test_collimation_alone_on_the_horizon():
    assert rotate(0.5, 0.0, {"CA": 0.001}, "azel")[0][0] == pytest.approx(0.501, abs=1e-14)
    assert rotate(0.5, 0.0, {"CH": 0.001}, "hadec")[0][0] == pytest.approx(0.499, abs=1e-14)
    assert rotate(0.5, 0.0, {"CA": 0.001}, "azel")[1][0] == pytest.approx(0.0, abs=1e-15)


@pytest.mark.parametrize(
    "mode, p, expected",
    [
        ("azel", {"CA": 1e-4, "NPAE": 2e-4, "AN": 3e-4, "AW": 4e-4}, (1.00047903996, 0.499825301333)),
        ("hadec", {"CH": 1e-4, "NP": 2e-4, "ME": 3e-4, "MA": 4e-4}, (0.999757083421, 0.499501276020)),
    ],
)
def test_worked_values(mode, p, expected):
    g1, g2 = rotate(1.0, 0.5, p, mode)
    assert g1[0] == pytest.approx(expected[0], abs=1e-11)
    assert g2[0] == pytest.approx(expected[1], abs=1e-11)


FIRST_ORDER = {
    ("azel", "CA"): lambda c1, c2: (1.0, 0.0),
    ("azel", "NPAE"): lambda c1, c2: (math.sin(c2), 0.0),
    ("azel", "AN"): lambda c1, c2: (math.sin(c1) * math.sin(c2), math.cos(c1)),
    ("azel", "AW"): lambda c1, c2: (math.cos(c1) * math.sin(c2), -math.sin(c1)),
    ("hadec", "CH"): lambda c1, c2: (-1.0, 0.0),
    ("hadec", "NP"): lambda c1, c2: (-math.sin(c2), 0.0),
    ("hadec", "ME"): lambda c1, c2: (-math.sin(c1) * math.sin(c2), -math.cos(c1)),
    ("hadec", "MA"): lambda c1, c2: (math.cos(c1) * math.sin(c2), -math.sin(c1)),
}


# Elevations are not negative: the Az/El terms are not taken there.
ROTATION_POSITIONS = [
    (mode, term, c1, c2)
    for mode, term in FIRST_ORDER
    for c1, c2 in [(0.4, 0.9), (2.5, 0.2), (4.0, -0.6), (5.9, 1.3)]
    if not (mode == "azel" and c2 < 0)
]


@pytest.mark.parametrize("mode, term, c1, c2", ROTATION_POSITIONS)
def test_first_order_effect_of_each_rotation_term(mode, term, c1, c2):
    eps = 1e-7
    g0 = rotate(c1, c2, {}, mode)
    g1 = rotate(c1, c2, {term: eps}, mode)
    d1 = rigorous.angdiff(g1[0][0], g0[0][0]) * math.cos(c2) / eps
    d2 = (g1[1][0] - g0[1][0]) / eps
    e1, e2 = FIRST_ORDER[(mode, term)](c1, c2)
    assert d1 == pytest.approx(e1, abs=1e-6)
    assert d2 == pytest.approx(e2, abs=1e-6)


def test_unselected_rotation_term_in_the_map_still_rotates():
    # The rotation step reads the mode's rotation terms by name from the map;
    # terms of the other mode and unrelated names have no effect.
    base = rotate(1.0, 0.5, {}, "azel")
    assert rotate(1.0, 0.5, {"AN": 1e-4}, "azel")[1][0] != base[1][0]
    np.testing.assert_array_equal(rotate(1.0, 0.5, {"CH": 1e-3, "IA": 5e-3}, "azel")[0], base[0])


def test_unknown_mode_is_a_key_error():
    with pytest.raises(KeyError):
        rotate(1.0, 0.5, {}, "altaz")
