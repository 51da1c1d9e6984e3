"""The aerosolconv command's failures: each is one line on standard error
naming the path and the cause, with the documented exit status (1 an input or
an output failed, 2 a usage error or an output folder that cannot be made or
written into), and no traceback. Plots come in the format their extension
names; info describes the chains of a folder."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import pytest

from conftest import EXAMPLES, datagen
from test_command import listing, run


@pytest.fixture
def read_only_folder(tmp_path):
    """An empty folder that takes no file: without write permission, or for
    root (whom permissions do not stop) mounted read-only onto itself."""
    folder = tmp_path / "read-only"
    folder.mkdir()
    if os.geteuid() != 0:
        folder.chmod(0o555)
        yield folder
        folder.chmod(0o755)
        return
    if subprocess.run(["mount", "--bind", folder, folder], capture_output=True).returncode != 0:
        pytest.skip("no right to mount a read-only folder here")
    if subprocess.run(["mount", "-o", "remount,bind,ro", folder], capture_output=True).returncode != 0:
        subprocess.run(["umount", folder])
        pytest.skip("no right to mount a read-only folder here")
    yield folder
    subprocess.run(["umount", folder])


def _not_a_data_file(tmp_path):
    path = tmp_path / "broken.O30"
    path.write_bytes(b"\x07not a data file")
    return path


def _existing(tmp_path):
    (tmp_path / "look.png").write_bytes(b"mine")
    return tmp_path / "look.png"


def _empty_folder(tmp_path):
    (tmp_path / "empty").mkdir()
    (tmp_path / "empty" / "notes.txt").write_text("x")
    return tmp_path / "empty"


def _folder_in_place_of_the_csv(tmp_path):
    (tmp_path / "out" / "scan.N10.csv").mkdir(parents=True)
    return tmp_path / "out" / "scan.N10.csv"


N10 = EXAMPLES / "scan.N10"

# name: (arguments from tmp_path and the read-only folder, exit status, the
# path the line names, what it says). Each builder returns (args, path).
ERRORS = {
    "plot: extension of no plot format": (
        lambda t, ro: (["plot", N10, "-o", t / "look.jpg"], t / "look.jpg"), 2, "names no plot format"),
    "plot: output without extension": (
        lambda t, ro: (["plot", N10, "-o", t / "look"], t / "look"), 2, "no extension names the plot format"),
    "plot: output is a folder": (lambda t, ro: (["plot", N10, "-o", t], t), 2, "is a folder"),
    "plot: output folder missing": (
        lambda t, ro: (["plot", N10, "-o", t / "gone" / "look.png"], t / "gone" / "look.png"), 2, "does not exist"),
    "plot: output folder read-only": (
        lambda t, ro: (["plot", N10, "-o", ro / "look.png"], ro / "look.png"), 2, "is not writable"),
    "plot: output exists": (lambda t, ro: (["plot", N10, "-o", _existing(t)], t / "look.png"), 1, "exists"),
    "plot: input missing": (
        lambda t, ro: (["plot", t / "gone.S80", "-o", t / "look.png"], t / "gone.S80"), 1, "no such file"),
    "plot: input no data file": (
        lambda t, ro: (["plot", _not_a_data_file(t), "-o", t / "look.png"], t / "broken.O30"), 1, ""),
    "plot: raw counts of an .N10": (
        lambda t, ro: (["plot", N10, "-o", t / "look.svg", "--quantity", "counts"], N10), 1, "for SMPS files"),
    "plot --daily: folder without data files": (
        lambda t, ro: (["plot", _empty_folder(t), "--daily", "-o", t / "look.png"], t / "empty"), 1,
        "holds no data file"),
    "info: input missing": (lambda t, ro: (["info", t / "gone.N10"], t / "gone.N10"), 1, "no such file"),
    "info: input no data file": (lambda t, ro: (["info", _not_a_data_file(t)], t / "broken.O30"), 1, ""),
    "info: folder without data files": (
        lambda t, ro: (["info", _empty_folder(t)], t / "empty"), 1, "holds no data file"),
    "convert: output folder read-only": (
        lambda t, ro: (["convert", N10, "-o", ro], ro), 2, "is not writable"),
    "convert: a folder where the output goes": (
        lambda t, ro: (["convert", N10, "-o", _folder_in_place_of_the_csv(t).parent, "--force"],
                       t / "out" / "scan.N10.csv"), 1, "is a directory"),
}


@pytest.mark.parametrize("case", list(ERRORS))
def test_every_error_is_one_line_naming_the_path_and_the_cause(tmp_path, read_only_folder, case):
    build, expected_status, cause = ERRORS[case]
    args, path = build(tmp_path, read_only_folder)
    before = {p: listing(p) for p in (tmp_path, read_only_folder)}
    status, out, err = run(*args)
    assert status == expected_status, err
    (line,) = err.strip().splitlines()
    assert line.startswith(("aerosolconv: ", "failed: ")), line
    assert str(path) in line
    assert cause.lower() in line.lower()
    assert line.rstrip().split(": ")[-1]  # a cause follows the path
    if args[0] == "plot":  # nothing written, no temporary file left
        assert {p: listing(p) for p in before} == before


def test_a_plot_that_cannot_be_written_names_the_plot_and_leaves_nothing(read_only_folder, monkeypatch):
    # The folder looks writable until the plot is written into it (taken
    # away meanwhile, or a file system that says so only when writing).
    monkeypatch.setattr(os, "access", lambda *args, **kwargs: True)
    out = read_only_folder / "look.png"
    status, _, err = run("plot", N10, "-o", out)
    assert status == 1
    assert err.splitlines() == [f"aerosolconv: {out}: {os.strerror(30 if os.geteuid() == 0 else 13)}"]
    assert listing(read_only_folder) == []


def test_a_full_standard_output_is_one_line(tmp_path):
    if not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full here")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    with open("/dev/full", "w") as full:
        done = subprocess.run([sys.executable, "-m", "aerosolconv", "info", str(N10)], stdout=full,
                              stderr=subprocess.PIPE, text=True, env=env)
    assert done.returncode == 1
    assert done.stderr.splitlines() == [f"aerosolconv: standard output: {os.strerror(28)}"]


def test_as_another_user_a_read_only_folder_is_named_not_the_input():
    """Run as `nobody`: permission bits stop writes, and the folders the
    command cannot write into or list are the ones named."""
    import grp
    import pwd

    if os.geteuid() != 0 or not shutil.which("setpriv"):
        pytest.skip("needs root to run the command as another user")
    try:
        pwd.getpwnam("nobody"), grp.getgrnam("nogroup")
    except KeyError:
        pytest.skip("no user nobody or group nogroup here")
    root = pathlib.Path(tempfile.mkdtemp(prefix="aerosolconv-user-"))
    try:
        root.chmod(0o755)
        (root / "data" / "private").mkdir(parents=True)
        shutil.copy(N10, root / "data")
        shutil.copy(EXAMPLES / "scan.S82", root / "data" / "private")
        (root / "data" / "private").chmod(0o700)
        (root / "plots").mkdir(mode=0o755)
        (root / "cache").mkdir()
        shutil.chown(root / "cache", "nobody")
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), MPLCONFIGDIR=str(root / "cache"))

        def as_nobody(*args):
            return subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                   sys.executable, "-m", "aerosolconv", *map(str, args)],
                                  capture_output=True, text=True, env=env)

        if as_nobody("--version").returncode != 0:
            pytest.skip("the package cannot be read as another user here")
        done = as_nobody("plot", root / "data" / "scan.N10", "-o", root / "plots" / "look.png")
        assert (done.returncode, done.stderr) == (2, f"aerosolconv: {root}/plots/look.png: the folder {root}/plots "
                                                     "is not writable\n")
        done = as_nobody("convert", root / "data", "-o", root / "plots")
        assert (done.returncode, done.stderr) == (2, f"aerosolconv: the output folder {root}/plots is not writable\n")
        done = as_nobody("info", root / "data")
        assert done.returncode == 1
        assert done.stderr == f"aerosolconv: {root}/data/private: {os.strerror(13)}\n"
        assert "scan.N10" in done.stdout
    finally:
        shutil.rmtree(root)


# ---- Plot formats ----


@pytest.mark.parametrize("name,magic", [("look.png", b"\x89PNG\r\n\x1a\n"), ("look.pdf", b"%PDF-"),
                                        ("look.SVG", b"<?xml")])
def test_plots_come_in_the_format_their_extension_names(tmp_path, name, magic):
    status, _, err = run("plot", EXAMPLES / "scan_1.S80", "-o", tmp_path / name, "--size", "400x300")
    assert status == 0, err
    data = (tmp_path / name).read_bytes()
    assert data.startswith(magic)
    if name.endswith("SVG"):
        assert b"<svg" in data[:1000]
    assert listing(tmp_path) == [name]


# ---- info on folders ----


def test_info_on_a_folder_describes_each_chain_once_and_reports_what_fails(tmp_path):
    folder = tmp_path / "archive"
    (folder / "day2").mkdir(parents=True)
    chain = datagen("s80-chain", folder, "scan", 266, 1, 2, 1)
    shutil.copy(N10, folder / "day2" / "run.n10")
    (folder / "day2" / "broken.S82").write_bytes(b"\x07not a data file")
    (folder / "notes.txt").write_text("not a data file")
    status, out, err = run("info", "--json", folder, chain[1])
    assert status == 1
    facts = json.loads(out)
    described = [f for f in facts if "error" not in f]
    assert [(f["kind"], pathlib.Path(f["path"]).name, f["samples"]) for f in described] == [
        ("S80", "scan_1.S80", 4), ("N10", "run.n10", 24), ("S80", "scan_2.S80", 4)]  # the folder, then the file
    assert [pathlib.Path(f["path"]).name for f in facts if "error" in f] == ["broken.S82"]
    status, out, err = run("info", folder)
    assert status == 1
    assert out.count("format:") == 2 and out.count("scan_3.S80\n") == 1
    (line,) = err.splitlines()
    assert line.startswith(f"aerosolconv: {folder / 'day2' / 'broken.S82'}: ")
