"""Helpers of the figure, page and browser suites: fits of the bundled
examples and of a real run made through the library, a user term file
whose term names hold what HTML, Matplotlib's mathtext and format strings
treat specially, one whose single term has a name as long as a test asks,
and the figure that a page embeds."""
import importlib.util
import io
import math
import os
import shutil
from collections import namedtuple

from PIL import Image

from conftest import APP, FIXTURES, REPO
from outputs_support import embedded_png

from merivel.analysis import calculate_rms, fit_pointing_model, load_data, uncertainties_and_correlations
from merivel.settings import load_settings

EXAMPLES = os.path.join(REPO, "examples")
HOSTILE_TERMS = os.path.join(FIXTURES, "terms", "hostile_names.py")
REAL_RUN = os.path.join(FIXTURES, "data", "devasthal_20151129.dat")

# What plot_figure needs of a fit, as the run hands it on.
Fit = namedtuple("Fit", "ctx data terms model history sigma corr rms_first_order")


def fit(ctx, data, terms=None):
    model, model_lin, terms, history = fit_pointing_model(ctx, data, selected_terms=terms, say=lambda _: None,
                                                          verbose=False)
    info, corr, _ = uncertainties_and_correlations(ctx, model, terms)
    rms_lin = math.hypot(*calculate_rms(ctx, data, terms, model_lin.coef_, rigorous=False))
    return Fit(ctx, data, terms, model, history, [info[t]["uncertainty"] for t in terms], corr, rms_lin)


def example_context(mode):
    return load_settings(os.path.join(EXAMPLES, mode, "settings.ini"), APP)


def fit_example(mode, terms=None):
    ctx = example_context(mode)
    return fit(ctx, load_data(ctx, ctx.data_file), terms)


def write_settings(folder, mode, data_file, extra="", terms=("IA",)):
    path = os.path.join(str(folder), "settings.ini")
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"[data]\nmode = {mode}\n{extra}file = {data_file}\n[model]\nterms = {', '.join(terms)}\n"
                "[output]\nfolder = out\n")
    return path


def hostile_names():
    """The names of the hostile term file, read from the file itself."""
    spec = importlib.util.spec_from_file_location("hostile_names", HOSTILE_TERMS)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


HOSTILE_SELECTION = ["IA", "IE", "CA", "NPAE", "AN", "AW", "TF"]


def install_hostile_terms(app):
    """The hostile term file as additional_terms.py of the application folder app."""
    shutil.copy(HOSTILE_TERMS, os.path.join(str(app), "additional_terms.py"))


def fit_hostile(folder):
    """The real run fitted with the standard terms and the hostile ones, the
    term file installed as additional_terms.py of an application folder in
    `folder`."""
    app = os.path.join(str(folder), "app")
    os.makedirs(app)
    install_hostile_terms(app)
    ctx = load_settings(write_settings(folder, "azel", REAL_RUN), app)
    terms = HOSTILE_SELECTION + hostile_names().NAMES
    return fit(ctx, load_data(ctx, ctx.data_file), terms)


# The bundled HA/Dec example's terms, and a user term of the same run whose
# name grows from a stem of 23 characters (short of the figure's limit).
EXAMPLE_TERMS = ["IH", "ID", "CH", "NP", "ME", "MA", "FO", "TF"]
LONG_NAME_STEM = "HDCH2_cos_2ha_tube_sag_"


def long_name(length):
    return (LONG_NAME_STEM + "x" * length)[:length]


def install_user_term(app, name):
    """additional_terms.py in the application folder app with one HA/Dec
    term of that name."""
    with open(os.path.join(str(app), "additional_terms.py"), "w", encoding="utf-8") as f:
        f.write("from numpy import cos\n\n\ndef hadec_terms(ha, dec, phi, aux1, aux2):\n"
                f"    return {{{name!r}: (0, -cos(2 * ha), \"encoder\")}}\n")


def fit_with_user_term(folder, name):
    """The bundled HA/Dec example fitted with its terms and the user term
    `name`, installed in an application folder in `folder`."""
    app = os.path.join(str(folder), "app")
    os.makedirs(app)
    install_user_term(app, name)
    ctx = load_settings(os.path.join(EXAMPLES, "hadec", "settings.ini"), app)
    return fit(ctx, load_data(ctx, ctx.data_file), EXAMPLE_TERMS + [name])


def embedded_figure(page):
    """The figure that a report page carries in its data URI."""
    return Image.open(io.BytesIO(embedded_png(page)))
