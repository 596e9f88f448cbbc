"""The report page: its exact text around the three sections, the style
block, the footer and what write_report leaves on disk when a step fails."""
import base64
import datetime
import os
import re
import struct
import time
import zlib

import pytest

from figure_support import example_context

import merivel
from merivel import report

TEMPLATE = [
    "<!DOCTYPE html>",
    "<html>",
    "<head>",
    '<meta charset="utf-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    "<title>{title}</title>",
    "{css}",
    "</head>",
    "<body>",
    "    <h1>{title}</h1>",
    '    <div class="section">',
    "        <h2>Diagnostic plots</h2>",
    '        <img src="data:image/png;base64,{img}" alt="Diagnostic plots">',
    "    </div>",
    '    <div class="section">',
    "        <h2>Pointing results</h2>",
    "        {results}",
    "    </div>",
    '    <div class="section">',
    "        <h2>Correlation matrix</h2>",
    "        {corr}",
    "    </div>",
    '    <div class="section">',
    "        <h2>Comparison with the first-order model</h2>",
    "        {comp}",
    "    </div>",
    '    <div class="footer">{footer}</div>',
    "</body>",
    "</html>",
]

RULES = [
    ("body", ["font-family: Arial", "margin: 20px"]),
    (".section", ["margin-bottom: 30px", "border-bottom: 1px solid #eee", "padding-bottom: 15px"]),
    (".note", ["color: #555", "font-size: 0.95em"]),
    ("img", ["max-width: 100%"]),
    (".grid", ["display: grid", "grid-template-columns: repeat(auto-fit, minmax(300px, 1fr))", "gap: 18px 36px",
               "align-items: start"]),
    (".grid2", ["display: grid", "grid-template-columns: repeat(auto-fit, minmax(380px, 1fr))", "gap: 18px 36px",
                "align-items: start"]),
    (".card h3, .card h4", ["margin: 0 0 6px 0"]),
    (".card p", ["margin: 6px 0", "line-height: 1.4"]),
    (".subhead", ["margin: 0 0 10px 0"]),
    ("table.t", ["border-collapse: collapse", "margin: 6px 0"]),
    ("table.t th", ["text-align: left", "font-weight: normal", "color: #555", "border-bottom: 1px solid #ccc",
                    "padding: 3px 14px 3px 0"]),
    ("table.t td", ["padding: 3px 14px 3px 0", "border-bottom: 1px solid #f0f0f0"]),
    ("table.t td.num", ["text-align: right", 'font-family: Consolas, "Courier New", monospace']),
    (".verdict", ["font-weight: bold"]),
    (".warn", ["color: #b00020"]),
    (".box", ["background: #fff8e1", "border-left: 4px solid #f0b400", "padding: 6px 10px"]),
    ("hr.sub", ["border: 0", "border-top: 1px solid #ddd", "margin: 22px 0"]),
    (".band-warn td", ["background: #fde2e2"]),
    (".band-note td", ["background: #fff1d6"]),
    (".verdict.amber", ["color: #8a5a00"]),
    (".tech", ["color: #777", "font-size: 0.85em"]),
    ("table.t td.c", ["text-align: center", 'font-family: Consolas, "Courier New", monospace', "padding: 3px 6px",
                      "border: 1px solid #fff"]),
    ("table.corr th", ["text-align: center", "padding: 3px 6px"]),
    (".footer", ["margin-top: 30px", "padding-top: 10px", "border-top: 1px solid #ddd", "color: #666",
                 "text-align: center", "font-size: 0.85em"]),
    # A table wider than its place scrolls there (the browser suite shows it).
    (".grid > *, .grid2 > *", ["min-width: 0", "overflow-x: auto"]),
    ("table.corr", ["display: block", "overflow-x: auto"]),
]
BROKEN = {".grid", ".grid2", "table.t th", "table.t td.c", ".footer"}

# Section texts that a format-string fill, an escaping pass or a line-end
# change would alter.
RESULTS = '<p class="note">{0} {title} }{ {{img}} &amp; A&B <b>σ</b>\n  second line</p>'
CORR = '<table class="t corr">\n<tr><th>{</th><td class="c">%s</td></tr>\n</table>'
COMP = "&lt;x&gt; \\n {comp} ΔAz\n"

FOOTER = re.compile(r'    <div class="footer">(.*)</div>\n')


def tiny_png():
    """A valid 1 x 1 PNG."""

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"\x00\xff\x00\x00")) + chunk(b"IEND", b""))


@pytest.fixture(scope="module")
def contexts():
    return {mode: example_context(mode) for mode in ("azel", "hadec")}


@pytest.fixture
def zone(monkeypatch):
    """Sets the process's time zone for the test and restores it after."""

    def _set(tz):
        monkeypatch.setenv("TZ", tz)
        time.tzset()

    yield _set
    monkeypatch.undo()
    time.tzset()


@pytest.fixture
def figure(tmp_path):
    path = tmp_path / "pointing_analysis_azel.png"
    path.write_bytes(tiny_png())
    return path


def expected_page(title, footer, png, results=RESULTS, corr=CORR, comp=COMP):
    fields = {"title": title, "css": report.CSS, "img": base64.b64encode(png).decode("ascii"), "results": results,
              "corr": corr, "comp": comp, "footer": footer}
    out = []
    for line in TEMPLATE:
        # Field by field, so that braces inside the values stay as they are.
        for name in re.findall(r"\{(\w+)\}", line):
            line = line.replace("{" + name + "}", fields[name], 1)
        out.append(line + "\n")
    return "".join(out)


@pytest.mark.parametrize("mode, title", [("azel", "Pointing model results (AZEL mode)"),
                                         ("hadec", "Pointing model results (HADEC mode)")])
def test_page_is_the_template_filled_with_the_sections_unchanged(contexts, figure, tmp_path, zone, mode, title):
    zone("UTC0")
    path = report.write_report(contexts[mode], str(tmp_path), "night.2024-06-11", str(figure), RESULTS, CORR, COMP)
    assert path == os.path.join(str(tmp_path), "results_night.2024-06-11.html")
    raw = open(path, "rb").read()
    assert not raw.startswith(b"\xef\xbb\xbf") and b"\r" not in raw
    page = raw.decode("utf-8")
    footer = FOOTER.search(page).group(1)
    assert page == expected_page(title, footer, tiny_png())
    assert "night.2024" not in page
    assert not figure.exists()
    assert sorted(os.listdir(tmp_path)) == ["results_night.2024-06-11.html"]


def test_a_later_page_of_the_same_name_replaces_the_earlier(contexts, figure, tmp_path):
    page = tmp_path / "results_run.html"
    page.write_text("x" * 100000, encoding="utf-8")
    report.write_report(contexts["azel"], str(tmp_path), "run", str(figure), "a", "b", "c")
    text = page.read_text(encoding="utf-8")
    assert text.startswith("<!DOCTYPE html>\n") and text.endswith("</html>\n") and "xxx" not in text


def test_style_block_holds_its_rules_in_order():
    css = report.CSS
    head, tail = "\n    <style>\n", "    </style>\n"
    assert css.startswith(head) and css.endswith(tail)
    rules, broken = [], set()
    for line in css[len(head):-len(tail)].split("\n")[:-1]:
        if line.startswith(" " * 12):
            assert rules[-1].endswith(";"), "a rule goes on only after a semicolon"
            rules[-1] += " " + line[12:]
            broken.add(rules[-1].split(" {")[0])
        else:
            assert line.startswith(" " * 8) and line[8] != " "
            rules.append(line[8:])
    assert rules == [f"{selector} {{ {'; '.join(decls)} }}" for selector, decls in RULES]
    assert broken == BROKEN


def test_footer_under_a_fixed_time_zone(zone):
    zone("<+0530>-5:30")
    before = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    text = report.footer(None)
    after = datetime.datetime.now(datetime.timezone.utc)
    m = re.fullmatch(r"Merivel v2\.1\.1 \| Report generated: (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) \+0530", text)
    assert m, text
    stamp = datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S")
    stamp = stamp.replace(tzinfo=datetime.timezone(datetime.timedelta(hours=5, minutes=30)))
    assert before <= stamp <= after


def test_footer_with_an_empty_zone_name_ends_with_the_seconds(zone):
    zone("<>0")
    assert re.fullmatch(r"Merivel v2\.1\.1 \| Report generated: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d", report.footer(None))


def test_footer_escapes_each_part(monkeypatch, zone):
    zone("UTC0")
    monkeypatch.setattr(merivel, "NAME", "A&B <\"it's\">")
    text = report.footer(None)
    assert text.startswith("A&amp;B &lt;&quot;it&#x27;s&quot;&gt; v2.1.1 | Report generated: ")
    assert text.endswith(" UTC")


def _missing_figure(tmp, figure):
    figure.unlink()
    return str(tmp), str(figure)


def _figure_is_a_folder(tmp, figure):
    figure.unlink()
    figure.mkdir()
    return str(tmp), str(figure)


def _no_output_folder(tmp, figure):
    return str(tmp / "absent"), str(figure)


def _page_name_is_a_folder(tmp, figure):
    (tmp / "results_run.html").mkdir()
    return str(tmp), str(figure)


@pytest.mark.parametrize(
    "arrange, error",
    [
        (_missing_figure, FileNotFoundError),
        (_figure_is_a_folder, IsADirectoryError),
        (_no_output_folder, FileNotFoundError),
        (_page_name_is_a_folder, IsADirectoryError),
    ],
    ids=["figure-missing", "figure-is-a-folder", "output-folder-missing", "page-name-is-a-folder"],
)
def test_a_failing_read_or_write_leaves_the_figure_and_no_page(contexts, figure, tmp_path, arrange, error):
    output_dir, figure_png = arrange(tmp_path, figure)
    had_figure = os.path.exists(figure_png)
    with pytest.raises(error):
        report.write_report(contexts["azel"], output_dir, "run", figure_png, RESULTS, CORR, COMP)
    assert os.path.exists(figure_png) == had_figure
    assert not os.path.isfile(os.path.join(output_dir, "results_run.html"))


def test_a_figure_that_cannot_be_deleted_fails_after_the_page_is_complete(contexts, figure, tmp_path, zone):
    # Entries of /proc cannot be unlinked, not even by root; the file itself
    # reads as usual through it.
    zone("UTC0")
    fd = os.open(figure, os.O_RDONLY)
    try:
        with pytest.raises(PermissionError):
            report.write_report(contexts["azel"], str(tmp_path), "run", f"/proc/self/fd/{fd}", RESULTS, CORR, COMP)
    finally:
        os.close(fd)
    page = (tmp_path / "results_run.html").read_text(encoding="utf-8")
    footer = FOOTER.search(page).group(1)
    assert page == expected_page("Pointing model results (AZEL mode)", footer, tiny_png())
    assert figure.exists()


def _raise(error):
    def fail(*args, **kwargs):
        raise error
    return fail


@pytest.mark.parametrize(
    "footer, report_name, error",
    [
        (_raise(RuntimeError("no footer")), "run", RuntimeError),
        (_raise(KeyboardInterrupt()), "run", KeyboardInterrupt),
        (None, "a\0b", ValueError),
    ],
    ids=["footer-fails", "interrupt", "name-with-nul"],
)
def test_a_failure_other_than_writing_the_page_removes_the_figure(contexts, figure, tmp_path, monkeypatch, footer,
                                                                  report_name, error):
    # The figure file is the run's alone: only a page that could not be
    # written keeps it for the user.
    if footer:
        monkeypatch.setattr(report, "footer", footer)
    with pytest.raises(error):
        report.write_report(contexts["azel"], str(tmp_path), report_name, str(figure), RESULTS, CORR, COMP)
    assert os.listdir(tmp_path) == []
