"""A report page opened in headless Chromium with every network request made
to fail: the figure and the tables show, term names that are HTML stay text,
and the page asks for nothing but its own data URI."""
import html
import html.parser
import json
import os
import shutil
import subprocess

import matplotlib.image
import numpy as np
import pytest

from figure_support import fit_hostile

from merivel import report
from merivel.analysis import AS_PER_RAD

CHROMIUM = shutil.which("chromium")

WINDOW = (1280, 3000)


def chromium(profile, url, *options):
    assert CHROMIUM, "Debian's chromium is missing: run scripts/setup-debian.sh"
    args = [CHROMIUM, "--headless", "--disable-gpu", "--host-resolver-rules=MAP * ~NOTFOUND",
            # The browser's own update, sync and account traffic stays out of the log.
            "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run",
            "--disable-default-apps", "--disable-extensions", f"--user-data-dir={profile}"]
    if os.geteuid() == 0:
        args.append("--no-sandbox")
    done = subprocess.run(args + list(options) + [url], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


def page_requests(net_log):
    """URLs that the page itself asked for, from Chromium's network log."""
    with open(net_log, encoding="utf-8") as f:
        log = json.load(f)
    start = log["constants"]["logEventTypes"]["URL_REQUEST_START_JOB"]
    return [e["params"]["url"] for e in log["events"]
            if e["type"] == start and "file://" in e["params"].get("network_isolation_key", "")]


class Elements(html.parser.HTMLParser):
    """Every element with its attributes, the title and the text of each
    table cell."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.elements, self.cells, self.title = [], [], ""
        self._open = None

    def handle_starttag(self, tag, attrs):
        self.elements.append((tag, dict(attrs)))
        if tag in ("td", "title"):
            self._open, self._text = tag, ""

    def handle_endtag(self, tag):
        if tag == self._open == "td":
            self.cells.append(self._text)
        elif tag == self._open == "title":
            self.title = self._text
        if tag == self._open:
            self._open = None

    def handle_data(self, data):
        if self._open:
            self._text += data


def parse(text):
    parser = Elements()
    parser.feed(text)
    return parser


def section(terms, values, caption):
    """A section as the report's sections make one: names escaped."""
    rows = [f'<tr><td>{html.escape(t)}</td><td class="num">{v:+.4f}</td></tr>' for t, v in zip(terms, values)]
    return "\n".join([f'<p class="note">{caption}</p>', '<table class="t">', "<tr><th>Term</th><th>Value</th></tr>",
                      *rows, "</table>"])


@pytest.fixture(scope="module")
def hostile_page(tmp_path_factory):
    folder = tmp_path_factory.mktemp("browser")
    f = fit_hostile(folder)
    out = str(folder / "out")
    report.plot_figure(f.ctx, f.data, f.terms, out, f.sigma, f.corr, model=f.model, history=f.history,
                       rms_first_order=f.rms_first_order)
    coef = [c * AS_PER_RAD for c in f.model.coef_]
    page = report.write_report(f.ctx, out, "devasthal", os.path.join(out, "pointing_analysis_azel.png"),
                               section(f.terms, coef, "Fitted terms {0}"), section(f.terms, f.sigma, "σ &amp; r"),
                               section(f.terms, coef, "first-order &lt;vs&gt; rigorous"))
    return f.terms, page, folder


def test_page_renders_figure_and_tables_without_network(hostile_page):
    terms, page, folder = hostile_page
    shot = folder / "page.png"
    net_log = folder / "net.json"
    chromium(folder / "profile", "file://" + page, f"--screenshot={shot}", f"--window-size={WINDOW[0]},{WINDOW[1]}",
             f"--log-net-log={net_log}")
    assert page_requests(net_log) == []

    pixels = matplotlib.image.imread(str(shot))[..., :3]
    assert pixels.shape[:2] == (WINDOW[1], WINDOW[0])
    # The figure's coloured marks (scatter, colour maps, histograms); a
    # missing image leaves only a small icon.
    colourful = np.ptp(pixels, axis=2) > 0.3
    rows = np.flatnonzero(colourful.sum(axis=1) > 5)
    assert colourful.mean() > 0.005 and rows[-1] - rows[0] > 0.8 * WINDOW[0]
    # The tables' text below the figure.
    dark = (pixels.max(axis=2) < 0.3)[rows[-1] + 1:]
    assert np.count_nonzero(dark.any(axis=1)) > 15 * len(terms)


def test_names_stay_text_and_nothing_but_the_data_uri_is_referenced(hostile_page):
    terms, page, folder = hostile_page
    dom = parse(chromium(folder / "profile-dom", "file://" + page, "--dump-dom"))
    tags = [tag for tag, _ in dom.elements]
    assert tags.count("img") == 1 and "b" not in tags
    assert not any(name.startswith("on") for _, attrs in dom.elements for name in attrs)
    (img,) = [attrs for tag, attrs in dom.elements if tag == "img"]
    assert img["src"].startswith("data:image/png;base64,") and img["alt"] == "Diagnostic plots"
    # A name that ran as markup would have renamed the page through its onerror.
    assert dom.title == "Pointing model results (AZEL mode)"
    assert dom.cells[::2] == terms * 3

    with open(page, encoding="utf-8") as f:
        source = parse(f.read())
    links = [(tag, name, value) for tag, attrs in source.elements for name, value in attrs.items()
             if name in ("src", "href", "srcset", "action", "data", "poster", "background")]
    assert links == [("img", "src", img["src"])]
    assert "url(" not in report.CSS and "@import" not in report.CSS


def test_network_log_sees_a_page_that_does_ask(tmp_path):
    # The check above can fail: a page with an outside image shows up.
    page = tmp_path / "outside.html"
    page.write_text('<!DOCTYPE html><img src="http://example.org/x.png" alt="x">', encoding="utf-8")
    chromium(tmp_path / "profile", "file://" + str(page), "--dump-dom", f"--log-net-log={tmp_path / 'net.json'}")
    assert page_requests(tmp_path / "net.json") == ["http://example.org/x.png"]
