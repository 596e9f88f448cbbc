"""Console: colour detection from the stream and the environment, the
exact text that say writes, and a console that cannot take it."""
import io
import os
import sys

import pytest

import merivel
from merivel import pipeline
from merivel.pipeline import Console

COLOUR_VARIABLES = ("WT_SESSION", "ANSICON", "ConEmuANSI", "TERM")


class Tty(io.StringIO):
    """A text buffer that answers isatty as told and counts writes and flushes."""

    def __init__(self, answer=True):
        super().__init__()
        self.answer = answer
        self.writes = 0
        self.flushes = 0

    def isatty(self):
        return self.answer

    def write(self, s):
        self.writes += 1
        return super().write(s)

    def flush(self):
        self.flushes += 1
        super().flush()


class NoIsatty:
    """A text stream that only writes."""

    def __init__(self):
        self.parts = []

    def write(self, s):
        self.parts.append(s)


@pytest.fixture
def environment(monkeypatch):
    for name in COLOUR_VARIABLES:
        monkeypatch.delenv(name, raising=False)

    def set_(**values):
        for name, value in values.items():
            monkeypatch.setenv(name, value)

    return set_


def test_package_entry_and_documentation():
    assert merivel.NAME == "Merivel"
    assert merivel.__version__ == "2.1.1"
    assert merivel.__doc__ == "Merivel: telescope pointing-model analysis."
    assert pipeline.__doc__ == "One complete run: read the data, fit both models, print a summary, write the report."
    assert Console.__doc__ == "Console output, in colour where the terminal supports it and plain text elsewhere."
    assert Console.__bases__ == (object,)
    assert list(Console.CODES.items()) == [
        ("red", "31"), ("green", "32"), ("yellow", "33"), ("magenta", "35"), ("bold", "1")]


@pytest.mark.parametrize(
    "stream, env, colour",
    [
        (NoIsatty, {"TERM": "xterm"}, False),
        (lambda: Tty(False), {"TERM": "xterm", "WT_SESSION": "1"}, False),
        (lambda: Tty(0), {"TERM": "xterm"}, False),
        (Tty, {}, False),
        (Tty, {"WT_SESSION": "1"}, True),
        (Tty, {"WT_SESSION": ""}, False),
        (Tty, {"ANSICON": "80x25"}, True),
        (Tty, {"ANSICON": ""}, False),
        (Tty, {"ConEmuANSI": "ON"}, True),
        (Tty, {"ConEmuANSI": "on"}, False),
        (Tty, {"TERM": ""}, False),
        (Tty, {"TERM": "dumb"}, False),
        (Tty, {"TERM": "DUMB"}, False),
        (Tty, {"TERM": "Unknown"}, False),
        (Tty, {"TERM": "xterm-256color"}, True),
        (Tty, {"TERM": "dumb", "ConEmuANSI": "ON"}, True),
        (lambda: Tty("yes"), {"TERM": "linux"}, True),
    ],
)
def test_colour_is_decided_by_the_stream_then_the_environment(environment, stream, env, colour):
    environment(**env)
    con = Console(stream())
    assert con.colour is colour


def test_colour_is_fixed_when_the_console_is_made(environment):
    environment(TERM="xterm")
    con = Console(Tty())
    environment(TERM="dumb")
    assert con.colour is True


@pytest.mark.parametrize("given", [None, ""])
def test_no_stream_means_the_standard_output_of_that_moment(monkeypatch, given):
    buffer = io.StringIO()
    monkeypatch.setattr(sys, "stdout", buffer)
    con = Console(given) if given is not None else Console()
    assert con.stream is buffer
    assert con.colour is False
    con.say("to stdout")
    assert buffer.getvalue() == "to stdout\n"


def test_a_failing_isatty_reaches_the_caller():
    class Broken(io.StringIO):
        def isatty(self):
            raise OSError("gone")

    with pytest.raises(OSError, match="gone"):
        Console(Broken())


@pytest.mark.parametrize(
    "colour, args, text",
    [
        (True, (), "\n"),
        (False, (), "\n"),
        (True, ("plain text",), "plain text\n"),
        (True, ("title", "bold"), "\x1b[1mtitle\x1b[0m\n"),
        (False, ("title", "bold"), "title\n"),
        (True, ("\nStars to check", "yellow"), "\x1b[33m\nStars to check\x1b[0m\n"),
        (True, ("  IA  +1.0000", "magenta"), "\x1b[35m  IA  +1.0000\x1b[0m\n"),
        (True, ("no colour", None), "no colour\n"),
        (True, ("no colour", ""), "no colour\n"),
        (False, ("unknown name", "purple"), "unknown name\n"),
    ],
)
def test_say_writes_one_line(environment, colour, args, text):
    environment(TERM="xterm")
    stream = Tty(colour)
    con = Console(stream)
    assert con.colour is colour
    assert con.say(*args) is None
    assert stream.getvalue() == text
    assert stream.writes == 1
    assert stream.flushes == 0


def test_an_unknown_colour_with_colour_on_fails_and_writes_nothing(environment):
    environment(TERM="xterm")
    stream = Tty()
    con = Console(stream)
    with pytest.raises(KeyError):
        con.say("text", "purple")
    assert stream.getvalue() == ""


def test_say_takes_keywords_and_any_text_stream():
    stream = NoIsatty()
    con = Console(stream)
    con.say(text="a", colour="red")
    con.say("b")
    assert stream.parts == ["a\n", "b\n"]


class Failing(io.StringIO):
    """A stream whose writes fail as told."""

    def __init__(self, error):
        super().__init__()
        self.error = error

    def write(self, s):
        raise self.error


def pipe_without_reader():
    read_end, write_end = os.pipe()
    os.close(read_end)
    return open(write_end, "w", encoding="utf-8")


def full_disk():
    return open("/dev/full", "w", encoding="utf-8")


@pytest.mark.parametrize("gone", [pipe_without_reader, full_disk], ids=["pipe", "disk full"])
def test_a_console_that_has_gone_sends_its_lines_to_the_null_device(gone):
    with gone() as stream:
        con = Console(stream)
        con.say("x" * 100000)  # more than the buffer holds: this write reaches the file
        con.say("and on")
        assert os.path.samestat(os.fstat(stream.fileno()), os.stat(os.devnull))
    # Closing has flushed the pending bytes, to the null device, without a failure.


@pytest.mark.parametrize("error", [OSError(28, "No space left on device"), BrokenPipeError(32, "Broken pipe")])
def test_a_stream_without_a_descriptor_loses_the_line(error):
    Console(Failing(error)).say("lost")


@pytest.mark.parametrize("error", [ValueError("I/O operation on closed file."), KeyboardInterrupt()])
def test_other_failures_of_the_write_reach_the_caller(error):
    with pytest.raises(type(error)):
        Console(Failing(error)).say("text")


def test_without_standard_output_the_console_takes_nothing(monkeypatch):
    monkeypatch.setattr(sys, "stdout", None)
    con = Console()
    assert con.stream is None and con.colour is False
    assert con.say("nowhere", "yellow") is None
