"""Helpers of the report-section suites: stand-in contexts and models that
carry just the attributes the sections read, the section inputs of a real
fitting run, and a check of the markup with the standard library's parser."""
import math
from html.parser import HTMLParser
from types import SimpleNamespace

import numpy as np

# arcsec per radian, as the sections convert: degrees, then times 3600.
ARCSEC = math.degrees(1.0) * 3600

LABELS = {"azel": ("Az", "El"), "hadec": ("HA", "Dec")}


def context(mode="azel", threshold=0.8):
    return SimpleNamespace(mode=mode, labels=LABELS[mode], correlation_threshold=threshold)


def precision_for(width_arcsec):
    """The precision (1/rad^2) whose width the report shows as width_arcsec."""
    return (ARCSEC / width_arcsec) ** 2


def stand_in_model(design, noise=1.5, prior=20.0, coef_arcsec=None, **attrs):
    """A fitted model: the design matrix given (rows x terms), noise and prior
    precisions set from widths in arcsec, the posterior covariance that the
    estimator would report for them, and the system's own attributes."""
    d = np.asarray(design, dtype=float)
    k = d.shape[1]
    alpha, lam = precision_for(noise), precision_for(prior)
    model = SimpleNamespace(
        coef_=np.asarray(coef_arcsec if coef_arcsec is not None else np.zeros(k), dtype=float) / ARCSEC,
        design_=d,
        sigma_=np.linalg.inv(alpha * d.T @ d + lam * np.eye(k)),
        alpha_=alpha,
        lambda_=lam,
        alpha_1=1e-06,
        alpha_2=1e-06 * (math.pi / 180 / 3600) ** 2,
        lambda_1=1e-06,
        lambda_2=1e-06 * (math.pi / 180 / 3600) ** 2,
        axis_noise_=(1.2 / ARCSEC, 2.4 / ARCSEC),
        axis_weighted_=False,
        axis_p_=0.5,
        max_iter_=30,
    )
    for name, value in attrs.items():
        setattr(model, name, value)
    return model


def separated_design(k, stars=40, seed=1):
    """A well-conditioned design: every term decided by the data alone."""
    rng = np.random.default_rng(seed)
    return rng.normal(size=(2 * stars, k))


def run_inputs(settings_path, app):
    """The section arguments of one fitting run, made the way the run makes
    them from the settings file (without printing or writing anything)."""
    from merivel import analysis, settings

    ctx = settings.load_settings(settings_path, app)
    data = analysis.load_data(ctx, ctx.data_file)
    model, model_lin, terms, history = analysis.fit_pointing_model(ctx, data, say=lambda *a: None, verbose=False)
    c = analysis.coordinates(data)
    n = len(c[0])
    res = analysis.compute_residuals(ctx, model.coef_, terms, *c, rigorous=True)
    res_lin = analysis.compute_residuals(ctx, model_lin.coef_, terms, *c, rigorous=False)
    info, corr, strong = analysis.uncertainties_and_correlations(ctx, model, terms)
    info_lin = analysis.uncertainties_and_correlations(ctx, model_lin, terms)[0]
    rms = analysis.calculate_rms(ctx, data, terms, model.coef_, rigorous=True)
    rms_lin = analysis.calculate_rms(ctx, data, terms, model_lin.coef_, rigorous=False)
    std_errors = [info[t]["uncertainty"] for t in terms]
    flagged = analysis.flag_outliers(res, n)
    outliers = []
    for i in sorted({f[0] for f in flagged}):
        c1 = math.degrees(c[0][i])
        if ctx.mode == "hadec":
            c1 = ((c1 + 180.0) % 360.0) - 180.0
        outliers.append(
            {
                "line": ctx.data_lines[i],
                "c1": c1,
                "c2": math.degrees(c[1][i]),
                "r1": res[i],
                "r2": res[n + i],
                "axes": sorted({f[1] for f in flagged if f[0] == i}),
            }
        )
    comparison = {
        "terms": terms,
        "coef_lin": model_lin.coef_,
        "coef_rig": model.coef_,
        "sig_lin": [info_lin[t]["uncertainty"] for t in terms],
        "sig_rig": std_errors,
        "rms_lin": rms_lin,
        "rms_rig": rms,
        "res_lin": res_lin,
        "res_rig": res,
        "alpha_lin": model_lin.alpha_,
        "alpha_rig": model.alpha_,
        "lambda_lin": model_lin.lambda_,
        "lambda_rig": model.lambda_,
        "history": history,
    }
    return SimpleNamespace(
        ctx=ctx,
        terms=terms,
        model=model,
        std_errors=std_errors,
        residuals=res,
        rms=rms,
        strong=strong,
        outliers=outliers,
        corr=corr,
        comparison=comparison,
    )


VOID = {"br", "hr"}


class Markup(HTMLParser):
    """Collects the class names used and checks that tags are balanced."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.open = []
        self.classes = set()
        self.errors = []
        self.text = []

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name == "class":
                self.classes.update(value.split())
        if tag not in VOID:
            self.open.append(tag)

    def handle_endtag(self, tag):
        if not self.open or self.open[-1] != tag:
            self.errors.append(f"</{tag}> closes {self.open[-1:] or 'nothing'}")
        else:
            self.open.pop()

    def handle_data(self, data):
        self.text.append(data)


def parse(fragment):
    """The parsed fragment: tags balanced (asserted), its class names and text."""
    p = Markup()
    p.feed(fragment)
    p.close()
    assert not p.errors and not p.open, (p.errors, p.open)
    return p
