"""Shared fixtures of the aerosolconv tests: the built converters and datagen,
example chains copied to a scratch folder, and the number forms of the CSV."""

import math
import os
import pathlib
import shutil
import subprocess
import warnings

import pytest

SOURCE = pathlib.Path(os.environ.get("AEROSOLCONV_SOURCE", pathlib.Path(__file__).resolve().parents[2]))
BIN = pathlib.Path(os.environ.get("AEROSOLCONV_BIN", SOURCE / "build" / "bin"))
EXAMPLES = SOURCE / "examples"


def program(name):
    path = BIN / name
    if not path.exists():
        pytest.fail(f"{path} is not built (build the targets Sizerconv, Mobiconv and datagen_cli)")
    return str(path)


def datagen(*args):
    out = subprocess.run([program("datagen"), *map(str, args)], check=True, capture_output=True, text=True)
    return [pathlib.Path(line) for line in out.stdout.split()]


def convert(input_path, output_path):
    """Runs the converter of the input's kind; returns the CSV's path."""
    input_path = pathlib.Path(input_path)
    name = "Mobiconv" if input_path.suffix == ".N10" else "Sizerconv"
    done = subprocess.run([program(name), f"{input_path}??{output_path}"], capture_output=True, text=True)
    assert done.stdout.strip() == "0", f"{name} {input_path}: {done.stdout} {done.stderr}"
    if name == "Mobiconv":  # writes OUTPUT without its extension, plus ".tmp"
        return pathlib.Path(str(output_path)[:-4] + ".tmp")
    return pathlib.Path(output_path)


def csv_lines(path):
    """The CSV's lines as texts (8-bit, as the package decodes file texts)."""
    return pathlib.Path(path).read_bytes().decode("latin-1").split("\r\n")


# ---- The CSV's number forms ----


def _three_digit_exponent(text):
    if "e" not in text:
        return text
    mantissa, exponent = text.split("e")
    sign, digits = exponent[0], exponent[1:]
    return f"{mantissa}e{sign}{digits.zfill(3)}"


def real(value):
    """printf "%g" with a three-digit exponent."""
    value = float(value)
    if math.isnan(value):
        return "nan"
    return _three_digit_exponent("%g" % value)


def fixed(value, decimals):
    value = float(value)
    if math.isnan(value):
        return "nan"
    return "%.*f" % (decimals, value)


@pytest.fixture
def copy_files(tmp_path):
    """Copies files (a chain) into a fresh folder; returns the copies."""

    def copy(paths, folder="data"):
        target = tmp_path / folder
        target.mkdir(exist_ok=True)
        return [pathlib.Path(shutil.copy(p, target)) for p in paths]

    return copy


@pytest.fixture(autouse=True)
def every_warning():
    """Each warning is seen, also when an earlier test gave the same."""
    with warnings.catch_warnings():
        warnings.simplefilter("always")
        yield
