"""Reading and testing the settings file into the run Context."""
import configparser
import errno
import gc
import math
import os
import warnings

import pytest

from merivel import settings
from merivel.settings import Context, SettingsError, load_settings

ROOT = "/opt/merivel/app"
NAME = "settings.ini"

# A valid file; tests change, add or remove single keys and sections.
BASE = {
    "data": {"mode": "azel", "file": "run.dat"},
    "model": {"terms": "IA, IE"},
    "output": {"folder": "out"},
}
DROP = object()


def ini(sections=None, **changes):
    """Settings text from BASE with changes written section__key=value;
    DROP removes a key, sections=[...] chooses the sections kept."""
    doc = {name: dict(keys) for name, keys in BASE.items()}
    if sections is not None:
        doc = {name: doc.get(name, {}) for name in sections}
    for where, value in changes.items():
        section, key = where.split("__")
        keys = doc.setdefault(section, {})
        if value is DROP:
            keys.pop(key, None)
        else:
            keys[key] = value
    return "".join(f"[{name}]\n" + "".join(f"{k} = {v}\n" for k, v in keys.items()) for name, keys in doc.items())


def write(folder, text, name=NAME):
    path = folder / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(text.encode("utf-8") if isinstance(text, str) else text)
    return str(path)


def load(tmp_path, text):
    return load_settings(write(tmp_path, text), ROOT)


def message(tmp_path, text):
    with pytest.raises(SettingsError) as err:
        load(tmp_path, text)
    assert type(err.value) is SettingsError and len(err.value.args) == 1
    return str(err.value)


# --- the module's public names ------------------------------------------------


def test_public_names():
    assert SettingsError.__bases__ == (Exception,)
    assert SettingsError.__doc__ == "A problem in the settings file, explained in plain language."
    assert settings.AXIS_WEIGHTING_CHOICES == ("off", "on", "auto")
    assert Context.__bases__ == (object,)


# --- failures, one message per test, in the order of the tests ------------------

F = NAME
FAILURES = [
    # the section and key messages of mode
    (ini(sections=["model", "output"]), f"{F}: the section [data] is missing."),
    ("[Data]\nmode = azel\nfile = run.dat\n[model]\nterms = IA\n[output]\nfolder = out\n",
     f"{F}: the section [data] is missing."),
    ("[ data ]\nmode = azel\n[model]\nterms = IA\n[output]\nfolder = out\n", f"{F}: the section [data] is missing."),
    (ini(data__mode=DROP), f'{F}: "mode" is missing from the section [data].'),
    (ini(data__mode=""), f'{F}: "mode" in [data] is empty.'),
    (ini(data__mode="; to be decided"), f'{F}: "mode" in [data] is empty.'),
    (ini(data__mode="# to be decided"), f'{F}: "mode" in [data] is empty.'),
    # mode, shown lower-cased
    (ini(data__mode="AltAz"), f"{F}: mode = 'altaz'; it must be azel or hadec."),
    (ini(data__mode='"azel"'), f"{F}: mode = '\"azel\"'; it must be azel or hadec."),
    (ini(data__mode="az el"), f"{F}: mode = 'az el'; it must be azel or hadec."),
    (ini(data__mode="ÁZEL"), f"{F}: mode = 'ázel'; it must be azel or hadec."),
    (ini(data__mode="ＡＺＥＬ"), f"{F}: mode = 'ａｚｅｌ'; it must be azel or hadec."),
    (ini(data__mode="az\tel\x07\\"), f"{F}: mode = 'az\\tel\\x07\\\\'; it must be azel or hadec."),
    # latitude
    (ini(data__latitude="45,5"), f"{F}: latitude = '45,5' is not a number."),
    (ini(data__mode="hadec", data__latitude="N45"), f"{F}: latitude = 'N45' is not a number."),
    (ini(data__latitude="90.5"), f"{F}: latitude = 90.5 must be between -90 and 90."),
    (ini(data__latitude="-90.000001"), f"{F}: latitude = -90.000001 must be between -90 and 90."),
    (ini(data__latitude="1E3"), f"{F}: latitude = 1E3 must be between -90 and 90."),
    (ini(data__latitude="1e999"), f"{F}: latitude = '1e999' is not a number."),
    (ini(data__mode="hadec"),
     f"{F}: the site latitude is needed in HA/Dec mode. Set latitude in [data], in degrees, north positive."),
    (ini(data__mode="HADec", data__latitude=""),
     f"{F}: the site latitude is needed in HA/Dec mode. Set latitude in [data], in degrees, north positive."),
    (ini(data__mode="hadec", data__latitude="  ; unknown"),
     f"{F}: the site latitude is needed in HA/Dec mode. Set latitude in [data], in degrees, north positive."),
    # terms
    (ini(sections=["data", "output"]), f"{F}: the section [model] is missing."),
    (ini(model__terms=DROP), f'{F}: "terms" is missing from the section [model].'),
    (ini(model__terms=""), f'{F}: "terms" in [model] is empty.'),
    (ini(model__terms=" # none yet"), f'{F}: "terms" in [model] is empty.'),
    (ini(model__terms=", ,  ,"), f"{F}: no terms are listed in [model]."),
    # axis_weighting, shown lower-cased and with its quotes
    (ini(advanced__axis_weighting='"on"'), f"{F}: axis_weighting = '\"on\"'; it must be off, on or auto."),
    (ini(advanced__axis_weighting="YES"), f"{F}: axis_weighting = 'yes'; it must be off, on or auto."),
    (ini(advanced__axis_weighting=""), f"{F}: axis_weighting = ''; it must be off, on or auto."),
    (ini(advanced__axis_weighting="it's on"), f"{F}: axis_weighting = \"it's on\"; it must be off, on or auto."),
    # file: the section is known to be there by now
    (ini(data__file=DROP), f'{F}: "file" is missing from the section [data].'),
    (ini(data__file=""), f'{F}: "file" in [data] is empty.'),
    # output folder
    (ini(sections=["data", "model"]), f"{F}: the section [output] is missing."),
    (ini(output__folder=DROP), f'{F}: "folder" is missing from the section [output].'),
    (ini(output__folder="   ;"), f'{F}: "folder" in [output] is empty.'),
    # correlation_threshold
    (ini(advanced__correlation_threshold=""), f"{F}: correlation_threshold = '' is not a number."),
    (ini(advanced__correlation_threshold="0,5"), f"{F}: correlation_threshold = '0,5' is not a number."),
    (ini(advanced__correlation_threshold="1.01"), f"{F}: correlation_threshold = 1.01 must be between 0 and 1."),
    (ini(advanced__correlation_threshold="-0.1"), f"{F}: correlation_threshold = -0.1 must be between 0 and 1."),
    # flexure_max_passes
    (ini(advanced__flexure_max_passes=""), f"{F}: flexure_max_passes = '' is not a whole number."),
    (ini(advanced__flexure_max_passes="50.0"), f"{F}: flexure_max_passes = '50.0' is not a whole number."),
    (ini(advanced__flexure_max_passes="5e1"), f"{F}: flexure_max_passes = '5e1' is not a whole number."),
    (ini(advanced__flexure_max_passes="fifty"), f"{F}: flexure_max_passes = 'fifty' is not a whole number."),
    (ini(advanced__flexure_max_passes="1"), f"{F}: flexure_max_passes = 1 must be between 2 and 1000."),
    (ini(advanced__flexure_max_passes="1001"), f"{F}: flexure_max_passes = 1001 must be between 2 and 1000."),
    (ini(advanced__flexure_max_passes="-3"), f"{F}: flexure_max_passes = -3 must be between 2 and 1000."),
]


@pytest.mark.parametrize("text, expected", FAILURES)
def test_failure_messages(tmp_path, text, expected):
    assert message(tmp_path, text) == expected


def test_only_the_first_problem_is_reported_in_the_order_of_the_tests(tmp_path):
    # Every value below is wrong; mending them one at a time must bring up
    # the messages in this order, and the mended file loads.
    doc = {
        "data": {"mode": "altaz", "latitude": "north", "file": "", "aux1": "column 4", "aux2": "temp"},
        "model": {"terms": " , "},
        "output": {},
        "advanced": {"axis_weighting": "always", "correlation_threshold": "1.5", "flexure_max_passes": "1"},
    }
    steps = [
        (f"{F}: mode = 'altaz'; it must be azel or hadec.", ("data", "mode", "hadec")),
        (f"{F}: latitude = 'north' is not a number.", ("data", "latitude", "")),
        (f"{F}: the site latitude is needed in HA/Dec mode. Set latitude in [data], in degrees, north positive.",
         ("data", "latitude", "52.1")),
        (f"{F}: no terms are listed in [model].", ("model", "terms", "IH, ID")),
        (f"{F}: axis_weighting = 'always'; it must be off, on or auto.", ("advanced", "axis_weighting", "on")),
        (f'{F}: "file" in [data] is empty.', ("data", "file", "run.dat")),
        (f'{F}: "folder" is missing from the section [output].', ("output", "folder", "out")),
        (f'{F}: aux1 = \'column 4\'. Write "column 5", "column 6", ... (columns 1 to 4 are the coordinates).',
         ("data", "aux1", "column 5")),
        (f'{F}: aux2 = \'temp\'. Use none, a number, or "column 5" (values from the data file).',
         ("data", "aux2", "7")),
        (f"{F}: correlation_threshold = 1.5 must be between 0 and 1.", ("advanced", "correlation_threshold", "0.9")),
        (f"{F}: flexure_max_passes = 1 must be between 2 and 1000.", ("advanced", "flexure_max_passes", "2")),
    ]
    for expected, (section, key, value) in steps:
        text = "".join(f"[{s}]\n" + "".join(f"{k} = {v}\n" for k, v in keys.items()) for s, keys in doc.items())
        assert message(tmp_path, text) == expected
        doc[section][key] = value
    text = "".join(f"[{s}]\n" + "".join(f"{k} = {v}\n" for k, v in keys.items()) for s, keys in doc.items())
    ctx = load(tmp_path, text)
    assert (ctx.mode, ctx.latitude, ctx.terms, ctx.axis_weighting) == ("hadec", 52.1, ["IH", "ID"], "on")
    assert (ctx.aux1_spec, ctx.aux2_spec, ctx.correlation_threshold, ctx.n_inner) == (("column", 5), ("value", 7.0),
                                                                                     0.9, 2)


@pytest.mark.parametrize(
    "text, expected",
    [
        # a wrong mode comes before a missing model section
        (ini(sections=["data", "output"], data__mode="eq"), f"{F}: mode = 'eq'; it must be azel or hadec."),
        # a wrong weighting comes before a missing file
        (ini(data__file=DROP, advanced__axis_weighting="x"), f"{F}: axis_weighting = 'x'; it must be off, on or auto."),
        # the file key comes before the output section
        (ini(sections=["data", "model"], data__file=""), f'{F}: "file" in [data] is empty.'),
        # aux1 before aux2, aux2 before the threshold
        (ini(data__aux1="x", data__aux2="y"),
         f'{F}: aux1 = \'x\'. Use none, a number, or "column 5" (values from the data file).'),
        (ini(data__aux2="column", advanced__correlation_threshold="2"),
         f'{F}: aux2 = \'column\'. Write "column 5", "column 6", ... (columns 1 to 4 are the coordinates).'),
        # the threshold before the passes
        (ini(advanced__correlation_threshold="x", advanced__flexure_max_passes="x"),
         f"{F}: correlation_threshold = 'x' is not a number."),
    ],
)
def test_first_problem_wins(tmp_path, text, expected):
    assert message(tmp_path, text) == expected


# --- the file itself --------------------------------------------------------------


@pytest.mark.parametrize("target", ["missing.ini", "folder", os.path.join("no", "such", "..", "x.ini"), ""])
def test_settings_file_not_found_shows_the_path_as_passed(tmp_path, target):
    (tmp_path / "folder").mkdir()
    path = os.path.join(str(tmp_path), target) if target else ""
    with pytest.raises(SettingsError) as err:
        load_settings(path, ROOT)
    assert str(err.value) == f"Settings file not found: {path}"


def test_relative_settings_path_not_found_is_shown_relative(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(SettingsError) as err:
        load_settings(os.path.join(".", "conf", "settings.ini"), ROOT)
    assert str(err.value) == f"Settings file not found: {os.path.join('.', 'conf', 'settings.ini')}"


def parser_description(path):
    cp = configparser.ConfigParser(inline_comment_prefixes=(";", "#"), interpolation=None)
    with open(path, encoding="utf-8") as f, pytest.raises(configparser.Error) as err:
        cp.read_file(f)
    return str(err.value)


@pytest.mark.parametrize(
    "text",
    [
        "\ufeff" + ini(),  # a byte-order mark stands before the first header
        "mode = azel\n" + ini(),  # a key before any section
        ini() + "[data]\nmode = hadec\n",  # a section twice
        ini() + "[model]\n",
        "[data]\nmode = azel\nMode = hadec\nfile = run.dat\n[model]\nterms = IA\n[output]\nfolder = out\n",
        ini().replace("[model]\n", "[model]\nterms\n"),  # a key without "=" or ":"
        ini() + "[advanced]\n  just text\n",
        "; a comment is allowed first\n\n" + ini() + "[output]\n",
    ],
    ids=["bom", "key-first", "dup-section", "dup-model", "dup-key-case", "no-equals", "stray-line", "dup-output"],
)
def test_parser_rejections(tmp_path, text):
    path = write(tmp_path, text)
    with pytest.raises(SettingsError) as err:
        load_settings(path, ROOT)
    description = parser_description(path)
    assert str(err.value) == f"{NAME} could not be read: {description}"
    assert description  # the parser says what is wrong


def test_rejection_names_the_file_without_its_folder(tmp_path):
    path = write(tmp_path / "site a", "\ufeff" + ini(), name="north pier.ini")
    with pytest.raises(SettingsError, match=r"^north pier\.ini could not be read: "):
        load_settings(path, ROOT)


def test_not_utf8_passes_as_decoding_error(tmp_path):
    raw = ini(output__folder="caf\xe9").encode("latin-1")
    with pytest.raises(UnicodeDecodeError):
        load(tmp_path, raw)


def test_failure_to_read_passes_as_os_error():
    # A regular file that the system refuses to read, for every account:
    # reading a process's memory at offset 0 fails with EIO.
    with pytest.raises(OSError) as err:
        load_settings("/proc/self/mem", ROOT)
    assert err.value.errno == errno.EIO


@pytest.mark.parametrize(
    "text, error",
    [(ini(), None), ("[data\n", SettingsError), (b"[data]\nmode = \xff\n", UnicodeDecodeError)],
    ids=["read", "rejected", "undecodable"],
)
def test_file_is_closed_on_every_exit(tmp_path, text, error):
    path = write(tmp_path, text)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", ResourceWarning)
        if error is None:
            load_settings(path, ROOT)
        else:
            with pytest.raises(error):
                load_settings(path, ROOT)
        gc.collect()
    assert not [w for w in caught if issubclass(w.category, ResourceWarning)]


# --- stored values ------------------------------------------------------------------


def test_loaded_context(tmp_path):
    path = write(tmp_path, ini())
    ctx = load_settings(path, ROOT)
    assert type(ctx) is Context
    assert vars(ctx) == {
        "root": ROOT,
        "settings_path": path,
        "mode": "azel",
        "latitude": None,
        "phi": None,
        "terms": ["IA", "IE"],
        "data_file": str(tmp_path / "run.dat"),
        "output": str(tmp_path / "out"),
        "aux1_spec": ("none", None),
        "aux2_spec": ("none", None),
        "axis_weighting": "off",
        "correlation_threshold": 0.8,
        "n_inner": 50,
        "aux1": None,
        "aux2": None,
        "_library": None,
    }
    assert list(vars(ctx)) == list(vars(Context("r", "azel")))
    assert type(ctx.correlation_threshold) is float and type(ctx.n_inner) is int


def test_windows_line_ends(tmp_path):
    text = ini(model__terms="IA,\n    IE", advanced__flexure_max_passes="12").replace("\n", "\r\n")
    ctx = load(tmp_path, text)
    assert (ctx.terms, ctx.n_inner, ctx.data_file) == (["IA", "IE"], 12, str(tmp_path / "run.dat"))


def test_root_is_stored_unchanged(tmp_path):
    root = object()
    assert load_settings(write(tmp_path, ini()), root).root is root


VALUES = [
    # mode and weighting, lower-cased
    (ini(data__mode="AzEl"), {"mode": "azel", "labels": ("Az", "El")}),
    (ini(data__mode="HADEC", data__latitude="-33.5"), {"mode": "hadec", "labels": ("HA", "Dec")}),
    (ini(advanced__axis_weighting="ON"), {"axis_weighting": "on"}),
    (ini(advanced__axis_weighting="Auto ; when the axes differ"), {"axis_weighting": "auto"}),
    # latitude
    (ini(data__latitude="52.25"), {"latitude": 52.25, "phi": 52.25 * math.pi / 180}),
    (ini(data__mode="hadec", data__latitude="-90"), {"latitude": -90.0, "phi": -90.0 * math.pi / 180}),
    (ini(data__mode="hadec", data__latitude="90"), {"latitude": 90.0, "phi": 90.0 * math.pi / 180}),
    (ini(data__latitude="+1.5e1"), {"latitude": 15.0}),
    (ini(data__latitude=".5"), {"latitude": 0.5}),
    (ini(data__latitude="-0"), {"latitude": 0.0, "phi": 0.0}),
    (ini(data__latitude="0.1000000000000000055511151231257827"), {"latitude": 0.1}),
    (ini(data__latitude=""), {"latitude": None, "phi": None}),
    # correlation_threshold and flexure_max_passes: bounds and forms
    (ini(advanced__correlation_threshold="0"), {"correlation_threshold": 0.0}),
    (ini(advanced__correlation_threshold="1"), {"correlation_threshold": 1.0}),
    (ini(advanced__correlation_threshold="1.0e0"), {"correlation_threshold": 1.0}),
    (ini(advanced__correlation_threshold="95E-2"), {"correlation_threshold": 0.95}),
    (ini(advanced__flexure_max_passes="2"), {"n_inner": 2}),
    (ini(advanced__flexure_max_passes="1000"), {"n_inner": 1000}),
    (ini(advanced__flexure_max_passes="+075"), {"n_inner": 75}),
    # misspelt optional keys and other sections are ignored
    (ini(advanced__axis_weigting="on", advanced__flexure_passes="7", extra__mode="hadec"),
     {"axis_weighting": "off", "n_inner": 50, "mode": "azel"}),
    # case of key names does not matter
    ("[data]\nMODE = azel\nFile: run.dat\n[model]\nTeRmS = CA\n[output]\nFOLDER = out\n[advanced]\n"
     "Flexure_Max_Passes = 9\n", {"terms": ["CA"], "n_inner": 9}),
    # nothing is interpolated, quotes stay
    (ini(output__folder="100%_out"), {"output": "100%_out"}),
    (ini(output__folder='"out"'), {"output": '"out"'}),
    # comments: only after white space
    (ini(data__file="run#2.dat"), {"data_file": "run#2.dat"}),
    (ini(data__file="run;2.dat ; the second night"), {"data_file": "run;2.dat"}),
    (ini(data__file="run.dat\t# tab before the remark"), {"data_file": "run.dat"}),
]


@pytest.mark.parametrize("text, expected", VALUES)
def test_stored_values(tmp_path, text, expected):
    ctx = load(tmp_path, text)
    for name, value in expected.items():
        got = getattr(ctx, name)
        if name in ("data_file", "output"):
            value = os.path.join(str(tmp_path), value)
        assert got == value and type(got) is type(value), name


def test_big_whole_numbers_compare_with_the_bounds(tmp_path):
    huge = "1" + "0" * 5000
    for text, shown in (("18446744073709551618",) * 2, ("-18446744073709551617",) * 2, (huge, huge[:200] + "\u2026")):
        assert message(tmp_path, ini(advanced__flexure_max_passes=text)) == (
            f"{F}: flexure_max_passes = {shown} must be between 2 and 1000."
        )
    assert settings._number("123456789012345678901234567890", "k", F, integer=True) == 123456789012345678901234567890


@pytest.mark.parametrize(
    "text",
    ["nan", "NaN", "-nan", "inf", "+Inf", "-infinity", "Infinity", "1_000", "0x10", "1e", "e5", ".", "+", "1.2.3",
     "\u0661\u0662", "\uff11", "1 000", "1d3", "1e999", "-2.5e400"],
)
def test_number_forms_refused(tmp_path, text):
    # A NaN latitude or threshold would pass every range test: such words
    # are refused like any other text, as are numbers too large to be
    # anything but infinity, digit-group marks and digits of other scripts.
    assert message(tmp_path, ini(data__latitude=text)) == f"{F}: latitude = {text!r} is not a number."
    assert message(tmp_path, ini(advanced__correlation_threshold=text)) == (
        f"{F}: correlation_threshold = {text!r} is not a number."
    )


@pytest.mark.parametrize("text", ["5_0", "\u0665\u0660", "\uff15\uff10", "0x32", "50.", "+-50", "5 0", "nan"])
def test_whole_number_forms_refused(tmp_path, text):
    assert message(tmp_path, ini(advanced__flexure_max_passes=text)) == (
        f"{F}: flexure_max_passes = {text!r} is not a whole number."
    )


@pytest.mark.parametrize("text", ["1.7976931348623157e308", "2.2250738585072014e-308", "4.9e-324", "1e-400",
                                  "0.30000000000000004", "123456789.123456789e-10", "5.", "-.5E+1"])
def test_decimal_conversion_is_the_interpreters(text):
    assert settings._number(text, "k", F) == float(text)


# --- auxiliary values -----------------------------------------------------------------

AUX_OK = [
    (DROP, ("none", None), None),
    ("", ("none", None), None),
    ("none", ("none", None), None),
    ("NONE", ("none", None), None),
    ("None ; not used", ("none", None), None),
    ("column 5", ("column", 5), None),
    ("Column5", ("column", 5), None),
    ("COLUMN 5", ("column", 5), None),
    ("column 05", ("column", 5), None),
    ("column\t 12", ("column", 12), None),
    ("-1.5", ("value", -1.5), -1.5),
    ("2e3", ("value", 2000.0), 2000.0),
    ("2E3", ("value", 2000.0), 2000.0),
    ("0", ("value", 0.0), 0.0),
]


@pytest.mark.parametrize("key", ["aux1", "aux2"])
@pytest.mark.parametrize("written, spec, value", AUX_OK)
def test_auxiliary_values(tmp_path, key, written, spec, value):
    ctx = load(tmp_path, ini(**{"data__" + key: written}))
    assert getattr(ctx, key + "_spec") == spec and getattr(ctx, key) == value
    assert type(getattr(ctx, key + "_spec")[1]) is type(spec[1])
    other = "aux2" if key == "aux1" else "aux1"
    assert getattr(ctx, other + "_spec") == ("none", None)


COLUMN_MSG = '{0}: {1} = {2!r}. Write "column 5", "column 6", ... (columns 1 to 4 are the coordinates).'
VALUE_MSG = '{0}: {1} = {2!r}. Use none, a number, or "column 5" (values from the data file).'


@pytest.mark.parametrize("key", ["aux1", "aux2"])
@pytest.mark.parametrize(
    "written, pattern",
    [
        ("column 4", COLUMN_MSG),
        ("Column", COLUMN_MSG),
        ("column 5.5", COLUMN_MSG),
        ("columns 5", COLUMN_MSG),
        ("column -5", COLUMN_MSG),
        ("COLUMN +5", COLUMN_MSG),
        ("column 0", COLUMN_MSG),
        ("column \uff15", COLUMN_MSG),
        ("column \u0665", COLUMN_MSG),
        ("Temp", VALUE_MSG),
        ("col 5", VALUE_MSG),
        ("nan", VALUE_MSG),
        ("-Inf", VALUE_MSG),
        ("1e999", VALUE_MSG),
        ("1_5", VALUE_MSG),
        ("1,5", VALUE_MSG),
    ],
)
def test_auxiliary_value_messages(tmp_path, key, written, pattern):
    assert message(tmp_path, ini(**{"data__" + key: written})) == pattern.format(F, key, written)


# --- terms ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "written, terms",
    [
        ("IA, IE, CA", ["IA", "IE", "CA"]),
        ("IA,IE,,", ["IA", "IE"]),
        ("  ca , Npae ", ["ca", "Npae"]),
        ("IA IE, CA", ["IA IE", "CA"]),
        ("IA, IE, IA", ["IA", "IE", "IA"]),
        ("IA, IE,\n    CA,\n    NPAE,\n\n    AN", ["IA", "IE", "CA", "NPAE", "AN"]),
        ("\n    IA,\n    IE ; the index errors\n", ["IA", "IE"]),
        ("IA, IE\n    TF", ["IA", "IE\nTF"]),
    ],
)
def test_term_list(tmp_path, written, terms):
    assert load(tmp_path, ini(model__terms=written)).terms == terms


# --- paths ------------------------------------------------------------------------------


def test_relative_paths_are_taken_from_the_settings_folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    write(tmp_path / "conf", ini(data__file="..//data/./n1.dat", output__folder="../out/../results/"))
    ctx = load_settings(os.path.join("conf", ".", NAME), ROOT)
    assert ctx.settings_path == str(tmp_path / "conf" / NAME)
    assert ctx.data_file == str(tmp_path / "data" / "n1.dat")
    assert ctx.output == str(tmp_path / "results")


def test_absolute_paths_are_stored_unchanged(tmp_path):
    ctx = load(tmp_path, ini(data__file="/data//night/../n1.dat", output__folder="/srv/merivel/./out/"))
    assert (ctx.data_file, ctx.output) == ("/data//night/../n1.dat", "/srv/merivel/./out/")


def test_data_file_need_not_exist(tmp_path):
    ctx = load(tmp_path, ini(data__file="nowhere/run.dat"))
    assert ctx.data_file == str(tmp_path / "nowhere" / "run.dat") and not os.path.exists(ctx.data_file)


# --- the DEFAULT section ------------------------------------------------------------------


@pytest.mark.parametrize(
    "text, expected",
    [
        ("[DEFAULT]\nterms = CA, AN\n" + ini(model__terms=DROP), {"terms": ["CA", "AN"]}),
        ("[DEFAULT]\naxis_weighting = on\n" + ini(), {"axis_weighting": "off"}),
        ("[DEFAULT]\naxis_weighting = on\n" + ini() + "[advanced]\n", {"axis_weighting": "on"}),
        ("[DEFAULT]\naux2 = 4.5\n" + ini(), {"aux2_spec": ("value", 4.5), "aux1_spec": ("none", None)}),
        ("[DEFAULT]\naux1 = 4.5\n" + ini(data__aux1="column 7"), {"aux1_spec": ("column", 7)}),
    ],
)
def test_default_section(tmp_path, text, expected):
    ctx = load(tmp_path, text)
    for name, value in expected.items():
        assert getattr(ctx, name) == value


def test_default_section_does_not_stand_in_for_a_missing_section(tmp_path):
    text = "[DEFAULT]\nmode = azel\nfile = run.dat\n[model]\nterms = IA\n[output]\nfolder = out\n"
    assert message(tmp_path, text) == f"{F}: the section [data] is missing."


def test_private_helpers_keep_their_parameters(tmp_path):
    cp = configparser.ConfigParser(inline_comment_prefixes=(";", "#"), interpolation=None)
    cp.read_string("[data]\nmode = azel\nlatitude =\n")
    sentinel = object()
    assert settings._get(cp, "data", "mode", F) == "azel"
    assert settings._get(cp, "data", "latitude", F, required=False, default=sentinel) == ""
    assert settings._get(cp, "data", "aux1", F, required=False, default=sentinel) is sentinel
    assert settings._get(cp, "advanced", "aux1", F, False, sentinel) is sentinel
    with pytest.raises(SettingsError, match=r'^settings\.ini: "latitude" in \[data\] is empty\.$'):
        settings._get(cp, "data", "latitude", F)
    assert settings._aux(" Column 6 ", key="aux1", fname=F) == ("column", 6)
    assert settings._number("12", "k", F, low=2, high=1000, integer=True) == 12
    assert settings._number("-7.5", key="k", fname=F) == -7.5
    with pytest.raises(SettingsError, match=r"^f\.ini: k = 0\.5 must be between 1 and 2\.5\.$"):
        settings._number("0.5", "k", "f.ini", 1, 2.5)


def test_file_name_with_a_byte_that_is_not_utf8(tmp_path):
    # On POSIX such a byte reaches Python as a lone surrogate; messages show
    # it escaped, as the console would print it.
    folder = tmp_path / os.fsdecode(b"caf\xe9")
    path = write(folder, ini(data__mode="altaz"), name=os.fsdecode(b"site\xe9.ini"))
    with pytest.raises(SettingsError) as err:
        load_settings(path, ROOT)
    assert str(err.value) == "site\\udce9.ini: mode = 'altaz'; it must be azel or hadec."
    with pytest.raises(SettingsError) as err:
        load_settings(path + "x", ROOT)
    assert str(err.value) == "Settings file not found: " + (path + "x").encode("utf-8", "backslashreplace").decode()
    write(folder, ini(), name=os.fsdecode(b"site\xe9.ini"))
    assert load_settings(path, ROOT).data_file == os.path.join(str(folder), "run.dat")


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: settings._number("4\ud800", "k", F), f"{F}: k = '4\\ud800' is not a number."),
        (lambda: settings._aux("x\udce9", "aux1", F), f"{F}: aux1 = 'x\\udce9'. Use none"),
        (lambda: settings._aux("column \udce9", "aux1", F), f"{F}: aux1 = 'column \\udce9'. Write"),
    ],
)
def test_quoted_values_are_the_interpreters_repr(call, expected):
    with pytest.raises(SettingsError) as err:
        call()
    assert str(err.value).startswith(expected)
