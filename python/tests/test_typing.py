"""The package's type hints, checked by mypy (Debian's python3-mypy): every
function and method has them, parameters and return, and they agree with the
code that calls it. One run of mypy over the package (about 30 s, most of it
reading numpy's and the standard library's hints; no cache is kept) serves
every test here."""

import os
import re
import subprocess
import textwrap

import pytest

from conftest import SOURCE

PYTHON = "/usr/bin/python3"  # Debian's, with python3-mypy
PACKAGE = SOURCE / "python" / "aerosolconv"

# Modules whose hints are not complete yet (none now): their errors are left
# out. A module that passes comes off this list.
NOT_YET_CHECKED: set[str] = set()

# Definitions that must fail the check, as a module of their own checked in
# the same run: {case: (definition, mypy's complaint)}.
UNHINTED = {
    "no hints": ("def no_hints(path):\n    return path", "Function is missing a type annotation"),
    "no return": ("def no_return(path: str):\n    return path", "Function is missing a return type annotation"),
    "a parameter without": ("def one_missing(path: str, kind) -> str:\n    return path",
                            "Function is missing a type annotation for one or more arguments"),
    "method": ("class Reader:\n    def read(self, count: int):\n        return count",
               "Function is missing a return type annotation"),
    "nested function": ("def outer() -> None:\n    def inner(x):\n        return x",
                        "Function is missing a type annotation"),
}

ERROR = re.compile(r"(?P<path>.+?):(?P<line>\d+): error: (?P<text>.*?)(  \[[a-z-]+\])?$")


@pytest.fixture(scope="module")
def mypy_errors(tmp_path_factory):
    """mypy's errors over the package and the module of UNHINTED: a list of
    (path, line, text)."""
    folder = tmp_path_factory.mktemp("typing")
    probe = folder / "unhinted.py"
    probe.write_text("\n\n\n".join(definition for definition, _ in UNHINTED.values()) + "\n")
    # Only the source tree: a copy of the package on PYTHONPATH (the build's)
    # would be the same module found twice.
    environment = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "MYPYPATH")}
    done = subprocess.run(
        [PYTHON, "-m", "mypy", "--config-file", str(SOURCE / "pyproject.toml"), "--cache-dir", os.devnull,
         "--disallow-untyped-defs", "--disallow-incomplete-defs", "--no-color-output", "--no-error-summary",
         str(PACKAGE), str(probe)],
        cwd=folder, env=environment, capture_output=True, text=True,
    )
    if "No module named mypy" in done.stderr:
        pytest.fail(f"{PYTHON} has no mypy: install the Debian package python3-mypy (tools/install-deps.sh)")
    assert done.returncode in (0, 1), f"mypy did not run: {done.stdout}{done.stderr}"
    errors = []
    for line in done.stdout.splitlines():
        found = ERROR.match(line)
        if found:
            errors.append(((folder / found["path"]).resolve(), int(found["line"]), found["text"]))
        else:
            assert ": note: " in line, f"a line of mypy's that is neither error nor note: {line!r}"
    return errors, probe.resolve()


def test_every_module_checked_has_complete_and_consistent_hints(mypy_errors):
    errors, _ = mypy_errors
    left = [f"{path.relative_to(SOURCE.resolve())}:{line}: {text}" for path, line, text in errors
            if path.parent == PACKAGE.resolve() and path.name not in NOT_YET_CHECKED]
    assert left == [], "\n".join(left)
    # Nothing outside the package and the probe (a module of another
    # folder, such as a copy of the package, checked instead).
    assert all(path.parent == PACKAGE.resolve() or path.name == "unhinted.py" for path, _, _ in errors), errors


def test_modules_not_yet_checked_are_still_incomplete(mypy_errors):
    """A module on NOT_YET_CHECKED that passes is taken off it, so that it
    stays checked from then on."""
    errors, _ = mypy_errors
    failing = {path.name for path, _, _ in errors if path.parent == PACKAGE.resolve()}
    assert all((PACKAGE / name).exists() for name in NOT_YET_CHECKED)
    assert NOT_YET_CHECKED - failing == set(), "these pass now: take them off NOT_YET_CHECKED"


@pytest.mark.parametrize("case", UNHINTED)
def test_a_definition_without_hints_fails(mypy_errors, case):
    errors, probe = mypy_errors
    definition, complaint = UNHINTED[case]
    # The definition's lines in the probe module (numbered from 1).
    before = list(UNHINTED.values())[:list(UNHINTED).index(case)]
    first = sum(d.count("\n") + 3 for d, _ in before) + 1
    lines = range(first, first + definition.count("\n") + 1)
    told = [text for path, line, text in errors if path == probe and line in lines]
    assert told == [complaint], textwrap.indent(definition, "    ")
