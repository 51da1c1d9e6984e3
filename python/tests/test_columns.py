"""The column tables of the C++ core: the data frames, the netCDF variables
and the tidy CSV take their labels, names and units from them, and one
computation gives the bounds of size bins."""

import warnings

import numpy as np
import pytest

import aerosolconv as ac
from aerosolconv import _core, netcdf, tidy

from conftest import EXAMPLES

EXAMPLE_OF_KIND = {"S80": "scan_1.S80", "S82": "scan.S82", "O30": "optical_1.O30", "N10": "scan.N10"}
TABLE_OF_KIND = {"S80": "smps", "S82": "smps", "O30": "o30", "N10": "n10"}
# The column of a record table that stands for the size channels (the
# frames label those by their cut points or diameters).
CHANNELS = {"o30": "Bin", "n10": "Diameter (nm)"}


def _open(kind):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ac.DataFileWarning)
        return ac.open(EXAMPLES / EXAMPLE_OF_KIND[kind])


@pytest.mark.parametrize("kind", sorted(EXAMPLE_OF_KIND))
def test_the_frames_hold_the_tables_columns_in_their_order(kind):
    table = TABLE_OF_KIND[kind]
    expected = [c["label"] for c in _core.columns(table) if c["frame"] and c["label"] != CHANNELS.get(table)]
    m = _open(kind)
    assert [c for c in m.samples.columns if isinstance(c, str)] == expected
    types = {c["label"]: c["type"] for c in _core.columns(table)}
    for label in expected:
        dtype = m.samples_raw[label].dtype if label in m.samples_raw else m.samples[label].dtype
        assert {"text": "object", "float64": "float64", "int64": "int64", "int8": "int8", "bool": "bool"}[
            types[label]] == str(dtype), label


@pytest.mark.parametrize("kind", sorted(EXAMPLE_OF_KIND))
def test_netcdf_variables_take_name_unit_and_description_from_the_table(kind):
    m = _open(kind)
    ds = netcdf.dataset(m)
    for column in _core.columns(TABLE_OF_KIND[kind]):
        if not column["frame"] or column["label"] == CHANNELS.get(TABLE_OF_KIND[kind]):
            continue
        variable = ds[column["name"]]
        assert variable.attrs["long_name"] == column["label"]
        assert variable.attrs["comment"] == column["description"]
        if "flag_values" in variable.attrs:  # yes/no values, status and error words: flags without a unit
            assert "units" not in variable.attrs and variable.attrs["flag_meanings"], column["label"]
        else:
            assert variable.attrs.get("units", "") == column["unit"], column["label"]


def test_units_every_numeric_column_has():
    # Units the labels did not name, and those they named in their own spelling.
    units = {c["label"]: c["unit"] for c in _core.columns("smps")}
    assert units["Sheath Temp."] == "degC"
    assert units["Low Voltage"] == units["High Voltage"] == "V"
    assert units["Sheath Flow(lpm)"] == "L/min"
    assert units["Density(g/cc)"] == "g cm-3"
    assert units["Title"] == units["Down Scan First"] == ""
    assert {c["label"]: c["unit"] for c in _core.columns("o30")}["Temperature (C)"] == "degC"
    with pytest.raises(ValueError):
        _core.columns("no such table")


@pytest.mark.parametrize("kind", sorted(EXAMPLE_OF_KIND))
def test_tidy_columns_are_the_long_tables(kind):
    m = _open(kind)
    frame = tidy.long_form(m)
    assert tuple(frame.columns) == tidy.long_form_columns(m)
    if kind in ("S80", "S82"):
        assert list(m.counts().columns) == [c["label"] for c in _core.columns("smps_counts")]


def test_bin_bounds_row_by_row_and_with_missing_diameters():
    d = np.array([[10.0, 40.0, 160.0], [10.0, 40.0, np.nan]])
    bounds = _core.log_bin_bounds(d)
    assert bounds.shape == (2, 3, 2)
    np.testing.assert_allclose(bounds[0], [[5, 20], [20, 80], [80, 320]])
    np.testing.assert_allclose(bounds[1], [[5, 20], [20, np.nan], [np.nan, np.nan]])
    # A lone bin: none, or the factors given (the plots' 5 % either side).
    assert np.isnan(_core.log_bin_bounds([50.0])).all()
    np.testing.assert_allclose(_core.log_bin_bounds([50.0], lone=(0.95, 1.05)), [[47.5, 52.5]])
    assert _core.log_bin_bounds(np.empty((3, 0))).shape == (3, 0, 2)


@pytest.mark.parametrize("table", ["smps_header", "smps", "smps_counts", "o30_header", "o30", "o30_long",
                                   "n10_header", "n10", "n10_long"])
def test_names_and_frame_labels_are_unique(table):
    # Two columns of one name would be one netCDF variable; two frame columns
    # of one label one data frame column.
    columns = _core.columns(table)
    names = [c["name"] for c in columns]
    labels = [c["label"] for c in columns if c["frame"]]
    assert len(set(names)) == len(names)
    assert len(set(labels)) == len(labels)
    for c in columns:
        assert c["name"].isidentifier() and c["name"] == c["name"].lower()
        if c["type"] in ("text", "bool", "datetime64[ns]"):
            assert c["unit"] == "", c["label"]
