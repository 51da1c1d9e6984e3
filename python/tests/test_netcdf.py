"""The netCDF files of `aerosolconv convert --to netcdf` and the Dataset of
aerosolconv.to_xarray they hold: every value read back (xarray and netCDF4)
as the frames hold it, units that UDUNITS-2 reads, flag variables, time
bounds, the CF and ACDD attributes, compression and chunks, and the
attributes the user adds (--attr, --attrs, attrs=)."""

import datetime
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import warnings

import netCDF4
import numpy as np
import pandas as pd
import pytest
import xarray as xr

import aerosolconv as ac
from aerosolconv import _core, dataset, netcdf
from conftest import EXAMPLES, datagen
from test_command import SMPS_HEADER, cut_chain, run, smps_with_two_bin_sets

CASES = ["O30", "S80", "S82", "N10", "S80 counter errors", "S82 two bin sets", "S82 a delay of its own",
         "S82 three scans", "S80 record cut"]
EXAMPLE = {"O30": "optical_1.O30", "S80": "scan_1.S80", "S82": "scan.S82", "N10": "scan.N10",
           "S80 counter errors": "counter_errors.S80"}
TABLE = {"O30": "o30", "S80": "smps", "S82": "smps", "N10": "n10"}


@pytest.fixture(scope="module")
def converted(tmp_path_factory):
    """Every case converted by the command, named by absolute paths: {case:
    (the data file, the netCDF file)}."""
    root = tmp_path_factory.mktemp("netcdf")
    inputs = {}
    for case in CASES:
        folder = root / "in" / re.sub(r"\W", "_", case)
        folder.mkdir(parents=True)
        if case in EXAMPLE:
            for name in os.listdir(EXAMPLES):  # the chain's other files too
                if name.split("_")[0].split(".")[0] == EXAMPLE[case].split("_")[0].split(".")[0]:
                    shutil.copy(EXAMPLES / name, folder)
            inputs[case] = folder / EXAMPLE[case]
        elif case == "S82 two bin sets":
            inputs[case] = smps_with_two_bin_sets(folder)
        elif case == "S82 a delay of its own":
            inputs[case] = smps_with_a_delay_of_its_own(folder)
        elif case == "S82 three scans":  # the second sample sums three scans
            data = bytearray((EXAMPLES / "scan.S82").read_bytes())
            record = SMPS_HEADER + 792 + struct.unpack_from("<I", data, SMPS_HEADER + 792)[0]
            struct.pack_into("<H", data, record + 28, 3)
            inputs[case] = folder / "three.S82"
            inputs[case].write_bytes(bytes(data))
        else:
            inputs[case] = cut_chain(folder, "S80")
    out = root / "out"
    for case, path in inputs.items():
        status, _, err = run("convert", path.resolve(), "-o", (out / re.sub(r"\W", "_", case)).resolve(),
                             "--to", "netcdf", "--tz", "Europe/Berlin")
        assert status == 0, err
    return {case: (path, next((out / re.sub(r"\W", "_", case)).glob("*.nc"))) for case, path in inputs.items()}


def smps_with_a_delay_of_its_own(folder):
    """The .S82 example whose first sample has a delay time of its own: bins
    of their own diameters, as many as the other samples'."""
    data = bytearray((EXAMPLES / "scan.S82").read_bytes())
    struct.pack_into("<d", data, SMPS_HEADER + 792 + 56, 2.95)
    path = folder / "own_delay.S82"
    path.write_bytes(bytes(data))
    return path


def opened(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the readers' warnings of the damaged chain
        return ac.open(path, tz="Europe/Berlin")


def read_xarray(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # the missing time of an unreadable record
        with xr.open_dataset(path) as ds:
            return ds.load()


def stored(variable):
    """A Dataset variable's values as its encoding stores them."""
    values = variable.values
    dtype = variable.encoding.get("dtype")
    if values.dtype.kind == "f" and dtype is not None and np.dtype(dtype).kind == "f":
        return values.astype(dtype)
    return values


def assert_same(actual, expected, what):
    actual, expected = np.asarray(actual), np.asarray(expected)
    if expected.dtype.kind in "OUS":
        assert [str(a) for a in actual.ravel()] == [str(e) for e in expected.ravel()], what
    elif expected.dtype.kind == "M":
        np.testing.assert_array_equal(actual.astype("datetime64[ns]"), expected, err_msg=what)
    else:
        np.testing.assert_array_equal(np.asarray(actual, dtype=float), np.asarray(expected, dtype=float), err_msg=what)


# ---- Values ----


@pytest.mark.parametrize("case", CASES)
def test_every_variable_reads_back_as_the_dataset_and_the_frames_hold_it(converted, case):
    path, nc = converted[case]
    m = opened(path)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the unreadable record of the damaged chain
        expected = ac.to_xarray(m)
    ds = read_xarray(nc)
    raw = netCDF4.Dataset(nc)
    raw.set_auto_mask(True)
    try:
        assert set(ds.variables) == set(expected.variables)
        for name, variable in expected.variables.items():
            assert ds[name].dims == variable.dims, name
            assert_same(ds[name].values, stored(variable), name)
            if variable.dtype.kind != "M":  # netCDF4 gives the stored numbers and texts
                values = raw[name][:]
                values = values.filled(np.nan) if np.ma.isMaskedArray(values) and values.dtype.kind == "f" else (
                    np.ma.filled(values.astype(float), np.nan) if np.ma.isMaskedArray(values) else values)
                assert_same(values, stored(variable), name)
    finally:
        raw.close()
    # Measured values: exactly the frames' (the missing ones missing), of the
    # samples whose time is known: the others are named, not stored.
    timed = m.samples.index.notna()
    without = np.atleast_1d(ds.attrs.get("samples_without_time", np.array([], dtype=int)))
    assert without.tolist() == (np.flatnonzero(~timed) + 1).tolist()
    assert case != "S80 record cut" or len(without) == 1
    table = {c["label"]: c["name"] for c in _core.columns(TABLE[m.kind])}
    for label in [c for c in m.samples.columns if isinstance(c, str)]:
        column = m.samples[label][timed]
        if column.dtype == object:
            assert_same(ds[table[label]].values, column.fillna("").astype(str).to_numpy(), label)
        else:
            assert_same(ds[table[label]].values, column.to_numpy(dtype=float, na_value=np.nan), label)
    if m.kind in ("O30", "N10"):
        assert_same(ds["counts" if m.kind == "O30" else "concentration"].values,
                    m.distribution().to_numpy()[timed], "sizes")
    else:
        long = m.counts()
        long = long[~long["Sample #"].isin(without)]
        at = (np.searchsorted(ds["sample_number"].values, long["Sample #"].to_numpy()), long["Bin"].to_numpy())
        np.testing.assert_array_equal(ds["counts"].values[at], long["Counts"])
        if m.kind == "S82":
            np.testing.assert_array_equal(ds["dead_time"].values[at], long["Dead Time"])
        # Whole numbers in the smallest unsigned type that holds them and a fill value (beyond a shorter scan).
        assert raw_dtype(nc, "counts") == (np.uint8 if long["Counts"].max() < 255 else np.uint16)
        assert np.isnan(ds["counts"].values).sum() == ds["counts"].size - len(long)


def raw_dtype(nc, name):
    with netCDF4.Dataset(nc) as raw:
        return raw[name].dtype


@pytest.mark.parametrize("bins", [smps_with_two_bin_sets, smps_with_a_delay_of_its_own])
def test_double_keeps_the_computed_values_as_the_frames_hold_them(tmp_path, bins):
    """Samples of bins of their own: fewer or as many as the others'."""
    m = ac.open(bins(tmp_path))
    netcdf.write(m, tmp_path / "double.nc", double=True)
    ds = read_xarray(tmp_path / "double.nc")
    assert ds["size_bin_diameter"].dims == ("time", "size_bin")
    long, dist = m.counts(), m.size_distribution_long()
    at = (long["Sample #"].to_numpy() - 1, long["Bin"].to_numpy())
    np.testing.assert_array_equal(ds["diameter"].values[at], long["Diameter (nm)"])
    at = (dist["Sample #"].to_numpy() - 1, dist.groupby("Sample #").cumcount().to_numpy())
    np.testing.assert_array_equal(ds["number_size_distribution"].values[at], dist["dN/dlogDp (cm-3)"] * 1e6)
    np.testing.assert_array_equal(ds["size_bin_diameter_bnds"].values[at], dist[["Lower (nm)", "Upper (nm)"]])


# ---- Units, flags, times ----


def udunits_reads(unit):
    try:
        done = subprocess.run(["udunits2", "-H", unit, "-W", ""], input="", capture_output=True, text=True,
                              timeout=30)
    except FileNotFoundError:
        pytest.fail("udunits2 is not installed (Debian udunits-bin; tools/install-deps.sh installs it)")
    return done.returncode == 0 and "Don't recognize" not in done.stderr


def test_udunits_reads_a_unit_it_knows_and_refuses_one_it_does_not():
    assert udunits_reads("L/min") and not udunits_reads("lpm_of_nothing")


@pytest.mark.parametrize("case", ["O30", "S80", "S82", "N10"])
def test_every_numeric_variable_has_a_udunits_unit_or_is_a_flag(converted, case):
    with netCDF4.Dataset(converted[case][1]) as raw:
        bounds = {raw[n].getncattr("bounds") for n in raw.variables if "bounds" in raw[n].ncattrs()}
        units, without = set(), []
        for name, v in raw.variables.items():
            if v.dtype == str or v.dtype.kind == "S" or name in bounds:  # texts; bounds take their coordinate's
                continue
            attrs = set(v.ncattrs())
            if "flag_values" in attrs or "flag_masks" in attrs:
                assert "units" not in attrs and "flag_meanings" in attrs, name
            elif "units" in attrs:
                units.add(v.getncattr("units"))
            else:
                without.append(name)
                assert name in dataset.UNIT_NOT_RECORDED and "unit" in v.getncattr("comment"), name
    assert "seconds since 1970-01-01" in units and "1" in units
    assert [u for u in sorted(units) if not udunits_reads(u)] == []
    assert set(without) <= set(dataset.UNIT_NOT_RECORDED)


def flag_word(text):
    return re.sub(r"[^0-9A-Za-z_.+@-]+", "_", str(text).strip()).strip("_") or "none"


@pytest.mark.parametrize("case", ["O30", "S80 counter errors", "S82", "N10", "S80 record cut"])
def test_flag_variables_have_a_meaning_for_every_value_they_take(converted, case):
    path, nc = converted[case]
    m = opened(path)
    texts = {"status_word": "Status Flag" if m.kind in ("S80", "S82") else "Status", "error_flags": "Errors"}
    flags = 0
    with netCDF4.Dataset(nc) as raw:
        raw.set_auto_mask(True)
        for name, v in raw.variables.items():
            if "flag_values" not in v.ncattrs():
                continue
            flags += 1
            values = np.atleast_1d(v.getncattr("flag_values"))
            meanings = v.getncattr("flag_meanings").split(" ")
            assert len(values) == len(meanings) == len(set(meanings)) == len(set(values.tolist())), name
            assert values.dtype == v.dtype, name
            assert all(re.fullmatch(r"[0-9A-Za-z_.+@-]+", w) for w in meanings), name
            data = v[:]
            taken = data.compressed() if np.ma.isMaskedArray(data) else data
            assert set(taken.tolist()) <= set(values.tolist()), name
            if name in texts:  # each word's meaning is the text the frames give it
                meaning = dict(zip(values.tolist(), meanings))
                timed = m.samples.index.notna()
                for word, text in zip(taken.tolist(),
                                      m.samples[texts[name]].to_numpy()[timed][~np.ma.getmaskarray(data)]):
                    assert meaning[word].startswith(flag_word(text)), (word, text)
    assert flags >= 2
    if case == "S80 counter errors":
        assert len(np.unique(m.samples["Status Word"])) > 2  # the example records several status words


@pytest.mark.parametrize("case", ["O30", "S80", "N10", "S82 two bin sets", "S82 three scans", "S80 record cut"])
def test_time_bounds_are_the_samples_start_and_end(converted, case):
    path, nc = converted[case]
    m = opened(path)
    ds = read_xarray(nc)
    utc = m.samples.index.tz_convert("UTC").tz_localize(None).to_numpy()
    timed = ~np.isnat(utc)
    np.testing.assert_array_equal(ds["time"].values, utc[timed])
    assert not np.isnat(ds["time"].values).any()
    if m.kind == "N10":  # the files record no duration of a sample
        assert "time_bnds" not in ds and "bounds" not in ds["time"].attrs
        return
    assert ds["time"].attrs["bounds"] == "time_bnds"
    bounds = ds["time_bnds"].values
    np.testing.assert_array_equal(bounds[:, 0], utc[timed])
    if m.kind == "O30":
        seconds = np.full(len(m.samples), float(m.header["Sample Interval (s)"]))
    else:
        s = m.samples
        seconds = ((s["Scan Up Time(s)"].to_numpy(dtype=float, na_value=np.nan)
                    + s["Retrace Time(s)"].to_numpy(dtype=float, na_value=np.nan))
                   * s["Scans Per Sample"].to_numpy(dtype=float, na_value=np.nan))
    readable = m.samples["Readable"].to_numpy()
    assert case != "S80 record cut" or (~readable).any()
    readable, seconds = readable[timed], seconds[timed]
    assert np.all(seconds[readable] > 0)
    np.testing.assert_array_equal((bounds[:, 1] - bounds[:, 0])[readable] / np.timedelta64(1, "s"), seconds[readable])
    assert np.isnat(bounds[~readable, 1]).all()
    assert case != "S82 three scans" or seconds.tolist() == [135, 405, 135]


# ---- Global attributes ----


@pytest.mark.parametrize("case", ["O30", "S80", "S82", "N10"])
def test_global_attributes_of_cf_and_acdd_name_no_folder(converted, case):
    path, nc = converted[case]
    m = opened(path)
    ds = read_xarray(nc)
    a = ds.attrs
    assert a["Conventions"] == "CF-1.8, ACDD-1.3"
    for name in ("title", "summary", "keywords", "source", "history", "instrument"):
        assert a[name].strip(), name
    created = datetime.datetime.strptime(a["date_created"], "%Y-%m-%dT%H:%M:%SZ")
    assert abs(datetime.datetime.utcnow() - created) < datetime.timedelta(hours=1)
    assert a["history"].startswith(a["date_created"] + " aerosolconv convert ")
    # File names only: the command named the files and the folder by absolute paths.
    assert path.name in a["title"] and path.name in a["history"]
    assert all(os.path.basename(f) in a["source"] for f in m.files)
    for name, value in a.items():
        assert str(path.parent) not in str(value) and "/tmp" not in str(value), name
    utc = m.samples.index.tz_convert("UTC")
    assert a["time_coverage_start"] == utc.min().strftime("%Y-%m-%dT%H:%M:%SZ")
    end = ds["time_bnds"].values.max() if "time_bnds" in ds else utc.max().tz_localize(None).to_datetime64()
    assert a["time_coverage_end"] == pd.Timestamp(end).strftime("%Y-%m-%dT%H:%M:%SZ")
    assert a["recording_time_zone"] == ds["time"].attrs["recording_time_zone"] == "Europe/Berlin"
    assert not [k for k in a if k.startswith("geospatial_")] and "featureType" not in a
    identification = {"S82": {"software_version": "QEV Version", "cpc_serial_number": "Detector SN",
                              "dma_serial_number": "DMA SN", "classifier_serial_number": "Classifier SN"},
                      "N10": {"firmware_version": "Firmware Version"}}.get(m.kind, {})
    for attribute, label in identification.items():
        assert a[attribute] == m.samples[label].iloc[0], attribute
    if m.kind in ("O30", "N10"):
        assert m.header["Serial Number"] in a["instrument"]
    else:
        assert f"CPC model {m.header['CPC Model']}" in a["instrument"]


# ---- Compression and chunks ----


def test_every_variable_is_compressed_in_chunks_of_a_day(tmp_path):
    # 3500 records a minute apart: a day is 1440 of them.
    first = datagen("o30-chain", tmp_path, "long", 2000, 1500)[0]
    assert run("convert", first, "-o", tmp_path / "out", "--to", "netcdf")[0] == 0
    with netCDF4.Dataset(tmp_path / "out" / "long_1.O30.nc") as raw:
        for name, v in raw.variables.items():
            filters = v.filters()
            assert filters["zlib"] and filters["shuffle"], name
            if "time" in v.dimensions and v.dtype.kind != "S":
                chunks = dict(zip(v.dimensions, v.chunking()))
                assert chunks["time"] == 1440, name
                assert all(chunks[d] == len(raw.dimensions[d]) for d in v.dimensions if d != "time"), name
        assert raw["readable"].dtype == np.int8 and raw["elapsed_time"].dtype == np.uint32


# ---- The same file from the same data ----


def _contents(path):
    """Every attribute, variable, type and value of a netCDF file but the
    time it was made (`history`, `date_created`)."""
    with netCDF4.Dataset(path) as raw:
        raw.set_auto_mask(False)
        made = ("history", "date_created")
        return ({k: str(raw.getncattr(k)) for k in raw.ncattrs() if k not in made},
                {name: (v.dimensions, str(v.dtype), {a: str(v.getncattr(a)) for a in v.ncattrs()},
                        np.asarray(v[:]).tobytes()) for name, v in raw.variables.items()})


@pytest.mark.parametrize("example", ["scan_1.S80", "scan.S82", "optical_1.O30", "scan.N10"])
def test_the_same_data_give_the_same_file_in_every_interpreter(tmp_path, example):
    """Nothing depends on the interpreter's hash seed (the order of a set):
    two conversions in interpreters of different seeds give the same file
    but for the time it was made."""
    files = []
    for seed in ("1", "2"):
        out = tmp_path / seed
        subprocess.run([sys.executable, "-m", "aerosolconv", "convert", str(EXAMPLES / example), "-o", str(out),
                        "--to", "netcdf"], check=True, capture_output=True, env={**os.environ, "PYTHONHASHSEED": seed})
        files.append(_contents(out / f"{example}.nc"))
    assert files[0] == files[1]


# ---- Attributes the user adds ----


@pytest.fixture(scope="module")
def attribute_files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("attrs")
    files = {
        "station.json": {"station_name": "Hilltop", "latitude": 47.801, "altitude": 985,
                         "principal_investigator": "A. Person"},
        "later.json": {"altitude": 990.5},
        "bad_name.json": {"station name": "Hilltop"},
        "list.json": [1, 2],
        "nested.json": {"station": {"name": "Hilltop"}},
        "null.json": {"latitude": None},
    }
    for name, content in files.items():
        (folder / name).write_text(json.dumps(content))
    (folder / "broken.json").write_text('{"latitude": ')
    (folder / "nan.json").write_text('{"latitude": NaN}')
    return folder


GOOD_ATTRIBUTES = [
    (["--attrs", "station.json"],
     {"station_name": "Hilltop", "latitude": 47.801, "altitude": 985, "principal_investigator": "A. Person"}),
    (["--attrs", "station.json", "--attrs", "later.json", "--attr", "station_name=Hill top 2", "--jobs", "2"],
     {"station_name": "Hill top 2", "altitude": 990.5, "latitude": 47.801}),
    (["--attr", "latitude=-47.5", "--attr", "wmo_code=0042", "--attr", "count=12", "--attr", "note=a=b",
      "--attr", "empty="],
     {"latitude": -47.5, "wmo_code": "0042", "count": 12, "note": "a=b", "empty": ""}),
    (["--attr", "title=Hilltop SMPS", "--attr", "geospatial_lat_min=47.8"],
     {"title": "Hilltop SMPS", "geospatial_lat_min": 47.8}),
]

BAD_ATTRIBUTES = [
    (["--attr", "latitude"], "not KEY=VALUE"),
    (["--attr", "2nd=1"], "not a netCDF attribute name: '2nd'"),
    (["--attr", "_FillValue=1"], "not a netCDF attribute name: '_FillValue'"),
    (["--attr", "station name=x"], "not a netCDF attribute name: 'station name'"),
    (["--attrs", "bad_name.json"], "bad_name.json: not a netCDF attribute name: 'station name'"),
    (["--attrs", "list.json"], "list.json: not a JSON object of attributes but a list"),
    (["--attrs", "nested.json"], "nested.json: attribute station: the value must be a text or a number, not an object"),
    (["--attrs", "null.json"], "null.json: attribute latitude: the value must be a text or a number, not null"),
    (["--attrs", "broken.json"], "broken.json: not JSON: "),
    (["--attrs", "nan.json"], "nan.json: NaN is not a JSON number"),
    (["--attrs", "missing.json"], "missing.json: No such file or directory"),
    (["--attr", "latitude=47.8", "--to", "csv"], "--attr and --attrs are for --to netcdf"),
]


@pytest.mark.parametrize("options, expected", GOOD_ATTRIBUTES)
def test_attribute_options_become_global_attributes(tmp_path, attribute_files, options, expected, monkeypatch):
    monkeypatch.chdir(attribute_files)
    status, _, err = run("convert", EXAMPLES / "scan.N10", "-o", tmp_path, "--to", "netcdf", *options)
    assert status == 0, err
    with netCDF4.Dataset(tmp_path / "scan.N10.nc") as raw:
        for name, value in expected.items():
            got = raw.getncattr(name)
            assert got == value and isinstance(got, str) == isinstance(value, str), name
            assert isinstance(got, (int, np.integer)) == isinstance(value, int), name
        assert raw.getncattr("Conventions") == "CF-1.8, ACDD-1.3"


@pytest.mark.parametrize("options, message", BAD_ATTRIBUTES)
def test_bad_attribute_options_stop_the_command_before_it_writes(tmp_path, attribute_files, options, message,
                                                                  monkeypatch):
    monkeypatch.chdir(attribute_files)
    options = options if "--to" in options else options + ["--to", "netcdf"]
    status, out, err = run("convert", EXAMPLES / "scan.N10", "-o", tmp_path / "out", *options)
    assert status == 2 and out == ""
    errors = [line for line in err.splitlines() if not line.startswith(("usage:", " "))]  # beside argparse's usage
    assert len(errors) == 1 and message in errors[0], err
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("attrs, error", [
    ({"station name": "x"}, ValueError), ({"": 1}, ValueError), ({1: "x"}, ValueError),
    ({"station": [1]}, TypeError), ({"station": None}, TypeError), ({"big": 2**64}, ValueError),
])
def test_the_python_writer_checks_its_attributes(tmp_path, attrs, error):
    m = ac.open(EXAMPLES / "scan.N10")
    with pytest.raises(error):
        netcdf.write(m, tmp_path / "m.nc", attrs=attrs)
    assert not (tmp_path / "m.nc").exists()
    ds = ac.to_xarray(m, attrs={"station_name": "Hilltop", "altitude": 985, "operational": True})
    assert ds.attrs["station_name"] == "Hilltop" and ds.attrs["altitude"] == 985 and ds.attrs["operational"] == 1
