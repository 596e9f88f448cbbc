"""The term library: loading and checking the term files, and the term
definitions that it evaluates from them."""
import ast
import os
import shutil
import subprocess
import sys
import types

import numpy as np
import pytest

import tessary
from merivel import model, rigorous
from merivel.model import TermError, TermLibrary

AZEL_NAMES = [
    "IA", "IE", "CA", "NPAE", "AN", "AW", "TF", "TX", "PZZ3", "PZZ5", "ACEC", "ACES", "ECEC", "ECES",
    "HSCA", "HVCA", "HACA1", "HSCZ1", "HSCZ2", "HSCZ4", "HSSA1", "HSSZ1", "HSSZ2", "HSSZ3", "HZCZ1",
    "HZCZ2", "HZCZ4", "HZSA", "HZSA2", "HZSZ1", "HZSZ2", "HZSZ4", "NRX", "NRY", "AUX1A", "AUX2A",
    "AUX1S", "AUX2S", "AUX1E", "AUX2E",
]  # fmt: skip
HADEC_NAMES = [
    "IH", "ID", "CH", "NP", "MA", "ME", "TF", "TX", "FO", "HCEC", "HCES", "HXCH", "X2HC", "HXSH2",
    "DCEC", "DCES", "HDSH2", "AUX1H", "AUX2H", "AUX1X", "AUX2X", "AUX1D", "AUX2D",
]  # fmt: skip


@pytest.fixture
def app_folder(tmp_path, fixtures_dir):
    """app_folder(fixture, *helpers): a new application folder holding the
    fixture term file as additional_terms.py (none when fixture is None)."""
    count = [0]

    def make(fixture=None, *helpers):
        count[0] += 1
        folder = tmp_path / f"app{count[0]}"
        folder.mkdir()
        for name, target in [(fixture, "additional_terms.py")] + [(h, h) for h in helpers]:
            if name:
                shutil.copyfile(os.path.join(fixtures_dir, "terms", name), folder / target)
        return str(folder)

    return make


@pytest.fixture
def library(app_folder):
    return lambda fixture=None, *helpers: TermLibrary(app_folder(fixture, *helpers))


def message_of(call):
    with pytest.raises(TermError) as info:
        call()
    assert type(info.value) is TermError and len(info.value.args) == 1
    return str(info.value)


# --- constants and classes -------------------------------------------------


def test_constants():
    assert model.KINDS == ("rotation", "encoder", "flexure")
    assert model.ROTATION == {"azel": ("CA", "NPAE", "AN", "AW"), "hadec": ("CH", "NP", "ME", "MA")}
    assert list(model.ROTATION) == list(rigorous.MODES)
    for mode, cfg in rigorous.MODES.items():
        assert model.ROTATION[mode] == tuple(cfg["rotation"])
    assert model.FUNCTION == {"azel": "azel_terms", "hadec": "hadec_terms"}
    assert model.MODE_NAME == {"azel": "Az/El", "hadec": "HA/Dec"}
    assert model.STANDARD_FILE == "tessary.py"
    assert model.ADDITIONAL_FILE == "additional_terms.py"


def test_classes_are_plain():
    assert TermError.__bases__ == (Exception,)
    assert TermError("text").args == ("text",)
    assert model.TermLibrary.__bases__ == (object,)
    assert model.TermSet.__bases__ == (object,)


# --- building the library ----------------------------------------------------


@pytest.mark.parametrize("folder_named_like_the_file", [False, True])
def test_without_a_user_file_only_the_built_in_terms(app_folder, folder_named_like_the_file):
    folder = app_folder()
    if folder_named_like_the_file:
        os.mkdir(os.path.join(folder, "additional_terms.py"))
    lib = TermLibrary(folder)
    assert list(vars(lib)) == ["folder", "files", "modules"]
    assert lib.folder is folder
    assert lib.files == {"standard": tessary.__file__}
    assert lib.modules == {"standard": sys.modules["tessary"]}
    assert os.path.basename(lib.files["standard"]) == "tessary.py"
    assert lib.names("azel") == AZEL_NAMES
    assert lib.names("hadec") == HADEC_NAMES


def test_user_file_is_loaded_as_a_module_of_its_own(app_folder):
    folder = app_folder("user_terms.py")
    lib = TermLibrary(folder)
    path = os.path.join(folder, "additional_terms.py")
    assert list(lib.files.items()) == [("standard", tessary.__file__), ("additional", path)]
    assert list(lib.modules) == ["standard", "additional"]
    module = lib.modules["additional"]
    assert module.__name__ == "merivel_additional_terms"
    assert module.__file__ == path
    assert "merivel_additional_terms" not in sys.modules
    assert sys.modules.get("additional_terms") is None
    assert lib.names("azel") == AZEL_NAMES + ["MYTILT", "MYFLEX", " PADDED ", "IH", "MYAUX"]
    assert lib.names("hadec") == HADEC_NAMES + ["MYHA"]


def test_built_in_module_is_shared_and_each_user_file_runs_once_per_library(app_folder):
    np.merivel_test_runs = 0
    try:
        first = TermLibrary(app_folder("counts_runs.py"))
        second = TermLibrary(app_folder("counts_runs.py"))
        first.names("azel")
        first.definitions("azel", [1.0, 2.0], [0.3, 0.4])
        assert np.merivel_test_runs == 2
        assert first.modules["standard"] is second.modules["standard"]
        assert first.modules["additional"] is not second.modules["additional"]
    finally:
        del np.merivel_test_runs


LOAD_FAULTS = [
    (
        "syntax_error.py",
        "additional_terms.py, line 8: closing parenthesis '}' does not match opening parenthesis '(' on line 7. "
        "Check the brackets, commas and quotes on that line.",
    ),
    (
        "load_syntax.py",
        "additional_terms.py, line 4: 'return' outside function. Check the brackets, commas and quotes on that line.",
    ),
    (
        "defined_twice.py",
        "additional_terms.py: the term MYTERM is defined twice (lines 12 and 15). Remove or rename one of them.",
    ),
    (
        "twice_in_other_dict.py",
        "additional_terms.py: the term scale is defined twice (lines 4 and 5). Remove or rename one of them.",
    ),
    (
        "bom_twice.py",
        "additional_terms.py: the term MYBOM is defined twice (lines 2 and 3). Remove or rename one of them.",
    ),
    (
        "missing_import.py",
        "additional_terms.py, line 3: ModuleNotFoundError: No module named 'merivel_no_such_module'",
    ),
    ("fails_in_function.py", "additional_terms.py, line 9: ZeroDivisionError: float division by zero"),
    (
        "nul.py",
        "additional_terms.py, line 3: the file contains a null character, which Python source cannot hold. "
        "Save the file again as plain UTF-8 text.",
    ),
    # Python's parser runs out of memory or recursion on these few hundred bytes.
    *[
        (
            fixture,
            "additional_terms.py: the file nests too deeply for Python to read it (brackets or operators inside one "
            "another). Write the deepest formulas in simpler steps.",
        )
        for fixture in ("nested_braces.py", "nested_minus.py")
    ],
]


@pytest.mark.parametrize("fixture, message", LOAD_FAULTS, ids=[f for f, _ in LOAD_FAULTS])
def test_faults_found_while_loading(app_folder, fixture, message):
    folder = app_folder(fixture)
    assert message_of(lambda: TermLibrary(folder)) == message
    assert not hasattr(np, "merivel_test_twice_ran")


def test_syntax_error_in_an_imported_module_is_reported_at_the_import_line(app_folder):
    # The syntax message would name the user's file with the helper's line;
    # the failure is the import, at line 6 of the user's file.
    folder = app_folder("import_broken_helper.py", "merivel_broken_helper.py")
    try:
        assert message_of(lambda: TermLibrary(folder)) == (
            "additional_terms.py, line 6: SyntaxError: '(' was never closed (merivel_broken_helper.py, line 2)"
        )
    finally:
        sys.path.remove(folder)


@pytest.mark.parametrize(
    "fixture", ["same_name_both_modes.py", "expression_keys.py", "bom.py"], ids=lambda f: f.removesuffix(".py")
)
def test_files_that_pass_the_checks(library, fixture):
    lib = library(fixture)
    assert "additional" in lib.modules
    assert lib.names("azel")[: len(AZEL_NAMES)] == AZEL_NAMES


def test_keys_given_by_expressions_keep_the_later_entry(library):
    lib = library("expression_keys.py")
    assert lib.names("azel")[len(AZEL_NAMES) :] == ["MYTERM", "MYEXTRA"]
    defs = lib.definitions("azel", [0.5], [0.2])
    assert defs["MYTERM"][0][0] == np.sin(0.5)


def test_file_saved_with_a_byte_order_mark_loads(library):
    lib = library("bom.py")
    assert lib.names("azel")[len(AZEL_NAMES) :] == ["MYBOM", "MYBOM2"]


def test_failures_to_read_the_file_pass_unchanged(app_folder):
    folder = app_folder("not_utf8.py")
    with pytest.raises(UnicodeDecodeError):
        TermLibrary(folder)


def test_interrupt_while_loading_passes_unchanged(app_folder):
    folder = app_folder("interrupts.py")
    with pytest.raises(KeyboardInterrupt):
        TermLibrary(folder)


def test_missing_built_in_module(tmp_path, dist):
    # An interpreter that finds merivel but not tessary.
    solo = tmp_path / "solo"
    solo.mkdir()
    for name in os.listdir(os.path.join(dist, "app")):
        if name.startswith("merivel."):
            os.symlink(os.path.join(dist, "app", name), solo / name)
    code = (
        "import sys; sys.path.insert(0, sys.argv[1])\n"
        "from merivel.model import TermLibrary, TermError\n"
        "try:\n    TermLibrary(sys.argv[1])\n"
        "except TermError as e:\n    print(e)\n"
    )
    out = subprocess.run([sys.executable, "-I", "-c", code, str(solo)], capture_output=True, text=True, check=True)
    assert out.stdout == (
        "The protected standard terms could not be loaded. Reinstall Merivel. "
        "ModuleNotFoundError: No module named 'tessary'\n"
    )


def test_built_in_module_failing_on_import(app_folder, monkeypatch):
    monkeypatch.setitem(sys.modules, "tessary", None)
    assert message_of(lambda: TermLibrary(app_folder())) == (
        "The protected standard terms could not be loaded. Reinstall Merivel. "
        "ModuleNotFoundError: import of tessary halted; None in sys.modules"
    )


# --- module-private helpers --------------------------------------------------


def test_key_name():
    dict_node = ast.parse('{"A": 1, B: 2, b"C": 3, 4: 5, "A" "D": 6}', mode="eval").body
    assert [model._key_name(k) for k in dict_node.keys] == ["A", None, None, None, "AD"]
    # Trees of older interpreters keep a text literal in `s`.
    assert model._key_name(types.SimpleNamespace(s="OLD")) == "OLD"
    assert model._key_name(types.SimpleNamespace(value=5, s="OLD")) == "OLD"
    assert model._key_name(types.SimpleNamespace(value=b"X")) is None


def test_check_duplicates_directly(tmp_path):
    path = tmp_path / "terms.py"
    path.write_text('X = {\n  "A": 1,\n  **{"A": 2},\n  "B": {"A": 3},\n}\nY = {"A": 1}\n', encoding="utf-8")
    assert model._check_duplicates(str(path)) is None
    path.write_text('X = {"A": 1,\n  "B": {"C": 2, "C": 3}}\n', encoding="utf-8")
    assert message_of(lambda: model._check_duplicates(str(path))) == (
        "terms.py: the term C is defined twice (lines 2 and 2). Remove or rename one of them."
    )


def test_line_in(tmp_path):
    assert model._line_in(str(tmp_path / "x.py")) == ""
    path = str(tmp_path / "x.py")
    code = compile("def inner():\n    return 1 / 0\n\ninner()\n", path, "exec")
    try:
        exec(code, {})
    except ZeroDivisionError:
        assert model._line_in(path) == ", line 2"
        assert model._line_in(os.path.relpath(path)) == ", line 2"
        assert model._line_in(str(tmp_path / "other.py")) == ""


def test_load_module_makes_a_new_module_every_time(app_folder):
    path = os.path.join(app_folder("azel_only.py"), "additional_terms.py")
    first = model._load_module(path, "merivel_probe")
    second = model._load_module(path, "merivel_probe")
    assert first is not second and first.__name__ == "merivel_probe"
    assert "merivel_probe" not in sys.modules
    assert callable(first.azel_terms)


def test_as_array():
    np.testing.assert_array_equal(model._as_array(None, 3, "aux1"), [0.0, 0.0, 0.0])
    np.testing.assert_array_equal(model._as_array(2.5, 4, "aux1"), [2.5] * 4)
    values = np.array([1.0, 2.0, 3.0])
    assert model._as_array(values, 3, "aux1") is values
    np.testing.assert_array_equal(model._as_array([1, 2], 2, "aux2"), [1.0, 2.0])
    assert message_of(lambda: model._as_array([1, 2, 3], 5, "aux1")) == "aux1 has 3 values but there are 5 stars."
    with pytest.raises(ValueError):
        model._as_array("many", 2, "aux1")


# --- term definitions ----------------------------------------------------------


def test_definitions_map(library):
    lib = library("user_terms.py")
    az = np.array([0.1, 0.7, 2.0])
    el = np.array([0.3, 0.9, 1.2])
    defs = lib.definitions("azel", az, el)
    assert list(defs) == lib.names("azel")
    for name, (d1, d2, kind, source) in defs.items():
        assert d1.dtype == d2.dtype == np.float64 and d1.shape == d2.shape == (3,)
        assert source == ("additional" if name in ("MYTILT", "MYFLEX", " PADDED ", "IH", "MYAUX") else "standard")
        assert kind in model.KINDS
    np.testing.assert_array_equal(defs["CA"][0], 1.0 / np.cos(el))
    np.testing.assert_array_equal(defs["AW"][1], -np.sin(az))
    assert defs["IA"][0].tolist() == [1.0] * 3 and defs["IA"][1].tolist() == [0.0] * 3
    assert defs["IA"][2:] == ("encoder", "standard")
    np.testing.assert_array_equal(defs["MYTILT"][0], np.sin(2 * az))
    np.testing.assert_array_equal(defs["MYTILT"][1], np.zeros(3))
    assert defs["MYFLEX"][2] == "flexure"
    assert defs[" PADDED "][0].tolist() == [1.0, 1.0, 1.0]
    # New arrays, not the ones the function returned.
    returned = lib.modules["additional"].RESULTS[-1]
    assert not np.shares_memory(defs["MYTILT"][0], returned["MYTILT"][0])
    assert lib.definitions("azel", [1.0, 2.0], [0.5, 0.6])["TX"][1].shape == (2,)


def test_what_the_term_functions_receive(library):
    lib = library("user_terms.py")
    calls = lib.modules["additional"].CALLS
    lib.definitions("azel", [1, 2], 0.5 * np.ones(2))
    _, az, el, aux1, aux2 = calls[-1]
    for a in (az, el, aux1, aux2):
        assert isinstance(a, np.ndarray) and a.dtype == np.float64 and a.shape == (2,)
    assert az.tolist() == [1.0, 2.0] and aux1.tolist() == [0.0, 0.0] and aux2.tolist() == [0.0, 0.0]
    lib.definitions("azel", 1.5, 0.2, None, None, 3.0)
    _, az, el, aux1, aux2 = calls[-1]
    assert az.tolist() == [1.5] and aux1.tolist() == [0.0] and aux2.tolist() == [3.0]
    defs = lib.definitions("hadec", [0.0, 1.0], [0.2, 0.3], 0.8, [1, 2], [3, 4])
    _, ha, dec, phi, aux1, aux2 = calls[-1]
    assert phi == 0.8 and aux1.tolist() == [1.0, 2.0] and aux2.tolist() == [3.0, 4.0]
    np.testing.assert_array_equal(defs["MYHA"][0], np.cos([0.0, 1.0]) * 0.8)
    assert defs["MYHA"][1].tolist() == [0.5, 0.5]
    assert lib.names("hadec") and calls[-1][3] == 0.5


def test_auxiliary_values_of_the_wrong_length(library):
    lib = library()
    assert message_of(lambda: lib.definitions("azel", [1, 2, 3], [1, 2, 3], None, [1, 2], [1])) == (
        "aux1 has 2 values but there are 3 stars."
    )
    assert message_of(lambda: lib.definitions("azel", [1, 2, 3], [1, 2, 3], None, 1.0, [1])) == (
        "aux2 has 1 values but there are 3 stars."
    )


def test_coordinates_of_different_lengths_are_refused(library):
    with pytest.raises(ValueError, match=r"^the two coordinates have different numbers of values \(3 and 2\)$"):
        library().definitions("azel", [1.0, 2.0, 3.0], [0.1, 0.2])


def test_call_returns_the_dictionary_of_one_source(library, fake_builtin):
    args = (np.array([0.5]), np.array([0.2]), 0.3, np.zeros(1), np.zeros(1))
    lib = library("azel_only.py")
    assert list(lib._call("standard", "azel", *args)) == AZEL_NAMES
    assert list(lib._call("additional", "azel", *args)) == ["MYTILT"]
    assert lib._call("additional", "hadec", *args) == {}
    assert library()._call("additional", "azel", *args) == {}
    fake = fake_builtin('TERMS = {"IA": (1, 0, "encoder")}\ndef azel_terms(*a):\n    return TERMS\n')
    assert library()._call("standard", "azel", *args) is fake.TERMS


def test_unknown_mode_passes_as_a_lookup_failure(library):
    with pytest.raises(KeyError):
        library().names("altaz")


def test_user_file_without_the_mode_function_adds_nothing(library):
    assert library("azel_only.py").names("hadec") == HADEC_NAMES


EVALUATION_FAULTS = [
    ("compute_fails.py", "additional_terms.py, line 6: error while computing the Az/El terms: KeyError: 'missing'"),
    ("not_dict.py", "additional_terms.py: azel_terms() must return a dictionary of terms."),
    ("name_blank.py", 'additional_terms.py: every term needs a name in quotes, such as "MYTERM".'),
    ("name_number.py", 'additional_terms.py: every term needs a name in quotes, such as "MYTERM".'),
    (
        "entry_two_items.py",
        "additional_terms.py: the term MYTERM must be written as (correction_1, correction_2, kind), with three parts.",
    ),
    (
        "entry_four_items.py",
        "additional_terms.py: the term MYTERM must be written as (correction_1, correction_2, kind), with three parts.",
    ),
    (
        "entry_not_sequence.py",
        "additional_terms.py: the term MYTERM must be written as (correction_1, correction_2, kind), with three parts.",
    ),
    ("kind_capital.py", "additional_terms.py: the term MYTERM has kind 'Encoder'; it must be \"encoder\" or \"flexure\"."),
    ("kind_none.py", "additional_terms.py: the term MYTERM has kind None; it must be \"encoder\" or \"flexure\"."),
    ("kind_before_clash.py", "additional_terms.py: the term IA has kind 'Encoder'; it must be \"encoder\" or \"flexure\"."),
    (
        "clash_builtin.py",
        "additional_terms.py: the term IE already exists in tessary.py. Give your term a different name.",
    ),
    (
        "clash_before_rotation.py",
        "additional_terms.py: the term CA already exists in tessary.py. Give your term a different name.",
    ),
    (
        "rotation_kind.py",
        'additional_terms.py: the term MYROT has kind "rotation", which is reserved for the built-in terms. '
        'Use "encoder" or "flexure".',
    ),
    (
        "rotation_before_correction.py",
        'additional_terms.py: the term MYROT has kind "rotation", which is reserved for the built-in terms. '
        'Use "encoder" or "flexure".',
    ),
    (
        "correction_text.py",
        "additional_terms.py: the corrections of the term MYTERM must be numbers or formulas of the coordinates.",
    ),
    (
        "correction_shape.py",
        "additional_terms.py: the corrections of the term MYTERM must be numbers or formulas of the coordinates.",
    ),
    (
        "correction_matrix.py",
        "additional_terms.py: the corrections of the term MYTERM must be numbers or formulas of the coordinates.",
    ),
]


@pytest.mark.parametrize("fixture, message", EVALUATION_FAULTS, ids=[f for f, _ in EVALUATION_FAULTS])
def test_faults_found_while_evaluating(library, fixture, message):
    lib = library(fixture)
    assert message_of(lambda: lib.definitions("azel", [0.1, 0.2, 0.3], [0.4, 0.5, 0.6])) == message
    assert message_of(lambda: lib.names("azel")) == message


def test_a_two_value_correction_passes_at_two_stars_only(library):
    lib = library("correction_shape.py")
    assert lib.definitions("azel", [0.1, 0.2], [0.4, 0.5])["MYTERM"][0].tolist() == [1.0, 2.0]


def test_interrupt_in_a_term_function_passes_unchanged(library):
    lib = library("exits_in_function.py")
    with pytest.raises(SystemExit):
        lib.names("azel")


def test_floating_point_faults_are_silent_and_the_settings_restored(library):
    lib = library("divides_by_zero.py")
    old = np.seterr(all="raise")
    try:
        defs = lib.definitions("azel", [0.1, 0.2], [0.3, 0.4])
        assert np.isinf(defs["MYINF"][0]).all() and np.isinf(defs["MYHUGE"][1]).all()
        assert np.geterr() == {"divide": "raise", "over": "raise", "under": "raise", "invalid": "raise"}
        failing = library("compute_fails.py")
        with pytest.raises(TermError):
            failing.definitions("azel", [0.1], [0.2])
        assert np.geterr() == {"divide": "raise", "over": "raise", "under": "raise", "invalid": "raise"}
    finally:
        np.seterr(**old)


# --- a broken built-in module --------------------------------------------------


@pytest.fixture
def fake_builtin(tmp_path, monkeypatch):
    """fake_builtin(source): a module made from `source` stands in for tessary
    (from a file named tessary.py, so that messages can cite its lines)."""

    def install(source, with_file=True):
        folder = tmp_path / "fake"
        folder.mkdir(exist_ok=True)
        path = folder / "tessary.py"
        path.write_text("import tessary as real\nimport numpy as np\n" + source, encoding="utf-8")
        module = types.ModuleType("tessary")
        exec(compile(path.read_text(encoding="utf-8"), str(path), "exec"), module.__dict__)
        if with_file:
            module.__file__ = str(path)
        monkeypatch.setitem(sys.modules, "tessary", module)
        return module

    return install


ROTATION_FAULTS = [
    ('    d = real.azel_terms(*a)\n    del d["AW"]\n    return d\n', "azel"),
    ('    d = real.azel_terms(*a)\n    d["IA"] = (1, 0, "rotation")\n    return d\n', "azel"),
]


@pytest.mark.parametrize("body, mode", ROTATION_FAULTS, ids=["one missing", "one added"])
def test_built_in_module_must_give_exactly_the_rotation_terms(fake_builtin, library, body, mode):
    fake_builtin("def azel_terms(*a):\n" + body + "hadec_terms = real.hadec_terms\n")
    assert message_of(lambda: library().names(mode)) == (
        "tessary.py: the rotation terms of the Az/El mode must be exactly CA, NPAE, AN, AW. "
        "Restore the file from the Merivel package."
    )


def test_rotation_terms_of_the_hadec_mode(fake_builtin, library):
    fake_builtin(
        'azel_terms = real.azel_terms\ndef hadec_terms(*a):\n    d = real.hadec_terms(*a)\n'
        '    d["ME"] = (0, 1, "encoder")\n    return d\n'
    )
    lib = library()
    assert lib.names("azel") == AZEL_NAMES
    assert message_of(lambda: lib.names("hadec")) == (
        "tessary.py: the rotation terms of the HA/Dec mode must be exactly CH, NP, ME, MA. "
        "Restore the file from the Merivel package."
    )


def test_built_in_module_faults(fake_builtin, library):
    fake_builtin("azel_terms = real.azel_terms\n")
    assert message_of(lambda: library().names("hadec")) == "tessary.py has no function hadec_terms(). Reinstall Merivel."
    fake_builtin("azel_terms = real.azel_terms\nhadec_terms = None\n")
    assert message_of(lambda: library().names("hadec")) == "tessary.py has no function hadec_terms(). Reinstall Merivel."
    fake_builtin('def azel_terms(*a):\n    return {"IA": (1, 0, "Rotation")}\n')
    assert message_of(lambda: library().names("azel")) == (
        "tessary.py: the term IA has kind 'Rotation'; it must be rotation, encoder, flexure."
    )
    fake_builtin("def azel_terms(*a):\n    return np.ones(3)\n")
    assert message_of(lambda: library().names("azel")) == "tessary.py: azel_terms() must return a dictionary of terms."
    fake_builtin("def azel_terms(*a):\n    return {}[0]\n")
    assert message_of(lambda: library().names("azel")) == (
        "tessary.py, line 4: error while computing the Az/El terms: KeyError: 0"
    )


def test_built_in_module_without_a_file(fake_builtin, library):
    fake_builtin("azel_terms = real.azel_terms\n", with_file=False)
    lib = library()
    assert lib.files == {"standard": "tessary"}
    assert lib.names("azel") == AZEL_NAMES


def test_user_function_failure_comes_before_built_in_entry_faults(fake_builtin, library):
    fake_builtin('def azel_terms(*a):\n    return {"IA": (1, 0, "Rotation")}\n')
    assert message_of(lambda: library("builtin_then_user.py").names("azel")) == (
        "additional_terms.py, line 2: error while computing the Az/El terms: ValueError: user function fails"
    )
