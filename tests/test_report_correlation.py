"""The correlation matrix section: shaded cells, bold strong pairs, the
grey diagonal, and the fragment's exact lines."""
import math

import numpy as np
import pytest

from merivel.report import correlation_html
from report_support import context, parse

NOTE = (
    '<p class="note">Red: positive correlation, blue: negative; the stronger, the darker. Strong correlations are '
    "in bold and listed under Correlated terms above.</p>"
)
RED = "background:rgba(200,40,40,{})"
BLUE = "background:rgba(40,80,200,{})"
BOLD = ";font-weight:bold"


def cell(style, text):
    return f'<td class="c" style="{style}">{text}</td>'


@pytest.mark.parametrize(
    "r, threshold, style, text",
    [
        (0.0, 0.8, BLUE.format("0.00"), "+0.000"),
        (-0.0, 0.8, BLUE.format("0.00"), "-0.000"),
        (0.85, 0.8, RED.format("0.47") + BOLD, "+0.850"),
        (-0.3, 0.8, BLUE.format("0.17"), "-0.300"),
        (-0.95, 0.8, BLUE.format("0.52") + BOLD, "-0.950"),
        (1.2, 0.8, RED.format("0.55") + BOLD, "+1.200"),
        (-1.0, 0.8, BLUE.format("0.55") + BOLD, "-1.000"),
        (math.nan, 0.8, BLUE.format("0.55"), "+nan"),
        # Equal to the threshold is not strong; just above it is, although it shows the same digits.
        (0.8, 0.8, RED.format("0.44"), "+0.800"),
        (math.nextafter(0.8, 1.0), 0.8, RED.format("0.44") + BOLD, "+0.800"),
        # The threshold is the context's.
        (0.85, 0.9, RED.format("0.47"), "+0.850"),
        (0.3, 0.25, RED.format("0.17") + BOLD, "+0.300"),
    ],
)
def test_off_diagonal_cell(r, threshold, style, text):
    html = correlation_html(context(threshold=threshold), ["A", "B"], np.array([[1.0, r], [r, 1.0]]))
    lines = html.split("\n")
    grey = cell("background:#eeeeee", "+1.000")
    assert lines[1] == "<tr><th>A</th>" + grey + cell(style, text) + "</tr>"
    assert lines[2] == "<tr><th>B</th>" + cell(style, text) + grey + "</tr>"


def test_diagonal_is_grey_and_plain_by_position_whatever_its_value():
    corr = np.array([[0.9, 0.1], [0.1, -0.99]])
    lines = correlation_html(context(threshold=0.5), ["A", "B"], corr).split("\n")
    off = cell(RED.format("0.06"), "+0.100")
    assert lines[1] == "<tr><th>A</th>" + cell("background:#eeeeee", "+0.900") + off + "</tr>"
    assert lines[2] == "<tr><th>B</th>" + off + cell("background:#eeeeee", "-0.990") + "</tr>"


def test_one_term_is_the_whole_fragment():
    html = correlation_html(context(), ["IA"], np.array([[1.0]]))
    assert html == "\n".join(
        [
            '<table class="t corr"><tr><th></th><th>IA</th></tr>',
            "<tr><th>IA</th>" + cell("background:#eeeeee", "+1.000") + "</tr>",
            "</table>",
            NOTE,
        ]
    )


def test_three_terms_row_by_row_and_only_the_first_k_entries_read():
    corr = np.array(
        [
            [1.0, 0.5, -0.25, 7.0],
            [0.5, 1.0, 0.0, 7.0],
            [-0.25, 0.0, 1.0, 7.0],
            [7.0, 7.0, 7.0, 7.0],
        ]
    )
    html = correlation_html(context(), ("IA", "IE", "CA"), corr)
    assert not html.endswith("\n")
    lines = html.split("\n")
    assert len(lines) == 6
    assert lines[0] == '<table class="t corr"><tr><th></th><th>IA</th><th>IE</th><th>CA</th></tr>'
    assert lines[3] == (
        "<tr><th>CA</th>"
        + cell(BLUE.format("0.14"), "-0.250")
        + cell(BLUE.format("0.00"), "+0.000")
        + cell("background:#eeeeee", "+1.000")
        + "</tr>"
    )
    assert lines[4:] == ["</table>", NOTE]
    assert parse(html).classes == {"t", "corr", "c", "note"}


@pytest.mark.parametrize(
    "ctx, terms, corr, error",
    [
        (context(), ["A", "B", "C"], np.eye(2), IndexError),
        (object(), ["A"], np.eye(1), AttributeError),
    ],
    ids=["more terms than the matrix", "context without a threshold"],
)
def test_failures_reach_the_caller(ctx, terms, corr, error):
    with pytest.raises(error):
        correlation_html(ctx, terms, corr)
