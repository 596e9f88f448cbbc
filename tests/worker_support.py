"""Helpers shared by the worker suites: the bootstrap text the launcher
hands the installation's interpreter, a worker process started the way the
launcher starts it, copied installation trees, and small input files: settings
of any mode, and of an HA/Dec run at the bundled example's latitude."""
import glob
import os
import shutil
import subprocess

from conftest import DIST, REPO

# The launcher's bootstrap: one statement per line.
BOOTSTRAP = "\n".join([
    "import pathlib",
    "import sys",
    "root = pathlib.Path(sys.argv[1]).resolve()",
    "sys.path.insert(0, str(root))",
    "import quorlin",
    "sys.exit(quorlin.main(sys.argv[2:]))",
])
PYTHON = os.path.join(DIST, "runtime", "python")
EXAMPLES = os.path.join(REPO, "examples")
# The bundled HA/Dec example's terms.
HADEC_TERMS = "IH, ID, CH, NP, ME, MA, FO, TF"


def start_worker(root, *args, cwd=None, env=None):
    """runtime/python -I -S -B -c BOOTSTRAP ROOT ARGS..., working folder the root."""
    return subprocess.run([PYTHON, "-I", "-S", "-B", "-c", BOOTSTRAP, str(root), *map(str, args)],
                          cwd=str(cwd or root), capture_output=True, text=True, env=env)


def copy_root(folder, app="link"):
    """An installation root holding the worker module; `app` is "link" (the
    installed app folder), "empty", "file" or None (no app)."""
    folder.mkdir(parents=True, exist_ok=True)
    for so in glob.glob(os.path.join(DIST, "quorlin.*.so")):
        shutil.copy(so, folder)
    if app == "link":
        os.symlink(os.path.join(DIST, "app"), folder / "app")
    elif app == "empty":
        (folder / "app").mkdir()
    elif app == "file":
        (folder / "app").write_text("not a folder")
    return folder


def copy_example(folder, mode="azel"):
    """The bundled example of a mode in a folder of its own; its settings path."""
    shutil.copytree(os.path.join(EXAMPLES, mode), folder)
    return str(folder / "settings.ini")


def copy_bundled(folder):
    """The installation's bundled example (settings.ini of the root and the
    data it names) in a folder of its own; its settings path."""
    folder.mkdir(parents=True)
    shutil.copy(os.path.join(DIST, "settings.ini"), folder)
    shutil.copytree(os.path.join(DIST, "examples"), folder / "examples")
    return str(folder / "settings.ini")


def settings_file(folder, data="data.dat", terms="IA, IE", mode="azel", output="out", extra="", name="settings.ini"):
    path = folder / name
    path.write_text("[data]\nmode = {}\nfile = {}\n{}\n[model]\nterms = {}\n\n[output]\nfolder = {}\n".format(
        mode, data, extra, terms, output), encoding="utf-8")
    return str(path)


def hadec_settings(folder, data, terms=HADEC_TERMS, output="out", name="settings.ini"):
    """Settings of an HA/Dec run of `data` at the bundled example's latitude."""
    return settings_file(folder, data=data, terms=terms, mode="hadec", output=output, extra="latitude = 31.9583",
                         name=name)
