"""The recording PC's time zone (tz=, --tz) and true units: files whose
records hold Berlin wall-clock times, read on a process whose zone is UTC;
changes of the clock; the offsets that SMPS records tell; the DMA dimensions
in metres and the values the files mark as not recorded."""

import concurrent.futures
import json
import os
import struct
import time
import warnings

import numpy as np
import pandas as pd
import pytest

import aerosolconv as ac
from aerosolconv import cli
from test_command import run
from conftest import datagen

# Where each kind's records start, where a record keeps its length, and
# where its six calendar fields (month, day, year, hour, minute, second; the
# .N10 date words 1, 2, 3 hold month, day, year) and its start time lie.
LAYOUTS = {
    "S80 v266": ("s80-chain", [266], 62 + 632, 0, 8, 4),
    "S82 v266": ("s82-chain", [266], 62 + 632, 0, 8, 4),
    "S82 v268": ("s82-chain", [268], 62 + 792, 0, 8, 4),
    "O30": ("o30-chain", [], 60 + 9112, 0, 8, None),
    "N10": ("n10-chain", [], 70 + 704, 4, 68, None),
}


def recorded(folder, case, wall_times, starts=None):
    """A one-file chain of `case` whose records hold `wall_times` (naive
    Timestamps) in their calendar fields and, where the layout has one,
    `starts` (UTC Timestamps) as their start times."""
    command, version, first, length_at, fields_at, start_at = LAYOUTS[case]
    path = datagen(command, folder, case.replace(" ", "_"), *version, len(wall_times))[0]
    data = bytearray(path.read_bytes())
    at = first
    for k, t in enumerate(wall_times):
        struct.pack_into("<6h", data, at + fields_at, t.month, t.day, t.year, t.hour, t.minute, t.second)
        if start_at is not None and starts is not None:
            struct.pack_into("<i", data, at + start_at, int(starts[k].timestamp()))
        at += struct.unpack_from("<I", data, at + length_at)[0]
    path.write_bytes(bytes(data))
    return path


@pytest.fixture
def process_zone(monkeypatch):
    """Sets the process's zone (TZ) for the test."""

    def set_zone(zone):
        monkeypatch.setenv("TZ", zone)
        time.tzset()

    yield set_zone
    monkeypatch.undo()
    time.tzset()


WINTER, SUMMER = pd.Timestamp("2024-01-15 12:00:00"), pd.Timestamp("2024-07-15 12:00:00")
BERLIN_UTC = [pd.Timestamp("2024-01-15 11:00:00", tz="UTC"), pd.Timestamp("2024-07-15 10:00:00", tz="UTC")]


def utc(m):
    return list(m.samples.index.tz_convert("UTC"))


@pytest.mark.parametrize("case", ["S80 v266", "S82 v268", "O30", "N10"])
def test_berlin_times_read_on_a_utc_machine(case, tmp_path, process_zone):
    """A Berlin station's file converted where TZ is UTC: with tz= the
    instants are one hour earlier than the wall clock in winter, two in
    summer; without it the wall clock is taken as UTC, as the converters
    take it."""
    process_zone("UTC")
    path = recorded(tmp_path, case, [WINTER, SUMMER], BERLIN_UTC)
    with warnings.catch_warnings():
        warnings.simplefilter("error", ac.DataFileWarning)
        m = ac.open(path, tz="Europe/Berlin")
    assert str(m.samples.index.tz) == "Europe/Berlin" and m.time_zone == "Europe/Berlin" and m.time_zone_given
    assert list(m.samples.index.tz_localize(None)) == [WINTER, SUMMER]
    assert utc(m) == BERLIN_UTC
    assert utc(ac.open(path, tz="Europe/Berlin", display_tz="UTC")) == BERLIN_UTC
    assert str(ac.open(path, tz="Europe/Berlin", display_tz="UTC").samples.index.tz) == "UTC"

    plain = ac.open(path)
    assert plain.samples.index.tz is None and list(plain.samples.index) == [WINTER, SUMMER]
    assert plain.time_zone == "UTC" and not plain.time_zone_given
    assert utc(ac.open(path, display_tz="UTC")) == [WINTER.tz_localize("UTC"), SUMMER.tz_localize("UTC")]


def test_the_zone_given_does_not_touch_the_process_zone(tmp_path, process_zone):
    """Files of different zones read at once on threads: each in its own
    zone, and TZ stays as it was."""
    process_zone("America/New_York")
    path = recorded(tmp_path, "O30", [WINTER, SUMMER])
    zones_asked = ["Europe/Berlin", "Asia/Tokyo", "UTC", "Australia/Lord_Howe"] * 4
    expected = {z: utc(ac.open(path, tz=z)) for z in set(zones_asked)}
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        got = list(pool.map(lambda z: utc(ac.open(path, tz=z)), zones_asked))
    assert got == [expected[z] for z in zones_asked]
    assert expected["Asia/Tokyo"][0] == pd.Timestamp("2024-01-15 03:00:00", tz="UTC")
    assert os.environ["TZ"] == "America/New_York" and time.tzname[0] == "EST"


# (wall clock, zone, start time or None, the instant): the clock changes of
# Berlin's 2024 (summer time from 31 March 02:00 to 27 October 03:00).
CLOCK_CHANGES = [
    ("2024-03-31 02:30:00", "Europe/Berlin", None, "2024-03-31 01:30:00"),  # skipped: the offset before
    ("2024-03-31 03:30:00", "Europe/Berlin", None, "2024-03-31 01:30:00"),
    ("2024-10-27 02:30:00", "Europe/Berlin", None, "2024-10-27 00:30:00"),  # twice: the earlier
    ("2024-10-27 02:30:00", "Europe/Berlin", "2024-10-27 01:30:00", "2024-10-27 01:30:00"),  # the start decides
    ("2024-10-27 02:30:00", "Europe/Berlin", "2024-10-27 00:30:00", "2024-10-27 00:30:00"),
    ("2024-10-06 02:15:00", "Australia/Lord_Howe", None, "2024-10-05 15:45:00"),  # a half-hour change
    ("2024-04-07 01:45:00", "Australia/Lord_Howe", None, "2024-04-06 14:45:00"),
]


@pytest.mark.parametrize("wall, zone, start, instant", CLOCK_CHANGES)
def test_times_at_a_change_of_the_clock(wall, zone, start, instant, tmp_path, process_zone):
    process_zone("UTC")
    case = "O30" if start is None else "S80 v266"
    # The neighbours are ordinary times of the same day, read as ever.
    walls = [pd.Timestamp(wall) - pd.Timedelta(hours=12), pd.Timestamp(wall)]
    starts = None
    if start is not None:
        starts = [pd.Timestamp(walls[0]).tz_localize(zone).tz_convert("UTC"), pd.Timestamp(start, tz="UTC")]
    path = recorded(tmp_path, case, walls, starts)
    m = ac.open(path, tz=zone)
    assert utc(m)[1] == pd.Timestamp(instant, tz="UTC")
    assert utc(m)[0] == walls[0].tz_localize(zone).tz_convert("UTC")


@pytest.mark.parametrize("wall", ["2024-03-31 02:30:00", "2024-03-31 03:30:00", "2024-10-27 02:30:00",
                                  "2024-10-27 03:30:00"])
def test_the_process_zone_and_the_zone_given_agree(wall, tmp_path, process_zone):
    """The zone given reads a time as the converters' C library does in
    that zone (a skipped time included)."""
    process_zone("Europe/Berlin")
    path = recorded(tmp_path, "O30", [pd.Timestamp(wall)])
    assert utc(ac.open(path, display_tz="UTC")) == utc(ac.open(path, tz="Europe/Berlin"))


@pytest.mark.parametrize("case", ["O30", "N10", "S80 v266"])
@pytest.mark.parametrize("fields", [(2300, 1, 1), (1899, 12, 31), (2023, 2, 29)], ids=["2300", "1899", "Feb 29"])
def test_fields_that_name_no_time(case, fields, tmp_path, process_zone):
    """Calendar fields without a time (before 1900, a day the month lacks):
    no time (SMPS: the start time); a time beyond the span of datetime64: no
    time. In every zone, as without a zone."""
    process_zone("Europe/Berlin")
    path = tmp_path / "x"
    path.mkdir()
    start = [WINTER.tz_localize("UTC")] * 2
    good = pd.Timestamp(WINTER)
    bad = pd.Timestamp(2000, 1, 1)  # patched below: Timestamp cannot hold every year
    path = recorded(path, case, [good, bad], start)
    data = bytearray(path.read_bytes())
    command, version, first, length_at, fields_at, start_at = LAYOUTS[case]
    second = first + struct.unpack_from("<I", data, first + length_at)[0]
    year, month, day = fields
    struct.pack_into("<3h", data, second + fields_at, month, day, year)
    path.write_bytes(bytes(data))
    for tz in (None, "Europe/Berlin", "Asia/Tokyo"):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ac.DataFileWarning)
            m = ac.open(path, tz=tz, display_tz="UTC")
        times = utc(m)
        assert times[0] == good.tz_localize("Asia/Tokyo" if tz == "Asia/Tokyo" else "Europe/Berlin").tz_convert("UTC")
        if case == "S80 v266" and year != 2300:
            assert times[1] == start[1]  # the converters' fallback
        else:
            assert pd.isna(times[1])


def test_unknown_zones_are_refused(tmp_path, capsys):
    path = recorded(tmp_path, "N10", [WINTER])
    with pytest.raises(ValueError, match="unknown time zone 'Mars/Olympus'"):
        ac.open(path, tz="Mars/Olympus")
    with pytest.raises(ValueError, match="unknown time zone"):
        ac.open(path, display_tz="CET+1")
    for command in (["info", str(path)], ["convert", str(path), "-o", str(tmp_path / "out")]):
        with pytest.raises(SystemExit) as stopped:
            cli.main(command + ["--tz", "Mars/Olympus"])
        assert stopped.value.code == 2 and "unknown time zone 'Mars/Olympus'" in capsys.readouterr().err


# Records with Berlin times: what they tell, and what a zone given that
# disagrees with them gives.
@pytest.mark.parametrize("case", ["S80 v266", "S82 v266", "S82 v268"])
@pytest.mark.parametrize("zone, warned", [("Europe/Berlin", None), ("Asia/Tokyo", "+09:00"), ("UTC", "+00:00")])
def test_records_tell_the_recording_offset(case, zone, warned, tmp_path, process_zone):
    process_zone("UTC")
    path = recorded(tmp_path, case, [WINTER, SUMMER], BERLIN_UTC)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        m = ac.open(path, tz=zone)
    texts = [str(w.message) for w in caught if issubclass(w.category, ac.DataFileWarning)]
    assert list(m.recorded_utc_offsets) == [pd.Timedelta(hours=1), pd.Timedelta(hours=2)]
    if warned is None:
        assert texts == []
    else:
        assert len(texts) == 2 and all(f"{zone} is at UTC{warned}" in t for t in texts), texts
        assert texts[0].startswith("sample 1: ") and "UTC+01:00" in texts[0]
        assert texts[1].startswith("sample 2: ") and "UTC+02:00" in texts[1]
        said = "the times are the start times" if case == "S82 v266" else f"the times are read in {zone}"
        assert all(t.endswith(said) for t in texts)
    if case == "S82 v266":
        # The reader takes these records' time from their start time: the
        # same instants in every zone.
        assert utc(m) == BERLIN_UTC


def test_info_shows_the_zone_and_the_recorded_offsets(tmp_path, process_zone):
    process_zone("UTC")
    path = recorded(tmp_path, "S80 v266", [WINTER, SUMMER, SUMMER + pd.Timedelta(minutes=5)],
                    BERLIN_UTC + [BERLIN_UTC[1] + pd.Timedelta(minutes=5)])
    status, out, err = run("info", path)
    assert status == 0
    assert "  zone:      UTC (this computer's; --tz names the recording PC's)" in out
    assert "  PC clock:  UTC+01:00 in 1, UTC+02:00 in 2 samples" in out
    assert "  first:     2024-01-15 12:00:00" in out
    status, out, err = run("info", "--json", "--tz", "Asia/Tokyo", path)
    facts = json.loads(out)[0]
    assert facts["time_zone"] == "Asia/Tokyo" and facts["time_zone_given"]
    assert facts["recorded_utc_offsets"] == [{"offset": "+01:00", "samples": 1}, {"offset": "+02:00", "samples": 2}]
    assert facts["first"] == "2024-01-15T12:00:00+09:00"
    assert len(facts["warnings"]) == 2


@pytest.mark.parametrize("given", [True, False])
def test_netcdf_and_tidy_name_the_zone(given, tmp_path, process_zone):
    import xarray as xr

    process_zone("UTC")
    path = recorded(tmp_path, "S80 v266", [WINTER, SUMMER], BERLIN_UTC)
    zone = ["--tz", "Europe/Berlin"] if given else []
    for to in ("netcdf", "tidy"):
        assert run("convert", path, "--to", to, "-o", tmp_path / "out", *zone)[0] == 0
    with xr.open_dataset(tmp_path / "out" / f"{path.name}.nc") as ds:
        ds.load()
    instants = [t.tz_localize(None) for t in BERLIN_UTC] if given else [WINTER, SUMMER]
    assert list(pd.DatetimeIndex(ds["time"].values)) == instants
    assert ds["time"].attrs["recording_time_zone"] == ("Europe/Berlin" if given else "UTC")
    assert ds["time"].attrs["recording_time_zone_source"] == ("given" if given else "process")
    assert list(ds["recorded_utc_offset"].values) == [3600, 7200]
    side = json.loads((tmp_path / "out" / f"{path.name}.tidy.json").read_text())
    assert side["time_zone"] == {"recording": "Europe/Berlin" if given else "UTC", "recording_given": given,
                                 "times": "Europe/Berlin" if given else "UTC"}
    samples = side["samples"]
    column = samples["columns"].index("Time (UTC)")
    assert [pd.Timestamp(r[column]) for r in samples["rows"]] == [t.tz_localize("UTC") for t in instants]
    times = samples["columns"].index("Time")
    assert [pd.Timestamp(r[times]).tz_localize(None) for r in samples["rows"]] == [WINTER, SUMMER]
    tidy = (tmp_path / "out" / f"{path.name}.tidy.csv").read_text().splitlines()
    assert tidy[1].split(",")[1] == "2024-01-15T12:00:00"  # the recorded wall clock


# ---- Units and values not recorded ----

DMA = ["DMA Inner Radius", "DMA Outer Radius", "DMA Characteristic Length"]


@pytest.mark.parametrize("version", [(266, "s80-chain"), (268, "s82-chain")])
def test_dma_dimensions_are_metres(version, tmp_path):
    import xarray as xr

    path = datagen(version[1], tmp_path, "dma", version[0], 2)[0]
    m = ac.open(path)
    for name in DMA:
        assert f"{name}(cm)" not in m.header
        assert m.header[f"{name} (m)"] == m.header_raw[f"{name}(cm)"]
    assert 0.001 < m.header["DMA Inner Radius (m)"] < m.header["DMA Outer Radius (m)"] < 0.1
    facts = json.loads(run("info", "--json", path)[1])[0]
    assert facts["settings"]["DMA Characteristic Length (m)"] == m.header_raw["DMA Characteristic Length(cm)"]
    assert run("convert", path, "--to", "netcdf", "-o", tmp_path / "out")[0] == 0
    with xr.open_dataset(tmp_path / "out" / f"{path.name}.nc") as ds:
        assert ds.attrs["dma_inner_radius_m"] == m.header["DMA Inner Radius (m)"]
        assert not any(name.endswith("_cm") for name in ds.attrs)


MISSING = {
    # kind and version: columns whose every value is missing; columns kept.
    ("S80", 262): (["Sheath Temp.", "Sheath Pressure", "Relative Humidity", "Purge Time", "Tube Length",
                    "Delay Time Adj.", "Neutralizer Model", "QEV Version", "Classifier SN", "DMA SN"], []),
    ("S80", 266): (["Relative Humidity", "Purge Time", "Tube Length", "Delay Time Adj.", "Neutralizer Model",
                    "Detector SN"], ["Sheath Temp.", "Sheath Pressure"]),
    ("S82", 263): (["Sheath Temp.", "Sheath Pressure", "Relative Humidity", "Purge Time"], []),
    ("S82", 266): (["Relative Humidity", "Purge Time"], ["Sheath Temp.", "Sheath Pressure"]),
    ("S82", 268): ([], ["Sheath Temp.", "Sheath Pressure", "Relative Humidity", "Purge Time"]),
}


@pytest.mark.parametrize("kind, version", list(MISSING))
def test_values_not_recorded_are_missing(kind, version, tmp_path):
    import xarray as xr

    path = datagen(f"{kind.lower()}-chain", tmp_path, "run", version, 3)[0]
    m = ac.open(path)
    missing, kept = MISSING[(kind, version)]
    for label in missing:
        assert m.samples[label].isna().all(), label
        assert m.samples_raw[label].notna().all(), label
    for label in kept:
        assert m.samples[label].notna().all() and label not in m.samples_raw, label
    if kind == "S80":
        assert set(m.samples_raw["QEV Version"]) == {"NA"} and set(m.samples_raw["Neutralizer Model"]) == {-1}
        assert set(m.samples_raw["Tube Length"]) == {0.0}
    if "Sheath Temp." in missing:
        assert set(m.samples_raw["Sheath Temp."]) == {-100.0}
    assert list(m.samples_raw.index) == list(m.samples.index)

    assert run("convert", path, "--to", "tidy", "-o", tmp_path / "out")[0] == 0
    side = json.loads((tmp_path / "out" / f"{path.name}.tidy.json").read_text())
    columns = side["samples"]["columns"]
    for label in missing:
        assert all(row[columns.index(label)] is None for row in side["samples"]["rows"]), label
    assert run("convert", path, "--to", "netcdf", "-o", tmp_path / "out")[0] == 0
    with xr.open_dataset(tmp_path / "out" / f"{path.name}.nc") as ds:
        for label in ("Relative Humidity", "Sheath Temp."):
            name = label.lower().replace(" ", "_").rstrip(".")
            assert ds[name].isnull().all().item() == (label in missing), label


def test_s82_header_values_keep_their_initial_values_missing(tmp_path):
    """A version-266 file read as .S82 has no header extension: tube length
    and neutralizer model -1, no delay-time adjustment, empty serial numbers
    and version text."""
    path = datagen("s82-chain", tmp_path, "old", 266, 2)[0]
    m = ac.open(path)
    for label in ["Tube Length", "Neutralizer Model", "Delay Time Adj.", "QEV Version", "Classifier SN"]:
        assert m.samples[label].isna().all(), label
    assert list(m.samples_raw["Tube Length"]) == [-1.0, -1.0]
    assert list(m.samples_raw["Classifier SN"]) == ["NA", "NA"] and list(m.samples_raw["QEV Version"]) == ["", ""]
    assert m.samples["QEV Version"].tolist() == [None, None]
