"""Report pages opened in headless Chromium with every network request made
to fail: the figure and the tables show, term names that are HTML stay text,
and the page asks for nothing but its own data URI. The pages are one made
here from hostile sections, and those that Merivel200 writes for the bundled
example and for a real run with a user's term file of hostile names."""
import html
import html.parser
import itertools
import json
import os
import pathlib
import shutil
import subprocess

import matplotlib.image
import numpy as np
import pytest
from PIL import Image

from conftest import DIST
from figure_support import HOSTILE_SELECTION, REAL_RUN, embedded_figure, fit_hostile, hostile_names, \
    install_hostile_terms, write_settings
from launcher_support import copy_tree, run

from merivel import report
from merivel.analysis import AS_PER_RAD

CHROMIUM = shutil.which("chromium")

WINDOW = (1280, 5000)
BODY_MARGIN = 20  # the browser's own margin, kept by the style block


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
    figure = report.plot_figure(f.ctx, f.data, f.terms, out, f.sigma, f.corr, model=f.model, history=f.history,
                                rms_first_order=f.rms_first_order)
    coef = [c * AS_PER_RAD for c in f.model.coef_]
    page = report.write_report(f.ctx, out, "devasthal", figure,
                               section(f.terms, coef, "Fitted terms {0}"), section(f.terms, f.sigma, "σ &amp; r"),
                               section(f.terms, coef, "first-order &lt;vs&gt; rigorous"))
    return f.terms, page, folder


def screenshot(profile, page, shot, net_log):
    # Without scroll bars the page's body is as wide as the window, whatever
    # the page's length.
    chromium(profile, pathlib.Path(page).as_uri(), f"--screenshot={shot}", f"--window-size={WINDOW[0]},{WINDOW[1]}",
             "--hide-scrollbars", f"--log-net-log={net_log}")
    pixels = matplotlib.image.imread(str(shot))[..., :3]
    assert pixels.shape[:2] == (WINDOW[1], WINDOW[0])
    return pixels


def figure_and_text_below(pixels, figure):
    """Where the screenshot best matches the figure, scaled to the width of
    the page's body: the correlation there, and the number of pixel rows
    with dark (text) pixels below it."""
    figure = figure.convert("L")
    width = min(WINDOW[0] - 2 * BODY_MARGIN, figure.size[0])
    height = round(figure.size[1] * width / figure.size[0])
    expected = np.asarray(figure.resize((width, height), Image.BOX), dtype=float)[::4, ::4].ravel() / 255
    grey = pixels.mean(axis=2)
    best, top = max((np.corrcoef(grey[y:y + height:4, BODY_MARGIN:BODY_MARGIN + width:4].ravel(), expected)[0, 1], y)
                    for y in range(400))
    dark = pixels[top + height:].max(axis=2) < 0.3
    return best, np.count_nonzero(dark.any(axis=1))


def assert_shows_figure_and_tables(folder, page, terms):
    pixels = screenshot(folder / "profile", page, folder / "page.png", folder / "net.json")
    assert page_requests(folder / "net.json") == []
    match, text_rows = figure_and_text_below(pixels, embedded_figure(page))
    assert match > 0.85
    assert text_rows > 15 * len(terms)


def rendered(folder, page):
    """The DOM as Chromium leaves it, checked for what no page of ours has:
    a second image, an event-handler attribute, a title changed by one."""
    dom = parse(chromium(folder / "profile-dom", pathlib.Path(page).as_uri(), "--dump-dom"))
    assert [tag for tag, _ in dom.elements].count("img") == 1
    assert not any(name.startswith("on") for _, attrs in dom.elements for name in attrs)
    (img,) = [attrs for tag, attrs in dom.elements if tag == "img"]
    assert img["src"].startswith("data:image/png;base64,") and img["alt"] == "Diagnostic plots"
    # A name that ran as markup would have renamed the page through its onerror.
    assert dom.title.startswith("Pointing model results (")
    return dom, img


def assert_refers_to_nothing_but(page, img):
    with open(page, encoding="utf-8") as f:
        source = parse(f.read())
    links = [(tag, name, value) for tag, attrs in source.elements for name, value in attrs.items()
             if name in ("src", "href", "srcset", "action", "data", "poster", "background")]
    assert links == [("img", "src", img["src"])]
    assert "url(" not in report.CSS and "@import" not in report.CSS


def test_page_renders_figure_and_tables_without_network(hostile_page):
    terms, page, folder = hostile_page
    assert_shows_figure_and_tables(folder, page, terms)


def test_names_stay_text_and_nothing_but_the_data_uri_is_referenced(hostile_page):
    terms, page, folder = hostile_page
    dom, img = rendered(folder, page)
    assert "b" not in [tag for tag, _ in dom.elements]
    assert dom.title == "Pointing model results (AZEL mode)"
    assert dom.cells[::2] == terms * 3
    assert_refers_to_nothing_but(page, img)


def test_network_log_sees_a_page_that_does_ask(tmp_path):
    # The check above can fail: a page with an outside image shows up.
    page = tmp_path / "outside.html"
    page.write_text('<!DOCTYPE html><img src="http://example.org/x.png" alt="x">', encoding="utf-8")
    chromium(tmp_path / "profile", "file://" + str(page), "--dump-dom", f"--log-net-log={tmp_path / 'net.json'}")
    assert page_requests(tmp_path / "net.json") == ["http://example.org/x.png"]


def test_figure_check_sees_a_page_whose_image_does_not_show(hostile_page, tmp_path):
    # The same page with its image data spoilt: the broken-image icon and
    # the tables moved up match the figure nowhere.
    _, page, _ = hostile_page
    with open(page, encoding="utf-8") as f:
        text = f.read()
    start = text.index("base64,") + len("base64,")
    spoilt = tmp_path / "spoilt.html"
    spoilt.write_text(text[:start] + "AAAA" + text[text.index('"', start):], encoding="utf-8")
    pixels = screenshot(tmp_path / "profile", spoilt, tmp_path / "page.png", tmp_path / "net.json")
    assert figure_and_text_below(pixels, embedded_figure(page))[0] < 0.5


# Every built-in HA/Dec term but TX: a correlation matrix wider than a
# laptop's window.
HADEC_22 = ["IH", "ID", "CH", "NP", "MA", "ME", "TF", "FO", "HCEC", "HCES", "HXCH", "X2HC", "HXSH2", "DCEC", "DCES",
            "HDSH2", "AUX1H", "AUX2H", "AUX1X", "AUX2X", "AUX1D", "AUX2D"]


@pytest.fixture(scope="module")
def installed_runs(tmp_path_factory):
    """Pages that Merivel200 writes in a copy of the installation tree: the
    bundled example, run as `make run` runs it, then a real run with the
    hostile term file installed as the tree's additional_terms.py, and the
    bundled example's data fitted with 22 terms."""
    root, launcher = copy_tree(DIST, tmp_path_factory.mktemp("installed") / "Merivel root")
    assert run(launcher, cwd=root).returncode == 0
    example = os.path.join(root, "output", "results_hadec_example.html")

    install_hostile_terms(os.path.join(root, "app"))
    folder = tmp_path_factory.mktemp("hostile run")
    terms = HOSTILE_SELECTION + hostile_names().NAMES
    done = run(launcher, [write_settings(folder, "azel", REAL_RUN, terms=terms)], cwd=folder)
    assert (done.returncode, done.stderr) == (0, "")
    hostile = os.path.join(str(folder), "out", "results_devasthal_20151129.html")
    assert "Report:       " + hostile in done.stdout.split("\n")

    folder = tmp_path_factory.mktemp("22 terms")
    data = os.path.join(root, "examples", "hadec", "hadec_example.dat")
    done = run(launcher, [write_settings(folder, "hadec", data, "latitude = 31.9583\n", HADEC_22)], cwd=folder)
    assert (done.returncode, done.stderr) == (0, "")
    return {
        "bundled example": (["IH", "ID", "CH", "NP", "ME", "MA", "FO", "TF"], example, "HADEC"),
        "hostile run": (terms, hostile, "AZEL"),
        "22 terms": (HADEC_22, os.path.join(str(folder), "out", "results_hadec_example.html"), "HADEC"),
    }


@pytest.mark.parametrize("which", ["bundled example", "hostile run"])
def test_installed_run_renders_figure_and_tables_without_network(installed_runs, tmp_path, which):
    terms, page, _ = installed_runs[which]
    assert_shows_figure_and_tables(tmp_path, page, terms)


@pytest.mark.parametrize("which", ["bundled example", "hostile run"])
def test_installed_run_shows_every_name_as_text(installed_runs, tmp_path, which):
    terms, page, mode = installed_runs[which]
    dom, img = rendered(tmp_path, page)
    assert dom.title == f"Pointing model results ({mode} mode)"
    # Each name is the whole text of its cells in the fitted terms, the
    # prior's effect and the comparison: a name made into an element would
    # have lost its tags there.
    for name in terms:
        assert dom.cells.count(name) == 3, name
    assert_refers_to_nothing_but(page, img)


# Run once the page has loaded (the figure decoded and laid out): the box of
# every table as it is drawn, that is cut to the scroll boxes around it, and
# whether part of it is hidden there; the width of the window's page area and
# of everything on the page. The result goes into an attribute of the body,
# which --dump-dom shows.
LAYOUT_PROBE = """<script>
window.addEventListener("load", function () {
  var tables = [];
  document.querySelectorAll("table").forEach(function (table) {
    var r = table.getBoundingClientRect();
    var box = {left: r.left, top: r.top, right: r.right, bottom: r.bottom};
    for (var a = table.parentElement; a; a = a.parentElement) {
      var style = getComputedStyle(a), q = a.getBoundingClientRect();
      if (style.overflowX != "visible") { box.left = Math.max(box.left, q.left); box.right = Math.min(box.right, q.right); }
      if (style.overflowY != "visible") { box.top = Math.max(box.top, q.top); box.bottom = Math.min(box.bottom, q.bottom); }
    }
    box.hidden = box.right < r.right - 0.5 || table.scrollWidth > table.clientWidth;
    tables.push(box);
  });
  document.body.setAttribute("data-layout", JSON.stringify({
    width: document.documentElement.clientWidth, content: document.documentElement.scrollWidth, tables: tables}));
});
</script>
"""

WIDTHS = [800, 1000, 1400, 1920]


def layout(folder, page, width, edit=lambda text: text):
    """The page's layout (LAYOUT_PROBE) in a window of that width."""
    with open(page, encoding="utf-8") as f:
        text = edit(f.read())
    probe = folder / "probe.html"
    probe.write_text(text.replace("</body>", LAYOUT_PROBE + "</body>"), encoding="utf-8")
    dom = parse(chromium(folder / "profile-layout", probe.as_uri(), f"--window-size={width},3000", "--dump-dom"))
    (body,) = [attrs for tag, attrs in dom.elements if tag == "body"]
    return json.loads(body["data-layout"])


def tables_drawn_over_each_other(tables):
    def meet(a, b):
        return a["left"] < b["right"] - 0.5 and b["left"] < a["right"] - 0.5 and a["top"] < b["bottom"] - 0.5 \
            and b["top"] < a["bottom"] - 0.5

    return [(i, j) for i, j in itertools.combinations(range(len(tables)), 2) if meet(tables[i], tables[j])]


@pytest.mark.parametrize("width", WIDTHS)
@pytest.mark.parametrize("which", ["bundled example", "22 terms", "hostile run"])
def test_tables_never_overlap_nor_run_past_the_page(installed_runs, tmp_path, which, width):
    # A table wider than its place scrolls inside its card, the correlation
    # matrix inside its own box; only what fits is drawn.
    _, page, _ = installed_runs[which]
    box = layout(tmp_path, page, width)
    assert box["content"] <= box["width"]
    assert len(box["tables"]) == 8
    assert all(t["right"] <= box["width"] for t in box["tables"])
    assert tables_drawn_over_each_other(box["tables"]) == []
    if which == "bundled example" and width >= 1400:
        # Wide windows show the example as it always was: nothing scrolls.
        assert not any(t["hidden"] for t in box["tables"])


def test_layout_check_sees_tables_without_their_scroll_boxes(installed_runs, tmp_path):
    # The 22-term page with the scroll boxes taken out of its style block:
    # the coefficients run over the fit table and the matrix past the page.
    _, page, _ = installed_runs["22 terms"]
    box = layout(tmp_path, page, 1000, lambda text: text.replace("overflow-x: auto", "overflow-x: visible"))
    assert box["content"] > box["width"]
    assert tables_drawn_over_each_other(box["tables"]) != []
