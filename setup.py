"""The build of the Python package for pip (pyproject.toml holds its
metadata): the extension module aerosolconv._core is the CMake target
aerosolconv_core, built with the project's CMake and copied into the package;
the entry points (the command, the xarray back-end) come from
python/entry_points.txt, which `cmake --install` installs too.

Environment:
  AEROSOLCONV_CMAKE_BUILD_DIR  a CMake build folder to build the module in
                               (one already configured is used as it is);
                               default: a folder below setuptools' build_temp
  CMAKE_ARGS                   further arguments of the configure step
  CMAKE_BUILD_PARALLEL_LEVEL   jobs of the build step (default 2)
"""

import os
import pathlib
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = pathlib.Path(__file__).resolve().parent


class CMakeExtension(Extension):
    """An extension module that a CMake target builds."""

    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class BuildWithCMake(build_ext):
    """Builds each CMakeExtension's target and copies the module it makes."""

    def build_extension(self, ext):
        if not isinstance(ext, CMakeExtension):
            return super().build_extension(ext)
        build = pathlib.Path(os.environ.get("AEROSOLCONV_CMAKE_BUILD_DIR") or
                             pathlib.Path(self.build_temp) / "cmake").resolve()
        cmake = shutil.which("cmake")
        if cmake is None:
            raise RuntimeError("building aerosolconv needs cmake (Debian: apt-get install cmake)")
        if not (build / "CMakeCache.txt").exists():
            configure = [cmake, "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                         "-DBUILD_PYTHON=ON", "-DBUILD_TESTING=OFF", "-DBUILD_BENCHMARKS=OFF",
                         f"-DPython_EXECUTABLE={sys.executable}"]
            configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
            subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "2")
        subprocess.run([cmake, "--build", str(build), "--target", ext.target, "-j", jobs], check=True)
        built = sorted((build / "python" / "aerosolconv").glob("_core*.so")) + sorted(
            (build / "python" / "aerosolconv").glob("_core*.pyd"))
        if not built:
            raise RuntimeError(f"the CMake build in {build} made no module _core")
        destination = pathlib.Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], destination)


def entry_points():
    """The entry points, by group, from python/entry_points.txt."""
    groups, group = {}, None
    for line in (SOURCE / "python" / "entry_points.txt").read_text().splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            group = groups.setdefault(line[1:-1], [])
        elif line and not line.startswith("#") and group is not None:
            group.append(line)
    return groups


# setuptools' own build folders below the CMake build folders' common place
# (build*/), not in the source folders.
BUILD_BASE = os.path.join("build", "pip")
os.makedirs(BUILD_BASE, exist_ok=True)

setup(
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
    ext_modules=[CMakeExtension("aerosolconv._core", "aerosolconv_core")],
    cmdclass={"build_ext": BuildWithCMake},
    entry_points=entry_points(),
)
