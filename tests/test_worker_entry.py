"""The worker entry quorlin.main: the usage check, the module search path,
the application folder, the choice of run and the report of every outcome
as a message and an exit code."""
import glob
import os
import pathlib
import subprocess
import sys

import pytest

import quorlin
from conftest import APP, DIST
from worker_support import copy_example, copy_root, start_worker

ROOT = pathlib.Path(DIST).resolve()


@pytest.fixture
def clean_path(monkeypatch):
    # The package stays imported; main puts both folders back.
    monkeypatch.setattr(sys, "path", [p for p in sys.path if p not in (str(ROOT), str(ROOT / "app"), APP, DIST)])
    return sys.path


@pytest.mark.parametrize("argv", [["a.ini", "b.ini"], ["settings.ini", "--evaluate", "x", "y"], ["", ""]])
def test_more_than_one_argument_outside_evaluation_is_a_usage_error(capsys, clean_path, argv):
    before = list(sys.path)
    assert quorlin.main(argv) == 1
    out, err = capsys.readouterr()
    assert (out, err) == ("", "Usage: Merivel200.exe [settings.ini]\n")
    assert sys.path == before


def test_main_without_arguments_takes_the_interpreters(capsys, clean_path, monkeypatch):
    monkeypatch.setattr(sys, "argv", ["-c", "one.ini", "two.ini"])
    assert quorlin.main() == 1
    assert capsys.readouterr().err == "Usage: Merivel200.exe [settings.ini]\n"


def test_no_argument_is_the_evaluation_settings_file_of_the_root(capsys, clean_path):
    assert quorlin.main([]) == 2
    out, err = capsys.readouterr()
    assert err == "Merivel stopped: Settings file not found: {}\n".format(ROOT / "Tovald_evaluation.ini")
    assert out == ""


@pytest.mark.parametrize("word", ["--help", "-h", "--external", "--evaluate-not"])
def test_a_single_argument_is_a_settings_path_resolved_against_the_working_folder(capsys, clean_path, tmp_path,
                                                                                 monkeypatch, word):
    real = tmp_path / "real"
    real.mkdir()
    os.symlink(real, tmp_path / "link")
    monkeypatch.chdir(tmp_path / "link")
    assert quorlin.main([word]) == 2
    assert capsys.readouterr().err == "Merivel stopped: Settings file not found: {}\n".format(real / word)


def test_search_path_gets_the_application_folder_in_front_of_the_root(capsys, clean_path):
    sys.path.insert(0, str(ROOT))
    quorlin.main([])
    assert sys.path[:2] == [str(ROOT / "app"), str(ROOT)]
    assert sys.path.count(str(ROOT)) == 1
    quorlin.main([])  # both present: nothing added again
    assert sys.path.count(str(ROOT / "app")) == 1 and sys.path[:2] == [str(ROOT / "app"), str(ROOT)]


def test_search_path_compares_exact_texts(capsys, clean_path):
    sys.path.insert(0, str(ROOT) + "/")
    quorlin.main([])
    assert sys.path[:3] == [str(ROOT / "app"), str(ROOT), str(ROOT) + "/"]


def test_application_root(monkeypatch, tmp_path):
    assert quorlin.application_root() == ROOT
    assert isinstance(quorlin.application_root(), pathlib.Path)
    # The module's file through a linked folder: links resolved, then the parent.
    (tmp_path / "real").mkdir()
    os.symlink(tmp_path / "real", tmp_path / "link")
    monkeypatch.setattr(quorlin, "__file__", str(tmp_path / "link" / "missing" / ".." / "quorlin.so"))
    assert quorlin.application_root() == tmp_path / "real"
    monkeypatch.setattr(sys, "frozen", True, raising=False)
    monkeypatch.setattr(sys, "executable", str(tmp_path / "link" / "python"))
    assert quorlin.application_root() == tmp_path / "real"


def test_evaluation_is_handed_the_label_the_arguments_and_two_paths(clean_path, monkeypatch):
    import evaluation_engine

    calls = []
    monkeypatch.setattr(evaluation_engine, "main", lambda *a: calls.append(a) or 7)
    assert quorlin.main(["--evaluate", "d", "--external", "c", "--help", "x", "y"]) == 7
    (argv, app_dir, default), = calls
    assert argv == ["Merivel200.exe --evaluate", "d", "--external", "c", "--help", "x", "y"]
    assert app_dir == ROOT / "app" and isinstance(app_dir, pathlib.Path)
    assert default == ROOT / "settings.ini" and isinstance(default, pathlib.Path)


def test_evaluate_alone_gives_the_evaluation_help_and_1(capsys, clean_path):
    assert quorlin.main(["--evaluate"]) == 1
    out, err = capsys.readouterr()
    assert out.startswith("Merivel -- how well does a GIVEN pointing model") and err == ""


def known(module, name):
    return lambda text: getattr(__import__(module, fromlist=[name]), name)(text)


@pytest.mark.parametrize(
    "error, text, status, first, last",
    [
        (known("merivel.settings", "SettingsError"), "a settings problem", 2, "Merivel stopped: a settings problem",
         None),
        (known("merivel.model", "TermError"), "line one\nline two", 2, "Merivel stopped: line one", None),
        (known("merivel.analysis", "DataError"), "no data", 2, "Merivel stopped: no data", None),
        (known("merivel.rigorous", "ConvergenceError"), "did not settle", 2, "Merivel stopped: did not settle", None),
        (ValueError, "bad", 3, "Merivel encountered an unexpected error: ValueError bad", "ValueError: bad"),
        (lambda t: OSError(28, t), "No space left on device", 3,
         "Merivel encountered an unexpected error: OSError [Errno 28] No space left on device",
         "OSError: [Errno 28] No space left on device"),
        (RuntimeError, "", 3, "Merivel encountered an unexpected error: RuntimeError ", "RuntimeError"),
    ],
)
def test_failures_of_the_run_become_messages_and_codes(capsys, clean_path, monkeypatch, tmp_path, error, text,
                                                       status, first, last):
    from merivel import pipeline

    def failing_run(ctx, console):
        raise error(text)

    monkeypatch.setattr(pipeline, "run", failing_run)
    assert quorlin.main([copy_example(tmp_path / "ex")]) == status
    out, err = capsys.readouterr()
    lines = err.splitlines()
    assert lines[0] == first
    if last:
        # The interpreter's standard traceback follows, down to the raise.
        assert lines[1] == "Traceback (most recent call last):"
        assert "in failing_run" in err
        assert lines[-1] == last
    else:
        assert err == "Merivel stopped: {}\n".format(text)
    assert "Pointing model computed successfully." not in out


@pytest.mark.parametrize("raised", [KeyboardInterrupt, SystemExit])
def test_interrupts_and_exit_requests_pass_through(clean_path, monkeypatch, tmp_path, raised):
    from merivel import pipeline

    def interrupted(ctx, console):
        raise raised()

    monkeypatch.setattr(pipeline, "run", interrupted)
    with pytest.raises(raised):
        quorlin.main([copy_example(tmp_path / "ex")])


@pytest.mark.parametrize(
    "error, status",
    [(None, 0), (known("merivel.settings", "SettingsError"), 2), (ValueError, 3)],
    ids=["done", "input error", "unexpected"],
)
def test_without_standard_output_and_error_the_status_stays(clean_path, monkeypatch, tmp_path, error, status):
    from merivel import pipeline

    def quiet_run(ctx, console):
        console.say("a summary line")
        if error:
            raise error("what went wrong")

    monkeypatch.setattr(pipeline, "run", quiet_run)
    settings = copy_example(tmp_path / "ex")
    monkeypatch.setattr(sys, "stdout", None)
    monkeypatch.setattr(sys, "stderr", None)
    assert quorlin.main([settings]) == status


def test_fitting_run_hands_run_the_context_and_one_console(capsys, clean_path, monkeypatch, tmp_path):
    from merivel import pipeline

    seen = []
    monkeypatch.setattr(pipeline, "run", lambda ctx, console: seen.append((ctx, console)) or {"ignored": 1})
    settings = copy_example(tmp_path / "ex")
    assert quorlin.main([settings]) == 0
    (ctx, console), = seen
    assert ctx.settings_path == settings and ctx.root == str(ROOT / "app")
    assert type(console) is pipeline.Console and console.stream is sys.stdout
    assert capsys.readouterr().out == "\nPointing model computed successfully.\n"


def test_the_worker_module_exports_only_its_init():
    # The interpreter finds the module by PyInit_quorlin; nothing else of
    # ours may be there to bind to from another library.
    so, = glob.glob(os.path.join(DIST, "quorlin.*.so"))
    table = subprocess.run(["nm", "-D", "--defined-only", so], capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in table.splitlines()] == ["PyInit_quorlin"]


# The worker as its own process, started the way the launcher starts it.

@pytest.mark.parametrize("app", [None, "file"])
def test_application_folder_missing(tmp_path, app):
    root = copy_root(tmp_path / "root", app=app)
    out = start_worker(root, tmp_path / "settings.ini")
    assert (out.returncode, out.stdout, out.stderr) == (3, "", "MERIVEL ERROR: Application directory missing.\n")


def test_usage_error_comes_before_the_application_folder(tmp_path):
    out = start_worker(copy_root(tmp_path / "root", app=None), "a", "b")
    assert (out.returncode, out.stderr) == (1, "Usage: Merivel200.exe [settings.ini]\n")


def test_package_missing_from_the_application_folder(tmp_path):
    out = start_worker(copy_root(tmp_path / "root", app="empty"), tmp_path / "settings.ini")
    lines = out.stderr.splitlines()
    assert out.returncode == 3 and out.stdout == ""
    assert lines[0] == "Merivel encountered an unexpected error: ModuleNotFoundError No module named 'merivel'"
    assert lines[-1] == "ModuleNotFoundError: No module named 'merivel'"


def test_fitting_run_in_a_worker_process(tmp_path):
    settings = copy_example(tmp_path / "ex")
    root = copy_root(tmp_path / "root")
    out = start_worker(root, settings)
    assert out.returncode == 0, out.stderr
    assert out.stderr == ""
    assert out.stdout.endswith("\n\nPointing model computed successfully.\n")
    assert os.path.isfile(tmp_path / "ex" / "output" / "coefficients_azel_example.txt")
