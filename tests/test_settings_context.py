"""The run Context: its fields, axis labels, term library and term sets."""
import math

import pytest

import merivel.model
from merivel.settings import Context

FIELDS = [
    "root", "settings_path", "mode", "latitude", "phi", "terms", "data_file", "output", "aux1_spec", "aux2_spec",
    "axis_weighting", "correlation_threshold", "n_inner", "aux1", "aux2", "_library",
]


def test_defaults_and_field_order():
    ctx = Context("/app", "azel")
    assert list(vars(ctx)) == FIELDS
    assert vars(ctx) == {
        "root": "/app", "settings_path": None, "mode": "azel", "latitude": None, "phi": None, "terms": [],
        "data_file": None, "output": "Merivel_output", "aux1_spec": ("none", None), "aux2_spec": ("none", None),
        "axis_weighting": "off", "correlation_threshold": 0.8, "n_inner": 50, "aux1": None, "aux2": None,
        "_library": None,
    }
    assert not hasattr(ctx, "data_lines")
    assert type(ctx).__mro__ == (Context, object)


def test_positional_arguments_in_their_order():
    ctx = Context("/app", "hadec", -31.25, ("CH", "NP"), "/d/run.dat", "/d/out", ("value", 3.5), ("column", 6),
                  "auto", 0.5, 7, "/d/settings.ini")
    assert (ctx.root, ctx.mode, ctx.latitude, ctx.phi) == ("/app", "hadec", -31.25, -31.25 * math.pi / 180)
    assert (ctx.terms, ctx.data_file, ctx.output) == (["CH", "NP"], "/d/run.dat", "/d/out")
    assert (ctx.aux1_spec, ctx.aux1, ctx.aux2_spec, ctx.aux2) == (("value", 3.5), 3.5, ("column", 6), None)
    assert (ctx.axis_weighting, ctx.correlation_threshold, ctx.n_inner) == ("auto", 0.5, 7)
    assert ctx.settings_path == "/d/settings.ini"


def test_keyword_arguments_and_no_tests():
    # The constructor stores what it is given; all tests belong to the reader.
    ctx = Context(root="r", mode="polar", latitude=400, flexure_max_passes=-1, axis_weighting="sometimes",
                  aux1=("value", -2.0), aux2=["value", 0])
    assert (ctx.mode, ctx.latitude, ctx.n_inner, ctx.axis_weighting) == ("polar", 400, -1, "sometimes")
    assert ctx.phi == 400 * math.pi / 180 and type(ctx.phi) is float
    assert (ctx.aux1, ctx.aux2) == (-2.0, 0)


def test_terms_is_a_new_list():
    names = ["IA", "IE"]
    ctx = Context("r", "azel", terms=names)
    names.append("CA")
    assert ctx.terms == ["IA", "IE"] and ctx.terms is not names
    assert Context("r", "azel", terms=iter(("AN", "AW"))).terms == ["AN", "AW"]


@pytest.mark.parametrize("mode, labels", [("azel", ("Az", "El")), ("hadec", ("HA", "Dec"))])
def test_labels(mode, labels):
    ctx = Context("r", mode)
    assert ctx.labels == labels
    with pytest.raises(AttributeError):
        ctx.labels = ("x", "y")


def test_labels_follow_the_mode_of_the_moment():
    ctx = Context("r", "azel")
    ctx.mode = "hadec"
    assert ctx.labels == ("HA", "Dec")


# --- term library and term sets ----------------------------------------------------------

BROKEN = "def azel_terms(az, el, aux1, aux2):\n    return {'USR1': (1.0, 0.0, 'encoder')\n"
FIXED = (
    "import numpy as np\n\n"
    "def azel_terms(az, el, aux1, aux2):\n"
    "    return {'USR1': (np.sin(az) * aux1, 0.0, 'encoder')}\n"
)


def test_library_is_built_once(app_dir):
    ctx = Context(app_dir, "azel", terms=["IA", "IE"])
    first = ctx.library
    assert isinstance(first, merivel.model.TermLibrary)
    assert ctx.library is first and ctx._library is first
    with pytest.raises(AttributeError):
        ctx.library = None


def test_failed_library_build_stores_nothing_and_is_tried_again(tmp_path):
    (tmp_path / "additional_terms.py").write_text(BROKEN, encoding="utf-8")
    ctx = Context(str(tmp_path), "azel", terms=["USR1"])
    for _ in range(2):
        with pytest.raises(merivel.model.TermError):
            ctx.library
        assert ctx._library is None
    (tmp_path / "additional_terms.py").write_text(FIXED, encoding="utf-8")
    lib = ctx.library
    assert ctx._library is lib and ctx.library is lib
    assert ctx.termset().selected == ["USR1"]


def test_termset_takes_the_contexts_values_at_the_call(app_dir):
    ctx = Context(app_dir, "hadec", latitude=28.75, terms=["IH", "ID"], aux1=("value", 2.0))
    before = ctx.termset()
    assert isinstance(before, merivel.model.TermSet)
    assert before.library is ctx.library
    assert (before.mode, before.phi, before.selected, before.aux1, before.aux2) == (
        "hadec", 28.75 * math.pi / 180, ["IH", "ID"], 2.0, None)
    per_star = [0.5, 1.5, 2.5]
    ctx.aux1 = per_star
    after = ctx.termset(["ID"])
    assert after.selected == ["ID"] and after.aux1 is per_star
    assert after.library is before.library
    assert before.aux1 == 2.0


def test_empty_selection_is_not_replaced_by_terms(app_dir):
    ctx = Context(app_dir, "azel", terms=["IA", "IE"])
    assert ctx.termset([]).selected == []
    assert ctx.termset(None).selected == ["IA", "IE"]
    assert ctx.termset(selected=("IE",)).selected == ["IE"]


def test_termset_errors_pass_unchanged(app_dir):
    ctx = Context(app_dir, "azel", terms=["IA", "NOPE"])
    with pytest.raises(merivel.model.TermError, match="NOPE"):
        ctx.termset()
    with pytest.raises(merivel.model.TermError, match="more than once"):
        ctx.termset(["IA", "IA"])
