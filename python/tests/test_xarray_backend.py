"""The xarray back-end: which paths it takes, and that it gives the Dataset
of Measurement.to_xarray with xarray's options applied."""

import importlib.util
import io
import pathlib
import sys
import types
import warnings

import numpy as np
import pytest

xr = pytest.importorskip("xarray")

import aerosolconv as ac  # noqa: E402
from aerosolconv.xarray_backend import AerosolconvBackend  # noqa: E402
from conftest import EXAMPLES  # noqa: E402


@pytest.mark.parametrize("given, takes", [
    ("run.S80", True), ("run.s82", True), ("dir.x/run.O30", True), ("run.n10", True),
    (pathlib.Path("a/run_2.S80"), True), (b"run.O30", True),
    ("run.nc", False), ("S80", False), ("run.S80.csv", False), ("run.S8", False),
    (io.BytesIO(b"x"), False), (42, False),
])
def test_the_backend_takes_paths_of_the_four_kinds_in_any_letter_case(given, takes):
    assert AerosolconvBackend().guess_can_open(given) is takes


def test_the_backend_describes_itself_and_its_options():
    backend = AerosolconvBackend()
    assert backend.description and backend.url == ""
    assert backend.open_dataset_parameters == ("filename_or_obj", "drop_variables", "tz")


@pytest.fixture
def recording_dataset(monkeypatch):
    """A module aerosolconv.dataset whose to_xarray makes a small Dataset of
    the measurement's samples and records what it was given."""
    seen = []

    def to_xarray(m, **options):
        seen.append((m, options, m.time_zone))
        samples = m.samples
        return xr.Dataset({"sample": ("time", samples["Sample #"].to_numpy()),
                           "readable": ("time", samples["Readable"].to_numpy())})

    module = types.ModuleType("aerosolconv.dataset")
    module.to_xarray = to_xarray
    monkeypatch.setitem(sys.modules, "aerosolconv.dataset", module)
    return seen


@pytest.mark.parametrize("options, variables", [
    ({}, {"sample", "readable"}),
    ({"drop_variables": "readable"}, {"sample"}),
    ({"drop_variables": ["readable", "not there"]}, {"sample"}),
])
def test_open_dataset_gives_the_measurements_dataset_and_closes_it(recording_dataset, options, variables):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ac.DataFileWarning)
        ds = xr.open_dataset(EXAMPLES / "scan_1.S80", engine=AerosolconvBackend, tz="Europe/Berlin", **options)
    assert set(ds.data_vars) == variables
    np.testing.assert_array_equal(ds["sample"], np.arange(1, ds.sizes["time"] + 1))
    [(m, given, zone)] = recording_dataset
    assert given == {} and zone == "Europe/Berlin" and m.closed


def test_to_xarray_passes_its_options_and_refuses_a_closed_measurement(recording_dataset):
    m = ac.open(EXAMPLES / "scan.N10")
    assert m.to_xarray(extra=1).sizes["time"] == len(m.samples)
    assert recording_dataset[0][1] == {"extra": 1}
    m.close()
    with pytest.raises(ac.MeasurementClosedError):
        m.to_xarray()


@pytest.mark.skipif(importlib.util.find_spec("aerosolconv.dataset") is None,
                    reason="the Dataset builder aerosolconv.dataset is not part of this build")
@pytest.mark.parametrize("name", ["scan_1.S80", "optical_1.O30", "scan.N10", "scan.S82"])
def test_the_engine_and_to_xarray_give_the_same_dataset(name):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ac.DataFileWarning)
        expected = ac.open(EXAMPLES / name, tz="UTC").to_xarray()
        opened = xr.open_dataset(EXAMPLES / name, engine=AerosolconvBackend, tz="UTC")
    for ds in (opened, expected):
        ds.attrs.pop("date_created", None)  # the clock's time when each was made
    xr.testing.assert_identical(opened, expected)
