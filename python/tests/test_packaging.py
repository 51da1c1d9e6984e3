"""What gets installed: `pip install` of a source tree and `cmake --install`
each give a package that imports on its own, with the stub, the command and
the entry points by which xarray finds the back-end."""

import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from conftest import BIN, EXAMPLES, SOURCE

BUILD = BIN.parent  # the CMake build folder of the tests

# Run in a fresh interpreter that sees only the installed package: it
# prints where the package is, and the back-ends xarray lists.
CHECK = """
import sys, warnings
import aerosolconv as ac
from importlib.metadata import entry_points
print(ac.__file__)
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    m = ac.open(sys.argv[1])
print(type(m).__name__, len(m.samples))
[backend] = [e for e in entry_points(group="xarray.backends") if e.name == "aerosolconv"]
print(backend.load().__module__)
try:
    import xarray
except ImportError:
    print("no xarray")
else:
    print("engine listed" if "aerosolconv" in xarray.backends.list_engines() else "engine missing")
"""


def run_installed(package_dir, tmp_path):
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    environment["PYTHONPATH"] = str(package_dir)
    done = subprocess.run([sys.executable, "-c", CHECK, str(EXAMPLES / "scan_1.S80")], cwd=tmp_path,
                          env=environment, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    where, measurement, backend_module, engine = done.stdout.splitlines()
    assert pathlib.Path(where).parent == package_dir / "aerosolconv"
    assert measurement.startswith("SmpsMeasurement ") and backend_module == "aerosolconv.xarray_backend"
    assert engine in ("engine listed", "no xarray")
    for name in ("py.typed", "_core.pyi", "xarray_backend.py"):
        assert (package_dir / "aerosolconv" / name).exists(), name
    return environment


def need_build_folder():
    if not (BUILD / "CMakeCache.txt").exists():
        pytest.skip(f"{BUILD} is no CMake build folder")


def test_pip_installs_a_source_tree_with_its_command_and_entry_points(tmp_path):
    if importlib.util.find_spec("pip") is None or importlib.util.find_spec("setuptools") is None:
        pytest.skip("pip and setuptools are needed")
    need_build_folder()
    # A copy of the source tree, so that nothing is written into the sources;
    # the module is built in the tests' build folder (already up to date).
    tree = tmp_path / "source"
    shutil.copytree(SOURCE, tree, symlinks=True,
                    ignore=lambda folder, names: [n for n in names if pathlib.Path(folder) == SOURCE and (
                        n.startswith("build") or n in (".git", "out"))])
    target = tmp_path / "target"
    environment = dict(os.environ, AEROSOLCONV_CMAKE_BUILD_DIR=str(BUILD), PIP_NO_INDEX="1",
                       PIP_DISABLE_PIP_VERSION_CHECK="1")
    done = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--quiet",
                           "--target", str(target), str(tree)], env=environment, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    environment = run_installed(target, tmp_path)
    entry_points = next(target.glob("aerosolconv-*.dist-info")) / "entry_points.txt"
    assert entry_points.read_text() == (SOURCE / "python" / "entry_points.txt").read_text()
    command = subprocess.run([str(target / "bin" / "aerosolconv"), "--version"], env=environment,
                             capture_output=True, text=True)
    assert command.returncode == 0 and command.stdout.startswith("aerosolconv "), command.stderr


def test_cmake_install_registers_the_package_and_its_xarray_backend(tmp_path):
    need_build_folder()
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(prefix), "--component", "python"],
                   check=True, capture_output=True)
    [dist_info] = prefix.glob("**/aerosolconv-*.dist-info")
    assert (dist_info / "METADATA").read_text().startswith("Metadata-Version: ")
    environment = run_installed(dist_info.parent, tmp_path)
    if importlib.util.find_spec("xarray") is None or importlib.util.find_spec("aerosolconv.dataset") is None:
        return
    # The engine by its name, as users call it.
    done = subprocess.run(
        [sys.executable, "-c", "import sys, warnings, xarray as xr\n"
         "warnings.simplefilter('ignore')\n"
         "print(len(xr.open_dataset(sys.argv[1], engine='aerosolconv').time))",
         str(EXAMPLES / "scan_1.S80")], cwd=tmp_path, env=environment, capture_output=True, text=True)
    assert done.returncode == 0 and int(done.stdout) > 0, done.stderr
