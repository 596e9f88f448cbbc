"""Term sets: checking a selection of terms, design columns, single-star
copies and the finiteness check."""
import os
import shutil

import numpy as np
import pytest

from merivel.model import ROTATION, TermError, TermLibrary, TermSet

FIELDS = ["library", "mode", "phi", "selected", "aux1", "aux2", "_star", "kinds", "flexure", "rotation"]
ADVICE = ' Check "terms" in the settings file, or the spelling in the term files.'


@pytest.fixture
def library(tmp_path, fixtures_dir):
    """library(fixture): a TermLibrary of a new folder holding the fixture
    term file as additional_terms.py (none when fixture is None)."""
    count = [0]

    def make(fixture=None):
        count[0] += 1
        folder = tmp_path / f"app{count[0]}"
        folder.mkdir()
        if fixture:
            shutil.copyfile(os.path.join(fixtures_dir, "terms", fixture), folder / "additional_terms.py")
        return TermLibrary(str(folder))

    return make


def message_of(call):
    with pytest.raises(TermError) as info:
        call()
    return str(info.value)


# --- construction ------------------------------------------------------------


def test_fields_in_order_and_shared_objects(library):
    lib = library("user_terms.py")
    chosen = ("IA", "MYFLEX", "CA", "TF")
    aux = np.arange(3.0)
    ts = TermSet(lib, "azel", None, chosen, aux, 2.0)
    assert list(vars(ts)) == FIELDS
    assert ts.library is lib and ts.mode == "azel" and ts.phi is None
    assert ts.selected == list(chosen) and type(ts.selected) is list
    assert ts.aux1 is aux and ts.aux2 == 2.0 and ts._star is None
    assert list(ts.kinds.items()) == [("IA", "encoder"), ("MYFLEX", "flexure"), ("CA", "rotation"), ("TF", "flexure")]
    assert ts.flexure == {"MYFLEX", "TF"} and isinstance(ts.flexure, set)
    assert ts.rotation == {"CA", "NPAE", "AN", "AW"} and isinstance(ts.rotation, set)
    chosen_list = ["IA"]
    ts = TermSet(lib, "azel", None, chosen_list)
    assert ts.selected == chosen_list and ts.selected is not chosen_list
    assert ts.aux1 is None and ts.aux2 is None


def test_empty_selection(library):
    ts = TermSet(library(), "azel", None, [])
    assert ts.kinds == {} and ts.flexure == set() and ts.rotation == set(ROTATION["azel"])
    x1, x2, names = ts([0.1, 0.2, 0.3], [0.4, 0.5, 0.6])
    assert x1.shape == x2.shape == (3, 0) and x1.dtype == x2.dtype == np.float64 and names == []
    assert ts.check_finite([0.0], [0.0]) is None


def test_hadec_selection(library):
    ts = TermSet(library(), "hadec", 0.6, ["IH"])
    assert ts.kinds == {"IH": "encoder"} and ts.flexure == set()
    assert ts.rotation == {"CH", "NP", "ME", "MA"}


SELECTION_FAULTS = [
    (["IA", "IH", "NOSUCH"], "Unknown term(s) for the Az/El mode: IH, NOSUCH. IH belong(s) to the HA/Dec mode." + ADVICE),
    (["NOSUCH", "IA", "NOSUCH"], "Unknown term(s) for the Az/El mode: NOSUCH, NOSUCH." + ADVICE),
    (["IA", "IA", "ia"], "Unknown term(s) for the Az/El mode: ia." + ADVICE),
    (["IH", "ID", "IH"], "Unknown term(s) for the Az/El mode: IH, ID, IH. IH, ID, IH belong(s) to the HA/Dec mode." + ADVICE),
    (["IE", "IA", "IE", "IA", "CA"], "Term(s) selected more than once: IA, IE."),
]


@pytest.mark.parametrize("selected, message", SELECTION_FAULTS)
def test_selection_faults(library, selected, message):
    assert message_of(lambda: TermSet(library(), "azel", None, selected)) == message


def test_wrong_mode_names_of_the_hadec_mode(library):
    assert message_of(lambda: TermSet(library(), "hadec", 0.5, ["IH", "NPAE", "MYX"])) == (
        "Unknown term(s) for the HA/Dec mode: NPAE, MYX. NPAE belong(s) to the Az/El mode." + ADVICE
    )


def test_wrong_mode_sentence_dropped_when_the_other_mode_fails(library):
    lib = library("hadec_fails.py")
    assert message_of(lambda: TermSet(lib, "azel", None, ["IH", "MYTERM"])) == (
        "Unknown term(s) for the Az/El mode: IH." + ADVICE
    )


def test_user_term_names_count_for_their_mode(library):
    lib = library("user_terms.py")
    ts = TermSet(lib, "azel", None, [" PADDED ", "IH"])
    assert ts.kinds == {" PADDED ": "encoder", "IH": "encoder"}
    assert message_of(lambda: TermSet(lib, "hadec", 0.5, ["MYTILT"])) == (
        "Unknown term(s) for the HA/Dec mode: MYTILT. MYTILT belong(s) to the Az/El mode." + ADVICE
    )


def test_hadec_set_without_latitude_fails_in_the_term_function(library):
    assert message_of(lambda: TermSet(library(), "hadec", None, ["IH"])) == (
        "tessary.py: error while computing the HA/Dec terms: TypeError: "
        "phi must be a number or an array of numbers, not None"
    )


def test_library_faults_pass_unchanged(library):
    lib = library("compute_fails.py")
    expected = "additional_terms.py, line 6: error while computing the Az/El terms: KeyError: 'missing'"
    assert message_of(lambda: TermSet(lib, "azel", None, ["IA"])) == expected
    ts = TermSet(lib, "hadec", 0.5, ["MYHA"])
    assert ts.kinds == {"MYHA": "encoder"}


# --- design columns ------------------------------------------------------------


def test_design_columns(library):
    lib = library("user_terms.py")
    chosen = ["AW", "IA", "MYTILT", "TF", "IE"]
    ts = TermSet(lib, "azel", None, chosen)
    rng = np.random.default_rng(3)
    # 71 rows: two whole blocks of rows and an odd remainder.
    az = rng.uniform(0, 2 * np.pi, 71)
    el = rng.uniform(0.1, 1.4, 71)
    x1, x2, names = ts(az, el)
    assert names == chosen and names is not ts.selected
    assert x1.shape == x2.shape == (71, 5) and x1.dtype == np.float64
    assert x1.flags.f_contiguous and x2.flags.f_contiguous
    defs = lib.definitions("azel", az, el)
    for j, name in enumerate(chosen):
        np.testing.assert_allclose(x1[:, j], defs[name][0] * np.cos(el), rtol=1e-15, atol=0)
        np.testing.assert_array_equal(x2[:, j], defs[name][1])
    np.testing.assert_allclose(x1[:, 1], np.cos(el), rtol=1e-15)
    assert x2[:, 4].tolist() == [-1.0] * 71
    names.append("X")
    assert ts.selected == chosen


def test_two_numbers_give_one_row(library):
    ts = TermSet(library(), "azel", None, ["IA", "CA", "NPAE"])
    x1, x2, _ = ts(0.3, 0.5)
    assert x1.shape == (1, 3)
    np.testing.assert_allclose(x1[0], [np.cos(0.5), 1.0, np.sin(0.5)], rtol=1e-15)


def test_coordinates_of_different_lengths_are_refused(library):
    ts = TermSet(library(), "azel", None, ["IA"])
    with pytest.raises(ValueError, match=r"^the two coordinates have different numbers of values \(3 and 1\)$"):
        ts([0.1, 0.2, 0.3], [0.4])


def test_every_call_evaluates_every_term(library):
    lib = library("fails_high.py")
    ts = TermSet(lib, "azel", None, ["IA", "MYLOW"])
    # MYINF is not selected: its infinities do not count.
    assert ts.check_finite([0.0, 1.0], [0.3, 0.4]) is None
    assert message_of(lambda: ts([0.1, 0.2], [0.3, 1.55])) == (
        "additional_terms.py, line 6: error while computing the Az/El terms: ValueError: no terms near the zenith"
    )


def test_check_finite_counts_stars_per_term(library):
    ts = TermSet(library("finite_faults.py"), "azel", None, ["GOOD", "BOTHBAD", "ONEBAD", "TX", "ZEROBAD"])
    az = [0.0, 1.0, 0.0, 2.0, 0.0]
    el = [0.5, 0.0, 0.7, 0.9, 1.0]
    assert message_of(lambda: ts.check_finite(az, el)) == (
        "These terms give infinite or undefined values at some stars, for example by dividing by zero: "
        "BOTHBAD (3 stars), ONEBAD (1 star), TX (1 star), ZEROBAD (3 stars). "
        "Check their formulas, or the data near the zenith or horizon."
    )
    assert TermSet(ts.library, "azel", None, ["GOOD"]).check_finite(az, el) is None


def test_floating_point_settings_survive_a_call(library):
    ts = TermSet(library("finite_faults.py"), "azel", None, ["TX", "GOOD"])
    old = np.seterr(all="raise")
    try:
        x1, x2, _ = ts([0.0, 1.0], [0.0, 0.5])
        assert np.isinf(x2[0, 0])
        assert np.geterr()["divide"] == "raise"
    finally:
        np.seterr(**old)


# --- auxiliary values and single-star copies ------------------------------------


def test_aux(library):
    ts = TermSet(library(), "azel", None, ["AUX1A"])
    assert ts._aux(None, 5) is None
    assert ts._aux(2.5, 5) == 2.5
    scalar = np.float64(1.5)
    assert ts._aux(scalar, 5) is scalar
    values = ts._aux([1, 2, 3], 3)
    assert isinstance(values, np.ndarray) and values.dtype == np.float64 and values.tolist() == [1.0, 2.0, 3.0]
    assert message_of(lambda: ts._aux(np.arange(40.0), 1)) == "auxiliary values have 40 entries but 1 positions were given."


def test_per_star_values_and_single_star_copies(library):
    aux1 = np.linspace(0.1, 4.0, 40)
    aux2 = list(np.linspace(-1.0, 1.0, 40))
    ts = TermSet(library(), "azel", None, ["AUX1A", "AUX2E", "IA"], aux1, aux2)
    az = np.linspace(0.0, 6.0, 40)
    el = np.linspace(0.1, 1.3, 40)
    assert message_of(lambda: ts(az[7], el[7])) == "auxiliary values have 40 entries but 1 positions were given."

    star = ts.at_star(7)
    assert ts._star is None and star._star == 7 and type(star) is TermSet
    assert list(vars(star)) == FIELDS
    for name in ("library", "selected", "kinds", "flexure", "rotation", "aux1", "aux2", "mode", "phi"):
        assert getattr(star, name) is getattr(ts, name)
    assert star._aux(aux1, 1) == aux1[7]

    x1, x2, _ = star(az[7], el[7])
    np.testing.assert_allclose(x1[0, 0], aux1[7] * np.cos(el[7]), rtol=1e-15)
    assert x2[0, 1] == -aux2[7]
    full1, full2, _ = star(az, el)
    np.testing.assert_allclose(full1[:, 0], aux1 * np.cos(el), rtol=1e-15)
    np.testing.assert_array_equal(full2[:, 1], -np.array(aux2))
    same1, _, _ = ts(az, el)
    np.testing.assert_array_equal(same1, full1)


@pytest.mark.parametrize("index", [40, 1000, -1])
def test_star_index_outside_the_values(library, index):
    ts = TermSet(library(), "azel", None, ["AUX1A"], np.arange(40.0))
    with pytest.raises(IndexError, match=rf"^star index {index} is outside the 40 per-star auxiliary values$"):
        ts.at_star(index)(0.1, 0.2)


@pytest.mark.parametrize("index", [2.5, "7", np.float64(3.0)])
def test_star_index_that_is_not_a_whole_number(library, index):
    ts = TermSet(library(), "azel", None, ["AUX1A"], np.arange(40.0))
    with pytest.raises(TypeError, match="cannot be interpreted as an integer"):
        ts.at_star(index)(0.1, 0.2)


def test_single_numbers_reach_every_star(library):
    ts = TermSet(library(), "azel", None, ["AUX1A", "AUX2A"], 2.0, None)
    x1, _, _ = ts.at_star(3)([0.0, 0.1], [0.0, 0.0])
    assert x1.tolist() == [[2.0, 0.0], [2.0, 0.0]]


# --- libraries of other kinds -------------------------------------------------------


class RecordingLibrary:
    """A stand-in library that only offers the two methods a set needs."""

    def __init__(self):
        self.calls = []

    def names(self, mode, phi=0.5):
        self.calls.append(("names", mode, phi))
        return ["A", "B"] if mode == "azel" else ["H"]

    def definitions(self, mode, c1, c2, phi=None, aux1=0.0, aux2=0.0):
        self.calls.append(("definitions", mode, phi, aux1, aux2))
        n = np.size(c1)
        return {"A": (np.full(n, 2.0), 1, "encoder", "standard"), "B": (0, np.arange(n, dtype=float), "flexure", "x")}


def test_any_library_with_names_and_definitions(library):
    lib = RecordingLibrary()
    ts = TermSet(lib, "azel", None, ["B", "A"], 3.0)
    assert ts.kinds == {"B": "flexure", "A": "encoder"} and ts.flexure == {"B"}
    assert lib.calls == [("names", "azel", 0.5), ("definitions", "azel", None, 0.0, 0.0)]
    x1, x2, names = ts([0.0, 1.0], [0.0, 0.5])
    np.testing.assert_allclose(x1, [[0.0, 2.0], [0.0, 2.0 * np.cos(0.5)]], rtol=1e-15)
    assert x2.tolist() == [[0.0, 1.0], [1.0, 1.0]] and names == ["B", "A"]
    assert lib.calls[-1] == ("definitions", "azel", None, 3.0, None)
    assert message_of(lambda: TermSet(lib, "azel", None, ["H", "Z"])) == (
        "Unknown term(s) for the Az/El mode: H, Z. H belong(s) to the HA/Dec mode." + ADVICE
    )


def test_overridden_library_methods_are_used(library):
    class Shifted(TermLibrary):
        def definitions(self, *args):
            defs = super().definitions(*args)
            return {name: (d1 + 1.0, d2, kind, source) for name, (d1, d2, kind, source) in defs.items()}

    lib = Shifted(library().folder)
    x1, _, _ = TermSet(lib, "azel", None, ["IA"])([0.0], [0.0])
    assert x1.tolist() == [[2.0]]


def test_map_that_makes_its_entries_on_request(library):
    # Every lookup gives new arrays that nothing else holds: the columns must
    # still be those of the names asked for.
    class Fresh(dict):
        def __getitem__(self, name):
            d1, d2, kind, source = dict.__getitem__(self, name)
            return np.array(d1, dtype=float), np.array(d2, dtype=float), kind, source

    class Library:
        def __init__(self, inner):
            self.inner = inner

        def names(self, mode, phi=0.5):
            return self.inner.names(mode, phi)

        def definitions(self, mode, c1, c2, phi=None, aux1=0.0, aux2=0.0):
            return Fresh(self.inner.definitions(mode, c1, c2, phi, aux1, aux2))

    selection = ["CA", "NPAE", "AN", "AW", "TF", "TX", "HSCA"]
    az, el = np.linspace(0.1, 3.0, 5), np.linspace(0.2, 1.2, 5)
    want1, want2, _ = TermSet(library(), "azel", None, selection)(az, el)
    got1, got2, names = TermSet(Library(library()), "azel", None, selection)(az, el)
    np.testing.assert_array_equal(got1, want1)
    np.testing.assert_array_equal(got2, want2)
    assert names == selection


def test_names_of_a_library_that_gives_its_own_definitions(library):
    class Extended(TermLibrary):
        def definitions(self, mode, c1, c2, phi=None, aux1=0.0, aux2=0.0):
            defs = super().definitions(mode, c1, c2, phi, aux1, aux2)
            defs["EXTRA"] = (np.ones(np.size(c1)), np.zeros(np.size(c1)), "encoder", "additional")
            return defs

    lib = Extended(library().folder)
    assert lib.names("azel")[-2:] == ["AUX2E", "EXTRA"]
    x1, _, _ = TermSet(lib, "azel", None, ["EXTRA", "IA"])([0.0], [0.0])
    assert x1.tolist() == [[1.0, 1.0]]
