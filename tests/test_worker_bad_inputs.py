"""Bad inputs that once slipped through, run through Merivel200 as users run
it: a NUL byte inside a data value, coefficient files of one huge line,
names of megabytes and lists of thousands of names. Each gets its message
and status 2, and a message quotes at most the first 200 characters of a
line or a name from the user's files, then "…"."""
import configparser
import os

import pytest

import quorlin  # noqa: F401  (the worker's process settings, as a run has them)
from conftest import APP, DIST
from launcher_support import START_LINE, run
from merivel.analysis import DataError, load_data
from merivel.model import TermError, TermLibrary, TermSet
from merivel.settings import Context, SettingsError, load_settings
from worker_support import hadec_settings

LAUNCHER = os.path.join(DIST, "Merivel200")
EXAMPLE = os.path.join(DIST, "examples", "hadec", "hadec_example.dat")
ADVICE = ' Check "terms" in the settings file, or the spelling in the term files.'
FIRST_STAR = "85.8795932   58.0252516   85.8512787   58.0376797"
LONG = "x" * 150 + "\u00e9" * 150  # 300 characters, 450 bytes
AZEL_TERMS = TermLibrary(APP).names("azel")


def cap(text):
    """The quote that a message makes of a text, written out here."""
    return text if len(text) <= 200 else text[:200] + "\u2026"


def data_file(folder, nul=False):
    """The bundled HA/Dec example; with nul, its first star's observed hour
    angle holds a NUL byte: 8<NUL>5.8512787."""
    with open(EXAMPLE, encoding="ascii") as f:
        text = f.read()
    assert FIRST_STAR in text
    if nul:
        text = text.replace(FIRST_STAR, FIRST_STAR.replace("85.8512787", "8\x005.8512787"))
    path = folder / ("nul.dat" if nul else "good.dat")
    path.write_text(text, encoding="ascii")
    return str(path)


def coefficients(folder, text):
    path = folder / "coef.txt"
    path.write_text(text, encoding="utf-8")
    return str(path)


NUL_VALUE = 'nul.dat: Unable to parse string "8\\x005.8512787" at position 0'
UNKNOWN = [f"ZZ{i:05d}" for i in range(10_000)]
NAME_QUOTED = "N" * 200 + "\u2026"  # a name of 10 MB, as quoted


def name_10mb():
    return "N" * 10_000_000


def line_50mb():
    return "IH " + "9" * 49_999_996 + "x"


def fitting_nul(folder):
    return [hadec_settings(folder, data_file(folder, nul=True), output=folder / "out")]


def evaluate(coefficient_text, nul=False):
    """The evaluation's arguments; a huge text is given as a function that
    makes it, so that it exists only while its case runs."""
    def args(folder):
        data = data_file(folder, nul)
        text = coefficient_text() if callable(coefficient_text) else coefficient_text
        return ["--evaluate", data, coefficients(folder, text), hadec_settings(folder, data, output=folder / "out")]
    return args


def fitting_terms(terms):
    return lambda folder: [hadec_settings(folder, data_file(folder), terms(), output=folder / "out")]


@pytest.mark.parametrize(
    "make_args, stdout_lines, stderr",
    [
        # A value holding a NUL is no number: before, the NUL ended the value
        # and the fit ran on 8 degrees (total RMS 8486").
        (fitting_nul, [], f"Merivel stopped: {NUL_VALUE}\n"),
        (evaluate("IH 1\nID 2\n", nul=True), [f"evaluate stopped: {NUL_VALUE}"], ""),
        # A coefficient file of one 50 MB line, no line break.
        (evaluate(line_50mb), ["evaluate stopped: coef.txt, line 1: '" + "9" * 200 + "\u2026' is not a number"], ""),
        # 10 000 unknown names: the list's text as a whole is quoted.
        (evaluate("".join(f"{n} 1.0\n" for n in UNKNOWN)),
         ["evaluate stopped: Unknown term(s) for the HA/Dec mode: " + cap(", ".join(UNKNOWN)) + "." + ADVICE], ""),
        (evaluate(lambda: name_10mb() + " 1.0\n"),
         ["evaluate stopped: Unknown term(s) for the HA/Dec mode: " + NAME_QUOTED + "." + ADVICE], ""),
        # The same name in the settings: the run's Terms line shows each name
        # by its beginning, the message quotes the list.
        (fitting_terms(lambda: "IH, " + name_10mb()), ["Terms: IH, " + NAME_QUOTED],
         "Merivel stopped: Unknown term(s) for the HA/Dec mode: " + NAME_QUOTED + "." + ADVICE + "\n"),
        # Exactly 200 characters are quoted whole, 201 are cut; characters,
        # not bytes, are counted.
        (evaluate("IH " + "\u00e9" * 200 + "\n"),
         ["evaluate stopped: coef.txt, line 1: '" + "\u00e9" * 200 + "' is not a number"], ""),
        (evaluate("IH " + "\u00e9" * 201 + "\n"),
         ["evaluate stopped: coef.txt, line 1: '" + "\u00e9" * 200 + "\u2026' is not a number"], ""),
        (evaluate("Z" * 200 + " 1\n"),
         ["evaluate stopped: Unknown term(s) for the HA/Dec mode: " + "Z" * 200 + "." + ADVICE], ""),
        (evaluate("Z" * 201 + " 1\n"),
         ["evaluate stopped: Unknown term(s) for the HA/Dec mode: " + "Z" * 200 + "\u2026." + ADVICE], ""),
    ],
    ids=["fit-data-nul", "evaluate-data-nul", "coefficient-line-50MB", "10000-unknown-names", "name-10MB-evaluate",
         "name-10MB-settings", "quote-200", "quote-201", "name-200", "name-201"],
)
def test_bad_input_gives_its_message_and_status_2(tmp_path, make_args, stdout_lines, stderr):
    done = run(LAUNCHER, make_args(tmp_path))
    assert done.returncode == 2
    assert done.stderr == stderr
    lines = done.stdout.splitlines()
    assert lines[0] == START_LINE.rstrip("\n")
    for line in stdout_lines:
        assert line in lines
    if stderr == "":
        assert lines[-1] == stdout_lines[-1]  # the evaluation's red line ends its output
    assert "computed successfully" not in done.stdout
    assert max(map(len, lines + stderr.splitlines())) < 450  # nothing is echoed whole


def settings_message(folder, mode="azel", extra=""):
    path = folder / "s.ini"
    path.write_text(f"[data]\nmode = {mode}\nfile = d.dat\n{extra}\n[model]\nterms = IA\n[output]\nfolder = out\n",
                    encoding="utf-8")
    with pytest.raises(SettingsError) as err:
        load_settings(str(path), APP)
    return str(err.value)


def term_file_message(folder, source, selected=("IA",)):
    """The TermError of a term set made with this user's term file, checked
    at two stars."""
    (folder / "additional_terms.py").write_text(source, encoding="utf-8")
    with pytest.raises(TermError) as err:
        TermSet(TermLibrary(str(folder)), "azel", None, list(selected)).check_finite([1.0, 2.0], [0.5, 0.6])
    return str(err.value)


def azel_terms(entry):
    """A user's term file whose Az/El function returns one entry."""
    return f"def azel_terms(az, el, a1, a2):\n    return {{{entry}}}\n"


def data_message(folder, text):
    path = folder / "d.dat"
    path.write_text(text, encoding="utf-8")
    ctx = Context(str(folder), "azel")
    with pytest.raises(DataError) as err:
        load_data(ctx, str(path))
    return str(err.value)


def parser_description(folder):
    """What configparser says of the settings file that settings_message wrote."""
    parser = configparser.ConfigParser(inline_comment_prefixes=(";", "#"), interpolation=None)
    with pytest.raises(configparser.Error) as err, open(folder / "s.ini", encoding="utf-8") as f:
        parser.read_file(f)
    return str(err.value)


@pytest.mark.parametrize(
    "message, expected",
    [
        (lambda f: settings_message(f, mode=LONG), f"s.ini: mode = {cap(LONG)!r}; it must be azel or hadec."),
        (lambda f: settings_message(f, extra=f"latitude = {LONG}"),
         f"s.ini: latitude = {cap(LONG)!r} is not a number."),
        (lambda f: settings_message(f, extra="latitude = 1" + "0" * 300),
         f"s.ini: latitude = {cap('1' + '0' * 300)} must be between -90 and 90."),
        (lambda f: settings_message(f, extra=f"aux1 = column {LONG}"),
         f"s.ini: aux1 = {cap('column ' + LONG)!r}. Write \"column 5\", \"column 6\", ... (columns 1 to 4 are the "
         "coordinates)."),
        (lambda f: settings_message(f, extra=LONG), lambda f: "s.ini could not be read: " + cap(parser_description(f))),
        (lambda f: term_file_message(f, f"T = {{{LONG!r}: 1, {LONG!r}: 2}}\n"),
         f"additional_terms.py: the term {cap(LONG)} is defined twice (lines 1 and 1). Remove or rename one of them."),
        (lambda f: term_file_message(f, azel_terms(f"'T': (0, 0, {LONG!r})")),
         f"additional_terms.py: the term T has kind {cap(LONG)!r}; it must be \"encoder\" or \"flexure\"."),
        (lambda f: term_file_message(f, azel_terms(f"{LONG!r}: (0, 0, 'Encoder')")),
         f"additional_terms.py: the term {cap(LONG)} has kind 'Encoder'; it must be \"encoder\" or \"flexure\"."),
        (lambda f: term_file_message(f, f"raise ValueError({LONG!r})\n"),
         f"additional_terms.py, line 1: ValueError: {cap(LONG)}"),
        (lambda f: term_file_message(f, f"def azel_terms(az, el, a1, a2):\n    raise KeyError({LONG!r})\n"),
         f"additional_terms.py, line 2: error while computing the Az/El terms: KeyError: {cap(repr(LONG))}"),
        (lambda f: term_file_message(f, azel_terms(f"{LONG!r}: (az / 0, 0, 'encoder')"), [LONG]),
         "These terms give infinite or undefined values at some stars, for example by dividing by zero: "
         f"{cap(LONG + ' (2 stars)')}. Check their formulas, or the data near the zenith or horizon."),
        # All 40 Az/El terms twice: 243 characters of names.
        (lambda f: term_file_message(f, "", AZEL_TERMS * 2),
         "Term(s) selected more than once: " + cap(", ".join(sorted(AZEL_TERMS))) + "."),
        (lambda f: data_message(f, f"1 2 3 4\n1 2 3 {LONG}\n"),
         "d.dat: " + cap(f'Unable to parse string "{LONG}" at position 1')),
    ],
    ids=["settings-mode", "settings-number", "settings-range", "settings-aux", "settings-parser",
         "term-defined-twice", "term-kind", "term-name", "term-file-fails", "term-function-fails", "term-not-finite",
         "repeated-names", "data-value"],
)
def test_every_message_quoting_the_users_files_is_cut(tmp_path, message, expected):
    got = message(tmp_path)
    assert got == (expected(tmp_path) if callable(expected) else expected)
