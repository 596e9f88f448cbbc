"""The built-in term module: every term against its formula evaluated here
with numpy, the edge cases of the formulas, the form of the dictionaries
and the module's attributes."""
import os
import re
import warnings

import numpy as np
import pytest
from numpy import cos, pi, sin, tan

import tessary

EPS = np.finfo(float).eps


def sec(x):
    return 1.0 / cos(x)


# Az/El: name, kind, correction_1, correction_2. A correction is a whole
# number or a formula of (az, el, z, aux1, aux2).
AZEL = [
    ("IA", "encoder", 1, 0),
    ("IE", "encoder", 0, -1),
    ("CA", "rotation", lambda az, el, z, a1, a2: sec(el), 0),
    ("NPAE", "rotation", lambda az, el, z, a1, a2: tan(el), 0),
    ("AN", "rotation", lambda az, el, z, a1, a2: sin(az) * tan(el), lambda az, el, z, a1, a2: cos(az)),
    ("AW", "rotation", lambda az, el, z, a1, a2: cos(az) * tan(el), lambda az, el, z, a1, a2: -sin(az)),
    ("TF", "flexure", 0, lambda az, el, z, a1, a2: cos(el)),
    ("TX", "flexure", 0, lambda az, el, z, a1, a2: 1 / tan(el)),
    ("PZZ3", "flexure", 0, lambda az, el, z, a1, a2: z**3),
    ("PZZ5", "flexure", 0, lambda az, el, z, a1, a2: z**5),
    ("ACEC", "encoder", lambda az, el, z, a1, a2: -cos(az), 0),
    ("ACES", "encoder", lambda az, el, z, a1, a2: sin(az), 0),
    ("ECEC", "encoder", 0, lambda az, el, z, a1, a2: -cos(el)),
    ("ECES", "encoder", 0, lambda az, el, z, a1, a2: -sin(el)),
    ("HSCA", "encoder", lambda az, el, z, a1, a2: -cos(az) / cos(el), 0),
    ("HVCA", "encoder", lambda az, el, z, a1, a2: -cos(az) * tan(el), 0),
    ("HACA1", "encoder", lambda az, el, z, a1, a2: -cos(az), 0),
    ("HSCZ1", "encoder", lambda az, el, z, a1, a2: cos(z) / cos(el), 0),
    ("HSCZ2", "encoder", lambda az, el, z, a1, a2: cos(2 * z) / cos(el), 0),
    ("HSCZ4", "encoder", lambda az, el, z, a1, a2: cos(4 * z) / cos(el), 0),
    ("HSSA1", "encoder", lambda az, el, z, a1, a2: sin(az) / cos(el), 0),
    ("HSSZ1", "encoder", lambda az, el, z, a1, a2: sin(z) / cos(el), 0),
    ("HSSZ2", "encoder", lambda az, el, z, a1, a2: sin(2 * z) / cos(el), 0),
    ("HSSZ3", "encoder", lambda az, el, z, a1, a2: sin(3 * z) / cos(el), 0),
    ("HZCZ1", "encoder", 0, lambda az, el, z, a1, a2: cos(z)),
    ("HZCZ2", "encoder", 0, lambda az, el, z, a1, a2: cos(2 * z)),
    ("HZCZ4", "encoder", 0, lambda az, el, z, a1, a2: cos(4 * z)),
    ("HZSA", "encoder", 0, lambda az, el, z, a1, a2: sin(az)),
    ("HZSA2", "encoder", 0, lambda az, el, z, a1, a2: -sin(2 * az)),
    ("HZSZ1", "encoder", 0, lambda az, el, z, a1, a2: sin(z)),
    ("HZSZ2", "encoder", 0, lambda az, el, z, a1, a2: sin(2 * z)),
    ("HZSZ4", "encoder", 0, lambda az, el, z, a1, a2: sin(4 * z)),
    ("NRX", "encoder", 1, lambda az, el, z, a1, a2: sin(el)),
    ("NRY", "encoder", lambda az, el, z, a1, a2: tan(el), lambda az, el, z, a1, a2: -cos(el)),
    ("AUX1A", "encoder", lambda az, el, z, a1, a2: a1, 0),
    ("AUX2A", "encoder", lambda az, el, z, a1, a2: a2, 0),
    ("AUX1S", "encoder", lambda az, el, z, a1, a2: a1 * sec(el), 0),
    ("AUX2S", "encoder", lambda az, el, z, a1, a2: a2 * sec(el), 0),
    ("AUX1E", "encoder", 0, lambda az, el, z, a1, a2: -a1),
    ("AUX2E", "encoder", 0, lambda az, el, z, a1, a2: -a2),
]

# HA/Dec: formulas of (ha, dec, phi, aux1, aux2, sin_alt, tf_dec).
HADEC = [
    ("IH", "encoder", -1, 0),
    ("ID", "encoder", 0, -1),
    ("CH", "rotation", lambda h, d, p, a1, a2, sa, tf: -sec(d), 0),
    ("NP", "rotation", lambda h, d, p, a1, a2, sa, tf: -tan(d), 0),
    ("MA", "rotation", lambda h, d, p, a1, a2, sa, tf: cos(h) * tan(d), lambda h, d, p, a1, a2, sa, tf: -sin(h)),
    ("ME", "rotation", lambda h, d, p, a1, a2, sa, tf: -sin(h) * tan(d), lambda h, d, p, a1, a2, sa, tf: -cos(h)),
    ("TF", "flexure", lambda h, d, p, a1, a2, sa, tf: -cos(p) * sin(h) * sec(d), lambda h, d, p, a1, a2, sa, tf: -tf),
    (
        "TX",
        "flexure",
        lambda h, d, p, a1, a2, sa, tf: (-cos(p) * sin(h)) / (sa * cos(d)),
        lambda h, d, p, a1, a2, sa, tf: -tf / sa,
    ),
    ("FO", "flexure", 0, lambda h, d, p, a1, a2, sa, tf: -cos(h)),
    ("HCEC", "encoder", lambda h, d, p, a1, a2, sa, tf: -cos(h), 0),
    ("HCES", "encoder", lambda h, d, p, a1, a2, sa, tf: -sin(h), 0),
    ("HXCH", "encoder", lambda h, d, p, a1, a2, sa, tf: -cos(h) * sec(d), 0),
    ("X2HC", "encoder", lambda h, d, p, a1, a2, sa, tf: -cos(2 * h) * sec(d), 0),
    ("HXSH2", "encoder", lambda h, d, p, a1, a2, sa, tf: -sin(2 * h) * sec(d), 0),
    ("DCEC", "encoder", 0, lambda h, d, p, a1, a2, sa, tf: -cos(d)),
    ("DCES", "encoder", 0, lambda h, d, p, a1, a2, sa, tf: -sin(d)),
    ("HDSH2", "encoder", 0, lambda h, d, p, a1, a2, sa, tf: -sin(2 * h)),
    ("AUX1H", "encoder", lambda h, d, p, a1, a2, sa, tf: -a1, 0),
    ("AUX2H", "encoder", lambda h, d, p, a1, a2, sa, tf: -a2, 0),
    ("AUX1X", "encoder", lambda h, d, p, a1, a2, sa, tf: -a1 * sec(d), 0),
    ("AUX2X", "encoder", lambda h, d, p, a1, a2, sa, tf: -a2 * sec(d), 0),
    ("AUX1D", "encoder", 0, lambda h, d, p, a1, a2, sa, tf: -a1),
    ("AUX2D", "encoder", 0, lambda h, d, p, a1, a2, sa, tf: -a2),
]

# Positions with the cases that matter: horizon, zenith (as 0.5 * pi), the
# quarter points of azimuth, and ordinary ones, a little below the horizon
# and past the zenith included.
AZ = np.array([0.0, 0.0, pi / 4, pi / 2, pi, 1.0, 2.5, 4.0, 5.5, 6.2])
EL = np.array([0.0, 0.5 * pi, 0.3, 0.7, 1.2, -0.1, 0.05, 1.45, 1.6, 0.9])
AUX1 = np.linspace(-2.0, 3.0, AZ.size)
AUX2 = np.linspace(5.0, -1.0, AZ.size) ** 2

# Hour angles both sides of the meridian, the pole and the equator; three
# latitudes.
HA = np.array([0.0, 0.0, pi / 4, pi / 2, -pi / 2, 1.0, -2.5, pi, 3.0, -0.3])
DEC = np.array([0.0, 0.5 * pi, 0.3, 0.0, -0.4, 1.2, -1.3, 0.6, 0.1, 0.75])
PHIS = [0.0, 0.6, -0.45]


def hadec_intermediates(h, d, p):
    sin_alt = (sin(d) * sin(p)) + (cos(d) * cos(h) * cos(p))
    tf_dec = (cos(p) * cos(h) * sin(d)) - (sin(p) * cos(d))
    return sin_alt, tf_dec


def assert_same_values(got, want):
    """Equal to numpy's evaluation within a few units in the last place;
    infinities and not-a-numbers where numpy has them."""
    got_a = np.asarray(got)
    want_a = np.asarray(want, dtype=float)
    assert got_a.dtype == np.float64
    assert got_a.shape == want_a.shape
    finite = np.isfinite(want_a)
    np.testing.assert_array_equal(got_a[~finite], want_a[~finite])
    np.testing.assert_array_max_ulp(got_a[finite], want_a[finite], maxulp=4)


def assert_correction(got, want, args):
    if isinstance(want, int):
        # Constant items stay the whole numbers themselves.
        assert type(got) is int and got == want
    else:
        with np.errstate(all="ignore"):
            assert_same_values(got, want(*args))


@pytest.fixture
def azel():
    with np.errstate(all="ignore"):
        return tessary.azel_terms(AZ, EL, AUX1, AUX2)


@pytest.mark.parametrize("name, kind, c1, c2", AZEL, ids=[t[0] for t in AZEL])
def test_azel_term_matches_its_formula(azel, name, kind, c1, c2):
    got_c1, got_c2, got_kind = azel[name]
    assert got_kind == kind
    args = (AZ, EL, 0.5 * pi - EL, AUX1, AUX2)
    assert_correction(got_c1, c1, args)
    assert_correction(got_c2, c2, args)


@pytest.mark.parametrize("phi", PHIS)
@pytest.mark.parametrize("name, kind, c1, c2", HADEC, ids=[t[0] for t in HADEC])
def test_hadec_term_matches_its_formula(name, kind, c1, c2, phi):
    with np.errstate(all="ignore"):
        terms = tessary.hadec_terms(HA, DEC, phi, AUX1, AUX2)
        args = (HA, DEC, phi, AUX1, AUX2) + hadec_intermediates(HA, DEC, phi)
    got_c1, got_c2, got_kind = terms[name]
    assert got_kind == kind
    assert_correction(got_c1, c1, args)
    assert_correction(got_c2, c2, args)


def test_entries_are_tuples_in_table_order_in_a_new_dictionary():
    first = tessary.azel_terms(AZ, EL, AUX1, AUX2)
    second = tessary.azel_terms(AZ, EL, AUX1, AUX2)
    assert type(first) is dict and first is not second
    assert list(first) == [t[0] for t in AZEL] and len(first) == 40
    assert all(type(entry) is tuple and len(entry) == 3 for entry in first.values())
    first["CA"][0][:] = 0.0
    first.clear()
    assert len(second) == 40 and np.all(second["CA"][0] != 0.0)

    hadec = tessary.hadec_terms(HA, DEC, 0.6, AUX1, AUX2)
    assert list(hadec) == [t[0] for t in HADEC] and len(hadec) == 23
    assert all(type(entry) is tuple and len(entry) == 3 for entry in hadec.values())


def test_later_calls_leave_kept_results_alone():
    az, el = np.linspace(0.1, 6.0, 50), np.linspace(0.1, 1.4, 50)
    terms = tessary.azel_terms(az, el, az, el)
    kept = terms["CA"][0]
    part = terms["NPAE"][0][::2]
    buffer = memoryview(terms["TF"][1])
    want = (kept.copy(), part.copy(), np.array(buffer))
    del terms
    for _ in range(3):
        tessary.azel_terms(el, az, el, az)
        tessary.hadec_terms(el, az, 0.3, el, az)
    np.testing.assert_array_equal(kept, want[0])
    np.testing.assert_array_equal(part, want[1])
    np.testing.assert_array_equal(np.array(buffer), want[2])


def assert_same_terms(got, want):
    assert list(got) == list(want)
    for name, entry in want.items():
        for g, w in zip(got[name], entry):
            assert type(g) is type(w)
            if isinstance(w, np.ndarray):
                assert g.shape == w.shape and g.dtype == w.dtype and g.flags.writeable
                assert g.tobytes() == w.tobytes(), name
            else:
                assert g == w


def arrays_of(terms):
    return [v for e in terms.values() for v in e[:2] if isinstance(v, np.ndarray)]


CHANGES = {
    "entry removed": lambda d: d.pop(list(d)[3]),
    "entry replaced": lambda d: d.__setitem__(list(d)[0], (5, 5, "encoder")),
    "entry added": lambda d: d.__setitem__("EXTRA", (0, 0, "encoder")),
    "values overwritten": lambda d: arrays_of(d)[2].fill(7.0),
    "shape changed": lambda d: setattr(arrays_of(d)[4], "shape", (5, 10)),
    "type changed": lambda d: setattr(arrays_of(d)[5], "dtype", np.int64),
    "made read-only": lambda d: setattr(arrays_of(d)[6].flags, "writeable", False),
}


@pytest.mark.parametrize("mode", ["azel", "hadec"])
@pytest.mark.parametrize("change", sorted(CHANGES))
def test_a_result_changed_and_dropped_leaves_later_results_whole(mode, change):
    rng = np.random.default_rng(3)
    c1, c2, a1, a2 = rng.uniform(0.1, 1.4, (4, 50))
    # The same positions laid out in two dimensions: the values of new objects.
    shaped = [x.reshape(1, 50) for x in (c1, c2, a1, a2)]
    call = {
        "azel": lambda *args: tessary.azel_terms(*args),
        "hadec": lambda x1, x2, y1, y2: tessary.hadec_terms(x1, x2, 0.4, y1, y2),
    }[mode]
    want = {k: tuple(v.ravel() if isinstance(v, np.ndarray) else v for v in e) for k, e in call(*shaped).items()}
    for _ in range(3):
        got = call(c2, c1, a2, a1)
        CHANGES[change](got)
        del got
        assert_same_terms(call(c1, c2, a1, a2), want)


def test_auxiliary_arrays_are_the_callers_own_at_every_call():
    az, el = np.linspace(0.1, 6.0, 30), np.linspace(0.1, 1.4, 30)
    for _ in range(3):
        a1, a2 = np.zeros(30), np.ones(30)
        terms = tessary.azel_terms(az, el, a1, a2)
        assert terms["AUX1A"][0] is a1 and terms["AUX2A"][0] is a2
        del terms


def test_kinds_per_mode():
    def by_kind(terms):
        return {k: [n for n, e in terms.items() if e[2] == k] for k in ("rotation", "flexure", "encoder")}

    azel = by_kind(tessary.azel_terms(AZ, EL, AUX1, AUX2))
    assert azel["rotation"] == ["CA", "NPAE", "AN", "AW"]
    assert azel["flexure"] == ["TF", "TX", "PZZ3", "PZZ5"]
    assert len(azel["encoder"]) == 32 and {"IA", "IE"} <= set(azel["encoder"])
    hadec = by_kind(tessary.hadec_terms(HA, DEC, 0.6, AUX1, AUX2))
    assert sorted(hadec["rotation"]) == sorted(["CH", "NP", "ME", "MA"])
    assert hadec["flexure"] == ["TF", "TX", "FO"]
    assert len(hadec["encoder"]) == 16 and {"IH", "ID"} <= set(hadec["encoder"])


@pytest.mark.parametrize(
    "name, az, el, c1, c2",
    [
        ("CA", 0.0, 0.0, 1.0, 0),
        ("NPAE", 0.0, 0.0, 0.0, 0),
        ("AN", 0.0, 0.0, 0.0, 1.0),
        ("AW", 0.0, 0.0, 0.0, 0.0),
        ("ACEC", 0.0, 0.0, -1.0, 0),
        ("NRX", 0.0, 0.0, 1, 0.0),
        ("NRY", 0.0, 0.0, 0.0, -1.0),
        ("PZZ3", 0.0, 0.0, 0, (pi / 2) ** 3),
        ("TX", 0.0, 0.0, 0, np.inf),
        ("HZSA2", pi / 4, 0.3, 0, -1.0),
        ("HZSA", pi / 2, 0.3, 0, 1.0),
        ("PZZ3", 1.0, 0.5 * pi, 0, 0.0),
        ("PZZ5", 1.0, 0.5 * pi, 0, 0.0),
        ("HSSZ1", 1.0, 0.5 * pi, 0.0, 0),
        ("HZSZ1", 1.0, 0.5 * pi, 0, 0.0),
    ],
)
def test_azel_known_values(name, az, el, c1, c2):
    with np.errstate(all="ignore"):
        got = tessary.azel_terms(np.array([az]), np.array([el]), np.zeros(1), np.zeros(1))[name]
    for value, expected in ((got[0], c1), (got[1], c2)):
        if isinstance(expected, int):
            assert type(value) is int and value == expected
        else:
            assert value.shape == (1,)
            assert value[0] == pytest.approx(expected, abs=1e-15)


def test_azel_at_the_zenith_is_large_but_finite():
    terms = tessary.azel_terms(np.array([0.3]), np.array([0.5 * pi]), np.array([1.0]), np.array([1.0]))
    # cos(0.5 * pi) is about 6.1e-17, not 0.
    for name in ("CA", "NPAE", "HSCZ1", "HSCZ2", "HSCZ4", "HVCA", "HSCA", "HSSA1", "AN", "AW", "NRY", "AUX1S"):
        value = terms[name][0][0]
        assert np.isfinite(value) and abs(value) > 1e15, name
    assert terms["CA"][0][0] == pytest.approx(1.633e16, rel=1e-3)
    assert terms["NPAE"][0][0] == pytest.approx(1.633e16, rel=1e-3)


@pytest.mark.parametrize("phi", PHIS)
def test_hadec_on_the_meridian(phi):
    dec = np.array([-0.7, 0.0, 0.2, 0.9, 1.4])
    terms = tessary.hadec_terms(np.zeros(dec.size), dec, phi, np.zeros(dec.size), np.zeros(dec.size))
    assert np.all(terms["TF"][0] == 0.0)
    np.testing.assert_allclose(terms["TF"][1], np.sin(phi - dec), rtol=0, atol=4 * EPS)
    assert np.all(terms["TX"][0] == 0.0)
    np.testing.assert_allclose(terms["TX"][1], np.tan(phi - dec), rtol=1e-14, atol=4 * EPS)
    assert np.all(terms["FO"][1] == -1.0)
    np.testing.assert_array_equal(terms["MA"][0], np.tan(dec))
    assert np.all(terms["MA"][1] == 0.0)
    assert np.all(terms["ME"][0] == 0.0) and np.all(terms["ME"][1] == -1.0)


@pytest.mark.parametrize("phi", [0.3, -0.8, 1.1])
def test_hadec_at_the_zenith(phi):
    terms = tessary.hadec_terms(np.array([0.0]), np.array([phi]), phi, np.zeros(1), np.zeros(1))
    assert abs(terms["TF"][1][0]) < 4 * EPS
    assert abs(terms["TX"][1][0]) < 4 * EPS


def test_hadec_on_the_horizon_is_large_but_finite():
    terms = tessary.hadec_terms(np.array([pi / 2]), np.array([0.0]), 0.0, np.zeros(1), np.zeros(1))
    # sin_alt is cos(pi / 2), about 6.1e-17, not 0.
    assert terms["TX"][0][0] == pytest.approx(-1.633e16, rel=1e-3)
    assert terms["TX"][1][0] == 0.0


def test_hadec_known_values():
    aux = np.array([0.5, -2.0, 3.25])
    terms = tessary.hadec_terms(np.array([pi / 4, 0.0, 1.0]), np.array([0.3, 0.0, 0.0]), 0.6, aux, 2 * aux)
    assert terms["HDSH2"][1][0] == pytest.approx(-1.0, abs=1e-15)
    assert terms["X2HC"][0][1] == -1.0
    np.testing.assert_array_equal(terms["AUX1H"][0], -aux)
    np.testing.assert_array_equal(terms["AUX2H"][0], -2 * aux)
    np.testing.assert_array_equal(terms["AUX1X"][0][1:], terms["AUX1H"][0][1:])
    np.testing.assert_array_equal(terms["AUX1D"][1], -aux)
    assert (terms["IH"][:2], terms["ID"][:2]) == ((-1, 0), (0, -1))


def test_hadec_at_the_pole_is_large_but_finite():
    terms = tessary.hadec_terms(np.array([0.4]), np.array([0.5 * pi]), 0.6, np.ones(1), np.ones(1))
    assert terms["CH"][0][0] == pytest.approx(-1.633e16, rel=1e-3)
    assert terms["NP"][0][0] == pytest.approx(-1.633e16, rel=1e-3)
    for name in ("MA", "ME", "HXCH", "X2HC", "HXSH2", "AUX1X", "TF"):
        assert np.isfinite(terms[name][0][0]) and abs(terms[name][0][0]) > 1e15, name


@pytest.mark.parametrize("aux", [np.array([1.5, -2.0]), [1.5, -2.0], 0.25, 3], ids=["array", "list", "float", "int"])
def test_auxiliary_value_passed_unchanged(aux):
    azel = tessary.azel_terms(np.array([0.1, 0.2]), np.array([0.3, 0.4]), aux, aux)
    assert azel["AUX1A"][0] is aux and azel["AUX2A"][0] is aux
    np.testing.assert_array_equal(azel["AUX1E"][1], -np.asarray(aux, dtype=float))


def test_plain_numbers_give_numbers():
    with np.errstate(all="ignore"):
        azel = tessary.azel_terms(0.4, 0.7, 1.5, -0.5)
        hadec = tessary.hadec_terms(0.4, 0.7, 0.6, 1.5, -0.5)
        checks = [(azel, AZEL, (0.4, 0.7, 0.5 * pi - 0.7, 1.5, -0.5))]
        checks.append((hadec, HADEC, (0.4, 0.7, 0.6, 1.5, -0.5) + hadec_intermediates(0.4, 0.7, 0.6)))
        for terms, table, args in checks:
            for name, _, c1, c2 in table:
                for value, formula in zip(terms[name][:2], (c1, c2)):
                    if isinstance(formula, int):
                        assert type(value) is int
                    else:
                        assert isinstance(value, float) and np.ndim(value) == 0, name
                        assert_same_values(value, formula(*args))


@pytest.mark.parametrize("make", [float, np.array], ids=["float", "0-d array"])
def test_powers_of_a_single_zenith_distance_are_exact(make):
    # z is a plain number for one elevation, and numpy and the interpreter
    # raise a plain number to a power with the C library.
    for el in np.linspace(0.05, 1.5, 60):
        terms = tessary.azel_terms(0.0, make(el), 0.0, 0.0)
        z = 0.5 * pi - make(el)
        assert (terms["PZZ3"][1], terms["PZZ5"][1]) == (z**3, z**5), el


@pytest.mark.parametrize(
    "az_shape, el_shape",
    [((2, 3), (2, 3)), ((), (4,)), ((4,), ()), ((3, 1), (1, 5)), ((1,), (6,)), ((0,), (0,))],
)
def test_shapes_follow_numpy_broadcasting(az_shape, el_shape):
    rng = np.random.default_rng(7)
    az = rng.uniform(0.0, 2 * pi, az_shape)
    el = rng.uniform(0.0, 1.5, el_shape)
    aux = rng.normal(size=el_shape)
    with np.errstate(all="ignore"):
        azel = tessary.azel_terms(az, el, aux, aux)
        hadec = tessary.hadec_terms(az, el, 0.6, aux, aux)
        checks = [(azel, AZEL, (az, el, 0.5 * pi - el, aux, aux))]
        checks.append((hadec, HADEC, (az, el, 0.6, aux, aux) + hadec_intermediates(az, el, 0.6)))
        for terms, table, args in checks:
            for name, _, c1, c2 in table:
                for value, formula in zip(terms[name][:2], (c1, c2)):
                    if not isinstance(formula, int):
                        assert_same_values(value, formula(*args))


def test_other_number_types_are_taken_as_floats():
    ints = np.arange(4)
    azel = tessary.azel_terms(ints, ints[::-1], ints, ints)
    want = tessary.azel_terms(ints.astype(float), ints[::-1].astype(float), ints.astype(float), ints.astype(float))
    for name in azel:
        if name not in ("AUX1A", "AUX2A"):
            for got, ref in zip(azel[name][:2], want[name][:2]):
                np.testing.assert_array_equal(got, ref)
    strided = np.linspace(0.1, 1.3, 12)
    np.testing.assert_array_equal(tessary.sec(strided[::3]), 1.0 / np.cos(strided[::3]))


def test_mismatched_shapes_are_an_error():
    with pytest.raises(ValueError, match="broadcast"):
        tessary.azel_terms(np.zeros(3), np.zeros(4), 0.0, 0.0)


@pytest.mark.parametrize("bad", [None, "0.5", ["a", "b"], 1j, {"x": 1}], ids=["None", "text", "texts", "complex", "dict"])
def test_arguments_that_are_not_numbers_raise_an_ordinary_error(bad):
    ok = np.array([0.1, 0.2])
    calls = [
        lambda: tessary.azel_terms(bad, ok, ok, ok),
        lambda: tessary.azel_terms(ok, bad, ok, ok),
        lambda: tessary.azel_terms(ok, ok, bad, ok),
        lambda: tessary.hadec_terms(ok, ok, bad, ok, ok),
        lambda: tessary.hadec_terms(ok, ok, 0.6, ok, bad),
        lambda: tessary.sec(bad),
    ]
    for call in calls:
        with pytest.raises((TypeError, ValueError)):
            call()


def test_missing_latitude_is_a_type_error():
    with pytest.raises(TypeError, match="phi"):
        tessary.hadec_terms(np.array([0.1]), np.array([0.2]), None, np.zeros(1), np.zeros(1))


def test_wrong_number_of_arguments():
    with pytest.raises(TypeError):
        tessary.azel_terms(0.1, 0.2, 0.0)
    with pytest.raises(TypeError):
        tessary.hadec_terms(0.1, 0.2, 0.3, 0.0)


def test_floating_point_faults_give_inf_and_nan_silently():
    az = np.array([0.0, np.inf, np.nan, 1e308])
    el = np.array([0.0, 1.2, 0.3, -np.inf])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with np.errstate(all="raise"):
            azel = tessary.azel_terms(az, el, np.full(4, 1e308), np.zeros(4))
            hadec = tessary.hadec_terms(az, el, 0.6, np.zeros(4), np.zeros(4))
    assert azel["TX"][1][0] == np.inf
    assert np.isnan(azel["ACES"][0][1]) and np.isnan(azel["ACES"][0][2])
    assert np.isnan(azel["CA"][0][3])
    assert azel["AUX1S"][0][1] == np.inf
    assert np.isnan(hadec["HCEC"][0][1])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with np.errstate(all="raise"):
            assert np.isnan(tessary.sec(np.array([np.inf]))[0])


def test_sec():
    assert tessary.sec(0) == 1.0 and isinstance(tessary.sec(0), float)
    x = np.array([[0.0, 0.5], [1.0, -2.0], [3.0, 0.5 * pi]])
    got = tessary.sec(x)
    assert got.shape == x.shape
    assert_same_values(got, 1.0 / np.cos(x))
    assert tessary.sec(0.5 * pi) == pytest.approx(1.633e16, rel=1e-3)


def test_module_attributes():
    assert tessary.sin is np.sin and tessary.cos is np.cos and tessary.tan is np.tan and tessary.pi is np.pi
    library = tessary.__spec__.origin
    assert os.path.basename(tessary.__file__) == "tessary.py"
    assert os.path.dirname(tessary.__file__) == os.path.dirname(library)
    doc = tessary.__doc__
    for text in (
        "DO NOT EDIT",
        "additional_terms.py",
        "TERMS.md",
        "radians",
        "z = pi/2 - el",
        "star position = encoder position + coefficient * correction",
        "not multiplied by cos(el)",
        '"rotation"',
        '"encoder"',
        '"flexure"',
    ):
        assert text in doc, text


def test_terms_file_describes_every_term(app_dir):
    with open(os.path.join(app_dir, "TERMS.md"), encoding="utf-8") as f:
        text = f.read()
    azel_part, hadec_part = text.split("## Az/El terms")[1].split("## HA/Dec terms")
    hadec_part = hadec_part.split("## Auxiliary values")[0]
    row = re.compile(r"^\| `(\w+)` \| (\w+) \| `(.+?)` \| `(.+?)` \| (.+) \|$", re.M)
    for part, table in ((azel_part, AZEL), (hadec_part, HADEC)):
        rows = row.findall(part)
        assert [(r[0], r[1]) for r in rows] == [(t[0], t[1]) for t in table]
        for r, (_, _, c1, c2) in zip(rows, table):
            for written, formula in ((r[2], c1), (r[3], c2)):
                if isinstance(formula, int):
                    assert written == str(formula), r[0]
