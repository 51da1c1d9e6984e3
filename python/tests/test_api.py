"""The package's face: a class per kind of file with the methods of its kind,
measurements as context managers, one inversion shared by the size
distribution methods, the dtypes and column attributes of the frames, and the
stub of the compiled module."""

import ast
import pathlib
import warnings

import numpy as np
import pandas as pd
import pytest

import aerosolconv as ac
from aerosolconv import _core
from conftest import EXAMPLES

KIND_CLASSES = [
    # file, class, methods and attributes of its kind, of other kinds
    ("scan_1.S80", "SmpsMeasurement", ["counts", "diameters", "invert", "size_distribution"],
     ["cut_points", "channel_diameters"]),
    ("scan.S82", "SmpsMeasurement", ["counts", "invert", "size_distribution_long"], ["paired_table"]),
    ("optical_1.O30", "OpticalMeasurement", ["cut_points", "paired_table"],
     ["counts", "invert", "diameters", "channel_diameters"]),
    ("scan.N10", "N10Measurement", ["channel_diameters"], ["counts", "invert", "size_distribution", "cut_points"]),
]


def quiet_open(path, **options):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ac.DataFileWarning)
        return ac.open(path, **options)


@pytest.mark.parametrize("name, cls, own, foreign", KIND_CLASSES, ids=[c[0] for c in KIND_CLASSES])
def test_open_returns_the_class_of_the_kind_with_only_its_methods(name, cls, own, foreign):
    m = quiet_open(EXAMPLES / name)
    assert type(m) is getattr(ac, cls) and isinstance(m, ac.Measurement)
    for attribute in own + ["distribution", "samples", "close", "to_xarray"]:
        assert hasattr(m, attribute) and attribute in dir(m), attribute
    for attribute in foreign:
        assert not hasattr(type(m), attribute) and attribute not in dir(m), attribute
        with pytest.raises(AttributeError, match=r"is for (SMPS|\.O30|\.N10) files.*; this is \." + m.kind):
            getattr(m, attribute)
    assert cls in repr(m)


def test_the_package_lists_its_names_without_hiding_the_builtin_open():
    names = dir(ac)
    for name in ["open", "Measurement", "SmpsMeasurement", "OpticalMeasurement", "N10Measurement",
                 "SizeDistribution", "MeasurementClosedError"]:
        assert name in names and getattr(ac, name) is not None, name
    assert "open" not in ac.__all__  # a star import keeps the built-in open
    assert set(ac.__all__) <= set(names)
    namespace = {}
    exec("from aerosolconv import *", namespace)
    assert "open" not in namespace


@pytest.mark.parametrize("name", ["scan_1.S80", "optical_1.O30", "scan.N10"])
def test_a_closed_measurement_keeps_its_description_and_refuses_its_data(name):
    with quiet_open(EXAMPLES / name) as m:
        rows = len(m.samples)
        assert not m.closed and rows > 0
        inversion = m.invert() if isinstance(m, ac.SmpsMeasurement) else None
    assert m.closed and "closed" in repr(m)
    assert m.kind and m.files and m.version and m.header  # what describes the files stays
    uses = [lambda: m.samples, lambda: m.distribution(), lambda: m.samples_raw, lambda: m.to_xarray()]
    if isinstance(m, ac.SmpsMeasurement):
        uses += [lambda: m.counts(), lambda: m.invert(), lambda: m.size_distribution_bounds(), lambda: m.diameters,
                 lambda: inversion.distribution, lambda: inversion.long()]
    for use in uses:
        with pytest.raises(ac.MeasurementClosedError, match="closed"):
            use()
    m.close()  # twice: nothing happens
    assert issubclass(ac.MeasurementClosedError, ValueError)


def test_the_size_distribution_methods_share_one_inversion_per_options(monkeypatch):
    m = quiet_open(EXAMPLES / "scan_1.S80")
    calls = []
    inner = _core.size_distributions

    def counted(*args, **kwargs):
        calls.append(args[1:])
        return inner(*args, **kwargs)

    monkeypatch.setattr(_core, "size_distributions", counted)
    sd = m.invert(max_charges=3)
    assert isinstance(sd, ac.SizeDistribution) and sd.options["max_charges"] == 3
    views = {
        "distribution": (sd.distribution, m.size_distribution(max_charges=3)),
        "uncertainty": (sd.uncertainty, m.size_distribution_uncertainty(max_charges=3)),
        "bounds": (sd.bounds, m.size_distribution_bounds()),
        "stats": (sd.stats, m.size_distribution_stats(max_charges=3)),
        "long": (sd.long(), m.size_distribution_long(max_charges=3)),
    }
    assert len(calls) == 1  # every method above used the one inversion
    for name, (a, b) in views.items():
        pd.testing.assert_frame_equal(a, b, obj=name)
    # The frames are the caller's: changing one changes no later result.
    sd.distribution.iloc[:, :] = -1.0
    pd.testing.assert_frame_equal(m.size_distribution(max_charges=3), views["distribution"][0])
    # Other options invert again; the same options given otherwise do not.
    m.size_distribution(max_charges=1)
    m.size_distribution(max_charges=np.int64(1), efficiency=None, tube_length_m=0)
    m.size_distribution(efficiency=[(5, 0.5), (50, 1.0)])
    m.size_distribution(efficiency=np.array([[5, 0.5], [50, 1.0]]))
    assert len(calls) == 3


def test_an_inversion_kept_gives_the_values_of_a_fresh_one():
    kept = quiet_open(EXAMPLES / "scan.S82")
    kept.size_distribution_stats(method="regularized")
    fresh = quiet_open(EXAMPLES / "scan.S82")
    pd.testing.assert_frame_equal(kept.size_distribution(method="regularized"),
                                  fresh.size_distribution(method="regularized"))
    pd.testing.assert_frame_equal(kept.size_distribution_bounds(), fresh.size_distribution_bounds())


def test_whole_numbers_have_one_type_in_every_frame():
    m = quiet_open(EXAMPLES / "scan_1.S80")
    frames = {"samples": m.samples, "counts": m.counts(), "size_distribution_long": m.size_distribution_long()}
    for name, frame in frames.items():
        assert frame["Sample #"].dtype == np.int64, name
    assert m.counts()["Bin"].dtype == np.int64 and m.counts()["Counts"].dtype == np.uint32
    assert m.distribution().dtypes.eq(np.uint32).all()
    assert quiet_open(EXAMPLES / "scan.N10").samples["Sample #"].dtype == np.int64
    types = {c["label"]: c["type"] for c in _core.columns("smps_counts")}
    for label, dtype in m.counts().dtypes.items():
        assert types[label] == str(dtype), label


@pytest.mark.parametrize("name, table", [("scan_1.S80", "smps"), ("optical_1.O30", "o30"), ("scan.N10", "n10")])
def test_frames_carry_the_units_and_descriptions_of_their_column_table(name, table):
    m = quiet_open(EXAMPLES / name)
    by_label = {c["label"]: c for c in _core.columns(table)}
    units, descriptions = m.samples.attrs["units"], m.samples.attrs["descriptions"]
    assert set(units) == set(m.samples.columns)
    for label in m.samples.columns:
        if isinstance(label, str):
            assert units[label] == by_label[label]["unit"] and descriptions[label] == by_label[label]["description"]
        else:  # a size channel
            assert units[label] in ("1", "cm-3") and descriptions[label]
    counts_units = m.counts().attrs["units"] if table == "smps" else {"Counts": "1"}
    assert counts_units["Counts"] == "1"


def test_the_stub_names_exactly_what_the_compiled_module_has():
    # The stub and py.typed sit beside the module, where they are installed.
    package = pathlib.Path(ac.__file__).parent
    stub = ast.parse((package / "_core.pyi").read_text())
    named = {node.name: node for node in stub.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    assert set(named) == {name for name in dir(_core) if not name.startswith("_")}
    # Each function's parameters, in order, with a default where the module
    # has one (its signature opens its docstring: "name(a: T, b: T = v) -> R").
    for name, node in named.items():
        if isinstance(node, ast.ClassDef):
            continue
        signature = getattr(_core, name).__doc__.splitlines()[0]
        parameters = top_level_parts(signature[len(name) + 1:signature.rindex(") ->")])
        assert [a.arg for a in node.args.args] == [p.split(":")[0] for p in parameters], name
        assert len(node.args.defaults) == sum(" = " in p for p in parameters), name


def top_level_parts(text):
    """The parts of `text` between commas outside brackets."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        depth += c in "([" and 1 or c in ")]" and -1 or 0
        if c == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    return parts + [text[start:].strip()] if text.strip() else parts
    assert (package / "py.typed").exists()
